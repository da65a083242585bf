/*
 * Checks the partial results that are merged before the final step, along with the helpers they
 * lean on: value conversion, the integer-keyed map and the shared limits. The merge tests build a
 * left and a right side by hand, fold the right into the left with merge, merge_fruits or push,
 * and read the left back through its variant. Merging must add up counts, keep empty sides neutral
 * and report mismatched kinds as errors.
 */
#include "engine/src/aggregation/intermediate_results.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/src/korvane_error.h"
#include "engine/src/aggregation/aggregation_limits.h"
#include "engine/src/aggregation/fast_field_value.h"
#include "engine/src/aggregation/u64_map.h"

namespace korvane {
namespace {

using MetricKind = IntermediateMetricResult::Kind;

IntermediateStats stats_of(std::initializer_list<double> values) {
  IntermediateStats stats;
  for (double value : values) stats.collect(value);
  return stats;
}

IntermediateAggregationResult metric(MetricKind kind, IntermediateStats stats) {
  return IntermediateAggregationResult{IntermediateMetricResult{kind, stats}};
}

TEST(IntermediateStatsTest, MergesKeepEmptySidesNeutralAndSkipNaNExtremes) {
  IntermediateStats filled = stats_of({3, 5});
  IntermediateStats merged = filled;
  merged.merge(IntermediateStats());
  EXPECT_EQ(merged, filled);

  IntermediateStats empty;
  empty.merge(IntermediateStats());
  // An empty side keeps the extremes reversed, with min at the largest double and max at the
  // lowest, so that whatever value comes next replaces both.
  EXPECT_EQ(empty.min, std::numeric_limits<double>::max());
  EXPECT_EQ(empty.max, std::numeric_limits<double>::lowest());

  // NaN is counted but must not become an extreme. It is collected first on purpose: were it
  // stored as min, no later comparison with it would be true and the 7 could not replace it.
  IntermediateStats with_nan = stats_of({std::nan(""), 7});
  EXPECT_EQ(with_nan.count, 2u);
  IntermediateStats other = stats_of({1});
  other.merge(with_nan);
  EXPECT_EQ(other.min, 1);
  EXPECT_EQ(other.max, 7);
}

TEST(IntermediateStatsTest, CompensatedSumKeepsSmallTerms) {
  IntermediateStats stats;
  stats.collect(1e16);
  // Doubles near 1e16 lie 2 apart, so plain addition would round each 1e16 + 1 back to 1e16 and
  // lose all ten terms. The sum has to carry the lost part along.
  for (int i = 0; i < 10; ++i) stats.collect(1.0);
  EXPECT_EQ(stats.sum, 1e16 + 10);
}

TEST(IntermediateExtendedStatsTest, WelfordAndMerge) {
  IntermediateExtendedStats stats;
  for (double value : {1.0, 2.0, 3.0, 4.0}) stats.collect(value);
  EXPECT_DOUBLE_EQ(stats.mean, 2.5);
  // Two sums are kept: squared distances from the mean, 2.25 + 0.25 + 0.25 + 2.25 = 5, and raw
  // squares, 1 + 4 + 9 + 16 = 30.
  EXPECT_DOUBLE_EQ(stats.sum_of_squares, 5.0);
  EXPECT_DOUBLE_EQ(stats.sum_of_squares_elastic, 30.0);

  IntermediateExtendedStats left, right;
  for (double value : {1.0, 2.0}) left.collect(value);
  for (double value : {3.0, 4.0}) right.collect(value);
  // Each half holds squared distances of 0.5 from its own mean, 1.5 and 3.5. Adding them gives
  // just 1; the merge must also add 4 for the gap between the means to reach 5.
  left.merge(right);
  EXPECT_DOUBLE_EQ(left.mean, 2.5);
  EXPECT_DOUBLE_EQ(left.sum_of_squares, 5.0);
  EXPECT_EQ(left.stats.count, 4u);

  IntermediateExtendedStats copy_target;
  // A sigma of 3 shows that merging into an empty side takes over the whole state, and that an
  // empty right side does not reset it.
  right.sigma = 3.0;
  copy_target.merge(right);
  EXPECT_EQ(copy_target, right);
  IntermediateExtendedStats unchanged = right;
  unchanged.merge(IntermediateExtendedStats());
  EXPECT_EQ(unchanged, right);
}

TEST(IntermediateResultsTest, TermBucketsMergeByKindAndValue) {
  IntermediateTermBucketResult left;
  left.entries[IntermediateKey{int64_t{1}}].doc_count = 2;
  left.entries[IntermediateKey{std::string("a")}].doc_count = 1;
  left.sum_other_doc_count = 4;
  left.doc_count_error_upper_bound = 1;
  IntermediateTermBucketResult right;
  right.entries[IntermediateKey{uint64_t{1}}].doc_count = 5;
  right.entries[IntermediateKey{true}].doc_count = 6;
  right.entries[IntermediateKey{std::string("a")}].doc_count = 3;
  right.sum_other_doc_count = 2;
  right.doc_count_error_upper_bound = 2;
  IntermediateAggregationResult merged{std::move(left)};
  ASSERT_TRUE(merged.merge_fruits(IntermediateAggregationResult{std::move(right)}));
  const auto& terms = std::get<IntermediateTermBucketResult>(merged.value);
  // Signed 1, unsigned 1 and true are separate keys, so only "a" is shared and 2 + 3 entries
  // become 4. Merging keys by numeric value alone would mix their counts.
  EXPECT_EQ(terms.entries.size(), 4u);
  EXPECT_EQ(terms.entries.at(IntermediateKey{std::string("a")}).doc_count, 4u);
  EXPECT_EQ(terms.entries.at(IntermediateKey{int64_t{1}}).doc_count, 2u);
  EXPECT_EQ(terms.entries.at(IntermediateKey{uint64_t{1}}).doc_count, 5u);
  EXPECT_EQ(terms.sum_other_doc_count, 6u);
  EXPECT_EQ(terms.doc_count_error_upper_bound, 3u);
}

TEST(IntermediateResultsTest, HistogramBucketsMergeInKeyOrderWithSubAggregations) {
  auto bucket = [](double key, uint64_t count, double value) {
    IntermediateHistogramBucketEntry entry{key, count, {}};
    EXPECT_TRUE(entry.sub_aggregation.push("s", metric(MetricKind::Sum, stats_of({value}))));
    return entry;
  };
  IntermediateHistogramBucketResult left{{bucket(0, 1, 1), bucket(10, 2, 2)}, false};
  // Both sides list their keys in ascending order and share only 10, whose counts (2 + 3) and
  // nested sums (2 + 3) are added. The date flags differ so that the test can tell that the left
  // one is kept.
  IntermediateHistogramBucketResult right{{bucket(10, 3, 3), bucket(20, 4, 4)}, true};
  IntermediateAggregationResult merged{std::move(left)};
  ASSERT_TRUE(merged.merge_fruits(IntermediateAggregationResult{std::move(right)}));
  const auto& histogram = std::get<IntermediateHistogramBucketResult>(merged.value);
  ASSERT_EQ(histogram.buckets.size(), 3u);
  EXPECT_EQ(histogram.buckets[1].key, 10);
  EXPECT_EQ(histogram.buckets[1].doc_count, 5u);
  const auto& sum = std::get<IntermediateMetricResult>(histogram.buckets[1].sub_aggregation.entries().at("s").value);
  EXPECT_EQ(std::get<IntermediateStats>(sum.value).sum, 5);
  EXPECT_FALSE(histogram.is_date_agg);
}

TEST(IntermediateResultsTest, RangeBucketsMergeByBoundsText) {
  auto range = [](uint64_t count) {
    IntermediateRangeBucketResult result;
    result.buckets["*-10"] = IntermediateRangeBucketEntry{"low", count, {}, std::nullopt, 10.0};
    return IntermediateAggregationResult{std::move(result)};
  };
  IntermediateAggregationResult merged = range(2);
  ASSERT_TRUE(merged.merge_fruits(range(3)));
  EXPECT_EQ(std::get<IntermediateRangeBucketResult>(merged.value).buckets.at("*-10").doc_count, 5u);
}

// Sum and Max hold the same stats type, so the variant alone cannot tell them apart and the kind
// has to be compared as well.
TEST(IntermediateResultsTest, KindMismatchesAreInternalErrorsNotCrashes) {
  const struct {
    IntermediateAggregationResult left;
    IntermediateAggregationResult right;
    const char* text;
  } cases[] = {
      {metric(MetricKind::Sum, {}), IntermediateAggregationResult{IntermediateTermBucketResult()},
       "aggregation result type mismatch (mixed metric and buckets)"},
      {metric(MetricKind::Sum, {}), metric(MetricKind::Max, {}),
       "incompatible fruit types in tree or missing merge_fruits handler"},
      {IntermediateAggregationResult{IntermediateRangeBucketResult()},
       IntermediateAggregationResult{IntermediateTermBucketResult()}, "try merge on different types"},
  };
  for (const auto& row : cases) {
    // The rows are const and merge_fruits changes its left side, hence the copy.
    IntermediateAggregationResult left = row.left;
    Result<void> merged = left.merge_fruits(row.right);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message(), std::string("InternalError: \"") + row.text + "\"");
  }
}

TEST(IntermediateResultsTest, PushMergesResultsOfTheSameName) {
  IntermediateAggregationResults tree;
  ASSERT_TRUE(tree.push("a", metric(MetricKind::Count, stats_of({1, 2}))));
  ASSERT_TRUE(tree.push("a", metric(MetricKind::Count, stats_of({3}))));
  const auto& count = std::get<IntermediateMetricResult>(tree.entries().at("a").value);
  EXPECT_EQ(std::get<IntermediateStats>(count.value).count, 3u);
}

TEST(IntermediateResultsTest, RangeKeyText) {
  // Bounds are passed as column codes, and the ends of the code range, 0 and UINT64_MAX, stand for
  // an open side written as "*".
  EXPECT_EQ(range_key_text(ColumnType::F64, 0, f64_to_code(10.0)), "*-10");
  EXPECT_EQ(range_key_text(ColumnType::F64, f64_to_code(2.5), UINT64_MAX), "2.5-*");
  EXPECT_EQ(range_key_text(ColumnType::U64, 10, 20), "10-20");
  EXPECT_EQ(range_key_text(ColumnType::DateTime, i64_to_code(1546300800000000000), UINT64_MAX),
            "2019-01-01T00:00:00Z-*");
}

TEST(FastFieldValueTest, ConversionsSaturate) {
  // Values outside the target range go to its nearest end, and NaN becomes 0. A string column has
  // no numeric form and yields nothing.
  EXPECT_EQ(f64_to_fast_field(-0.5, ColumnType::U64), 0u);
  EXPECT_EQ(f64_to_fast_field(std::nan(""), ColumnType::U64), 0u);
  EXPECT_EQ(f64_to_fast_field(1e300, ColumnType::I64), i64_to_code(INT64_MAX));
  EXPECT_EQ(f64_to_fast_field(-1e300, ColumnType::DateTime), i64_to_code(INT64_MIN));
  EXPECT_EQ(f64_to_fast_field(1.0, ColumnType::Str), std::nullopt);
  EXPECT_EQ(fast_field_to_f64(f64_to_code(-1.5), ColumnType::F64), -1.5);
  EXPECT_EQ(fast_field_to_f64(i64_to_code(-7), ColumnType::I64), -7);
  // The total order gives NaN a place by its sign, below negative or above positive infinity, and
  // separates -0.0 from 0.0.
  EXPECT_LT(f64_total_compare(-std::nan(""), -INFINITY), 0);
  EXPECT_LT(f64_total_compare(-0.0, 0.0), 0);
  EXPECT_LT(f64_total_compare(INFINITY, std::nan("")), 0);
}

TEST(U64MapTest, CountsEveryKeyAndReportsCapacity) {
  U64Map<uint32_t> map;
  EXPECT_EQ(map.capacity(), 0u);
  for (uint64_t key = 0; key < 1000; ++key) ++map.get_or_insert(key * 7919);
  ++map.get_or_insert(UINT64_MAX);
  ++map.get_or_insert(0x6b6f7276616e6545ULL);  // the table's own empty marker
  ++map.get_or_insert(0x6b6f7276616e6545ULL);
  EXPECT_EQ(map.size(), 1002u);
  EXPECT_GE(map.capacity(), map.size());
  EXPECT_EQ(*map.find(0x6b6f7276616e6545ULL), 2u);
  EXPECT_EQ(map.find(3), nullptr);
  uint64_t total = 0;
  map.for_each([&](uint64_t, uint32_t& count) { total += count; });
  // 1000 multiples, one UINT64_MAX and two hits on the marker make 1003 counts over 1002 keys.
  EXPECT_EQ(total, 1003u);
  EXPECT_EQ(map.take_entries().size(), 1002u);
  EXPECT_TRUE(map.empty());
}

TEST(AggregationLimitsTest, CopiesShareTheCounterAndGiveBackWhatTheyAdded) {
  AggregationLimits limits(1000, 10);
  {
    AggregationLimits copy(limits);
    ASSERT_TRUE(copy.add_memory_consumed(600));
    EXPECT_EQ(limits.memory_consumed(), 600u);
    // The refused 500 is still counted, so the message shows 600 + 500 = 1100 bytes. When the copy
    // goes out of scope it gives back all 1100, which returns the shared counter to 0.
    Result<void> over = copy.add_memory_consumed(500);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message(),
              "Aborting aggregation because memory limit was exceeded. Limit: 1.00 KB, Current: 1.10 KB");
  }
  EXPECT_EQ(limits.memory_consumed(), 0u);
  AggregationLimits copy(limits);
  EXPECT_FALSE(copy.add_memory_consumed(UINT64_MAX));
  EXPECT_EQ(limits.memory_consumed(), UINT64_MAX);
  // The bucket limit is inclusive: 10 passes and 11 fails.
  EXPECT_TRUE(limits.validate_bucket_count(10));
  Result<void> buckets = limits.validate_bucket_count(11);
  ASSERT_FALSE(buckets);
  EXPECT_EQ(buckets.error().message(), "Aborting aggregation because bucket limit was exceeded. Limit: 10, Current: 11");
}

}  // namespace
}  // namespace korvane
