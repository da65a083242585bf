#pragma once

#include <vector>

#include "common/src/inventory.h"
#include "engine/src/index/segment_id.h"
#include "engine/src/indexer/add_operation.h"

namespace korvane {

// A merge in progress: its segments count as in merge while any handle
// lives. Deletes stamped up to target_opstamp are applied to its sources.
struct MergeOperationState {
  Opstamp target_opstamp = 0;
  // Never empty.
  std::vector<SegmentId> segment_ids;
};

using MergeOperationInventory = Inventory<MergeOperationState>;
using MergeOperation = TrackedObject<MergeOperationState>;

}  // namespace korvane
