#pragma once

#include "common/src/result.h"
#include "engine/src/index/segment.h"

namespace korvane {

// Registers with the index's managed directory, in one save of its list,
// the files that a new segment's serializer creates. Each would otherwise
// cost a save of its own, one after the other and, under several workers
// starting segments together, one worker after the other.
Result<void> register_new_segment_files(const Segment& segment);

}  // namespace korvane
