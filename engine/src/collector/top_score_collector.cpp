#include "engine/src/collector/top_score_collector.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

#include "engine/src/collector/top_n_computer.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/weight.h"

namespace korvane {

Result<void> check_top_limit(size_t limit) {
  if (limit == 0) return make_error(KorvaneError::invalid_argument("Limit must be strictly greater than 0."));
  return {};
}

size_t top_n_of(size_t limit, size_t offset) {
  return limit > std::numeric_limits<size_t>::max() - offset ? std::numeric_limits<size_t>::max() : limit + offset;
}

namespace {

using SegmentTopN = TopNComputer<float, DocId>;

// Above this many hits per segment the best scores are not tracked apart
// from the buffer, which then alone raises the pruning threshold.
constexpr size_t kMaxTrackedBest = 1024;

std::vector<ScoredHit> harvest_top(SegmentTopN top, uint32_t segment_ord) {
  std::vector<ScoredHit> hits;
  auto sorted = std::move(top).into_sorted_vec();
  hits.reserve(sorted.size());
  for (const auto& entry : sorted) hits.push_back(ScoredHit{entry.feature, DocAddress{segment_ord, entry.doc}});
  return hits;
}

class TopScoreSegmentCollector final : public SegmentCollector {
 public:
  TopScoreSegmentCollector(size_t top_n, uint32_t max_doc, uint32_t segment_ord)
      : top_(top_n, max_doc), segment_ord_(segment_ord) {}
  void collect(DocId doc, float score) override { top_.push(score, doc); }
  void collect_block(std::span<const DocId> docs) override {
    for (DocId doc : docs) top_.push(0.0f, doc);
  }
  FruitPtr harvest() override { return make_fruit(harvest_top(std::move(top_), segment_ord_)); }

 private:
  SegmentTopN top_;
  uint32_t segment_ord_;
};

}  // namespace

Result<TopScoreCollector> TopScoreCollector::create(size_t limit, size_t offset) {
  KV_CHECK(check_top_limit(limit));
  return TopScoreCollector(limit, offset);
}

Result<SegmentCollectorPtr> TopScoreCollector::for_segment(uint32_t segment_ord, const SegmentReader& segment) const {
  return std::make_unique<TopScoreSegmentCollector>(top_n_of(limit_, offset_), segment.max_doc(), segment_ord);
}

Result<FruitPtr> TopScoreCollector::collect_segment(const Weight& weight, uint32_t segment_ord,
                                                    const SegmentReader& segment) const {
  return make_fruit(KV_TRY(segment_top(weight, segment_ord, segment)));
}

Result<std::vector<ScoredHit>> TopScoreCollector::segment_top(const Weight& weight, uint32_t segment_ord,
                                                              const SegmentReader& segment) const {
  SegmentTopN top(top_n_of(limit_, offset_), segment.max_doc());
  const std::optional<AliveBitSet>& alive = segment.alive_bitset();
  // Blocks may be skipped once the buffer has a threshold: within a segment
  // documents arrive in increasing order, so a later document that only ties
  // the threshold never enters the top, and pruning delivers every document
  // scoring above it. NaN scores would be dropped by pruning and kept by the
  // buffer, so only weights whose scores are all numbers prune.
  if (weight.scores_are_numbers()) {
    constexpr float kNoThreshold = -std::numeric_limits<float>::infinity();
    // The buffer raises its threshold only every top_n entries. The lowest
    // of the best top_n scores so far rises at once, and is as sound: top_n
    // earlier documents score at least as high, so a later one scoring no
    // higher never enters the top either.
    const size_t top_n = top_n_of(limit_, offset_);
    const bool track_best = top_n <= kMaxTrackedBest;
    std::priority_queue<float, std::vector<float>, std::greater<float>> best;
    KV_CHECK(weight.for_each_pruning(kNoThreshold, segment, [&](DocId doc, float score) {
      if (alive && !alive->is_alive(doc)) return top.threshold() ? *top.threshold() : kNoThreshold;
      top.push(score, doc);
      float threshold = top.threshold() ? *top.threshold() : kNoThreshold;
      if (track_best) {
        if (best.size() < top_n) {
          best.push(score);
        } else if (score > best.top()) {
          best.pop();
          best.push(score);
        }
        if (best.size() == top_n) threshold = std::max(threshold, best.top());
      }
      return threshold;
    }));
  } else if (alive) {
    KV_CHECK(weight.for_each(segment, [&](DocId doc, float score) {
      if (alive->is_alive(doc)) top.push(score, doc);
    }));
  } else {
    KV_CHECK(weight.for_each(segment, [&](DocId doc, float score) { top.push(score, doc); }));
  }
  return harvest_top(std::move(top), segment_ord);
}

Result<FruitPtr> TopScoreCollector::merge_fruits(std::vector<FruitPtr> segment_fruits) const {
  std::vector<std::vector<ScoredHit>> segments = KV_TRY(fruits_cast<std::vector<ScoredHit>>(std::move(segment_fruits)));
  return make_fruit(merge_top(segments));
}

Result<std::vector<ScoredHit>> TopScoreCollector::top_hits(
    const Weight& weight, std::span<const std::shared_ptr<const SegmentReader>> segments) const {
  if (segments.size() == 1) {
    // One segment's hits are already the best top_n in order.
    std::vector<ScoredHit> hits = KV_TRY(segment_top(weight, 0, *segments[0]));
    hits.erase(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(std::min(offset_, hits.size())));
    return hits;
  }
  std::vector<std::vector<ScoredHit>> per_segment;
  per_segment.reserve(segments.size());
  for (uint32_t ord = 0; ord < segments.size(); ++ord) per_segment.push_back(KV_TRY(segment_top(weight, ord, *segments[ord])));
  return merge_top(per_segment);
}

std::vector<ScoredHit> TopScoreCollector::merge_top(std::span<const std::vector<ScoredHit>> segments) const {
  size_t num_hits = 0;
  for (const auto& hits : segments) num_hits += hits.size();
  TopNComputer<float, DocAddress> top(top_n_of(limit_, offset_), num_hits);
  for (const auto& hits : segments) {
    for (const ScoredHit& hit : hits) top.push(hit.feature, hit.address);
  }
  auto sorted = std::move(top).into_sorted_vec();
  std::vector<ScoredHit> merged;
  for (size_t i = offset_; i < sorted.size(); ++i) merged.push_back(ScoredHit{sorted[i].feature, sorted[i].doc});
  return merged;
}

}  // namespace korvane
