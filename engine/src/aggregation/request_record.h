#pragma once

// Reading the parameter records of aggregation requests, and the value forms
// they share. Only the message of a refusal counts: the request reader
// places it after the aggregation object.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/function_ref.h"
#include "common/src/json_error.h"
#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/json_value.h"
#include "engine/src/aggregation/bucket_requests.h"
#include "engine/src/aggregation/metric_requests.h"
#include "engine/src/aggregation/request_values.h"

namespace korvane {

// Reads the next value as a record (read_json_record) whose fields are
// given in place.
inline JsonResult<void> read_record(JsonReader& reader, std::string_view expected,
                                    std::initializer_list<JsonRecordField> fields) {
  return read_json_record(reader, expected, std::span<const JsonRecordField>(fields.begin(), fields.size()));
}

// The value `read` gives, or none for null.
template <class Read>
auto read_or_none(JsonReader& reader, Read read)
    -> JsonResult<std::optional<typename decltype(read(reader))::value_type>> {
  using Value = typename decltype(read(reader))::value_type;
  if (KV_TRY(read_json_null_if_present(reader))) return std::optional<Value>();
  return std::optional<Value>(KV_TRY(read(reader)));
}

// Value forms. The optional ones read null as none.
JsonResult<std::string> read_text(JsonReader& reader);
JsonResult<std::optional<std::string>> read_optional_text(JsonReader& reader);
JsonResult<bool> read_flag(JsonReader& reader);
JsonResult<std::optional<bool>> read_optional_flag(JsonReader& reader);
JsonResult<std::optional<uint32_t>> read_optional_u32(JsonReader& reader);
JsonResult<std::optional<uint64_t>> read_optional_u64(JsonReader& reader);
// The platform size type; its refusals name it "usize".
JsonResult<uint64_t> read_count(JsonReader& reader);
JsonResult<std::optional<uint64_t>> read_optional_count(JsonReader& reader);
JsonResult<std::optional<double>> read_optional_f64(JsonReader& reader);
// A number, or a string holding a finite decimal number.
JsonResult<double> read_number_or_text(JsonReader& reader);
JsonResult<std::optional<double>> read_optional_number_or_text(JsonReader& reader);
JsonResult<Key> read_key(JsonReader& reader);
JsonResult<std::optional<Key>> read_optional_key(JsonReader& reader);
// Any value, kept as it is; null is none.
JsonResult<std::optional<JsonValue>> read_optional_any(JsonReader& reader);
// "asc" or "desc", or the object {"asc": null} / {"desc": null}.
JsonResult<OrderDirection> read_direction(const JsonValue& value);
// A list: the next value must be an array ("invalid type: ..., expected a
// sequence"); `element` reads each element in turn.
JsonResult<void> read_list(JsonReader& reader, FunctionRef<JsonResult<void>(JsonReader&)> element);

// The parameter records of each kind.
JsonResult<RangeAggregation> read_range_aggregation(JsonReader& reader);
JsonResult<HistogramAggregation> read_histogram_aggregation(JsonReader& reader);
JsonResult<DateHistogramAggregationReq> read_date_histogram_aggregation(JsonReader& reader);
JsonResult<TermsAggregation> read_terms_aggregation(JsonReader& reader);
// The terms "order" value (null is none).
JsonResult<std::optional<CustomOrder>> read_terms_order(const JsonValue& value);
// avg, value_count, max, min, stats and sum; `record` names the record type
// ("struct AverageAggregation").
JsonResult<MetricAggregation> read_metric_aggregation(JsonReader& reader, std::string_view record);
JsonResult<ExtendedStatsAggregation> read_extended_stats_aggregation(JsonReader& reader);
JsonResult<PercentilesAggregationReq> read_percentiles_aggregation(JsonReader& reader);
JsonResult<TopHitsAggregationReq> read_top_hits_aggregation(JsonReader& reader);
JsonResult<CardinalityAggregationReq> read_cardinality_aggregation(JsonReader& reader);

}  // namespace korvane
