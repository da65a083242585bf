#pragma once

// Parameter records of the bucket aggregations: range, histogram,
// date_histogram and terms, as the request gives them. Plain values.
//
// Optional members (std::optional) are none when the key is absent or null;
// members with a concrete default hold it when the key is absent.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/aggregation/request_values.h"

namespace korvane {

// One entry of "ranges". Bounds are none when unbounded.
struct RangeAggregationRange {
  std::optional<std::string> key;
  std::optional<double> from;
  std::optional<double> to;
  bool operator==(const RangeAggregationRange&) const = default;
};

// "range"
struct RangeAggregation {
  std::string field;
  std::vector<RangeAggregationRange> ranges;
  bool keyed = false;
  bool operator==(const RangeAggregation&) const = default;
};

// "hard_bounds" and "extended_bounds": numbers, or date-times read as
// milliseconds since the epoch.
struct HistogramBounds {
  double min = 0;
  double max = 0;
  bool operator==(const HistogramBounds&) const = default;
};

// "histogram". For a date field interval, offset and bounds are in
// milliseconds until the collector scales them (is_normalized_to_ns).
struct HistogramAggregation {
  std::string field;
  double interval = 0;
  std::optional<double> offset;
  std::optional<uint64_t> min_doc_count;
  std::optional<HistogramBounds> hard_bounds;
  std::optional<HistogramBounds> extended_bounds;
  bool keyed = false;
  bool is_normalized_to_ns = false;
  bool operator==(const HistogramAggregation&) const = default;
};

// "date_histogram", kept as written; to_histogram_req
// (date_histogram_interval.h) checks it and gives the histogram it stands for.
struct DateHistogramAggregationReq {
  std::optional<std::string> interval;
  std::optional<std::string> calendar_interval;
  std::string field;
  std::optional<std::string> format;
  std::optional<std::string> fixed_interval;
  std::optional<std::string> offset;
  std::optional<uint64_t> min_doc_count;
  std::optional<HistogramBounds> hard_bounds;
  std::optional<HistogramBounds> extended_bounds;
  bool keyed = false;
  bool operator==(const DateHistogramAggregationReq&) const = default;
};

// What terms buckets are ordered by: the key ("_key"), the document count
// ("_count"), or a value of a sub-aggregation named by `path` ("name" or
// "name.property", split by split_order_path).
struct OrderTarget {
  enum class Kind : uint8_t { Key, Count, SubAggregation };
  Kind kind = Kind::Count;
  std::string path;  // SubAggregation only
  bool operator==(const OrderTarget&) const = default;
};

struct CustomOrder {
  OrderTarget target;
  OrderDirection order = OrderDirection::Desc;
  bool operator==(const CustomOrder&) const = default;
};

// "terms", kept as written; TermsAggregationInternal::from_req
// (terms_aggregation_internal.h) fills in the defaults.
struct TermsAggregation {
  std::string field;
  std::optional<uint32_t> size;
  // Also read as "shard_size" and "split_size".
  std::optional<uint32_t> segment_size;
  std::optional<bool> show_term_doc_count_error;
  std::optional<uint64_t> min_doc_count;
  std::optional<CustomOrder> order;
  std::optional<Key> missing;
  bool operator==(const TermsAggregation&) const = default;
};

}  // namespace korvane
