/*
 * Checks how a tree of intermediate aggregation results turns into the final JSON answer. The
 * tests build the tree by hand, parse a request from JSON, pass both to into_final_results and
 * compare the output text exactly, so number format, field order and omitted fields are all
 * pinned. The helper final_json files its result under the name "a", and requests given to it must
 * use that name too. It returns failures as text with an "error: " prefix, which lets the limit
 * checks use the same comparison.
 */
#include "engine/src/aggregation/final_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "columnar/src/u64_code.h"
#include "common/src/korvane_error.h"

namespace korvane {
namespace {

using MetricKind = IntermediateMetricResult::Kind;

Aggregations request_of(const std::string& json) {
  auto request = Aggregations::deserialize(json);
  EXPECT_TRUE(request) << request.error().to_text();
  return *request;
}

// The final JSON of a one-entry tree under the name "a".
std::string final_json(const std::string& request_json, IntermediateAggregationResult result,
                       AggregationLimits limits = AggregationLimits()) {
  const Aggregations request = request_of(request_json);
  IntermediateAggregationResults tree;
  // EXPECT is used here because ASSERT expands to a bare return, which does not compile in a
  // function that returns a value.
  EXPECT_TRUE(tree.push("a", std::move(result)));
  Result<AggregationResults> final = into_final_results(std::move(tree), request, limits);
  if (!final) return "error: " + final.error().message();
  return final->to_json();
}

// An empty list leaves the stats with nothing collected, which is the "no values" input of the
// tests. The kind is stored beside the numbers and does not change how they are collected.
IntermediateAggregationResult stats_result(MetricKind kind, std::initializer_list<double> values) {
  IntermediateStats stats;
  for (double value : values) stats.collect(value);
  return IntermediateAggregationResult{IntermediateMetricResult{kind, stats}};
}

TEST(FinalResultsTest, Metrics) {
  // Every row feeds the same running stats to a metric, so the kind alone decides which number is
  // read out. {1, 2} averages to 3 / 2 = 1.5, and {0, 0, 0} counts as 3.0 because zeros are values
  // too. With no input avg, min and max are null, while sum stays 0.0.
  const struct {
    const char* request;
    MetricKind kind;
    std::initializer_list<double> values;
    const char* json;
  } cases[] = {
      {R"({"a": {"avg": {"field": "f"}}})", MetricKind::Average, {1, 2}, R"({"a":{"value":1.5}})"},
      {R"({"a": {"avg": {"field": "f"}}})", MetricKind::Average, {}, R"({"a":{"value":null}})"},
      {R"({"a": {"min": {"field": "f"}}})", MetricKind::Min, {3, 1}, R"({"a":{"value":1.0}})"},
      {R"({"a": {"max": {"field": "f"}}})", MetricKind::Max, {}, R"({"a":{"value":null}})"},
      {R"({"a": {"sum": {"field": "f"}}})", MetricKind::Sum, {}, R"({"a":{"value":0.0}})"},
      {R"({"a": {"value_count": {"field": "f"}}})", MetricKind::Count, {0, 0, 0}, R"({"a":{"value":3.0}})"},
      {R"({"a": {"stats": {"field": "f"}}})", MetricKind::Stats, {},
       R"({"a":{"count":0,"sum":0.0,"min":null,"max":null,"avg":null}})"},
      {R"({"a": {"stats": {"field": "f"}}})", MetricKind::Stats, {2, 4},
       R"({"a":{"count":2,"sum":6.0,"min":2.0,"max":4.0,"avg":3.0}})"},
  };
  for (const auto& row : cases) EXPECT_EQ(final_json(row.request, stats_result(row.kind, row.values)), row.json);
}

// A single value has no spread, so the variance, deviation and bounds fields are null, while
// sum_of_squares is still 5 * 5 = 25.
TEST(FinalResultsTest, ExtendedStatsNeedTwoValuesForDeviations) {
  IntermediateExtendedStats one;
  one.collect(5);
  EXPECT_EQ(final_json(R"({"a": {"extended_stats": {"field": "f"}}})",
                       IntermediateAggregationResult{IntermediateMetricResult{MetricKind::ExtendedStats, one}}),
            R"({"a":{"count":1,"sum":5.0,"min":5.0,"max":5.0,"avg":5.0,"sum_of_squares":25.0,"variance":null,)"
            R"("variance_population":null,"variance_sampling":null,"std_deviation":null,"std_deviation_population":null,)"
            R"("std_deviation_sampling":null,"std_deviation_bounds":null}})");
  IntermediateExtendedStats two;
  // The request sets no sigma, so the bounds take their width from the intermediate result. For 1
  // and 3 the mean is 2 and the squared deviations add up to 2: divided by n = 2 the population
  // variance is 1, divided by n - 1 the sampling variance is 2. The bounds are therefore 2 plus
  // and minus 1, or 1.4142 for the sampling pair.
  two.sigma = 1;
  two.collect(1);
  two.collect(3);
  EXPECT_EQ(final_json(R"({"a": {"extended_stats": {"field": "f"}}})",
                       IntermediateAggregationResult{IntermediateMetricResult{MetricKind::ExtendedStats, two}}),
            R"({"a":{"count":2,"sum":4.0,"min":1.0,"max":3.0,"avg":2.0,"sum_of_squares":10.0,"variance":1.0,)"
            R"("variance_population":1.0,"variance_sampling":2.0,"std_deviation":1.0,"std_deviation_population":1.0,)"
            R"("std_deviation_sampling":1.4142135623730951,"std_deviation_bounds":{"upper":3.0,"lower":1.0,)"
            R"("upper_sampling":3.414213562373095,"lower_sampling":0.5857864376269049,"upper_population":3.0,)"
            R"("lower_population":1.0}}})");
}

TEST(FinalResultsTest, PercentilesKeyedAndListed) {
  DDSketch sketch = new_percentiles_sketch();
  for (int value = 1; value <= 100; ++value) sketch.add(value);
  // The sketch is captured by reference but copied into each result, so a conversion consumes its
  // own copy and the sketch can be used again.
  auto result = [&] { return IntermediateAggregationResult{IntermediateMetricResult{MetricKind::Percentiles, sketch}}; };
  // Keyed output is an object, so the repeated 100 collapses into one entry; the list form below
  // keeps both entries for the repeated 0.
  EXPECT_EQ(final_json(R"({"a": {"percentiles": {"field": "f", "percents": [0, 100, 100]}}})", result()),
            R"({"a":{"values":{"0.0":1.0,"100.0":100.0}}})");
  EXPECT_EQ(final_json(R"({"a": {"percentiles": {"field": "f", "percents": [0, 0], "keyed": false}}})", result()),
            R"({"a":{"values":[{"key":0.0,"value":1.0},{"key":0.0,"value":1.0}]}})");
  EXPECT_EQ(final_json(R"({"a": {"percentiles": {"field": "f", "percents": [50]}}})",
                       IntermediateAggregationResult{IntermediateMetricResult{MetricKind::Percentiles,
                                                                              new_percentiles_sketch()}}),
            R"({"a":{"values":{"50.0":null}}})");
  EXPECT_EQ(percent_key_text(99.9), "99.9");
  EXPECT_EQ(percent_key_text(1), "1.0");
}

TEST(FinalResultsTest, CardinalityIsATruncatedEstimate) {
  CardinalitySketch sketch;
  // The remainder runs through 0 to 99 three times, so the 300 inserts hold 100 distinct values
  // and repeats must not raise the estimate.
  for (uint64_t value = 0; value < 300; ++value) sketch.insert_u64_le(value % 100);
  EXPECT_EQ(final_json(R"({"a": {"cardinality": {"field": "f"}}})",
                       IntermediateAggregationResult{IntermediateMetricResult{MetricKind::Cardinality, sketch}}),
            R"({"a":{"value":100.0}})");
}

TEST(FinalResultsTest, TermsAreFilteredOrderedAndCut) {
  auto terms = [] {
    IntermediateTermBucketResult result;
    result.entries[IntermediateKey{std::string("a")}].doc_count = 5;
    result.entries[IntermediateKey{std::string("b")}].doc_count = 3;
    result.entries[IntermediateKey{std::string("c")}].doc_count = 2;
    result.entries[IntermediateKey{std::string("d")}].doc_count = 0;
    result.sum_other_doc_count = 7;
    result.doc_count_error_upper_bound = 1;
    return IntermediateAggregationResult{std::move(result)};
  };
  // Without an order, buckets run from the highest count down. "d" drops out for its zero count,
  // "a" and "b" fill the size of 2, and the 2 documents of the cut "c" join the 7 already left
  // out, giving 9.
  EXPECT_EQ(final_json(R"({"a": {"terms": {"field": "f", "size": 2}}})", terms()),
            R"({"a":{"buckets":[{"key":"a","doc_count":5},{"key":"b","doc_count":3}],"sum_other_doc_count":9,)"
            R"("doc_count_error_upper_bound":1}})");
  // With min_doc_count 0 the empty "d" stays, and as nothing is cut the other count remains 7.
  // Ordering by key also leaves out doc_count_error_upper_bound, although the intermediate result
  // holds 1.
  EXPECT_EQ(final_json(R"({"a": {"terms": {"field": "f", "order": {"_key": "desc"}, "min_doc_count": 0}}})", terms()),
            R"({"a":{"buckets":[{"key":"d","doc_count":0},{"key":"c","doc_count":2},{"key":"b","doc_count":3},)"
            R"({"key":"a","doc_count":5}],"sum_other_doc_count":7}})");

  IntermediateTermBucketResult mixed;
  mixed.entries[IntermediateKey{true}].doc_count = 1;
  mixed.entries[IntermediateKey{int64_t{-1}}].doc_count = 1;
  mixed.entries[IntermediateKey{2.5}].doc_count = 1;
  mixed.entries[IntermediateKey{std::string("z")}].doc_count = 1;
  mixed.entries[IntermediateKey{Ipv6Addr::from_ipv4_mapped({10, 0, 0, 1})}].doc_count = 1;
  // Keys of different types share one order: the address and the string come first as text, then
  // the numbers, with true taking part as 1 between -1 and 2.5. The bool also gets a
  // key_as_string, and the IPv4-mapped address is written in dotted form.
  EXPECT_EQ(final_json(R"({"a": {"terms": {"field": "f", "order": {"_key": "asc"}}}})",
                       IntermediateAggregationResult{std::move(mixed)}),
            R"({"a":{"buckets":[{"key":"10.0.0.1","doc_count":1},{"key":"z","doc_count":1},{"key":-1,"doc_count":1},)"
            R"({"key_as_string":"true","key":1,"doc_count":1},{"key":2.5,"doc_count":1}],"sum_other_doc_count":0}})");
}

TEST(FinalResultsTest, TermsOrderedByASubAggregation) {
  IntermediateTermBucketResult terms;
  for (const auto& [key, value] : {std::pair{"low", 1.0}, std::pair{"high", 9.0}, std::pair{"none", std::nan("")}}) {
    IntermediateTermBucketEntry& entry = terms.entries[IntermediateKey{std::string(key)}];
    entry.doc_count = 1;
    IntermediateStats stats;
    // NaN only marks the bucket that must stay without values. It is held back from collect
    // because a collected NaN would still raise the count.
    if (!std::isnan(value)) stats.collect(value);
    EXPECT_TRUE(entry.sub_aggregation.push("s", IntermediateAggregationResult{IntermediateMetricResult{MetricKind::Stats, stats}}));
  }
  const std::string request = R"({"a": {"terms": {"field": "f", "order": {"s.avg": "DIR"}}, "aggs": {"s": {"stats": {"field": "g"}}}}})";
  auto keys_for = [&](const std::string& direction) {
    std::string text = request;
    text.replace(text.find("DIR"), 3, direction);
    IntermediateAggregationResult copy{terms};
    std::string json = final_json(text, std::move(copy));
    std::string keys;
    // The searched text is 7 characters long and ends in the opening quote, so at + 7 is where the
    // key starts and the next quote ends it. For "low" that quote is at at + 10, which leaves a
    // length of 3. Keys written as numbers do not match the pattern.
    for (size_t at = json.find("\"key\":\""); at != std::string::npos; at = json.find("\"key\":\"", at + 1)) {
      keys += json.substr(at + 7, json.find('"', at + 7) - at - 7) + " ";
    }
    return keys;
  };
  // A bucket whose sub-aggregation saw no value sorts as the lowest float.
  EXPECT_EQ(keys_for("asc"), "none low high ");
  EXPECT_EQ(keys_for("desc"), "high low none ");
}

TEST(FinalResultsTest, HistogramsFillGapsWithinBounds) {
  auto histogram = [](bool is_date, std::initializer_list<double> keys) {
    IntermediateHistogramBucketResult result;
    result.is_date_agg = is_date;
    for (double key : keys) result.buckets.push_back(IntermediateHistogramBucketEntry{key, 1, {}});
    return IntermediateAggregationResult{std::move(result)};
  };
  EXPECT_EQ(final_json(R"({"a": {"histogram": {"field": "f", "interval": 10}}})", histogram(false, {0, 30})),
            R"({"a":{"buckets":[{"key":0.0,"doc_count":1},{"key":10.0,"doc_count":0},{"key":20.0,"doc_count":0},)"
            R"({"key":30.0,"doc_count":1}]}})");
  // The extended bounds stretch the lone bucket at 20 out to 10 and 30, both ends included. In
  // keyed form the entry's name is "10" while its key field stays 10.0.
  EXPECT_EQ(final_json(R"({"a": {"histogram": {"field": "f", "interval": 10, "hard_bounds": {"min": 10, "max": 30},
                       "extended_bounds": {"min": 10, "max": 30}, "keyed": true}}})",
                       histogram(false, {20})),
            R"({"a":{"buckets":{"10":{"key":10.0,"doc_count":0},"20":{"key":20.0,"doc_count":1},)"
            R"("30":{"key":30.0,"doc_count":0}}}})");
  EXPECT_EQ(final_json(R"({"a": {"histogram": {"field": "f", "interval": 10, "min_doc_count": 1}}})", histogram(false, {0, 30})),
            R"({"a":{"buckets":[{"key":0.0,"doc_count":1},{"key":30.0,"doc_count":1}]}})");
  // Date keys are held in nanoseconds but written in milliseconds, hence six digits fewer in the
  // expected key.
  EXPECT_EQ(final_json(R"({"a": {"date_histogram": {"field": "f", "fixed_interval": "1d"}}})",
                       histogram(true, {1546300800000000000.0})),
            R"({"a":{"buckets":[{"key_as_string":"2019-01-01T00:00:00Z","key":1546300800000.0,"doc_count":1}]}})");
}

TEST(FinalResultsTest, HugeHistogramRangesFailBeforeMakingBuckets) {
  IntermediateHistogramBucketResult result;
  result.buckets.push_back(IntermediateHistogramBucketEntry{0, 1, {}});
  // Filling up to 1e300 in steps of 1 needs more buckets than 64 bits can count. The reported
  // 18446.74 PB is UINT64_MAX bytes: the size saturates instead of wrapping to a small number that
  // would pass the limit.
  EXPECT_EQ(final_json(R"({"a": {"histogram": {"field": "f", "interval": 1, "extended_bounds": {"min": 0, "max": 1e300}}}})",
                       IntermediateAggregationResult{result}),
            "error: Aborting aggregation because memory limit was exceeded. Limit: 500.00 MB, Current: 18446.74 PB");
  // The memory limit is set high so that the bucket limit of 100 is the one that trips. Keys 0 to
  // 1000 include both ends, which makes 1001 buckets.
  AggregationLimits small(1'000'000'000'000, 100);
  EXPECT_EQ(final_json(R"({"a": {"histogram": {"field": "f", "interval": 1, "extended_bounds": {"min": 0, "max": 1000}}}})",
                       IntermediateAggregationResult{result}, small),
            "error: Aborting aggregation because bucket limit was exceeded. Limit: 100, Current: 1001");
}

TEST(FinalResultsTest, RangesSortByFromAndGetDateTexts) {
  IntermediateRangeBucketResult range;
  range.column_type = ColumnType::DateTime;
  // The output shows the entry's own key, not the map's "b". A bucket without a lower bound sorts
  // ahead of one that has it, and an absent bound writes no field.
  range.buckets["b"] = IntermediateRangeBucketEntry{"later", 2, {}, 1546300800000000000.0, std::nullopt};
  range.buckets["a"] = IntermediateRangeBucketEntry{"*-x", 1, {}, std::nullopt, 1546300800000000000.0};
  EXPECT_EQ(final_json(R"({"a": {"range": {"field": "f", "ranges": []}}})", IntermediateAggregationResult{range}),
            R"({"a":{"buckets":[{"key":"*-x","doc_count":1,"to":1.5463008e18,"to_as_string":"2019-01-01T00:00:00Z"},)"
            R"({"key":"later","doc_count":2,"from":1.5463008e18,"from_as_string":"2019-01-01T00:00:00Z"}]}})");
  EXPECT_EQ(final_json(R"({"a": {"range": {"field": "f", "ranges": [], "keyed": true}}})", IntermediateAggregationResult{range}),
            R"({"a":{"buckets":{"*-x":{"key":"*-x","doc_count":1,"to":1.5463008e18,"to_as_string":"2019-01-01T00:00:00Z"},)"
            R"("later":{"key":"later","doc_count":2,"from":1.5463008e18,"from_as_string":"2019-01-01T00:00:00Z"}}}})");
}

TEST(FinalResultsTest, TopHitsSkipFromAndWriteCodes) {
  const Aggregations request = request_of(R"({"a": {"top_hits": {"sort": [{"f": "asc"}], "size": 2, "from": 1}}})");
  // The computer is built from the same request as the final step, so both agree on the window. It
  // has to keep from + size = 3 hits, or the skip would leave fewer than 2.
  TopHitsTopNComputer computer(*request.find("a")->as<TopHitsAggregationReq>());
  for (uint32_t doc = 0; doc < 5; ++doc) {
    std::optional<uint64_t> code;
    // Codes run 10, 9, 8, 7 for documents 0 to 3, so the hits arrive in the reverse of the
    // requested order.
    if (doc != 4) code = 10 - doc;
    TopHitDoc hit{DocAddress{0, doc}, {}};
    if (doc == 3) hit.doc_values["g"] = {OwnedValue::str("x"), OwnedValue::u64(1)};
    computer.computer.push({DocValueAndOrder{code, OrderDirection::Asc}}, std::move(hit));
  }
  IntermediateAggregationResults tree;
  AggregationLimits limits;
  ASSERT_TRUE(tree.push("a", IntermediateAggregationResult{IntermediateMetricResult{MetricKind::TopHits, std::move(computer)}}));
  Result<AggregationResults> final = into_final_results(std::move(tree), request, limits);
  ASSERT_TRUE(final);
  // Absent first, then 7, 8 ...; from 1 skips the absent one.
  EXPECT_EQ(final->to_json(), R"({"a":{"hits":[{"sort":[7],"docvalue_fields":{"g":["x",1]}},{"sort":[8]}]}})");
}

TEST(FinalResultsTest, EmptyResultsAndBucketCount) {
  const Aggregations request = request_of(
      R"({"t": {"terms": {"field": "f"}, "aggs": {"h": {"histogram": {"field": "g", "interval": 1}}}},)"
      R"( "m": {"max": {"field": "f"}}})");
  AggregationLimits limits;
  Result<AggregationResults> empty = into_final_results(IntermediateAggregationResults(), request, limits);
  ASSERT_TRUE(empty);
  // Requested names that the tree lacks still appear, with empty values, and "m" precedes "t"
  // although the request names them the other way round. The nested "h" needs a term bucket to
  // hold it.
  EXPECT_EQ(empty->to_json(),
            R"({"m":{"value":null},"t":{"buckets":[],"sum_other_doc_count":0,"doc_count_error_upper_bound":0}})");
  EXPECT_EQ(empty->bucket_count(), 0u);

  IntermediateTermBucketResult terms;
  for (const char* key : {"a", "b", "c"}) {
    IntermediateTermBucketEntry& entry = terms.entries[IntermediateKey{std::string(key)}];
    entry.doc_count = 1;
    IntermediateHistogramBucketResult histogram;
    for (double bucket : {0.0, 1.0, 2.0, 3.0}) histogram.buckets.push_back(IntermediateHistogramBucketEntry{bucket, 1, {}});
    EXPECT_TRUE(entry.sub_aggregation.push("h", IntermediateAggregationResult{std::move(histogram)}));
  }
  IntermediateAggregationResults tree;
  ASSERT_TRUE(tree.push("t", IntermediateAggregationResult{std::move(terms)}));
  Result<AggregationResults> final = into_final_results(std::move(tree), request, limits);
  ASSERT_TRUE(final);
  // Nested buckets count along with their parents: 3 terms plus 3 * 4 histogram buckets make 15.
  EXPECT_EQ(final->bucket_count(), 15u);
}

}  // namespace
}  // namespace korvane
