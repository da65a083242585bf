#pragma once

#include <optional>
#include <vector>

#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/segment_entry.h"

namespace korvane {

// A merged segment must hold fewer documents.
inline constexpr uint64_t kMaxDocLimit = uint64_t{1} << 31;

// Merges the alive documents of `entries`, after applying their deletes up
// to `target_opstamp`, into one new segment, in entry order. None when no
// document is left. Runs on a merge thread; given `tasks`, the new files are
// registered while the merge is planned, and the fields, runs of a large
// field's terms, the field norms, the store and the fast fields are merged
// side by side on threads of the group, and the files synced together.
Result<std::optional<SegmentEntry>> merge_segments(const Index& index, std::vector<SegmentEntry> entries,
                                                   Opstamp target_opstamp, TaskGroup* tasks = nullptr);

}  // namespace korvane
