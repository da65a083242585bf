#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/inventory.h"
#include "engine/src/index/segment_component.h"
#include "engine/src/index/segment_id.h"

namespace korvane {

// The deletes of a segment: how many of its documents are deleted, and the
// opstamp up to which they were applied, which names its delete file.
struct DeleteMeta {
  uint32_t num_deleted_docs = 0;
  uint64_t opstamp = 0;
  bool operator==(const DeleteMeta&) const = default;
};

// One segment as the inventory tracks it.
struct InnerSegmentMeta {
  SegmentId segment_id;
  uint32_t max_doc = 0;
  std::optional<DeleteMeta> deletes;
  // Whether the ".store.temp" file counts among the segment's files; shared
  // by every copy of one meta. Never written to meta.json.
  std::shared_ptr<std::atomic<bool>> counts_temp_store;
};

// The files of a tracked segment: every component, the temporary store only
// while it counts.
std::vector<std::filesystem::path> list_segment_files(const InnerSegmentMeta& meta);
// The file name of a component: the id's 32 digits and the suffix; the
// delete file names the delete opstamp, 0 without deletes.
std::filesystem::path segment_file_name(const SegmentId& segment_id, SegmentComponent component,
                                        std::optional<uint64_t> delete_opstamp);

// Every live segment meta of an index, shared by all copies of the index.
// Garbage collection treats the files of every meta listed here as living.
using SegmentMetaInventory = Inventory<InnerSegmentMeta>;

// A shared handle on one segment's meta, tracked by its index's inventory
// while any copy lives. Cheap to copy; safe to share between threads.
class SegmentMeta {
 public:
  // A new tracked meta without deletes whose temporary store counts.
  static SegmentMeta create(const SegmentMetaInventory& inventory, SegmentId segment_id, uint32_t max_doc);
  // A tracked meta as meta.json lists it: its temporary store does not count.
  // Requires: no more deleted documents than max_doc (load_meta_file checks
  // what it reads).
  static SegmentMeta from_committed(const SegmentMetaInventory& inventory, SegmentId segment_id, uint32_t max_doc,
                                    std::optional<DeleteMeta> deletes);

  const SegmentId& id() const { return tracked_->segment_id; }
  // Document ids 0 .. max_doc - 1 were given, deleted ones included.
  uint32_t max_doc() const { return tracked_->max_doc; }
  const std::optional<DeleteMeta>& deletes() const { return tracked_->deletes; }
  uint32_t num_deleted_docs() const { return deletes() ? deletes()->num_deleted_docs : 0; }
  // Requires (kept by every constructor): num_deleted_docs() <= max_doc().
  uint32_t num_docs() const { return max_doc() - num_deleted_docs(); }
  bool has_deletes() const { return num_deleted_docs() > 0; }
  std::optional<uint64_t> delete_opstamp() const {
    return deletes() ? std::optional<uint64_t>(deletes()->opstamp) : std::nullopt;
  }

  bool counts_temp_store() const { return tracked_->counts_temp_store->load(); }
  // The ".store.temp" file stops counting among the segment's files, for
  // every copy of this meta.
  void untrack_temp_docstore() const { tracked_->counts_temp_store->store(false); }

  // The file name of a component: the id's 32 digits and the suffix.
  std::filesystem::path relative_path(SegmentComponent component) const;
  // The files of the segment: every component, the temporary store only
  // while it counts.
  std::vector<std::filesystem::path> list_files() const;

  // The same segment with `max_doc` documents, no deletes, temporary store
  // counting, tracked by the same inventory.
  // Requires: max_doc() == 0 and no deletes.
  SegmentMeta with_max_doc(uint32_t max_doc) const;
  // The same segment and max_doc with these deletes, temporary store counting.
  // Requires: num_deleted_docs <= max_doc().
  SegmentMeta with_delete_meta(uint32_t num_deleted_docs, uint64_t opstamp) const;

  // SegmentMeta { segment_id: Seg("..."), max_doc: 3, deletes: None }
  std::string diagnostic() const;

  // Copies of one meta compare equal; so do metas with equal contents.
  bool operator==(const SegmentMeta& other) const;

 private:
  SegmentMeta(SegmentMetaInventory inventory, TrackedObject<InnerSegmentMeta> tracked)
      : inventory_(std::move(inventory)), tracked_(std::move(tracked)) {}

  SegmentMetaInventory inventory_;
  TrackedObject<InnerSegmentMeta> tracked_;
};

}  // namespace korvane
