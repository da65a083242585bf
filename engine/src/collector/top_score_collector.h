#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/src/collector/collector.h"
#include "engine/src/core/doc_address.h"

namespace korvane {

// One hit of a top collector: its score or sort key and its address.
template <class Feature>
struct TopHit {
  Feature feature;
  DocAddress address;
  bool operator==(const TopHit&) const = default;
};

using ScoredHit = TopHit<float>;

// Refuses a limit of 0: InvalidArgument "Limit must be strictly greater than 0.".
Result<void> check_top_limit(size_t limit);

// limit + offset, saturating.
size_t top_n_of(size_t limit, size_t offset);

// The best documents by score, ties by address, after skipping `offset`.
// Its fruit is a std::vector<ScoredHit>, best first.
class TopScoreCollector final : public Collector {
 public:
  using FruitType = std::vector<ScoredHit>;

  static Result<TopScoreCollector> create(size_t limit, size_t offset = 0);

  Result<SegmentCollectorPtr> for_segment(uint32_t segment_ord, const SegmentReader& segment) const override;
  bool requires_scoring() const override { return true; }
  Result<FruitPtr> merge_fruits(std::vector<FruitPtr> segment_fruits) const override;
  // Drives the weight's scores straight into the segment's top-N buffer.
  Result<FruitPtr> collect_segment(const Weight& weight, uint32_t segment_ord,
                                   const SegmentReader& segment) const override;

  // The best hits of `segments` (ordinals from 0) by `weight`, as
  // merge_fruits of collect_segment gives them, without a fruit per segment.
  Result<std::vector<ScoredHit>> top_hits(const Weight& weight,
                                          std::span<const std::shared_ptr<const SegmentReader>> segments) const;

  size_t limit() const { return limit_; }
  size_t offset() const { return offset_; }

 private:
  TopScoreCollector(size_t limit, size_t offset) : limit_(limit), offset_(offset) {}

  // One segment's best top_n hits, best first.
  Result<std::vector<ScoredHit>> segment_top(const Weight& weight, uint32_t segment_ord,
                                             const SegmentReader& segment) const;
  // The best of the segments' best, past the offset.
  std::vector<ScoredHit> merge_top(std::span<const std::vector<ScoredHit>> segments) const;

  size_t limit_;
  size_t offset_;
};

}  // namespace korvane
