#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "engine/src/index/segment_id.h"

namespace korvane {

// The segments one searcher was opened on, with their delete opstamps, and
// the generation's number. Two openings of the same segments still get two
// numbers. Immutable; tracked in the reader's inventory while a searcher of
// the generation lives.
struct SearcherGeneration {
  std::map<SegmentId, std::optional<uint64_t>> segments;
  uint64_t generation_id = 0;
};

}  // namespace korvane
