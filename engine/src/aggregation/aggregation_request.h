#pragma once

// The aggregation request tree, read from the request JSON.
//
//   JsonResult<Aggregations> request = Aggregations::deserialize(
//       R"({"by_tag": {"terms": {"field": "tag"}, "aggs": {"avg_price": {"avg": {"field": "price"}}}}})");
//   const Aggregation* by_tag = request->find("by_tag");
//   const TermsAggregation* terms = by_tag->as<TermsAggregation>();
//
// Reading checks only the shape of the text; whether fields exist and suit
// the kind is decided when the collectors are built. The tree is a plain
// value: copies are deep and own all their texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/src/json_error.h"
#include "common/src/json_value.h"
#include "engine/src/aggregation/bucket_requests.h"
#include "engine/src/aggregation/metric_requests.h"

namespace korvane {

// The request kinds, in the order of their keywords in the unknown-variant
// text; the index of each kind in AggregationVariants.
enum class AggregationKind : uint8_t {
  Range,
  Histogram,
  DateHistogram,
  Terms,
  Average,
  Count,
  Max,
  Min,
  Stats,
  ExtendedStats,
  Sum,
  Percentiles,
  TopHits,
  Cardinality,
};
inline constexpr size_t kAggregationKindCount = 14;

// The JSON keyword of each kind: "range", "histogram", ... "cardinality".
std::span<const std::string_view> aggregation_keywords();
std::string_view aggregation_keyword(AggregationKind kind);
bool is_bucket_kind(AggregationKind kind);

// One request kind with its parameter record; alternatives in the order of
// AggregationKind.
using AggregationVariants =
    std::variant<RangeAggregation, HistogramAggregation, DateHistogramAggregationReq, TermsAggregation,
                 AverageAggregation, CountAggregation, MaxAggregation, MinAggregation, StatsAggregation,
                 ExtendedStatsAggregation, SumAggregation, PercentilesAggregationReq, TopHitsAggregationReq,
                 CardinalityAggregationReq>;

// Reads the parameter value of the kind named `keyword`, given as a value
// or as its JSON text. Only the message of an error counts: the request
// reader places it after the aggregation object.
JsonResult<AggregationVariants> deserialize_aggregation_variant(std::string_view keyword, const JsonValue& value);
JsonResult<AggregationVariants> deserialize_aggregation_variant_text(std::string_view keyword,
                                                                     std::string_view value_text);

inline AggregationKind aggregation_kind(const AggregationVariants& variant) {
  return static_cast<AggregationKind>(variant.index());
}

class Aggregation;
struct NamedAggregation;

// One request level: aggregation names (any text, compared byte for byte)
// to their requests, each name once. Iteration is in ascending byte order of
// the names. Plain value.
class Aggregations {
 public:
  // Reads the whole request text. The error's to_text() ends with " at line
  // L column C".
  static JsonResult<Aggregations> deserialize(std::string_view text);

  using const_iterator = std::vector<NamedAggregation>::const_iterator;
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;

  // Null when no aggregation has that name.
  const Aggregation* find(std::string_view name) const;
  // Adds the aggregation, replacing one of the same name.
  void insert_or_assign(std::string name, Aggregation aggregation);
  // The level of these entries; of equal names the later one wins.
  static Aggregations from_entries(std::vector<NamedAggregation> entries);

  bool operator==(const Aggregations& other) const;

 private:
  // Sorted by name, names unique.
  std::vector<NamedAggregation> entries_;
};

// One request entry: a kind with its record, and the aggregations nested
// under it ("aggs"; empty when absent). Plain value.
class Aggregation {
 public:
  // Defined below NamedAggregation: moving the level needs it complete.
  Aggregation(AggregationVariants agg, Aggregations sub_aggregation);

  AggregationKind kind() const { return aggregation_kind(agg); }
  // The record when the kind is T, else null.
  template <class T>
  const T* as() const {
    return std::get_if<T>(&agg);
  }

  AggregationVariants agg;
  Aggregations sub_aggregation;

  bool operator==(const Aggregation&) const = default;
};

struct NamedAggregation {
  std::string name;
  Aggregation aggregation;
  bool operator==(const NamedAggregation&) const = default;
};

inline Aggregation::Aggregation(AggregationVariants agg, Aggregations sub_aggregation)
    : agg(std::move(agg)), sub_aggregation(std::move(sub_aggregation)) {}

inline Aggregations::const_iterator Aggregations::begin() const { return entries_.begin(); }
inline Aggregations::const_iterator Aggregations::end() const { return entries_.end(); }
inline size_t Aggregations::size() const { return entries_.size(); }
inline bool Aggregations::empty() const { return entries_.empty(); }
inline bool Aggregations::operator==(const Aggregations& other) const { return entries_ == other.entries_; }

// The nesting limit of request texts: 127 levels of arrays and objects are
// read, opening a 128th fails with "recursion limit exceeded".
inline constexpr size_t kAggregationJsonDepthLimit = 128;

}  // namespace korvane
