#pragma once

#include "engine/src/aggregation/segment_collector.h"

namespace korvane {

// cardinality over one column of the field.
Result<SegmentCollectorBox> build_cardinality_collector(const AggregationWithAccessor& entry, size_t accessor_idx);
// top_hits: the best hits of the bucket by the request's sort keys.
Result<SegmentCollectorBox> build_top_hits_collector(const AggregationWithAccessor& entry, size_t accessor_idx);

}  // namespace korvane
