/*
 * Checks how metric requests are read from JSON, and the exact error texts for bad input. A record
 * can be an object with named fields or a list with the fields by position, and the tests compare
 * both forms against expected structs. Whole requests go through Aggregations::deserialize, while
 * the test helpers read or fail a single record under its keyword. The record types differ in how
 * they treat null, numbers in quotes and left-out fields, so a rule of one should not be assumed
 * for another.
 */
#include "engine/src/aggregation/metric_requests.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/aggregation/request_test_util.h"

namespace korvane {
namespace {

using test_support::read_record_of;
using test_support::record_error;

struct ErrorCase {
  std::string record;
  std::string expected;
};

TEST(MetricRequestsTest, SimpleMetricsShareOneLayout) {
  struct Kind {
    std::string keyword;
    std::string record;
  };
  const std::vector<Kind> kinds = {
      {"avg", "AverageAggregation"}, {"value_count", "CountAggregation"}, {"max", "MaxAggregation"},
      {"min", "MinAggregation"},     {"stats", "StatsAggregation"},       {"sum", "SumAggregation"},
  };
  for (const Kind& kind : kinds) {
    // The missing value is written as a string on purpose: these six metrics accept "0.5" as the
    // number 0.5.
    std::string text = R"({"a": {")" + kind.keyword + R"(": {"field": "price", "missing": "0.5"}}})";
    auto request = Aggregations::deserialize(text);
    ASSERT_TRUE(request) << text;
    const Aggregation* a = request->find("a");
    EXPECT_EQ(aggregation_keyword(a->kind()), kind.keyword);
    // The visitor must compile for every alternative and return one type, so the return type is
    // spelled out and records of other types yield a static empty one. Its field is not "price",
    // so a wrong alternative fails the check below. The reference points into request, which has
    // to outlive it.
    const MetricAggregation& metric = std::visit(
        [](const auto& record) -> const MetricAggregation& {
          if constexpr (std::is_base_of_v<MetricAggregation, std::decay_t<decltype(record)>>) {
            return record;
          } else {
            static const MetricAggregation none;
            return none;
          }
        },
        a->agg);
    EXPECT_EQ(metric.field, "price");
    EXPECT_EQ(metric.missing, 0.5);
    auto bad = Aggregations::deserialize(R"({"a": {")" + kind.keyword + R"(": 1}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "invalid type: integer `1`, expected struct " + kind.record);
    bad = Aggregations::deserialize(R"({"a": {")" + kind.keyword + R"(": []}})");
    EXPECT_EQ(bad.error().message(), "invalid length 0, expected struct " + kind.record + " with 2 elements");
  }
  // In list form the trailing missing value may be left out, though an empty list fails because
  // the field is required.
  auto positional = read_record_of<AverageAggregation>("avg", R"(["x"])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->field, "x");
  EXPECT_FALSE(positional->missing);
  EXPECT_EQ(read_record_of<AverageAggregation>("avg", R"(["x", 3])")->missing, 3.0);
  EXPECT_EQ(read_record_of<AverageAggregation>("avg", R"({"field": "x", "missing": null})")->missing, std::nullopt);
}

TEST(MetricRequestsTest, ExtendedStatsAndPercentiles) {
  auto extended = read_record_of<ExtendedStatsAggregation>("extended_stats", R"({"field": "price"})");
  ASSERT_TRUE(extended);
  EXPECT_EQ(*extended, (ExtendedStatsAggregation{"price", std::nullopt, std::nullopt}));
  EXPECT_EQ(*read_record_of<ExtendedStatsAggregation>("extended_stats", R"(["p", -1, 3])"),
            (ExtendedStatsAggregation{"p", -1.0, 3.0}));

  auto percentiles = read_record_of<PercentilesAggregationReq>("percentiles", R"({"field": "load"})");
  ASSERT_TRUE(percentiles);
  // Only keyed gets a default, true. Percents stay unset when absent, so later code can tell "not
  // given" from a given list.
  EXPECT_EQ(*percentiles, (PercentilesAggregationReq{"load", std::nullopt, true, std::nullopt}));
  // Percents are not range-checked while reading, so 150 comes through unchanged. A quoted missing
  // value is accepted here.
  auto listed =
      read_record_of<PercentilesAggregationReq>("percentiles", R"({"field": "l", "percents": [50, 99.9, 150], "keyed": false, "missing": "1"})");
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(*listed, (PercentilesAggregationReq{"l", std::vector<double>{50, 99.9, 150}, false, 1.0}));
  // The list form may stop after the second element, but that element must be there, if only as
  // null: ["l"] alone is an error in the cases below.
  EXPECT_EQ(*read_record_of<PercentilesAggregationReq>("percentiles", R"(["l", null])"),
            (PercentilesAggregationReq{"l", std::nullopt, true, std::nullopt}));

  // Unlike the simple metrics, extended_stats takes numbers only, so the quoted "0.5" is refused.
  const std::vector<ErrorCase> extended_errors = {
      {R"({"field": "price", "missing": "0.5"})", "invalid type: string \"0.5\", expected f64"},
      {R"({"field": "price", "sigma": "2"})", "invalid type: string \"2\", expected f64"},
      {R"({"sigma": 2})", "missing field `field`"},
  };
  for (const ErrorCase& c : extended_errors) {
    EXPECT_EQ(record_error<ExtendedStatsAggregation>("extended_stats", c.record), c.expected) << c.record;
  }
  const std::vector<ErrorCase> percentile_errors = {
      {R"({"field": "l", "percents": [50, "99"]})", "invalid type: string \"99\", expected f64"},
      {R"({"field": "l", "percents": 50})", "invalid type: integer `50`, expected a sequence"},
      {R"({"field": "l", "keyed": null})", "invalid type: null, expected a boolean"},
      {R"(["l"])", "invalid length 1, expected struct PercentilesAggregationReq with 4 elements"},
  };
  for (const ErrorCase& c : percentile_errors) {
    EXPECT_EQ(record_error<PercentilesAggregationReq>("percentiles", c.record), c.expected) << c.record;
  }
}

TEST(MetricRequestsTest, CardinalityMissingIsAKey) {
  EXPECT_EQ(read_record_of<CardinalityAggregationReq>("cardinality", R"({"field": "user", "missing": "anonymous"})")->missing,
            Key::str("anonymous"));
  EXPECT_EQ(read_record_of<CardinalityAggregationReq>("cardinality", R"({"field": "u", "missing": 0})")->missing,
            Key::i64(0));
  EXPECT_EQ(read_record_of<CardinalityAggregationReq>("cardinality", R"({"field": "u", "missing": -5})")->missing,
            Key::i64(-5));
  // The literal is 2^63, one more than INT64_MAX, so it is the first integer that has to be kept
  // unsigned. Smaller integers become signed keys and 1.5 a float key; a bool fits no key type and
  // fails.
  EXPECT_EQ(
      read_record_of<CardinalityAggregationReq>("cardinality", R"({"field": "u", "missing": 9223372036854775808})")->missing,
      Key::u64(9223372036854775808u));
  EXPECT_EQ(read_record_of<CardinalityAggregationReq>("cardinality", R"({"field": "u", "missing": 1.5})")->missing,
            Key::f64(1.5));
  EXPECT_EQ(read_record_of<CardinalityAggregationReq>("cardinality", R"(["u"])")->missing, std::nullopt);
  EXPECT_EQ(record_error<CardinalityAggregationReq>("cardinality", R"({"field": "u", "missing": true})"),
            "data did not match any variant of untagged enum Key");
}

TEST(MetricRequestsTest, TopHitsRecordAndSortList) {
  // The sort list covers the accepted spellings: a plain direction, a direction as the name of a
  // null entry, and a repeated field. For the repeated "date" the last value wins, so one pair is
  // left and it sorts descending.
  auto top = read_record_of<TopHitsAggregationReq>(
      "top_hits", R"({"sort": [{"date": "desc"}, {"price": {"asc": null}}, {"date": "asc", "date": "desc"}],
                     "size": 3, "from": 1, "docvalue_fields": ["a", "b*"], "_source": false, "version": null})");
  ASSERT_TRUE(top) << top.error();
  std::vector<TopHitsSortEntry> sort = {
      {"date", OrderDirection::Desc}, {"price", OrderDirection::Asc}, {"date", OrderDirection::Desc}};
  EXPECT_EQ(top->sort, sort);
  EXPECT_EQ(top->size, 3u);
  EXPECT_EQ(top->from, 1u);
  EXPECT_EQ(top->docvalue_fields, (std::vector<std::string>{"a", "b*"}));
  // An explicit false is kept as a JSON value, whereas null, as for version, counts as not given.
  EXPECT_EQ(top->source, JsonValue(false));
  EXPECT_FALSE(top->version);
  EXPECT_FALSE(top->fields);

  // An empty sort list is valid, but leaving sort or size out is an error in the cases below.
  auto empty_sort = read_record_of<TopHitsAggregationReq>("top_hits", R"({"sort": [], "size": 3, "_source": null})");
  ASSERT_TRUE(empty_sort);
  EXPECT_TRUE(empty_sort->sort.empty());
  EXPECT_FALSE(empty_sort->source);
  EXPECT_FALSE(empty_sort->from);
  EXPECT_TRUE(empty_sort->docvalue_fields.empty());
  // By position the sixth element is fields and the ninth is explain, so reordering the struct's
  // fields would change what a list means.
  auto positional = read_record_of<TopHitsAggregationReq>(
      "top_hits", R"([[], 2, null, [], null, {"x": 1}, null, null, true, null])");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(positional->fields, JsonValue(JsonObject{{"x", JsonValue(1)}}));
  EXPECT_EQ(positional->explain, JsonValue(true));

  // Sort entries must have exactly one pair, and a null is refused for size and docvalue_fields
  // though it is fine for other optional fields. The last two rows report length 4 for lists of
  // three and four elements: docvalue_fields may be left out, so reading fails one place later,
  // and the number tells where it stopped.
  const std::vector<ErrorCase> cases = {
      {R"({"size": 3})", "missing field `sort`"},
      {R"({"sort": []})", "missing field `size`"},
      {R"({"sort": [{}], "size": 1})", "Expected exactly one key-value pair in sort parameter of top_hits, found none"},
      {R"({"sort": [{"date": "desc", "price": "asc"}], "size": 1})",
       R"(Expected exactly one key-value pair in sort parameter of top_hits, found [("date", Desc), ("price", Asc)])"},
      {R"({"sort": ["date"], "size": 1})", "invalid type: string \"date\", expected a map"},
      {R"({"sort": {"date": "asc"}, "size": 1})", "invalid type: map, expected a sequence"},
      {R"({"sort": [{"date": "up"}], "size": 1})", "unknown variant `up`, expected `asc` or `desc`"},
      {R"({"sort": [], "size": 1, "docvalue_fields": null})", "invalid type: null, expected a sequence"},
      {R"({"sort": [], "size": 1, "docvalue_fields": [1]})", "invalid type: integer `1`, expected a string"},
      {R"({"sort": [], "size": 3.0})", "invalid type: floating point `3.0`, expected usize"},
      {R"({"sort": [], "size": 1, "from": -1})", "invalid value: integer `-1`, expected usize"},
      {R"({"sort": [], "size": null})", "invalid type: null, expected usize"},
      {R"([[], 2, null])", "invalid length 4, expected struct TopHitsAggregationReq with 10 elements"},
      {R"([[], 2, null, []])", "invalid length 4, expected struct TopHitsAggregationReq with 10 elements"},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(record_error<TopHitsAggregationReq>("top_hits", c.record), c.expected) << c.record;
  }
}

}  // namespace
}  // namespace korvane
