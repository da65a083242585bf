/*
 * Resolves a request against the fast fields of one segment, producing the entries from which
 * collectors read their columns. Building goes level by level in name order and recurses into the
 * nested requests of each entry. Most kinds get one entry with one column; terms and cardinality
 * may get several, and top_hits gets a column per sort key plus its document value columns. A
 * terms or cardinality field that the segment lacks still yields an entry, over an empty column.
 * Entries are built with pointers to the aggregations of the request, so the request must outlive
 * them.
 */
#include "engine/src/aggregation/aggregations_with_accessor.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include "common/src/aggregation_error.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "engine/src/aggregation/fast_field_value.h"

namespace korvane {

namespace {

constexpr std::array<ColumnType, 4> kNumericTypes{ColumnType::F64, ColumnType::U64, ColumnType::I64,
                                                  ColumnType::DateTime};
constexpr std::array<ColumnType, 1> kDateTypes{ColumnType::DateTime};
constexpr std::array<ColumnType, 7> kTermTypes{ColumnType::I64,      ColumnType::U64,  ColumnType::F64,
                                               ColumnType::Str,      ColumnType::DateTime, ColumnType::Bool,
                                               ColumnType::IpAddr};

bool is_allowed(std::span<const ColumnType> types, ColumnType type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The field a one-column kind reads.
const std::string* single_column_field(const Aggregation& request) {
  // The record types other than top_hits must have a member named field; a new one without it
  // fails to compile here. The pointer returned refers into the request.
  return std::visit(
      [](const auto& record) -> const std::string* {
        using T = std::decay_t<decltype(record)>;
        if constexpr (std::is_same_v<T, TopHitsAggregationReq>) {
          return nullptr;
        } else {
          return &record.field;
        }
      },
      request.agg);
}

// Value counts share the wide list of terms and cardinality, so they accept text, booleans and IP
// addresses, which the kinds under default do not.
std::span<const ColumnType> allowed_types(AggregationKind kind) {
  switch (kind) {
    case AggregationKind::DateHistogram: return kDateTypes;
    case AggregationKind::Count:
    case AggregationKind::Terms:
    case AggregationKind::Cardinality: return kTermTypes;
    default: return kNumericTypes;
  }
}

// Writes the kind along with the value, such as I64(5), for the error text of missing_code_for.
std::string missing_diagnostic(const Key& missing) {
  switch (missing.kind()) {
    case Key::Kind::Str: return "Str(" + debug_quote(missing.as_str()) + ")";
    case Key::Kind::I64: return "I64(" + std::to_string(missing.as_i64()) + ")";
    case Key::Kind::U64: return "U64(" + std::to_string(missing.as_u64()) + ")";
    case Key::Kind::F64: return "F64(" + f64_debug_text(missing.as_f64()) + ")";
  }
  return {};
}

// Text has no numeric value and gives 0.0; missing_code_for checks for text before it calls this.
double missing_as_f64(const Key& missing) {
  switch (missing.kind()) {
    case Key::Kind::I64: return static_cast<double>(missing.as_i64());
    case Key::Kind::U64: return static_cast<double>(missing.as_u64());
    case Key::Kind::F64: return missing.as_f64();
    case Key::Kind::Str: return 0.0;
  }
  return 0.0;
}

// Picks the type of the empty column used when the segment has no usable one. It follows the
// missing value so that missing_code_for can encode it: a missing value of kind F64 gives an F64
// column, and text gives a Str column.
ColumnType fallback_type(const std::optional<Key>& missing) {
  if (!missing) return ColumnType::U64;
  switch (missing->kind()) {
    case Key::Kind::Str: return ColumnType::Str;
    case Key::Kind::I64: return ColumnType::I64;
    case Key::Kind::U64: return ColumnType::U64;
    case Key::Kind::F64: return ColumnType::F64;
  }
  return ColumnType::U64;
}

// The stored name's path separators written as dots.
std::string dotted(std::string name) {
  std::replace(name.begin(), name.end(), '\x01', '.');
  return name;
}

// `*` matches any run of characters, everything else itself.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // star is the last star seen and resume the text position where its run ends. On a mismatch the
  // run grows by one character and matching restarts behind the star. For pattern a*c and text
  // abcc the run is first empty, then b, which leaves the last c over, and then bc, which matches.
  // Only the latest star is retried, since lengthening an earlier one cannot find more.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Trailing stars were skipped as matching nothing, so any pattern left over, as in ab against a,
  // is a failure.
  return p == pattern.size();
}

Result<void> check_top_hits_request(const TopHitsAggregationReq& request) {
  auto refuse = [](std::string text) { return make_error(KorvaneError(AggregationError::invalid_request(text))); };
  // A parameter written as JSON null counts as absent. Of several unsupported parameters, the
  // first in the order below decides the error.
  auto present = [](const std::optional<JsonValue>& value) { return value.has_value() && !value->is_null(); };
  const std::string docvalue_only = "` parameter is not supported, only `docvalue_fields` is supported in `top_hits` aggregation";
  const std::string unsupported = "` parameter is not supported in the `top_hits` aggregation";
  if (present(request.source)) return refuse("The `_source" + docvalue_only);
  if (present(request.fields)) return refuse("The `fields" + docvalue_only);
  if (present(request.script_fields)) return refuse("The `script_fields" + docvalue_only);
  if (present(request.explain)) return refuse("The `explain" + unsupported);
  if (present(request.highlight)) return refuse("The `highlight" + unsupported);
  if (present(request.version)) return refuse("The `version" + unsupported);
  return {};
}

// Every column of `field` in the segment, in type code order; empty when the
// field is not in the segment.
Result<std::vector<DynamicColumnHandle>> field_columns(const FastFieldReaders& fast_fields, std::string_view field) {
  const std::optional<std::string> column_name = KV_TRY(fast_fields.resolve_field(field));
  if (!column_name) return std::vector<DynamicColumnHandle>();
  return KV_TRY(fast_fields.columnar().read_columns(*column_name));
}

Result<void> build_top_hits(AggregationWithAccessor& entry, const TopHitsAggregationReq& request,
                            const SegmentReader& segment) {
  KV_CHECK(check_top_hits_request(request));
  const FastFieldReaders& fast_fields = segment.fast_fields();
  for (const TopHitsSortEntry& key : request.sort) {
    entry.all_accessors.push_back(KV_TRY(fast_fields.u64_column_or_empty(key.field, kNumericTypes)));
  }
  // The column of the first sort key doubles as the main column of the entry. Without sort keys an
  // empty column sized to the segment takes its place.
  if (!entry.all_accessors.empty()) {
    entry.accessor = entry.all_accessors.front().column;
    entry.column_type = entry.all_accessors.front().type;
  } else {
    entry.accessor = Column<uint64_t>::empty(segment.max_doc());
  }
  if (request.docvalue_fields.empty()) return {};
  std::vector<NamedColumnHandle> listing = KV_TRY(fast_fields.columnar().list_columns());
  std::vector<std::string> names;
  names.reserve(listing.size());
  // names runs parallel to listing: the same index means the same column, once under its dotted
  // and once under its stored name.
  for (const NamedColumnHandle& column : listing) names.push_back(dotted(column.name));
  for (const std::string& field : KV_TRY(expand_docvalue_fields(request.docvalue_fields, names))) {
    std::vector<DynamicColumn>& columns = entry.docvalue_columns[field];
    for (size_t i = 0; i < listing.size(); ++i) {
      // Several columns can carry one name, for instance with different types, and each of them is
      // opened.
      if (names[i] == field) columns.push_back(KV_TRY(listing[i].handle.open()));
    }
    if (columns.empty()) return make_error(KorvaneError::field_not_found("field " + field + " not found"));
  }
  return {};
}

// terms and cardinality: one entry per allowed column, and the extra
// missing entry first when the missing value fits no column.
Result<void> build_multi_column(std::vector<AggregationWithAccessor>& entries, const std::string& name,
                                const Aggregation& request, const std::string& field,
                                const std::optional<Key>& missing, const SegmentReader& segment,
                                uint32_t segment_ordinal, const AggregationLimits& limits) {
  const FastFieldReaders& fast_fields = segment.fast_fields();
  std::optional<StrColumn> string_column = KV_TRY(fast_fields.text_column(field));
  std::vector<DynamicColumnHandle> handles = KV_TRY(field_columns(fast_fields, field));
  std::vector<TypedU64Column> columns;
  for (const DynamicColumnHandle& handle : handles) {
    if (!is_allowed(kTermTypes, handle.column_type())) continue;
    columns.push_back(TypedU64Column{KV_TRY(handle.open_as_u64()), handle.column_type()});
  }
  const ColumnType fallback = fallback_type(missing);
  // With at least one column present, the loop at the end always creates an entry, and front()
  // below is valid.
  if (columns.empty()) columns.push_back(TypedU64Column{Column<uint64_t>::empty(segment.max_doc()), fallback});

  bool extra = false;
  if (missing) {
    const bool missing_is_str = missing->kind() == Key::Kind::Str;
    const ColumnType only = columns.front().type;
    // A document without a value in one column may have one in another, so with several columns
    // none of them alone can tell that the field is missing. Text also has no code in a number or
    // date column. A missing text on a single U64 column thus needs the extra entry, while a
    // missing 0 there does not. Text on a single Bool or IpAddr column gets no extra entry and is
    // refused by missing_code_for.
    extra = columns.size() > 1 ||
            (missing_is_str && (only == ColumnType::I64 || only == ColumnType::U64 || only == ColumnType::F64 ||
                                only == ColumnType::DateTime));
  }
  if (extra) {
    AggregationWithAccessor& entry = entries.emplace_back(name, &request, limits);
    entry.segment_ordinal = segment_ordinal;
    entry.string_column = string_column;
    // Takes the columns of all types, including those kTermTypes leaves out, since a value in any
    // of them means the document does have the field.
    for (const DynamicColumnHandle& handle : handles) {
      entry.all_accessors.push_back(TypedU64Column{KV_TRY(handle.open_as_u64()), handle.column_type()});
    }
    if (entry.all_accessors.empty()) {
      entry.all_accessors.push_back(TypedU64Column{Column<uint64_t>::empty(segment.max_doc()), fallback});
    }
    entry.accessor = entry.all_accessors.front().column;
    entry.column_type = entry.all_accessors.front().type;
  }
  for (TypedU64Column& column : columns) {
    // The reference holds only until the next emplace_back, which may move the entries.
    AggregationWithAccessor& entry = entries.emplace_back(name, &request, limits);
    entry.segment_ordinal = segment_ordinal;
    entry.string_column = string_column;
    entry.accessor = std::move(column.column);
    entry.column_type = column.type;
    // Beside an extra entry the columns get no missing code, otherwise a document lacking the
    // field would be counted by both.
    if (missing && !extra) entry.missing_code = KV_TRY(missing_code_for(*missing, entry.column_type, field));
  }
  return {};
}

}  // namespace

Result<uint64_t> missing_code_for(const Key& missing, ColumnType column_type, std::string_view field_name) {
  // Text columns take the largest u64 as their code whatever the kind of the missing value; the
  // value itself is not encoded here.
  if (column_type == ColumnType::Str) return std::numeric_limits<uint64_t>::max();
  const bool numeric_column =
      column_type == ColumnType::I64 || column_type == ColumnType::U64 || column_type == ColumnType::F64;
  if (numeric_column && missing.kind() != Key::Kind::Str) {
    // Numbers of any kind are converted through double, so a missing 5 of kind I64 is encoded as
    // 5.0 for an F64 column.
    return *f64_to_fast_field(missing_as_f64(missing), column_type);
  }
  // Reached by text on a numeric column, and by any value on a date, boolean or IP address column.
  return make_error(KorvaneError::invalid_argument("Missing value " + missing_diagnostic(missing) + " for field " +
                                                   std::string(field_name) + " is not supported for column type " +
                                                   std::string(column_type_name(column_type))));
}

Result<std::vector<std::string>> expand_docvalue_fields(const std::vector<std::string>& patterns,
                                                        const std::vector<std::string>& column_names) {
  std::vector<std::string> names;
  for (const std::string& pattern : patterns) {
    // An exact column name is taken as it stands, so a column whose name contains a star can be
    // asked for without the star acting as a wildcard.
    if (std::find(column_names.begin(), column_names.end(), pattern) != column_names.end()) {
      names.push_back(pattern);
      continue;
    }
    bool matched = false;
    for (const std::string& column : column_names) {
      if (!glob_matches(pattern, column)) continue;
      names.push_back(column);
      matched = true;
    }
    // Each pattern has to match at least one column. A plain name that is no column also ends
    // here, as a glob without stars matches only itself.
    if (!matched) {
      return make_error(KorvaneError(
          AggregationError::invalid_request("No fields matched the glob '" + pattern + "' in docvalue_fields")));
    }
  }
  // Patterns may overlap, and unique removes only neighbours, hence the sort. Over the columns
  // price and qty, the patterns price and p* collect price twice, and one remains.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

Result<AggregationsWithAccessor> AggregationsWithAccessor::build(const Aggregations& request,
                                                                 const SegmentReader& segment,
                                                                 uint32_t segment_ordinal,
                                                                 const AggregationLimits& limits) {
  AggregationsWithAccessor level;
  for (const NamedAggregation& named : request) {
    const Aggregation& aggregation = named.aggregation;
    // Remembers where the entries of this aggregation begin, as terms and cardinality may append
    // more than one.
    const size_t first = level.entries.size();
    const AggregationKind kind = aggregation.kind();
    if (const auto* terms = aggregation.as<TermsAggregation>()) {
      KV_CHECK(build_multi_column(level.entries, named.name, aggregation, terms->field, terms->missing, segment,
                                  segment_ordinal, limits));
    } else if (const auto* cardinality = aggregation.as<CardinalityAggregationReq>()) {
      KV_CHECK(build_multi_column(level.entries, named.name, aggregation, cardinality->field, cardinality->missing,
                                  segment, segment_ordinal, limits));
    } else {
      AggregationWithAccessor& entry = level.entries.emplace_back(named.name, &aggregation, limits);
      entry.segment_ordinal = segment_ordinal;
      if (const auto* top_hits = aggregation.as<TopHitsAggregationReq>()) {
        KV_CHECK(build_top_hits(entry, *top_hits, segment));
      } else {
        // The dereference relies on top_hits, the one kind without a single field, having been
        // handled in the branch above.
        TypedU64Column column =
            KV_TRY(segment.fast_fields().u64_column_or_empty(*single_column_field(aggregation), allowed_types(kind)));
        entry.accessor = std::move(column.column);
        entry.column_type = column.type;
      }
    }
    // Every entry gets a nested level of its own, built anew for the same segment. For terms over
    // a U64 and a Str column that makes two, or three with a missing value. The recursion ends at
    // an aggregation without sub-aggregations, whose level is empty.
    for (size_t i = first; i < level.entries.size(); ++i) {
      level.entries[i].nested_entries =
          KV_TRY(AggregationsWithAccessor::build(aggregation.sub_aggregation, segment, segment_ordinal, limits));
    }
  }
  return level;
}

}  // namespace korvane
