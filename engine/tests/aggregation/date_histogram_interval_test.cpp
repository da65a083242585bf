/*
 * Checks how interval and offset texts such as "90m" or "-1h" become milliseconds, and how a date
 * histogram request becomes a plain histogram request. The first two tests call the parsers
 * directly and compare either the number or the error's diagnostic form. The last one reads a JSON
 * record, converts it with to_histogram_req and compares a one-line summary or the error message,
 * so it also covers how parse errors are wrapped.
 */
#include "engine/src/aggregation/date_histogram_interval.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/aggregation/request_test_util.h"

namespace korvane {
namespace {

// The milliseconds, or the error's diagnostic form.
template <class Parsed>
std::string outcome(const Parsed& parsed) {
  return parsed ? std::to_string(*parsed) : parsed.error().diagnostic();
}

// For the parser tests the text is the interval itself; for the conversion test it is a whole
// request record.
struct Case {
  std::string text;
  std::string expected;
};

TEST(DateHistogramIntervalTest, FixedIntervals) {
  // The leading digits are the number and all that follows is the unit, so "1.5h" has the unit
  // ".5h". The largest result is 9223372036854 ms, the last whole millisecond whose nanoseconds
  // fit a signed 64-bit integer; 106751 days stay below it and 106752 do not. 18446744073709552
  // seconds times 1000 would wrap around 64 bits to 384, and must be out of bounds instead. A
  // number past the signed 64-bit maximum counts as missing. An unknown unit is reported before
  // the range is looked at.
  const std::vector<Case> cases = {
      {"1d", "86400000"},
      {"90m", "5400000"},
      {"500ms", "500"},
      {"0s", "0"},
      {"2milliseconds", "2"},
      {"3seconds", "3000"},
      {"4minutes", "240000"},
      {"5hours", "18000000"},
      {"6days", "518400000"},
      {"9223372036854ms", "9223372036854"},
      {"106751d", "9223286400000"},
      {"1.5h", R"(UnitNotRecognized(".5h"))"},
      {"h", R"(NumberMissing("h"))"},
      {"", R"(NumberMissing(""))"},
      {"-1h", R"(NumberMissing("-1h"))"},
      {"10", R"(UnitMissing("10"))"},
      {"10 s", R"(UnitNotRecognized(" s"))"},
      {"1D", R"(UnitNotRecognized("D"))"},
      {"1day", R"(UnitNotRecognized("day"))"},
      {"1h30m", R"(UnitNotRecognized("h30m"))"},
      {"9223372036855ms", R"(OutOfBounds("9223372036855ms"))"},
      {"106752d", R"(OutOfBounds("106752d"))"},
      {"18446744073709552s", R"(OutOfBounds("18446744073709552s"))"},
      {"9223372036854775807s", R"(OutOfBounds("9223372036854775807s"))"},
      {"9223372036854775808ms", R"(NumberMissing("9223372036854775808ms"))"},
      {"9223372036854775807x", R"(UnitNotRecognized("x"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_fixed_interval(c.text)), c.expected) << c.text;
}

TEST(DateHistogramIntervalTest, Offsets) {
  // One leading sign is taken off and the rest is parsed as a fixed interval, so errors quote the
  // text without that sign. A second sign then counts as a missing number. An empty offset has its
  // own error, while a lone "+" fails later, on the empty rest.
  const std::vector<Case> cases = {
      {"-1h", "-3600000"},
      {"+1h", "3600000"},
      {"1h", "3600000"},
      {"-9223372036854ms", "-9223372036854"},
      {"--1h", R"(NumberMissing("-1h"))"},
      {"+", R"(NumberMissing(""))"},
      {"", R"(InvalidOffset(""))"},
      {"-106752d", R"(OutOfBounds("106752d"))"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(parse_offset(c.text)), c.expected) << c.text;
}

TEST(DateHistogramIntervalTest, ToHistogramChecksInOrder) {
  // The request record text -> the histogram summary or the engine error.
  const std::vector<Case> cases = {
      {R"({"field": "d", "fixed_interval": "1h", "offset": "-30m", "min_doc_count": 1, "keyed": true,
           "hard_bounds": {"min": 0, "max": 10}})",
       "d interval 3600000 offset -1800000 min 1 hard 0..10 keyed"},
      {R"({"field": "d", "fixed_interval": "1d", "interval": null})", "d interval 86400000"},
      {R"({"field": "d", "interval": "1d", "format": "x"})",
       "An invalid argument was passed: '`interval` parameter \"1d\" in date histogram is unsupported, only "
       "`fixed_interval` is supported'"},
      {R"({"field": "d", "calendar_interval": "1M", "fixed_interval": "1d"})",
       "An invalid argument was passed: '`calendar_interval` parameter \"1M\" in date histogram is unsupported, "
       "only `fixed_interval` is supported'"},
      {R"({"field": "d", "format": "yyyy", "fixed_interval": "1d"})",
       "An invalid argument was passed: 'format parameter on date_histogram is unsupported'"},
      {R"({"field": "d"})", "An invalid argument was passed: 'fixed_interval in date histogram is missing'"},
      {R"({"field": "d", "fixed_interval": "1.5h"})",
       "Date histogram parse error: UnitNotRecognized(\".5h\")"},
      {R"({"field": "d", "fixed_interval": "1h", "offset": ""})", "Date histogram parse error: InvalidOffset(\"\")"},
      {R"({"field": "d", "fixed_interval": "1h", "offset": "+"})", "Date histogram parse error: NumberMissing(\"\")"},
  };
  for (const Case& c : cases) {
    auto req = test_support::read_record_of<DateHistogramAggregationReq>("date_histogram", c.text);
    // The record itself must read, so an error found below comes from the conversion.
    ASSERT_TRUE(req) << c.text << ": " << req.error();
    auto histogram = to_histogram_req(*req);
    std::string got;
    if (histogram) {
      // The cast drops the decimals that std::to_string prints for a double. Optional parts are
      // added only when set, so a short summary such as "d interval 86400000" also proves that the
      // others stayed unset.
      got = histogram->field + " interval " + std::to_string(static_cast<int64_t>(histogram->interval));
      if (histogram->offset) got += " offset " + std::to_string(static_cast<int64_t>(*histogram->offset));
      if (histogram->min_doc_count) got += " min " + std::to_string(*histogram->min_doc_count);
      if (histogram->hard_bounds) {
        got += " hard " + std::to_string(static_cast<int64_t>(histogram->hard_bounds->min)) + ".." +
               std::to_string(static_cast<int64_t>(histogram->hard_bounds->max));
      }
      if (histogram->keyed) got += " keyed";
      EXPECT_FALSE(histogram->is_normalized_to_ns);
    } else {
      got = histogram.error().message();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace korvane
