#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "engine/src/aggregation/aggregations_with_accessor.h"
#include "engine/src/aggregation/intermediate_results.h"
#include "engine/src/aggregation/u64_map.h"

namespace korvane {

// One aggregation's collector within one segment. It reads its entry of the
// level it was built for (`accessor_idx`) and is used for that one segment,
// then consumed by add_intermediate_aggregation_result. Not thread-safe.
class SegmentAggregationCollector {
 public:
  virtual ~SegmentAggregationCollector() = default;

  // A deep copy; new buckets get copies of a blueprint this way.
  virtual std::unique_ptr<SegmentAggregationCollector> clone_box() const = 0;
  // Puts the collector's result into `results`; the collector is spent.
  virtual Result<void> add_intermediate_aggregation_result(AggregationsWithAccessor& level,
                                                           IntermediateAggregationResults& results) = 0;
  virtual Result<void> collect(uint32_t doc, AggregationsWithAccessor& level) {
    return collect_block(std::span<const uint32_t>(&doc, 1), level);
  }
  // Requires: `docs` ascending.
  virtual Result<void> collect_block(std::span<const uint32_t> docs, AggregationsWithAccessor& level) = 0;
  // Called once after the segment's last block.
  virtual Result<void> flush(AggregationsWithAccessor&) { return {}; }
};

using SegmentCollectorBox = std::unique_ptr<SegmentAggregationCollector>;

// The collector of a whole level: the entry's own when the level has exactly
// one entry, else one collector passing documents to each entry's.
// Fails with the first building check that fails.
Result<SegmentCollectorBox> build_segment_agg_collector(AggregationsWithAccessor& level);

// Per-bucket sub-collectors by bucket key (terms, histograms).
using SubCollectorMap = U64Map<SegmentCollectorBox>;

// A deep copy of every sub-collector.
inline void clone_sub_collectors(const SubCollectorMap& from, SubCollectorMap& to) {
  from.for_each([&](uint64_t key, const SegmentCollectorBox& sub) {
    to.get_or_insert(key) = sub ? sub->clone_box() : nullptr;
  });
}

// Passes `doc` to the sub-collector of `key`, made from `blueprint` when the
// bucket has none yet.
inline Result<void> collect_in_bucket(SubCollectorMap& collectors, uint64_t key,
                                      const SegmentAggregationCollector& blueprint, uint32_t doc,
                                      AggregationsWithAccessor& nested) {
  SegmentCollectorBox& sub = collectors.get_or_insert(key);
  if (!sub) sub = blueprint.clone_box();
  return sub->collect(doc, nested);
}

// Flushes every sub-collector; the first failure is returned.
inline Result<void> flush_sub_collectors(SubCollectorMap& collectors, AggregationsWithAccessor& nested) {
  Result<void> status;
  collectors.for_each([&](uint64_t, SegmentCollectorBox& sub) {
    if (status && sub) status = sub->flush(nested);
  });
  return status;
}

// Whether `docs` are consecutive documents of a full column (all documents
// of a segment without deletes, for instance): then they are one range of
// rows, docs.front() onwards, each with exactly one value.
inline bool is_row_run(const Column<uint64_t>& column, std::span<const uint32_t> docs) {
  return column.index.is_full() && !docs.empty() && docs.back() - docs.front() + 1 == docs.size() &&
         docs.back() < column.values->num_vals();
}

// Fetches the block's values of the entry's column: each document's
// values, plus `missing` once for each document without one. Valid until the
// entry's next fetch.
inline std::span<const uint64_t> fetch_entry_values(AggregationWithAccessor& entry, std::span<const uint32_t> docs,
                                                    std::optional<uint64_t> missing) {
  const Column<uint64_t>& column = entry.accessor;
  if (is_row_run(column, docs)) {
    entry.run_values.resize(docs.size());
    column.values->get_range(docs.front(), entry.run_values);
    return entry.run_values;
  }
  if (missing) {
    entry.block_buffers.fetch_block_with_missing(docs, column, *missing);
  } else {
    entry.block_buffers.fetch_block(docs, column);
  }
  return entry.block_buffers.values();
}

// The document of each value of the last fetch (`docs` itself for a full column).
inline std::span<const uint32_t> fetched_docs(const AggregationWithAccessor& entry, std::span<const uint32_t> docs) {
  if (entry.accessor.index.is_full()) return docs;
  return entry.block_buffers.docs();
}

}  // namespace korvane
