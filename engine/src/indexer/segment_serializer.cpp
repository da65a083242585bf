/*
 * Creates the files of one new segment and later makes them durable as a group. Opening gives the
 * store one handle and the inverted index three, and keeps the fast-field and field-norm handles
 * raw. At the end the field norms are finished first, unless somebody took them, and then the
 * store, the fast fields and the inverted index together. The store and the fast fields can be
 * finished earlier on request; close then collects the store's outcome and skips the fast-field
 * file.
 */
#include "engine/src/indexer/segment_serializer.h"

#include "common/src/task_group.h"

namespace korvane {

Result<SegmentSerializer> SegmentSerializer::for_segment(Segment segment, TaskGroup* tasks,
                                                         SpareFstRegistries* registries) {
  const IndexSettings settings = segment.index().settings();
  WriteHandle store_write = KV_TRY(segment.open_write(SegmentComponent::Store));
  StoreWriter store_writer = KV_TRY(StoreWriter::create(std::move(store_write), settings.docstore_compression,
                                                        static_cast<uint32_t>(settings.docstore_blocksize),
                                                        settings.docstore_compress_dedicated_thread, tasks));
  WriteHandle fast_field_write = KV_TRY(segment.open_write(SegmentComponent::FastFields));
  WriteHandle fieldnorms_write = KV_TRY(segment.open_write(SegmentComponent::FieldNorms));
  WriteHandle terms_write = KV_TRY(segment.open_write(SegmentComponent::Terms));
  WriteHandle postings_write = KV_TRY(segment.open_write(SegmentComponent::Postings));
  WriteHandle positions_write = KV_TRY(segment.open_write(SegmentComponent::Positions));
  InvertedIndexSerializer postings_serializer(segment.schema(), std::move(terms_write), std::move(postings_write),
                                              std::move(positions_write), tasks, registries);
  // The segment is moved in only now, because opening the files and reading the schema above still
  // need it.
  return SegmentSerializer(std::move(segment), tasks, std::move(store_writer), std::move(fast_field_write),
                           std::move(fieldnorms_write), std::move(postings_serializer));
}

void SegmentSerializer::start_closing_store() {
  if (store_close_) return;
  // The job lives on the heap, so the pointer its thread holds stays valid when the serializer
  // itself is moved.
  store_close_ = std::make_unique<StoreClose>();
  store_close_->writer.emplace(std::move(store_writer_));
  StoreClose* job = store_close_.get();
  // Starting as an error, `thread` covers a missing task group as well as a failed spawn: either
  // way the store is closed right here, and its result is kept for close to report.
  IoResult<Task> thread = make_error(IoError::custom(IoErrorKind::Other, "No task group"));
  if (tasks_ != nullptr) thread = tasks_->spawn("store-close", [job] { job->result = std::move(*job->writer).close(); });
  if (thread) {
    job->thread = std::move(*thread);
  } else {
    job->result = std::move(*job->writer).close();
  }
}

Result<void> SegmentSerializer::close() && {
  if (std::optional<FieldNormsSerializer> fieldnorms = extract_fieldnorms_serializer()) {
    KV_CHECK(std::move(*fieldnorms).close());
  }
  // Each file is made durable by an fsync of its own, all at once: the bytes
  // of all of them are sent on first, so that the device takes them
  // together, and one journal commit can serve every fsync.
  if (!fast_fields_terminated_) KV_CHECK(fast_field_write_.flush());
  KV_CHECK(postings_serializer_.flush());
  KV_CHECK(run_all_at_once(
      tasks_, "segment-close",
      [&]() -> IoResult<void> {
        // Three cases: closing was never started, so it happens here; it runs on its own thread,
        // so the result may be read only after the join; or it was done on the caller's thread,
        // and there is nothing to join.
        if (!store_close_) return std::move(store_writer_).close();
        if (store_close_->thread.joinable()) store_close_->thread.join();
        return std::move(store_close_->result);
      },
      [&]() -> IoResult<void> {
        if (fast_fields_terminated_) return {};
        return std::move(fast_field_write_).terminate();
      },
      [&] { return std::move(postings_serializer_).close(); }));
  return {};
}

}  // namespace korvane
