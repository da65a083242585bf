#pragma once

#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/src/result.h"
#include "engine/src/index/segment_id.h"
#include "engine/src/indexer/segment_entry.h"

namespace korvane {

// Which register holds a list of segments.
enum class SegmentsStatus : uint8_t { Uncommitted, Committed };

// Segment entries by id. Iteration order is unspecified. Not synchronised.
class SegmentRegister {
 public:
  void add(SegmentEntry entry);
  void remove(const SegmentId& id) { entries_.erase(id); }
  std::optional<SegmentEntry> get(const SegmentId& id) const;
  void clear() { entries_.clear(); }
  std::vector<SegmentEntry> entries() const;
  std::vector<SegmentMeta> metas() const;
  // True for an empty list.
  bool contains_all(std::span<const SegmentId> ids) const;
  // The metas of the entries whose id is not in `excluded`.
  std::vector<SegmentMeta> mergeable(const std::unordered_set<SegmentId, SegmentIdHash>& excluded) const;
  // Drops the entries without an alive document.
  void remove_empty();

 private:
  std::unordered_map<SegmentId, SegmentEntry, SegmentIdHash> entries_;
};

// The writer's uncommitted and committed segments behind one read-write
// lock, each operation holding it for its own duration only. A segment id
// is never in both registers. Safe from any thread.
class SegmentManager {
 public:
  // The segments of meta.json, committed, each with its own copy of the cursor.
  SegmentManager(std::span<const SegmentMeta> metas, const DeleteCursor& delete_cursor);
  SegmentManager(const SegmentManager&) = delete;
  SegmentManager& operator=(const SegmentManager&) = delete;

  void add_segment(SegmentEntry entry);
  // Uncommitted entries, then committed ones.
  std::vector<SegmentEntry> segment_entries() const;
  // The given entries become the committed register; uncommitted is emptied.
  void commit(std::vector<SegmentEntry> entries);
  // Copies of the entries of `ids`, all from one register.
  Result<std::vector<SegmentEntry>> start_merge(std::span<const SegmentId> ids) const;
  // Replaces the merged segments by `entry` in the register that holds them.
  Result<SegmentsStatus> end_merge(std::span<const SegmentId> ids, std::optional<SegmentEntry> entry);
  // (committed, uncommitted) metas of the segments not in `in_merge`.
  std::pair<std::vector<SegmentMeta>, std::vector<SegmentMeta>> get_mergeable_segments(
      const std::unordered_set<SegmentId, SegmentIdHash>& in_merge) const;
  // Drops committed segments without alive documents, then lists the rest.
  std::vector<SegmentMeta> committed_segment_metas();
  void remove_all_segments();

 private:
  mutable std::shared_mutex mutex_;
  SegmentRegister uncommitted_;
  SegmentRegister committed_;
};

}  // namespace korvane
