/*
 * Prepares histogram and date_histogram requests for collection: both become one
 * HistogramAggregation, whose interval and bounds can then be checked and, for date columns,
 * scaled to nanoseconds. The steps work on the request alone and read no column.
 */
#include "engine/src/aggregation/histogram_request.h"

#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/date_histogram_interval.h"

namespace korvane {

namespace {

std::string bounds_text(const HistogramBounds& bounds) {
  return "[" + f64_plain_text(bounds.min) + "," + f64_plain_text(bounds.max) + "]";
}

}  // namespace

Result<HistogramAggregation> histogram_request_of(const Aggregation& request) {
  if (const auto* histogram = request.as<HistogramAggregation>()) return *histogram;
  // A request that is not a plain histogram is taken to be a date_histogram, so callers must pass
  // one of these two kinds.
  return to_histogram_req(*request.as<DateHistogramAggregationReq>());
}

Result<void> check_histogram_request(const HistogramAggregation& request) {
  // The negated comparison also rejects a NaN interval, which a test for interval <= 0.0 would let
  // through.
  if (!(request.interval > 0.0)) return make_error(KorvaneError::invalid_argument("interval must be a positive value"));
  if (request.min_doc_count.value_or(0) > 0 && request.extended_bounds) {
    return make_error(KorvaneError::invalid_argument("Cannot set min_doc_count and extended_bounds at the same time"));
  }
  if (request.hard_bounds && request.extended_bounds) {
    const HistogramBounds& hard = *request.hard_bounds;
    const HistogramBounds& extended = *request.extended_bounds;
    if (extended.min < hard.min || extended.max > hard.max) {
      return make_error(KorvaneError::invalid_argument("extended_bounds have to be inside hard_bounds, extended_bounds: " +
                                                       bounds_text(extended) + ", hard_bounds " + bounds_text(hard)));
    }
  }
  return {};
}

void normalize_histogram_to_ns(HistogramAggregation& request) {
  // The flag makes a second call a no-op; without it a 1000 ms interval, 1e9 ns after the first
  // call, would grow to 1e15.
  if (request.is_normalized_to_ns) return;
  constexpr double kNanosPerMilli = 1'000'000.0;
  request.interval *= kNanosPerMilli;
  if (request.offset) *request.offset *= kNanosPerMilli;
  for (auto* bounds : {&request.hard_bounds, &request.extended_bounds}) {
    if (*bounds) {
      (*bounds)->min *= kNanosPerMilli;
      (*bounds)->max *= kNanosPerMilli;
    }
  }
  request.is_normalized_to_ns = true;
}

}  // namespace korvane
