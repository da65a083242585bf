#pragma once

#include <cstdint>
#include <filesystem>

#include "engine/src/index/index.h"

namespace korvane {

// One segment of an index: the index and the segment's meta. Opens the
// segment's component files through the index's managed directory. Cheap to
// copy; safe to share between threads.
class Segment {
 public:
  Segment(Index index, SegmentMeta meta) : index_(std::move(index)), meta_(std::move(meta)) {}

  const Index& index() const { return index_; }
  const Schema& schema() const { return index_.schema(); }
  const SegmentMeta& meta() const { return meta_; }
  const SegmentId& id() const { return meta_.id(); }
  uint32_t max_doc() const { return meta_.max_doc(); }

  std::filesystem::path relative_path(SegmentComponent component) const { return meta_.relative_path(component); }
  // A new managed file for the component; its terminate writes the footer.
  tl::expected<WriteHandle, OpenWriteError> open_write(SegmentComponent component) const;
  // The component's body, its footer verified and cut off.
  tl::expected<FileSlice, OpenReadError> open_read(SegmentComponent component) const;

  // This segment with `max_doc` documents. Requires: the meta has no
  // documents and no deletes yet.
  Segment with_max_doc(uint32_t max_doc) const { return Segment(index_, meta_.with_max_doc(max_doc)); }
  // Requires: num_deleted_docs <= max_doc().
  Segment with_delete_meta(uint32_t num_deleted_docs, uint64_t opstamp) const {
    return Segment(index_, meta_.with_delete_meta(num_deleted_docs, opstamp));
  }

 private:
  Index index_;
  SegmentMeta meta_;
};

}  // namespace korvane
