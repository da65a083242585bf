#pragma once

#include <cstdint>
#include <string>

#include "common/src/result.h"
#include "engine/src/aggregation/aggregation_limits.h"
#include "engine/src/aggregation/aggregation_request.h"
#include "engine/src/aggregation/intermediate_results.h"
#include "engine/src/core/searcher.h"
#include "engine/src/query/query.h"
#include "engine/src/query/weight.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

// Runs an aggregation request over the matches of a query, segment after
// segment on the calling thread. Borrows the request; holds one limits
// handle whose copies account the memory of every collector of a segment.
class AggregationCollector {
 public:
  AggregationCollector(const Aggregations& request, AggregationLimits limits)
      : request_(&request), limits_(std::move(limits)) {}

  // The intermediate tree of one segment: its entries resolved, collectors
  // built, the weight's matches fed in blocks (deleted documents skipped).
  Result<IntermediateAggregationResults> collect_segment(const Weight& weight, uint32_t segment_ordinal,
                                                         const SegmentReader& segment) const;

  // Every segment's tree, merged into the last one in ascending order.
  Result<IntermediateAggregationResults> collect(const Searcher& searcher, const Query& query) const;

  const AggregationLimits& limits() const { return limits_; }

 private:
  const Aggregations* request_;
  AggregationLimits limits_;
};

// The whole request: collected, turned into the final results, checked
// against the bucket limit and written as compact JSON. The limits are the
// defaults (500,000,000 bytes, 65,000 buckets) unless given.
Result<std::string> aggregate_to_json(const Searcher& searcher, const Query& query, const Aggregations& request,
                                      AggregationLimits limits = AggregationLimits());

}  // namespace korvane
