/*
 * Turns the JSON parameters of metric aggregations into their request records. The record readers
 * hand read_record a table that pairs a field name with a presence rule and a reader for its
 * value, and a refusal goes straight back to the caller. Required fields land in a local optional,
 * which is unpacked into the record once read_record has succeeded. The sort list of top_hits
 * needs a check of its own, since one element must name exactly one field.
 */
#include "engine/src/aggregation/metric_requests.h"

#include <algorithm>

#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/korvane_error.h"
#include "engine/src/aggregation/request_record.h"

namespace korvane {

namespace {

using Presence = JsonRecordField::Presence;

// Keeps the order and any duplicates of the array; an empty array gives an empty vector.
JsonResult<std::vector<double>> read_numbers(JsonReader& reader) {
  std::vector<double> numbers;
  KV_CHECK(read_list(reader, [&](JsonReader& element) -> JsonResult<void> {
    numbers.push_back(KV_TRY(read_json_f64(element)));
    return {};
  }));
  return numbers;
}

// Null gives none while [] gives a present but empty list, so the two stay distinct for whoever
// applies the default percents.
JsonResult<std::optional<std::vector<double>>> read_percents(JsonReader& reader) {
  return read_or_none(reader, read_numbers);
}

JsonResult<std::vector<std::string>> read_text_list(JsonReader& reader) {
  std::vector<std::string> texts;
  KV_CHECK(read_list(reader, [&](JsonReader& element) -> JsonResult<void> {
    texts.push_back(KV_TRY(read_json_string(element)));
    return {};
  }));
  return texts;
}

// Ends in a space because read_sort_entry appends either "none" or the bracketed list of pairs.
constexpr std::string_view kSortPairs = "Expected exactly one key-value pair in sort parameter of top_hits, found ";

// One {"field": direction} element of the top_hits sort list; a field
// given twice keeps its later direction.
JsonResult<TopHitsSortEntry> read_sort_entry(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type(json_expected::kMap));
  KV_CHECK(reader.begin_object());
  // The pairs are gathered in full before they are counted, so a bad direction in a second pair is
  // refused as such and not as a surplus pair.
  std::vector<TopHitsSortEntry> pairs;
  while (auto key = KV_TRY(reader.next_key())) {
    std::string field(*key);
    OrderDirection order = KV_TRY(read_direction(KV_TRY(reader.read_value())));
    // Merging by name turns {"a": "asc", "a": "desc"} into the single pair a with Desc, which then
    // passes the count check.
    auto same = std::find_if(pairs.begin(), pairs.end(), [&](const TopHitsSortEntry& pair) { return pair.field == field; });
    if (same != pairs.end()) {
      same->order = order;
    } else {
      pairs.push_back(TopHitsSortEntry{std::move(field), order});
    }
  }
  KV_CHECK(reader.end_object());
  if (pairs.empty()) return json_fail(std::string(kSortPairs) + "none");
  if (pairs.size() > 1) {
    // Sorting by name makes the message independent of the order in the request: {"b": "asc", "a":
    // "desc"} is listed with a first, as Desc, then b, as Asc.
    std::sort(pairs.begin(), pairs.end(),
              [](const TopHitsSortEntry& a, const TopHitsSortEntry& b) { return a.field < b.field; });
    std::string message(kSortPairs);
    message += '[';
    for (size_t i = 0; i < pairs.size(); ++i) {
      if (i > 0) message += ", ";
      message += '(';
      message += debug_quote(pairs[i].field);
      message += pairs[i].order == OrderDirection::Asc ? ", Asc)" : ", Desc)";
    }
    message += ']';
    return json_fail(std::move(message));
  }
  return std::move(pairs[0]);
}

// List order is kept, and one bad element fails the whole list. An empty array passes and gives no
// entries.
JsonResult<std::vector<TopHitsSortEntry>> read_sort(JsonReader& reader) {
  std::vector<TopHitsSortEntry> entries;
  KV_CHECK(read_list(reader, [&](JsonReader& element) -> JsonResult<void> {
    entries.push_back(KV_TRY(read_sort_entry(element)));
    return {};
  }));
  return entries;
}

}  // namespace

// The text in `record` goes only to read_record, so one reader serves several kinds. A missing
// value of 5 and one of "5" both give 5.0.
JsonResult<MetricAggregation> read_metric_aggregation(JsonReader& reader, std::string_view record) {
  MetricAggregation req;
  std::optional<std::string> field;
  KV_CHECK(read_record(reader, record,
                       {
                           {"field", Presence::Required, json_read_into(field, read_text)},
                           {"missing", Presence::OptionalAtEnd, json_read_into(req.missing, read_optional_number_or_text)},
                       }));
  // The dereference relies on Presence::Required: without the key, read_record must already have
  // failed.
  req.field = std::move(*field);
  return req;
}

// Unlike the other statistics, missing is read by the plain f64 reader and not by the
// number-or-text one. sigma is stored as read, with no range check.
JsonResult<ExtendedStatsAggregation> read_extended_stats_aggregation(JsonReader& reader) {
  ExtendedStatsAggregation req;
  std::optional<std::string> field;
  KV_CHECK(read_record(reader, "struct ExtendedStatsAggregation",
                       {
                           {"field", Presence::Required, json_read_into(field, read_text)},
                           {"missing", Presence::OptionalAtEnd, json_read_into(req.missing, read_optional_f64)},
                           {"sigma", Presence::OptionalAtEnd, json_read_into(req.sigma, read_optional_f64)},
                       }));
  req.field = std::move(*field);
  return req;
}

// An absent keyed leaves the record's initial true in place. It is read by read_flag, which does
// not map null to none as the readers of percents and missing do.
JsonResult<PercentilesAggregationReq> read_percentiles_aggregation(JsonReader& reader) {
  PercentilesAggregationReq req;
  std::optional<std::string> field;
  KV_CHECK(read_record(reader, "struct PercentilesAggregationReq",
                       {
                           {"field", Presence::Required, json_read_into(field, read_text)},
                           {"percents", Presence::Optional, json_read_into(req.percents, read_percents)},
                           {"keyed", Presence::Default, json_read_into(req.keyed, read_flag)},
                           {"missing", Presence::OptionalAtEnd, json_read_into(req.missing, read_optional_number_or_text)},
                       }));
  req.field = std::move(*field);
  return req;
}

// Null means none for from and the six unread members, but docvalue_fields goes through read_list,
// which refuses null like anything else that is not an array.
JsonResult<TopHitsAggregationReq> read_top_hits_aggregation(JsonReader& reader) {
  TopHitsAggregationReq req;
  std::optional<std::vector<TopHitsSortEntry>> sort;
  std::optional<uint64_t> size;
  KV_CHECK(read_record(reader, "struct TopHitsAggregationReq",
                       {
                           {"sort", Presence::Required, json_read_into(sort, read_sort)},
                           {"size", Presence::Required, json_read_into(size, read_count)},
                           {"from", Presence::Optional, json_read_into(req.from, read_optional_count)},
                           {"docvalue_fields", Presence::Default, json_read_into(req.docvalue_fields, read_text_list)},
                           {"_source", Presence::Optional, json_read_into(req.source, read_optional_any)},
                           {"fields", Presence::Optional, json_read_into(req.fields, read_optional_any)},
                           {"script_fields", Presence::Optional, json_read_into(req.script_fields, read_optional_any)},
                           {"highlight", Presence::Optional, json_read_into(req.highlight, read_optional_any)},
                           {"explain", Presence::Optional, json_read_into(req.explain, read_optional_any)},
                           {"version", Presence::Optional, json_read_into(req.version, read_optional_any)},
                       }));
  req.sort = std::move(*sort);
  req.size = *size;
  return req;
}

// missing is read as a Key so that its kind survives: 5 stays an integer, 5.5 a float and "5"
// text.
JsonResult<CardinalityAggregationReq> read_cardinality_aggregation(JsonReader& reader) {
  CardinalityAggregationReq req;
  std::optional<std::string> field;
  KV_CHECK(read_record(reader, "struct CardinalityAggregationReq",
                       {
                           {"field", Presence::Required, json_read_into(field, read_text)},
                           {"missing", Presence::OptionalAtEnd, json_read_into(req.missing, read_optional_key)},
                       }));
  req.field = std::move(*field);
  return req;
}

}  // namespace korvane
