#pragma once

#include "engine/src/collector/collector.h"

namespace korvane {

// The number of matching alive documents. Its fruit is a size_t.
class CountCollector final : public Collector {
 public:
  using FruitType = size_t;

  Result<SegmentCollectorPtr> for_segment(uint32_t segment_ord, const SegmentReader& segment) const override;
  bool requires_scoring() const override { return false; }
  Result<FruitPtr> merge_fruits(std::vector<FruitPtr> segment_fruits) const override;
};

}  // namespace korvane
