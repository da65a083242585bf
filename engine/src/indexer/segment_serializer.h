#pragma once

#include <memory>
#include <optional>

#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/fieldnorm/fieldnorms_serializer.h"
#include "engine/src/index/segment.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/store/store_writer.h"

namespace korvane {

// Opens every component file of one new segment and hands out their
// writers; close finishes them together. Owned by the one thread that writes
// the segment (an indexing worker or a merge).
class SegmentSerializer {
 public:
  // Opens .store, .fast, .fieldnorm, .term, .idx and .pos, in that order.
  // Files are written and synced in parallel on threads of `tasks`, when
  // given, and one after another on the caller's otherwise. `registries`,
  // when given, lends the term dictionaries' registries.
  static Result<SegmentSerializer> for_segment(Segment segment, TaskGroup* tasks = nullptr,
                                               SpareFstRegistries* registries = nullptr);

  SegmentSerializer(SegmentSerializer&&) noexcept = default;
  SegmentSerializer& operator=(SegmentSerializer&&) = delete;
  SegmentSerializer(const SegmentSerializer&) = delete;
  SegmentSerializer& operator=(const SegmentSerializer&) = delete;

  const Segment& segment() const { return segment_; }
  StoreWriter& get_store_writer() { return store_writer_; }
  const StoreWriter& get_store_writer_const() const { return store_writer_; }
  WriteHandle& get_fast_field_write() { return fast_field_write_; }
  // Finishes and syncs the fast-field file now, for close to skip: its bytes
  // may be done long before the postings. The handle is not used afterwards.
  // May run on another thread than the rest, which does not touch the
  // fast-field file meanwhile.
  IoResult<void> terminate_fast_fields() {
    fast_fields_terminated_ = true;
    return std::move(fast_field_write_).terminate();
  }
  InvertedIndexSerializer& get_postings_serializer() { return postings_serializer_; }
  // The field-norm writer, taken out: none on a second call. Whoever takes
  // it closes it.
  std::optional<FieldNormsSerializer> extract_fieldnorms_serializer() {
    std::optional<WriteHandle> write = extract_fieldnorms_write();
    if (!write) return std::nullopt;
    return FieldNormsSerializer(std::move(*write));
  }
  // The same, as the file's raw handle: for a writer that builds the bytes
  // elsewhere. Whoever takes it terminates it.
  std::optional<WriteHandle> extract_fieldnorms_write() {
    std::optional<WriteHandle> taken = std::move(fieldnorms_write_);
    fieldnorms_write_.reset();
    return taken;
  }

  // Finishes the store now, on a thread of the group, while the other files
  // are still being written: every document is in it once the last one is
  // added, and syncing it then leaves less for the closing sync to wait
  // for. The store writer is not used afterwards; close waits for the end.
  void start_closing_store();

  // Field norms (unless taken out) first; then the store, fast fields and
  // terms/postings/positions, each synced at the same time. The first
  // failure, in that order, is the close's IoError.
  Result<void> close() &&;

 private:
  SegmentSerializer(Segment segment, TaskGroup* tasks, StoreWriter store_writer, WriteHandle fast_field_write,
                    WriteHandle fieldnorms_write, InvertedIndexSerializer postings_serializer)
      : segment_(std::move(segment)),
        tasks_(tasks),
        store_writer_(std::move(store_writer)),
        fast_field_write_(std::move(fast_field_write)),
        fieldnorms_write_(std::move(fieldnorms_write)),
        postings_serializer_(std::move(postings_serializer)) {}

  struct StoreClose {
    std::optional<StoreWriter> writer;
    IoResult<void> result;
    Task thread;
  };

  Segment segment_;
  TaskGroup* tasks_;
  StoreWriter store_writer_;
  // Once start_closing_store has been called.
  std::unique_ptr<StoreClose> store_close_;
  WriteHandle fast_field_write_;
  bool fast_fields_terminated_ = false;
  std::optional<WriteHandle> fieldnorms_write_;
  InvertedIndexSerializer postings_serializer_;
};

}  // namespace korvane
