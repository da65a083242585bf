#pragma once

// Parameter records of the metric aggregations, as the request gives them.
// Plain values; optional members are none when the key is absent or null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/src/json_value.h"
#include "engine/src/aggregation/request_values.h"

namespace korvane {

// The layout of avg, value_count, max, min, stats and sum; each kind has its
// own type so that the request variant tells them apart.
struct MetricAggregation {
  std::string field;
  // Stands for documents without a value.
  std::optional<double> missing;
  bool operator==(const MetricAggregation&) const = default;
};

struct AverageAggregation : MetricAggregation {};
struct CountAggregation : MetricAggregation {};
struct MaxAggregation : MetricAggregation {};
struct MinAggregation : MetricAggregation {};
struct StatsAggregation : MetricAggregation {};
struct SumAggregation : MetricAggregation {};

// "extended_stats"
struct ExtendedStatsAggregation {
  std::string field;
  std::optional<double> missing;
  // Width of the deviation bounds; none means 2.0.
  std::optional<double> sigma;
  bool operator==(const ExtendedStatsAggregation&) const = default;
};

// "percentiles"
struct PercentilesAggregationReq {
  std::string field;
  // None means 1, 5, 25, 50, 75, 95, 99. Not range-checked here.
  std::optional<std::vector<double>> percents;
  bool keyed = true;
  std::optional<double> missing;
  bool operator==(const PercentilesAggregationReq&) const = default;
};

// "cardinality"
struct CardinalityAggregationReq {
  std::string field;
  std::optional<Key> missing;
  bool operator==(const CardinalityAggregationReq&) const = default;
};

// One element of the top_hits "sort" list.
struct TopHitsSortEntry {
  std::string field;
  OrderDirection order = OrderDirection::Desc;
  bool operator==(const TopHitsSortEntry&) const = default;
};

// "top_hits". The last six members are kept unread (null reads as none);
// the collector set-up refuses those that are present.
struct TopHitsAggregationReq {
  std::vector<TopHitsSortEntry> sort;
  uint64_t size = 0;
  // None means 0.
  std::optional<uint64_t> from;
  // Exact fast-field names or glob patterns.
  std::vector<std::string> docvalue_fields;
  std::optional<JsonValue> source;  // "_source"
  std::optional<JsonValue> fields;
  std::optional<JsonValue> script_fields;
  std::optional<JsonValue> highlight;
  std::optional<JsonValue> explain;
  std::optional<JsonValue> version;
  bool operator==(const TopHitsAggregationReq&) const = default;
};

}  // namespace korvane
