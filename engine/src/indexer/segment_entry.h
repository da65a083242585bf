#pragma once

#include <optional>

#include "common/src/bit_set.h"
#include "common/src/result.h"
#include "engine/src/index/segment.h"
#include "engine/src/index/segment_meta.h"
#include "engine/src/indexer/delete_queue.h"

namespace korvane {

// A segment the writer knows: its meta, how far into the delete queue its
// deletes are applied, and the alive set a worker computed for it (none
// otherwise). A copy shares the meta and moves on its own cursor.
struct SegmentEntry {
  SegmentMeta meta;
  DeleteCursor delete_cursor;
  std::optional<BitSet> alive_bitset;
};

// Applies the entry's deletes stamped up to `target_opstamp` to its
// segment; when they delete more documents, writes a new delete file named
// after `target_opstamp` and gives the entry the new meta. On failure the
// entry keeps its meta.
Result<void> advance_deletes(const Segment& segment, SegmentEntry& entry, Opstamp target_opstamp);

}  // namespace korvane
