/*
 * Turns the JSON parameters of the range, histogram, date_histogram and terms aggregations into
 * the plain records that the collectors are later built from. Each public reader hands read_record
 * a table of keys, pairing a key with its presence rule and with the reader that fills its target,
 * and the first failure is passed up to the caller. Required members go through local optionals
 * and are moved into the record only after read_record has succeeded. Terms order is the
 * exception: it is first loaded as a whole JsonValue, since it may be an object, an array or null,
 * and its errors print the value. Checks here concern the shape of the JSON; whether intervals,
 * bounds and ranges make sense is left to later steps.
 */
#include "engine/src/aggregation/bucket_requests.h"

#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/json_writer.h"
#include "common/src/rfc3339.h"
#include "engine/src/aggregation/request_record.h"

namespace korvane {

namespace {

using Presence = JsonRecordField::Presence;

// A number, or an RFC 3339 date-time as whole milliseconds since the epoch.
JsonResult<double> read_bound(JsonReader& reader) {
  // Peeking leaves the value unread, so the branch taken below can still read it whole as a number
  // or as a string.
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind == JsonKind::Number) return KV_TRY(reader.read_number()).as_f64();
  if (kind != JsonKind::String) return json_fail("Invalid number format");
  std::optional<DateTime> date = parse_rfc3339(KV_TRY(reader.read_string()));
  // Text is accepted only as a date: "1970-01-01T00:00:01.5Z" becomes 1500.0, while a quoted
  // number such as "1500" fails here.
  if (!date) return json_fail("Invalid Rfc3339 formatted date");
  // Integer division cuts toward zero.
  return static_cast<double>(date->into_timestamp_millis());
}

// Both ends must be given, so a half-filled pair never reaches a histogram. The order of min and
// max is not checked here; build_histogram_collector refuses bounds that contradict each other.
JsonResult<HistogramBounds> read_bounds(JsonReader& reader) {
  std::optional<double> min;
  std::optional<double> max;
  KV_CHECK(read_record(reader, "struct HistogramBounds",
                       {
                           {"min", Presence::Required, json_read_into(min, read_bound)},
                           {"max", Presence::Required, json_read_into(max, read_bound)},
                       }));
  // Dereferencing is sound only because both keys are Required, so a successful read_record has
  // filled both optionals. Relaxing either presence rule would need a check here.
  return HistogramBounds{*min, *max};
}

JsonResult<std::optional<HistogramBounds>> read_optional_bounds(JsonReader& reader) {
  return read_or_none(reader, read_bounds);
}

// No key is required: an empty object gives a range without a name that is unbounded on both
// sides. Unlike histogram bounds, from and to do not pass through read_bound, so its date
// conversion does not apply to them.
JsonResult<RangeAggregationRange> read_range(JsonReader& reader) {
  RangeAggregationRange range;
  KV_CHECK(read_record(reader, "struct RangeAggregationRange",
                       {
                           {"key", Presence::OptionalAtEnd, json_read_into(range.key, read_optional_text)},
                           {"from", Presence::OptionalAtEnd, json_read_into(range.from, read_optional_number_or_text)},
                           {"to", Presence::OptionalAtEnd, json_read_into(range.to, read_optional_number_or_text)},
                       }));
  return range;
}

JsonResult<std::vector<RangeAggregationRange>> read_ranges(JsonReader& reader) {
  std::vector<RangeAggregationRange> ranges;
  KV_CHECK(read_list(reader, [&](JsonReader& element) -> JsonResult<void> {
    // KV_TRY returns from the lambda, not from read_ranges; the outer KV_CHECK then carries the
    // failure on. Ranges keep the order of the request.
    ranges.push_back(KV_TRY(read_range(element)));
    return {};
  }));
  return ranges;
}

// "{text}, but got {value}" with the value as compact JSON, object members
// in byte order of their keys.
JsonError order_error(std::string_view text, const JsonValue& value) {
  // Sorting happens on a copy because the caller's value is const. It makes the message
  // independent of the order in which the request wrote its keys.
  JsonValue sorted = value;
  if (JsonObject* object = sorted.as_object()) object->sort_keys_later_wins_recursively();
  if (JsonArray* array = sorted.as_array()) {
    for (JsonValue& element : *array) {
      if (JsonObject* object = element.as_object()) object->sort_keys_later_wins_recursively();
    }
  }
  return JsonError(std::string(text) + ", but got " + json_compact_text(sorted));
}

// One pair {target: direction}; a repeated key counts once, the later wins.
JsonResult<CustomOrder> read_order_pair(const JsonObject& object, const JsonValue& shown) {
  const JsonMember* pair = nullptr;
  for (const JsonMember& member : object) {
    // Only a differing key is an error. With {"_key": "asc", "_key": "desc"} the pointer moves on
    // to the second member and the result is descending; the direction of the earlier member is
    // never read.
    if (pair != nullptr && member.key != pair->key) {
      return json_fail(order_error("expected exactly one key-value pair in the order map", shown));
    }
    pair = &member;
  }
  // An empty object leaves the pointer null, so this must come before the first use of pair.
  if (pair == nullptr) return json_fail(order_error("expected exactly one key-value pair in the order map", shown));
  CustomOrder order;
  if (pair->key == "_key") {
    order.target.kind = OrderTarget::Kind::Key;
  } else if (pair->key == "_count") {
    order.target.kind = OrderTarget::Kind::Count;
  } else {
    // Any other key is kept unchecked as a sub-aggregation path, since the sub-aggregations are
    // not known here. build_terms_collector refuses a name that does not exist.
    order.target.kind = OrderTarget::Kind::SubAggregation;
    order.target.path = pair->key;
  }
  order.order = KV_TRY(read_direction(pair->value));
  return order;
}

JsonResult<std::optional<CustomOrder>> read_terms_order_value(JsonReader& reader) {
  return read_terms_order(KV_TRY(reader.read_value()));
}

}  // namespace

// Accepts null, a single pair, or an array holding one pair, so {"_count": "asc"} and [{"_count":
// "asc"}] give the same order. Null gives none, which leaves the default to
// TermsAggregationInternal::from_req.
JsonResult<std::optional<CustomOrder>> read_terms_order(const JsonValue& value) {
  if (value.is_null()) return std::optional<CustomOrder>();
  if (const JsonObject* object = value.as_object()) {
    return std::optional<CustomOrder>(KV_TRY(read_order_pair(*object, value)));
  }
  if (const JsonArray* array = value.as_array()) {
    // Both length checks come before the access to element 0. They print the whole array, whereas
    // errors about the element print just that element.
    if (array->empty()) return json_fail(order_error("unexpected empty array in order", value));
    if (array->size() > 1) return json_fail(order_error("only one sort order supported currently", value));
    const JsonValue& element = (*array)[0];
    const JsonObject* object = element.as_object();
    if (object == nullptr) return json_fail(order_error("expected object as sort order", element));
    return std::optional<CustomOrder>(KV_TRY(read_order_pair(*object, element)));
  }
  return json_fail(order_error("unexpected type, expected an object or array", value));
}

JsonResult<RangeAggregation> read_range_aggregation(JsonReader& reader) {
  RangeAggregation req;
  std::optional<std::string> field;
  std::optional<std::vector<RangeAggregationRange>> ranges;
  KV_CHECK(read_record(reader, "struct RangeAggregation",
                       {
                           {"field", Presence::Required, json_read_into(field, read_text)},
                           {"ranges", Presence::Required, json_read_into(ranges, read_ranges)},
                           {"keyed", Presence::Default, json_read_into(req.keyed, read_flag)},
                       }));
  req.field = std::move(*field);
  req.ranges = std::move(*ranges);
  return req;
}

JsonResult<HistogramAggregation> read_histogram_aggregation(JsonReader& reader) {
  HistogramAggregation req;
  std::optional<std::string> field;
  std::optional<double> interval;
  KV_CHECK(read_record(
      reader, "struct HistogramAggregation",
      {
          {"field", Presence::Required, json_read_into(field, read_text)},
          {"interval", Presence::Required, json_read_into(interval, read_number_or_text)},
          {"offset", Presence::OptionalAtEnd, json_read_into(req.offset, read_optional_number_or_text)},
          {"min_doc_count", Presence::Optional, json_read_into(req.min_doc_count, read_optional_u64)},
          {"hard_bounds", Presence::Optional, json_read_into(req.hard_bounds, read_optional_bounds)},
          {"extended_bounds", Presence::Optional, json_read_into(req.extended_bounds, read_optional_bounds)},
          {"keyed", Presence::Default, json_read_into(req.keyed, read_flag)},
          {"is_normalized_to_ns", Presence::Default, json_read_into(req.is_normalized_to_ns, read_flag)},
      }));
  req.field = std::move(*field);
  // An interval of zero or below is stored as it is; build_histogram_collector is what rejects it.
  req.interval = *interval;
  return req;
}

// Only the field is required. The interval spellings and the offset stay as text and may even be
// given together, because to_histogram_req does the checking; the bounds are already converted to
// numbers here.
JsonResult<DateHistogramAggregationReq> read_date_histogram_aggregation(JsonReader& reader) {
  DateHistogramAggregationReq req;
  std::optional<std::string> field;
  KV_CHECK(read_record(
      reader, "struct DateHistogramAggregationReq",
      {
          {"interval", Presence::Optional, json_read_into(req.interval, read_optional_text)},
          {"calendar_interval", Presence::Optional, json_read_into(req.calendar_interval, read_optional_text)},
          {"field", Presence::Required, json_read_into(field, read_text)},
          {"format", Presence::Optional, json_read_into(req.format, read_optional_text)},
          {"fixed_interval", Presence::Optional, json_read_into(req.fixed_interval, read_optional_text)},
          {"offset", Presence::Optional, json_read_into(req.offset, read_optional_text)},
          {"min_doc_count", Presence::Optional, json_read_into(req.min_doc_count, read_optional_u64)},
          {"hard_bounds", Presence::Optional, json_read_into(req.hard_bounds, read_optional_bounds)},
          {"extended_bounds", Presence::Optional, json_read_into(req.extended_bounds, read_optional_bounds)},
          {"keyed", Presence::Default, json_read_into(req.keyed, read_flag)},
      }));
  req.field = std::move(*field);
  return req;
}

JsonResult<TermsAggregation> read_terms_aggregation(JsonReader& reader) {
  // All three spellings fill the one segment_size member.
  static constexpr std::string_view kSegmentSizeAliases[] = {"shard_size", "split_size"};
  TermsAggregation req;
  std::optional<std::string> field;
  KV_CHECK(read_record(
      reader, "struct TermsAggregation",
      {
          {"field", Presence::Required, json_read_into(field, read_text)},
          {"size", Presence::OptionalAtEnd, json_read_into(req.size, read_optional_u32)},
          {"segment_size", Presence::OptionalAtEnd, json_read_into(req.segment_size, read_optional_u32), kSegmentSizeAliases},
          {"show_term_doc_count_error", Presence::OptionalAtEnd,
           json_read_into(req.show_term_doc_count_error, read_optional_flag)},
          {"min_doc_count", Presence::OptionalAtEnd, json_read_into(req.min_doc_count, read_optional_u64)},
          {"order", Presence::OptionalAtEnd, json_read_into(req.order, read_terms_order_value)},
          {"missing", Presence::OptionalAtEnd, json_read_into(req.missing, read_optional_key)},
      }));
  req.field = std::move(*field);
  return req;
}

}  // namespace korvane
