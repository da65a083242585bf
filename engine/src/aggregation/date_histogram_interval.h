#pragma once

// Fixed intervals and offsets of date histograms ("30s", "1d", "-2h"), and the
// histogram request a date histogram stands for.

#include <cstdint>
#include <string_view>

#include <tl/expected.hpp>

#include "common/src/aggregation_error.h"
#include "common/src/result.h"
#include "engine/src/aggregation/bucket_requests.h"

namespace korvane {

// The widest interval in whole milliseconds whose nanosecond count fits i64.
inline constexpr int64_t kMaxIntervalMillis = 9'223'372'036'854;

// Digits then one unit: "ms"/"milliseconds", "s"/"seconds", "m"/"minutes",
// "h"/"hours", "d"/"days". No sign, blank, fraction or combined units. Gives
// milliseconds, at most kMaxIntervalMillis (OutOfBounds beyond; the product
// is computed without wrapping).
tl::expected<int64_t, DateHistogramParseError> parse_fixed_interval(std::string_view text);

// An interval with an optional leading "+" or "-"; the empty text is an
// InvalidOffset.
tl::expected<int64_t, DateHistogramParseError> parse_offset(std::string_view text);

// Checks the date histogram (no "interval", "calendar_interval" or "format";
// a "fixed_interval" present) and gives its histogram in milliseconds.
// Failures: KorvaneError InvalidArgument, or the AggregationError carrying
// the DateHistogramParseError.
Result<HistogramAggregation> to_histogram_req(const DateHistogramAggregationReq& req);

}  // namespace korvane
