/*
 * Parses the interval and offset texts of date histograms into milliseconds and turns a date
 * histogram request into a plain histogram request. An offset is an interval once its sign is
 * taken off, so both share the same units and the same upper bound. Parse failures carry a kind
 * and the text concerned; to_histogram_req wraps them in an AggregationError and reports forbidden
 * or missing parameters as invalid arguments.
 */
#include "engine/src/aggregation/date_histogram_interval.h"

#include <array>
#include <utility>

#include "common/src/korvane_error.h"

namespace korvane {

namespace {

struct IntervalUnit {
  std::string_view short_name;
  std::string_view long_name;
  int64_t millis;
};

constexpr std::array<IntervalUnit, 5> kUnits = {{
    {"ms", "milliseconds", 1},
    {"s", "seconds", 1'000},
    {"m", "minutes", 60'000},
    {"h", "hours", 3'600'000},
    {"d", "days", 86'400'000},
}};

tl::unexpected<DateHistogramParseError> parse_failure(DateHistogramParseError::Kind kind, std::string_view text) {
  return tl::unexpected(DateHistogramParseError{kind, std::string(text)});
}

std::string unsupported_interval_key(std::string_view key, const std::string& value) {
  return "`" + std::string(key) + "` parameter " + debug_quote(value) +
         " in date histogram is unsupported, only `fixed_interval` is supported";
}

}  // namespace

tl::expected<int64_t, DateHistogramParseError> parse_fixed_interval(std::string_view text) {
  using Kind = DateHistogramParseError::Kind;
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0) return parse_failure(Kind::NumberMissing, text);
  if (digits == text.size()) return parse_failure(Kind::UnitMissing, text);
  int64_t number = 0;
  // A run of digits too long for int64 is reported as NumberMissing; OutOfBounds is kept for a
  // number that fits but is too large once multiplied by its unit.
  for (size_t i = 0; i < digits; ++i) {
    if (__builtin_mul_overflow(number, int64_t{10}, &number) ||
        __builtin_add_overflow(number, int64_t{text[i] - '0'}, &number)) {
      return parse_failure(Kind::NumberMissing, text);
    }
  }
  std::string_view unit = text.substr(digits);
  for (const IntervalUnit& known : kUnits) {
    // The whole rest of the text must equal a unit, so "1m" and "1ms" cannot be confused whatever
    // the table order, and "1h30m" fails with "h30m" as the unrecognized unit.
    if (unit != known.short_name && unit != known.long_name) continue;
    int64_t millis = 0;
    // For example "106751d" gives 9,223,286,400,000 and passes, while "106752d" gives
    // 9,223,372,800,000 and is out of bounds.
    if (__builtin_mul_overflow(number, known.millis, &millis) || millis > kMaxIntervalMillis) {
      return parse_failure(Kind::OutOfBounds, text);
    }
    return millis;
  }
  return parse_failure(DateHistogramParseError::Kind::UnitNotRecognized, unit);
}

tl::expected<int64_t, DateHistogramParseError> parse_offset(std::string_view text) {
  if (text.empty()) return parse_failure(DateHistogramParseError::Kind::InvalidOffset, text);
  // The sign is cut off before parsing, so "-2h" gives -7,200,000. A second sign, as in "--2h",
  // fails with NumberMissing because the rest must start with a digit.
  if (text[0] == '-') {
    // The interval is at most kMaxIntervalMillis, so negating cannot overflow.
    int64_t millis = KV_TRY(parse_fixed_interval(text.substr(1)));
    return -millis;
  }
  if (text[0] == '+') return parse_fixed_interval(text.substr(1));
  return parse_fixed_interval(text);
}

Result<HistogramAggregation> to_histogram_req(const DateHistogramAggregationReq& req) {
  if (req.interval) return tl::unexpected(KorvaneError::invalid_argument(unsupported_interval_key("interval", *req.interval)));
  if (req.calendar_interval) {
    return tl::unexpected(
        KorvaneError::invalid_argument(unsupported_interval_key("calendar_interval", *req.calendar_interval)));
  }
  if (req.format) return tl::unexpected(KorvaneError::invalid_argument("format parameter on date_histogram is unsupported"));
  if (!req.fixed_interval) {
    return tl::unexpected(KorvaneError::invalid_argument("fixed_interval in date histogram is missing"));
  }
  auto interval = parse_fixed_interval(*req.fixed_interval);
  if (!interval) return tl::unexpected(KorvaneError(AggregationError::date_histogram_parse_error(interval.error())));
  std::optional<double> offset;
  if (req.offset) {
    auto parsed = parse_offset(*req.offset);
    if (!parsed) return tl::unexpected(KorvaneError(AggregationError::date_histogram_parse_error(parsed.error())));
    offset = static_cast<double>(*parsed);
  }
  HistogramAggregation histogram;
  histogram.field = req.field;
  histogram.interval = static_cast<double>(*interval);
  histogram.offset = offset;
  histogram.min_doc_count = req.min_doc_count;
  histogram.hard_bounds = req.hard_bounds;
  histogram.extended_bounds = req.extended_bounds;
  histogram.keyed = req.keyed;
  // Interval and offset were set in milliseconds above, so the request must not be marked as
  // nanoseconds.
  histogram.is_normalized_to_ns = false;
  return histogram;
}

}  // namespace korvane
