/*
 * Turns JSON text for the range, histogram, date_histogram and terms aggregations into request
 * records and pins down the result. Each test first reads records that must be accepted and
 * compares them with expected structs or single fields, then runs a table of bad records against
 * exact error texts. Both halves go through the helpers from request_test_util.h, which take the
 * aggregation's name and the text of its own record. A record may be an object with named fields
 * or an array in field order, and both forms are exercised. Errors are compared as whole strings,
 * so rewording a message fails a test here.
 */
#include "engine/src/aggregation/bucket_requests.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/aggregation/request_test_util.h"

namespace korvane {
namespace {

using test_support::read_record_of;
using test_support::record_error;

// Every field but the name keeps its default, so comparing a parsed record with this proves that
// nothing else was set.
TermsAggregation terms_on(std::string field) {
  TermsAggregation terms;
  terms.field = std::move(field);
  return terms;
}

// The record is the JSON text that must fail. In TermsOrderForms it holds just the value of
// `order`, which the loop wraps in a full record.
struct ErrorCase {
  std::string record;
  std::string expected;
};

TEST(BucketRequestsTest, RangeRecordAndItsEntries) {
  auto range = read_record_of<RangeAggregation>(
      "range", R"({"field": "p", "ranges": [{}, {"from": "10", "to": 20}, {"key": "k", "to": null}, ["x", 1], []]})");
  ASSERT_TRUE(range) << range.error();
  EXPECT_EQ(range->field, "p");
  EXPECT_FALSE(range->keyed);
  // One entry per way to write a range, in key, from, to order. The string "10" is read as the
  // number 10.0, a null bound means unbounded, and array entries fill from the left, so ["x", 1]
  // sets key and from while [] equals {}.
  std::vector<RangeAggregationRange> expected = {
      {},
      {std::nullopt, 10.0, 20.0},
      {"k", std::nullopt, std::nullopt},
      {"x", 1.0, std::nullopt},
      {},
  };
  EXPECT_EQ(range->ranges, expected);
  // The array form takes its elements in field order: field, ranges, keyed.
  auto positional = read_record_of<RangeAggregation>("range", R"(["p", [], true])");
  ASSERT_TRUE(positional);
  EXPECT_TRUE(positional->keyed);

  // A null is accepted for a range's bound but not for `keyed`, which may only be left out. A
  // range has three members, so an array of four is refused even though each element is null.
  const std::vector<ErrorCase> cases = {
      {R"({"ranges": []})", "missing field `field`"},
      {R"({"field": "p"})", "missing field `ranges`"},
      {R"(["p"])", "invalid length 1, expected struct RangeAggregation with 3 elements"},
      {R"({"field": "p", "ranges": [5]})", "invalid type: integer `5`, expected struct RangeAggregationRange"},
      {R"({"field": "p", "ranges": {}})", "invalid type: map, expected a sequence"},
      {R"({"field": "p", "ranges": [], "keyed": null})", "invalid type: null, expected a boolean"},
      {R"({"field": "p", "ranges": [{"from": true}]})", "invalid type: boolean `true`, expected a string or a float"},
      {R"({"field": "p", "ranges": [{"key": 1}]})", "invalid type: integer `1`, expected a string"},
      {R"({"field": "p", "ranges": [[null, null, null, null]]})", "invalid length 4, expected fewer elements in array"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(record_error<RangeAggregation>("range", c.record), c.expected) << c.record;
}

TEST(BucketRequestsTest, HistogramRecordWithBoundsAndDefaults) {
  // Numbers may come as strings ("2.5"), and each bound may be a number or an RFC 3339 date that
  // becomes milliseconds since 1970. The two bounds objects use the object and the array form.
  auto histogram = read_record_of<HistogramAggregation>(
      "histogram", R"({"field": "f", "interval": "2.5", "offset": -1, "min_doc_count": 2,
                      "hard_bounds": {"min": "2020-01-01T00:00:00Z", "max": 5},
                      "extended_bounds": [0, "1970-01-01T00:00:01.0019+00:00"], "keyed": true})");
  ASSERT_TRUE(histogram) << histogram.error();
  HistogramAggregation expected;
  expected.field = "f";
  expected.interval = 2.5;
  expected.offset = -1.0;
  expected.min_doc_count = 2;
  // 2020-01-01 is 1577836800 seconds after 1970, hence the milliseconds here. The minimum lies far
  // above the maximum and the record still reads, so the order of the bounds is not checked at
  // this stage.
  expected.hard_bounds = HistogramBounds{1577836800000.0, 5.0};
  // The date is 1.0019 seconds after 1970, which is 1001.9 ms and is cut to 1001, not rounded to
  // 1002.
  expected.extended_bounds = HistogramBounds{0.0, 1001.0};
  expected.keyed = true;
  EXPECT_EQ(*histogram, expected);

  // A null for `hard_bounds` gives the same record as leaving it out.
  auto minimal = read_record_of<HistogramAggregation>("histogram", R"({"field": "f", "interval": 5, "hard_bounds": null})");
  ASSERT_TRUE(minimal);
  HistogramAggregation defaults;
  defaults.field = "f";
  defaults.interval = 5;
  EXPECT_EQ(*minimal, defaults);
  // Six of the eight elements are enough: the last two fall back to their defaults, and the nulls
  // leave their fields unset.
  auto positional = read_record_of<HistogramAggregation>("histogram", R"(["f", 5, null, null, null, null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional, defaults);
  // Before 1970 the milliseconds are cut toward zero.
  auto early = read_record_of<HistogramAggregation>(
      "histogram", R"({"field": "f", "interval": 1, "hard_bounds": {"min": "1969-12-31T23:59:59.9995Z", "max": 0}})");
  // The date is half a millisecond before 1970; rounding down would give -1 instead of 0.
  ASSERT_TRUE(early);
  EXPECT_EQ(early->hard_bounds->min, 0.0);

  // The first array has two elements yet the message says length 3, so that number is not simply
  // the count of elements given. A string is read as a number for `interval` but as a date for a
  // bound, which is why "100" fails as a bound.
  const std::vector<ErrorCase> cases = {
      {R"(["f", 5])", "invalid length 3, expected struct HistogramAggregation with 8 elements"},
      {R"(["f"])", "invalid length 1, expected struct HistogramAggregation with 8 elements"},
      {R"({"field": "f"})", "missing field `interval`"},
      {R"({"field": "f", "interval": "abc"})", "Failed to parse f64 from string: \"abc\""},
      {R"({"field": "f", "interval": 1, "hard_bounds": {"min": "100", "max": 1}})", "Invalid Rfc3339 formatted date"},
      {R"({"field": "f", "interval": 1, "hard_bounds": {"min": null, "max": 1}})", "Invalid number format"},
      {R"({"field": "f", "interval": 1, "hard_bounds": {"min": 1}})", "missing field `max`"},
      {R"({"field": "f", "interval": 1, "hard_bounds": [1]})",
       "invalid length 1, expected struct HistogramBounds with 2 elements"},
      {R"({"field": "f", "interval": 1, "extended_bounds": 3})", "invalid type: integer `3`, expected struct HistogramBounds"},
      {R"({"field": "f", "interval": 1, "min_doc_count": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"field": "f", "interval": 1, "keyed": null})", "invalid type: null, expected a boolean"},
      {R"({"field": "f", "interval": 1, "is_normalized_to_ns": "yes"})",
       "invalid type: string \"yes\", expected a boolean"},
  };
  // Streaming the record names the failing row, since the rows share one assertion.
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(record_error<HistogramAggregation>("histogram", c.record), c.expected) << c.record;
  }
}

// Interval texts are kept as plain strings here and not checked; turning "30s" or "-2h" into
// milliseconds belongs to to_histogram_req.
TEST(BucketRequestsTest, DateHistogramNeedsOnlyItsField) {
  auto date = read_record_of<DateHistogramAggregationReq>(
      "date_histogram", R"({"field": "d", "interval": null, "fixed_interval": "30s", "offset": "-2h",
                           "extended_bounds": {"min": 0, "max": "1970-01-01T00:00:10Z"}})");
  ASSERT_TRUE(date) << date.error();
  DateHistogramAggregationReq expected;
  expected.field = "d";
  expected.fixed_interval = "30s";
  expected.offset = "-2h";
  // The date bound is ten seconds after 1970, so 10000 ms, and it may be mixed with a plain
  // number.
  expected.extended_bounds = HistogramBounds{0, 10000};
  EXPECT_EQ(*date, expected);
  // In the array form `field` comes third, after the two interval parameters, and `keyed` is the
  // last of ten. The zero must arrive as a set min_doc_count of 0, not as an absent one.
  auto all = read_record_of<DateHistogramAggregationReq>(
      "date_histogram", R"(["1d", "1M", "d", "yyyy", null, null, 0, null, null, true])");
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->interval, "1d");
  EXPECT_EQ(all->calendar_interval, "1M");
  EXPECT_EQ(all->format, "yyyy");
  EXPECT_EQ(all->min_doc_count, 0u);
  EXPECT_TRUE(all->keyed);

  // `fixed_interval` has to be a string with its unit, so the bare number 30 is refused. The short
  // array does hold the required field, but stops before elements that have to be present.
  const std::vector<ErrorCase> cases = {
      {R"({"fixed_interval": "1d"})", "missing field `field`"},
      {R"({"field": "d", "fixed_interval": 30})", "invalid type: integer `30`, expected a string"},
      {R"([null, null, "d"])", "invalid length 3, expected struct DateHistogramAggregationReq with 10 elements"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(record_error<DateHistogramAggregationReq>("date_histogram", c.record), c.expected) << c.record;
  }
}

// `shard_size` and `split_size` are other names for `segment_size` and fill the same member.
TEST(BucketRequestsTest, TermsRecordAliasesAndMissing) {
  auto terms = read_record_of<TermsAggregation>("terms", R"({"field": "f", "shard_size": 50, "missing": 0})");
  ASSERT_TRUE(terms) << terms.error();
  EXPECT_EQ(terms->segment_size, 50u);
  // Zero is a real replacement value and must not be mistaken for an absent one. A JSON integer
  // becomes an integer key, not a float key.
  EXPECT_EQ(terms->missing, Key::i64(0));
  EXPECT_EQ(read_record_of<TermsAggregation>("terms", R"({"field": "f", "split_size": 7})")->segment_size, 7u);
  // Position 1 is size and position 4 is min_doc_count; the nulls between them leave their fields
  // unset, and the elements after the fifth may be left out.
  auto positional = read_record_of<TermsAggregation>("terms", R"(["f", 3, null, null, 5])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->size, 3u);
  EXPECT_EQ(positional->min_doc_count, 5u);
  EXPECT_FALSE(positional->order);
  auto only_field = read_record_of<TermsAggregation>("terms", R"(["f"])");
  ASSERT_TRUE(only_field);
  EXPECT_EQ(*only_field, terms_on("f"));
  // Null counts as absent for each of these, `show_term_doc_count_error` included, unlike `keyed`
  // in the range and histogram records.
  auto nulls = read_record_of<TermsAggregation>(
      "terms", R"({"field": "f", "size": null, "show_term_doc_count_error": null, "order": null, "missing": null})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, terms_on("f"));

  // Two aliases together are a duplicate even when `segment_size` itself is not written, and the
  // message uses that name. 4294967296 is 2^32, one past the largest u32, so it is an invalid
  // value. 18446744073709551616 is 2^64, fits no 64-bit integer and has already become a float, so
  // it is an invalid type instead. 1e1 is a float too, although its value is whole.
  const std::vector<ErrorCase> cases = {
      {R"({"field": "f", "segment_size": 50, "split_size": 60})", "duplicate field `segment_size`"},
      {R"({"field": "f", "shard_size": 50, "split_size": 60})", "duplicate field `segment_size`"},
      {R"({"field": "f", "size": 10.0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"field": "f", "size": 1e1})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"field": "f", "size": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"field": "f", "size": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"field": "f", "min_doc_count": 18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"field": "f", "missing": true})", "data did not match any variant of untagged enum Key"},
      {R"({"field": "f", "missing": [1]})", "data did not match any variant of untagged enum Key"},
      {R"({"field": "f", "show_term_doc_count_error": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"size": 1})", "missing field `field`"},
      {R"(["f", 1, 2, null, 4, null, null, 7, 8])", "invalid length 9, expected fewer elements in array"},
      // Elements are read in turn, so a bad one is met before the length.
      {R"(["f", 1, 2, 3, 4, 5, 6, 7])", "invalid type: integer `3`, expected a boolean"},
      {R"("f")", "invalid type: string \"f\", expected struct TermsAggregation"},
  };
  for (const ErrorCase& c : cases) EXPECT_EQ(record_error<TermsAggregation>("terms", c.record), c.expected) << c.record;
}

TEST(BucketRequestsTest, TermsOrderForms) {
  // The path is filled for sub-aggregation targets only; _count and _key leave it empty.
  struct OrderCase {
    std::string order;
    OrderTarget::Kind target;
    std::string path;
    OrderDirection direction;
  };
  // An order is an object with one pair, or an array holding one such object. Names other than
  // _count and _key are taken as a path to a sub-aggregation. The direction may be a string or an
  // object like {"asc": null}. When one key is repeated the later value wins, so the last row is a
  // single descending pair and not an error.
  const std::vector<OrderCase> cases = {
      {R"({"_count": "asc"})", OrderTarget::Kind::Count, "", OrderDirection::Asc},
      {R"([{"_key": "desc"}])", OrderTarget::Kind::Key, "", OrderDirection::Desc},
      {R"({"avg_price.value": "desc"})", OrderTarget::Kind::SubAggregation, "avg_price.value", OrderDirection::Desc},
      {R"({"_key": {"asc": null}})", OrderTarget::Kind::Key, "", OrderDirection::Asc},
      {R"({"_key": "asc", "_key": "desc"})", OrderTarget::Kind::Key, "", OrderDirection::Desc},
  };
  for (const OrderCase& c : cases) {
    // The order text is spliced in unquoted as JSON, so each row has to bring its own quotes and
    // brackets.
    auto terms = read_record_of<TermsAggregation>("terms", R"({"field": "f", "order": )" + c.order + "}");
    ASSERT_TRUE(terms) << c.order << ": " << terms.error();
    ASSERT_TRUE(terms->order) << c.order;
    EXPECT_EQ(terms->order->target.kind, c.target) << c.order;
    EXPECT_EQ(terms->order->target.path, c.path) << c.order;
    EXPECT_EQ(terms->order->order, c.direction) << c.order;
  }

  // Messages about the shape of the order quote the parsed value rather than the input: whitespace
  // is gone and the keys are sorted, so _count is printed before _key although the input has them
  // the other way round. Messages about the direction come without that quotation.
  const std::vector<ErrorCase> errors = {
      {R"("_count")", R"(unexpected type, expected an object or array, but got "_count")"},
      {"7", "unexpected type, expected an object or array, but got 7"},
      {"true", "unexpected type, expected an object or array, but got true"},
      {"[]", "unexpected empty array in order, but got []"},
      {R"([{"_key": "asc"}, {"_count": "desc"}])",
       R"(only one sort order supported currently, but got [{"_key":"asc"},{"_count":"desc"}])"},
      {"{}", "expected exactly one key-value pair in the order map, but got {}"},
      {R"({"_key": "asc", "_count": "desc"})",
       R"(expected exactly one key-value pair in the order map, but got {"_count":"desc","_key":"asc"})"},
      {R"([{"_key": "asc", "_count": "desc"}])",
       R"(expected exactly one key-value pair in the order map, but got {"_count":"desc","_key":"asc"})"},
      {R"(["_key"])", R"(expected object as sort order, but got "_key")"},
      {R"({"_count": "up"})", "unknown variant `up`, expected `asc` or `desc`"},
      {R"({"_count": 1})", "invalid type: integer `1`, expected string or map"},
      {R"({"_count": {"asc": 1}})", "invalid type: integer `1`, expected unit"},
      {R"({"_count": {"asc": null, "desc": null}})", "invalid value: map, expected map with a single key"},
  };
  for (const ErrorCase& c : errors) {
    EXPECT_EQ(record_error<TermsAggregation>("terms", R"({"field": "f", "order": )" + c.record + "}"), c.expected)
        << c.record;
  }
}

}  // namespace
}  // namespace korvane
