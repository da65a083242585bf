/*
 * Counts matches without looking at ids or scores: every segment run keeps its own tally, and the
 * merge casts the tallies back to size_t and sums them.
 */
#include "engine/src/collector/count_collector.h"

namespace korvane {

namespace {

class SegmentCountCollector final : public SegmentCollector {
 public:
  void collect(DocId, float) override { ++count_; }
  // Equals one collect() per id: a block of 64 ids adds 64.
  void collect_block(std::span<const DocId> docs) override { count_ += docs.size(); }
  FruitPtr harvest() override { return make_fruit<size_t>(count_); }

 private:
  size_t count_ = 0;
};

}  // namespace

Result<SegmentCollectorPtr> CountCollector::for_segment(uint32_t, const SegmentReader&) const {
  return std::make_unique<SegmentCountCollector>();
}

Result<FruitPtr> CountCollector::merge_fruits(std::vector<FruitPtr> segment_fruits) const {
  std::vector<size_t> counts = KV_TRY(fruits_cast<size_t>(std::move(segment_fruits)));
  size_t total = 0;
  for (size_t count : counts) total += count;
  return make_fruit<size_t>(total);
}

}  // namespace korvane
