#pragma once

// The final aggregation results: the merged intermediate tree converted
// against the request (terms ordered and cut, histogram gaps filled, dates
// given their text, sums turned into averages, variances, percentiles and
// estimates), counted for the bucket limit and written as compact JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/src/json_writer.h"
#include "common/src/result.h"
#include "engine/src/aggregation/aggregation_limits.h"
#include "engine/src/aggregation/aggregation_request.h"
#include "engine/src/aggregation/intermediate_results.h"

namespace korvane {

struct AggregationResult;

struct AggregationResults {
  std::map<std::string, AggregationResult> entries;

  // Every bucket of the tree, nested ones included.
  uint64_t bucket_count() const;
  void write_json(JsonWriter& writer) const;
  std::string to_json() const;
};

// The entries of a histogram or range, as a list or keyed by key text.
template <class Entry>
struct BucketEntries {
  std::vector<Entry> list;
  // Present for keyed output: key text and entry, each text once.
  std::optional<std::vector<std::pair<std::string, Entry>>> keyed;
};

struct BucketEntry {
  std::optional<std::string> key_as_string;
  Key key;
  uint64_t doc_count = 0;
  AggregationResults sub_aggregation;
};

struct RangeBucketEntry {
  Key key;
  uint64_t doc_count = 0;
  AggregationResults sub_aggregation;
  std::optional<double> from;
  std::optional<double> to;
  std::optional<std::string> from_as_string;
  std::optional<std::string> to_as_string;
};

struct RangeResult {
  BucketEntries<RangeBucketEntry> buckets;
};
struct HistogramResult {
  BucketEntries<BucketEntry> buckets;
};
struct TermsResult {
  std::vector<BucketEntry> buckets;
  uint64_t sum_other_doc_count = 0;
  std::optional<uint64_t> doc_count_error_upper_bound;
};

// avg, max, min (absent without values), value_count, sum and cardinality.
struct SingleMetricResult {
  IntermediateMetricResult::Kind kind;
  std::optional<double> value;
};

struct StatsResult {
  uint64_t count = 0;
  double sum = 0;
  std::optional<double> min, max, avg;
};

struct StandardDeviationBounds {
  double upper, lower, upper_sampling, lower_sampling, upper_population, lower_population;
};

struct ExtendedStatsResult {
  uint64_t count = 0;
  double sum = 0;
  std::optional<double> min, max, avg, sum_of_squares, variance, variance_population, variance_sampling,
      std_deviation, std_deviation_population, std_deviation_sampling;
  std::optional<StandardDeviationBounds> std_deviation_bounds;
};

struct PercentilesResult {
  // (percent, value) in request order; NaN when no value was seen.
  std::vector<std::pair<double, double>> values;
  bool keyed = true;
};

struct TopHitsFinalHit {
  std::vector<std::optional<uint64_t>> sort;
  std::map<std::string, std::vector<OwnedValue>> docvalue_fields;
};
struct TopHitsResult {
  std::vector<TopHitsFinalHit> hits;
};

struct AggregationResult {
  std::variant<SingleMetricResult, StatsResult, ExtendedStatsResult, PercentilesResult, TopHitsResult, RangeResult,
               HistogramResult, TermsResult>
      value;
};

// Converts the merged tree against its request level; every request name
// gets a result (the empty one when the tree lacks it). The empty buckets
// histograms add are charged to `limits`.
Result<AggregationResults> into_final_results(IntermediateAggregationResults tree, const Aggregations& request,
                                              AggregationLimits& limits);

// "1.0", "99.9": a percent as a member name of keyed percentiles.
std::string percent_key_text(double percent);

}  // namespace korvane
