#pragma once

#include "engine/src/aggregation/segment_collector.h"

namespace korvane {

// avg, value_count, max, min, stats and sum, then extended_stats and
// percentiles, over one column. Building fails only for percents outside
// 0..100 (InvalidRequest).
Result<SegmentCollectorBox> build_stats_collector(const AggregationWithAccessor& entry, size_t accessor_idx);
Result<SegmentCollectorBox> build_extended_stats_collector(const AggregationWithAccessor& entry, size_t accessor_idx);
Result<SegmentCollectorBox> build_percentiles_collector(const AggregationWithAccessor& entry, size_t accessor_idx);

}  // namespace korvane
