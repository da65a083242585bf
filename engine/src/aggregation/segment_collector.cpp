/*
 * Turns one level of an aggregation request into a single collector for a segment. A level with
 * one entry gets that entry's own collector, with no wrapper; any other number, zero included,
 * gets a wrapper that owns one collector per entry and repeats each call on them in entry order.
 * The wrapper hands its children the whole level, and a child finds its entry by the index it was
 * built with, so the entries must keep their order while the collectors are in use.
 */
#include "engine/src/aggregation/segment_collector.h"

#include "engine/src/aggregation/bucket_collectors.h"
#include "engine/src/aggregation/metric_collectors.h"
#include "engine/src/aggregation/other_metric_collectors.h"

namespace korvane {

namespace {

// The collectors of a level with other than one entry, fed the same documents.
class SegmentAggregationResultsCollector final : public SegmentAggregationCollector {
 public:
  explicit SegmentAggregationResultsCollector(std::vector<SegmentCollectorBox> aggs) : aggs_(std::move(aggs)) {}

  SegmentCollectorBox clone_box() const override {
    std::vector<SegmentCollectorBox> copies;
    copies.reserve(aggs_.size());
    for (const SegmentCollectorBox& agg : aggs_) copies.push_back(agg->clone_box());
    return std::make_unique<SegmentAggregationResultsCollector>(std::move(copies));
  }

  // Forwards single documents as such, so a child's own collect is used if it has one; the base
  // class version would turn the document into a block of one.
  Result<void> collect(uint32_t doc, AggregationsWithAccessor& level) override {
    for (SegmentCollectorBox& agg : aggs_) KV_CHECK(agg->collect(doc, level));
    return {};
  }
  Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) override {
    for (SegmentCollectorBox& agg : aggs_) KV_CHECK(agg->collect_block(docs, level));
    return {};
  }
  Result<void> flush(AggregationsWithAccessor& level) override {
    for (SegmentCollectorBox& agg : aggs_) KV_CHECK(agg->flush(level));
    return {};
  }
  Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                   IntermediateAggregationResults& results) override {
    for (SegmentCollectorBox& agg : aggs_) KV_CHECK(agg->add_intermediate_aggregation_result(level, results));
    return {};
  }

 private:
  std::vector<SegmentCollectorBox> aggs_;
};

Result<SegmentCollectorBox> build_entry_collector(AggregationWithAccessor& entry, size_t accessor_idx) {
  switch (entry.request->kind()) {
    case AggregationKind::Terms: return build_terms_collector(entry, accessor_idx);
    case AggregationKind::Histogram:
    case AggregationKind::DateHistogram: return build_histogram_collector(entry, accessor_idx);
    case AggregationKind::Range: return build_range_collector(entry, accessor_idx);
    case AggregationKind::ExtendedStats: return build_extended_stats_collector(entry, accessor_idx);
    case AggregationKind::Percentiles: return build_percentiles_collector(entry, accessor_idx);
    case AggregationKind::Cardinality: return build_cardinality_collector(entry, accessor_idx);
    case AggregationKind::TopHits: return build_top_hits_collector(entry, accessor_idx);
    // Kinds not named above get the stats collector, so a new kind that needs another one must
    // have its own case here.
    default: return build_stats_collector(entry, accessor_idx);
  }
}

}  // namespace

Result<SegmentCollectorBox> build_segment_agg_collector(AggregationsWithAccessor& level) {
  if (level.entries.size() == 1) return build_entry_collector(level.entries[0], 0);
  std::vector<SegmentCollectorBox> aggs;
  aggs.reserve(level.entries.size());
  // The position i goes into the collector as its accessor index; the third entry's collector, for
  // example, is built with 2.
  for (size_t i = 0; i < level.entries.size(); ++i) aggs.push_back(KV_TRY(build_entry_collector(level.entries[i], i)));
  return SegmentCollectorBox(std::make_unique<SegmentAggregationResultsCollector>(std::move(aggs)));
}

}  // namespace korvane
