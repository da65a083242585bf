#pragma once

#include "engine/src/aggregation/segment_collector.h"

namespace korvane {

// terms: a SegmentTermCollector per column, or a TermMissingAgg for the
// extra entry that counts documents without a value. InvalidArgument for a
// bytes column or an order by a sub-aggregation that does not exist.
Result<SegmentCollectorBox> build_terms_collector(AggregationWithAccessor& entry, size_t accessor_idx);
// histogram and date_histogram. InvalidArgument for an interval that is not
// positive and for bounds that contradict each other.
Result<SegmentCollectorBox> build_histogram_collector(AggregationWithAccessor& entry, size_t accessor_idx);
// range. InvalidArgument for overlapping ranges; MemoryExceeded when its
// buckets pass the memory limit.
Result<SegmentCollectorBox> build_range_collector(AggregationWithAccessor& entry, size_t accessor_idx);

}  // namespace korvane
