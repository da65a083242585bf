#pragma once

#include "common/src/result.h"
#include "engine/src/aggregation/aggregation_request.h"

namespace korvane {

// The histogram form of a histogram or date_histogram request (the latter
// checked and turned into milliseconds).
Result<HistogramAggregation> histogram_request_of(const Aggregation& request);

// The building checks: a positive interval, not both min_doc_count above 0
// and extended_bounds, extended_bounds inside hard_bounds.
Result<void> check_histogram_request(const HistogramAggregation& request);

// Milliseconds to nanoseconds for a date column, once.
void normalize_histogram_to_ns(HistogramAggregation& request);

}  // namespace korvane
