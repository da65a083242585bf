/*
 * Parses request JSON into a tree of named aggregations and looks entries up in it. Two readers
 * call each other, one for a level of names and one for a single aggregation object, so nested
 * levels share one JsonReader and its depth limit. The kind keyword selects the reader of the
 * parameter record through its position in kKeywords. Each level is gathered in text order and
 * then put into sorted, unique order by from_entries, which the binary searches of find and
 * insert_or_assign depend on.
 */
#include "engine/src/aggregation/aggregation_request.h"

#include <algorithm>
#include <array>

#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "common/src/json_writer.h"
#include "engine/src/aggregation/request_record.h"

namespace korvane {

namespace {

// Indexed by AggregationKind, so the order must match both the enum and the alternatives of
// AggregationVariants. For example, avg stands at position 4, the value of
// AggregationKind::Average.
constexpr std::array<std::string_view, kAggregationKindCount> kKeywords = {
    "range", "histogram", "date_histogram", "terms", "avg",         "value_count", "max",
    "min",   "stats",     "extended_stats", "sum",   "percentiles", "top_hits",    "cardinality",
};

JsonResult<Aggregations> read_aggregations(JsonReader& reader);

// Defined in the second unnamed namespace further down, which within one source file is the same
// namespace as this one.
JsonResult<AggregationVariants> read_variant(std::string_view keyword, JsonReader& value);

// One aggregation object: the kind keyword with its record, and "aggs". The
// object is read whole before its kind is looked at, so errors about the
// kind and record are placed after its closing brace; syntax errors stay
// where they are.
JsonResult<Aggregation> read_aggregation(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type("struct AggregationForDeserialization"));
  KV_CHECK(reader.begin_object());
  std::optional<Aggregations> sub_aggregation;
  // The one member besides "aggs" (a repeated key keeps its later value);
  // once a second key shows up the object is refused whatever follows.
  std::string keyword;
  // The optional is empty until a kind keyword was read. The result inside it holds the record or
  // its error, and that error is held back until the object has been read to its end.
  std::optional<JsonResult<AggregationVariants>> variant;
  bool several_keys = false;
  while (auto key = KV_TRY(reader.next_key())) {
    if (*key == "aggs") {
      KV_CHECK(json_check_unset(reader, sub_aggregation, "aggs"));
      sub_aggregation = KV_TRY(read_aggregations(reader));
      continue;
    }
    // A second, different key sets the flag for good, and its value is merely stepped over. An
    // object with avg and max is refused after its closing brace, while one with avg twice keeps
    // the later record.
    if (several_keys || (variant && *key != keyword)) {
      several_keys = true;
      KV_CHECK(reader.skip_value());
      continue;
    }
    keyword = *key;
    // An error met while peeking at the value is returned at once, unlike an error from
    // read_variant, which is held back.
    KV_CHECK(reader.peek_kind());
    // The record is read in place; when that fails the value is stepped over
    // from its start, so that a syntax error in it is reported as one.
    const JsonReader::Mark start = reader.mark();
    variant = read_variant(keyword, reader);
    if (!*variant) {
      reader.reset(start);
      KV_CHECK(reader.skip_value());
    }
  }
  KV_CHECK(reader.end_object());
  // An empty object, or one with nothing but "aggs", leaves variant unset and is refused here as
  // well.
  if (!variant || several_keys) {
    return json_fail(reader.fix_position(json_invalid_value("map", json_expected::kSingleKeyMap)));
  }
  if (!*variant) return json_fail(reader.error(variant->error().message()));
  return Aggregation(std::move(**variant), sub_aggregation ? std::move(*sub_aggregation) : Aggregations());
}

JsonResult<Aggregations> read_aggregations(JsonReader& reader) {
  JsonKind kind = KV_TRY(reader.peek_kind());
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type(json_expected::kMap));
  KV_CHECK(reader.begin_object());
  std::vector<NamedAggregation> entries;
  while (auto key = KV_TRY(reader.next_key())) {
    std::string name(*key);
    Aggregation aggregation = KV_TRY(read_aggregation(reader));
    entries.push_back(NamedAggregation{std::move(name), std::move(aggregation)});
  }
  KV_CHECK(reader.end_object());
  return Aggregations::from_entries(std::move(entries));
}

// Record must derive from MetricAggregation: the shared reader fills a plain MetricAggregation,
// which is then moved into the base part of a default-built Record.
template <class Record>
JsonResult<AggregationVariants> metric_variant(JsonReader& value, std::string_view record) {
  MetricAggregation metric = KV_TRY(read_metric_aggregation(value, record));
  Record typed;
  static_cast<MetricAggregation&>(typed) = std::move(metric);
  return AggregationVariants(std::move(typed));
}

// Lifts the result of a record reader into the variant type, passing an error on unchanged.
template <class Record>
JsonResult<AggregationVariants> wrap(JsonResult<Record> record) {
  if (!record) return json_fail(std::move(record).error());
  return AggregationVariants(std::move(*record));
}

}  // namespace

std::span<const std::string_view> aggregation_keywords() { return kKeywords; }

std::string_view aggregation_keyword(AggregationKind kind) { return kKeywords[static_cast<size_t>(kind)]; }

bool is_bucket_kind(AggregationKind kind) {
  switch (kind) {
    case AggregationKind::Range:
    case AggregationKind::Histogram:
    case AggregationKind::DateHistogram:
    case AggregationKind::Terms: return true;
    // A kind added to the enum counts as no bucket kind until it gets a case above.
    default: return false;
  }
}

JsonResult<AggregationVariants> deserialize_aggregation_variant(std::string_view keyword, const JsonValue& value) {
  // Going through the compact text lets both entry points share one reading path.
  return deserialize_aggregation_variant_text(keyword, json_compact_text(value));
}

JsonResult<AggregationVariants> deserialize_aggregation_variant_text(std::string_view keyword,
                                                                     std::string_view value_text) {
  // This reader starts at depth zero, whereas a record read inside a request has part of the depth
  // limit used up by the objects around it.
  JsonReader value(value_text, kAggregationJsonDepthLimit);
  AggregationVariants variant = KV_TRY(read_variant(keyword, value));
  KV_CHECK(value.finish());
  return variant;
}

namespace {

JsonResult<AggregationVariants> read_variant(std::string_view keyword, JsonReader& value) {
  auto found = std::find(kKeywords.begin(), kKeywords.end(), keyword);
  if (found == kKeywords.end()) return json_fail(json_unknown_variant(keyword, kKeywords));
  // The position found is the enum value: "terms" is found at 3, which is AggregationKind::Terms.
  switch (static_cast<AggregationKind>(found - kKeywords.begin())) {
    case AggregationKind::Range: return wrap(read_range_aggregation(value));
    case AggregationKind::Histogram: return wrap(read_histogram_aggregation(value));
    case AggregationKind::DateHistogram: return wrap(read_date_histogram_aggregation(value));
    case AggregationKind::Terms: return wrap(read_terms_aggregation(value));
    case AggregationKind::Average: return metric_variant<AverageAggregation>(value, "struct AverageAggregation");
    case AggregationKind::Count: return metric_variant<CountAggregation>(value, "struct CountAggregation");
    case AggregationKind::Max: return metric_variant<MaxAggregation>(value, "struct MaxAggregation");
    case AggregationKind::Min: return metric_variant<MinAggregation>(value, "struct MinAggregation");
    case AggregationKind::Stats: return metric_variant<StatsAggregation>(value, "struct StatsAggregation");
    case AggregationKind::ExtendedStats: return wrap(read_extended_stats_aggregation(value));
    case AggregationKind::Sum: return metric_variant<SumAggregation>(value, "struct SumAggregation");
    case AggregationKind::Percentiles: return wrap(read_percentiles_aggregation(value));
    case AggregationKind::TopHits: return wrap(read_top_hits_aggregation(value));
    case AggregationKind::Cardinality: return wrap(read_cardinality_aggregation(value));
  }
  // All 14 kinds return above; this line gives the function a result on every path the compiler
  // can see.
  return json_fail(json_unknown_variant(keyword, kKeywords));
}

}  // namespace

JsonResult<Aggregations> Aggregations::deserialize(std::string_view text) {
  JsonReader reader(text, kAggregationJsonDepthLimit);
  Aggregations aggregations = KV_TRY(read_aggregations(reader));
  KV_CHECK(reader.finish());
  return aggregations;
}

const Aggregation* Aggregations::find(std::string_view name) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const NamedAggregation& entry, std::string_view key) { return entry.name < key; });
  // lower_bound yields the first name not less than the one sought, so equality still has to be
  // tested. The returned pointer refers into entries_ and may dangle after the next
  // insert_or_assign.
  if (it == entries_.end() || it->name != name) return nullptr;
  return &it->aggregation;
}

void Aggregations::insert_or_assign(std::string name, Aggregation aggregation) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const NamedAggregation& entry, std::string_view key) { return entry.name < key; });
  if (it != entries_.end() && it->name == name) {
    it->aggregation = std::move(aggregation);
    return;
  }
  // Here it points at the first greater name or the end, so inserting before it keeps the level
  // sorted.
  entries_.insert(it, NamedAggregation{std::move(name), std::move(aggregation)});
}

Aggregations Aggregations::from_entries(std::vector<NamedAggregation> entries) {
  Aggregations aggregations;
  // Levels of one entry, and names written in order, need no sorting.
  auto before = [](const NamedAggregation& a, const NamedAggregation& b) { return a.name < b.name; };
  // Looks for a neighbouring pair that is not strictly ascending. Equal names count as such a
  // pair, so a list that skips the sort is free of duplicates too.
  if (std::adjacent_find(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return !before(a, b); }) ==
      entries.end()) {
    aggregations.entries_ = std::move(entries);
    return aggregations;
  }
  // Sorting (name, position) pairs moves each (large) entry once; of equal
  // names the later one sorts last and wins.
  std::vector<std::pair<std::string_view, uint32_t>> order(entries.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = {entries[i].name, i};
  // Pairs with equal names are ordered by position. Names b, a, b become (a, 1), (b, 0), (b, 2);
  // entry 0 is then skipped because its successor has the same name, and entry 2 is kept.
  std::sort(order.begin(), order.end());
  aggregations.entries_.reserve(entries.size());
  for (size_t i = 0; i < order.size(); ++i) {
    // The views in order point into the names of entries, and moving an entry out can change its
    // name. The comparison stays valid because it reads only positions i and i + 1, neither of
    // which has been moved yet.
    if (i + 1 < order.size() && order[i + 1].first == order[i].first) continue;
    aggregations.entries_.push_back(std::move(entries[order[i].second]));
  }
  return aggregations;
}

}  // namespace korvane
