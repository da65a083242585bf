/*
 * Turns a range between two terms into constant-score hits on a segment's column. resolve picks
 * the column by field kind, converts both bounds to what the column stores (u64 codes, term
 * ordinals or 128-bit addresses) and returns an inclusive range or nothing; scorer and count start
 * from it, and explain goes through scorer. While converting, an unbounded bound leaves its side
 * open, whereas an empty optional means that no value can satisfy the bound and ends in no hits.
 * This runs for each segment, since ordinals and the type of a JSON column depend on the segment.
 */
#include "engine/src/query/fast_field_range_weight.h"

#include <cmath>
#include <limits>
#include <variant>

#include "columnar/src/numerical_type.h"
#include "columnar/src/u64_code.h"
#include "common/src/vint.h"
#include "engine/src/query/all_scorer.h"
#include "engine/src/query/const_scorer.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

namespace {

using CodeBound = RangeBound<uint64_t>;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

// What a segment's column gives for the bounds: nothing, or an inclusive
// range of codes (u64) or addresses (128 bits) over a column.
struct U64Range {
  Column<uint64_t> column;
  uint64_t low;
  uint64_t high;
};
struct IpRange {
  Column<u128> column;
  u128 low;
  u128 high;
};
using ResolvedRange = std::variant<std::monostate, U64Range, IpRange>;

ResolvedRange no_hits() { return {}; }

// Integer range of a column type, for the float rule.
struct IntegerSpan {
  double min;  // as a float
  // One above the largest integer of the type: a double holds this power of two exactly, but not
  // the largest integer itself.
  double top;  // 2^64 or 2^63
  uint64_t min_code;
  uint64_t max_code;
  uint64_t zero_code;
  // The code of a whole number, saturated at both ends.
  uint64_t code_of_whole(double x) const {
    // Both ends are handled before the casts, because converting a double outside the integer
    // type's range is undefined behavior.
    if (x <= min) return min_code;
    if (x >= top) return max_code;
    return top == 18446744073709551616.0 ? static_cast<uint64_t>(x) : i64_to_code(static_cast<int64_t>(x));
  }
};

constexpr IntegerSpan kU64Span{0.0, 18446744073709551616.0, 0, kU64Max, 0};
constexpr IntegerSpan kI64Span{-9223372036854775808.0, 9223372036854775808.0, 0, kU64Max, kHighBit};

// Moves a float bound onto an integer column. A whole number keeps its kind, while a fraction is
// rounded into the range and becomes inclusive: a lower bound of 2.5 turns into 3 and an upper one
// into 2, whether it was included or excluded. A bound below the type's range is no limit as a
// lower bound and cannot be met as an upper one; above the range it is the other way round.
std::optional<CodeBound> float_rule(double x, BoundKind kind, bool is_lower, const IntegerSpan& span) {
  if (std::isnan(x)) return CodeBound::included(span.zero_code);
  const bool whole = std::floor(x) == x;
  if (is_lower) {
    if (x < span.min) return CodeBound::unbounded();
    if (x > span.top) return std::nullopt;
    if (whole) return CodeBound{kind, span.code_of_whole(x)};
    return CodeBound::included(span.code_of_whole(std::ceil(x)));
  }
  if (x < span.min) return std::nullopt;
  if (x > span.top) return CodeBound::included(span.max_code);
  if (whole) return CodeBound{kind, span.code_of_whole(x)};
  return CodeBound::included(span.code_of_whole(std::floor(x)));
}

// Bounds of the whole column, and the test that some value can match.
template <class T>
std::optional<std::pair<T, T>> code_window(const std::optional<RangeBound<T>>& lower,
                                           const std::optional<RangeBound<T>>& upper, T min, T max, bool clamp) {
  // An empty bound was found impossible to satisfy during conversion, so the other side no longer
  // matters.
  if (!lower || !upper) return std::nullopt;
  const T top = std::numeric_limits<T>::max();
  T low = min, high = max;
  switch (lower->kind) {
    case BoundKind::Included: low = lower->value; break;
    case BoundKind::Excluded:
      // Nothing lies above the largest value, and adding 1 would wrap to 0. The upper side has the
      // same guard at 0.
      if (lower->value == top) return std::nullopt;
      low = lower->value + 1;
      break;
    case BoundKind::Unbounded: break;
  }
  switch (upper->kind) {
    case BoundKind::Included: high = upper->value; break;
    case BoundKind::Excluded:
      if (upper->value == 0) return std::nullopt;
      high = upper->value - 1;
      break;
    case BoundKind::Unbounded: break;
  }
  if (clamp) {
    // Only `low` is pulled to the column; `high` may stay above its maximum. For a column holding
    // 10 to 50, the bounds 3 to 8 give low 10 and high 8, hence no hits.
    low = std::max(low, min);
    if (high < low) return std::nullopt;
  }
  return std::pair{low, high};
}

ResolvedRange u64_range_search(const Column<uint64_t>& column, const std::optional<CodeBound>& lower,
                               const std::optional<CodeBound>& upper) {
  auto window = code_window<uint64_t>(lower, upper, column.values->min_value(), column.values->max_value(), true);
  if (!window) return no_hits();
  return U64Range{column, window->first, window->second};
}

template <class F>
Result<std::pair<std::optional<CodeBound>, std::optional<CodeBound>>> convert_both(const BoundsRange<Term>& bounds, F&& f) {
  std::optional<CodeBound> lower = CodeBound::unbounded(), upper = CodeBound::unbounded();
  // `f` sees bounded sides only; an open side stays unbounded and its term is not read. The last
  // argument tells `f` which side it converts, as rounding depends on it.
  if (!bounds.lower_bound.is_unbounded()) lower = KV_TRY(f(bounds.lower_bound.value, bounds.lower_bound.kind, true));
  if (!bounds.upper_bound.is_unbounded()) upper = KV_TRY(f(bounds.upper_bound.value, bounds.upper_bound.kind, false));
  return std::pair{lower, upper};
}

uint64_t be_u64(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  // The first byte is the most significant, so 01 02 gives 258. Fewer than 8 bytes are not padded,
  // and bytes after the eighth are ignored.
  for (size_t i = 0; i < 8 && i < bytes.size(); ++i) value = value << 8 | bytes[i];
  return value;
}

// The text bytes of a Str term, or of a JSON term after its path and type.
std::span<const uint8_t> string_payload(const Term& term) {
  const TermValue value = term.value();
  // A JSON term without a typed value yields an empty span.
  if (auto json = value.as_json()) {
    if (json->second) return json->second->value_bytes();
    return {};
  }
  return value.value_bytes();
}

}  // namespace

// Converts a JSON number to the code of a column that may have another numeric type. `kind`
// survives wherever the value converts directly; a value outside the column's type becomes either
// an open side or an empty result, depending on the side. Requires a U64, I64 or F64 value, since
// the last branch reads the float unchecked.
std::optional<RangeBound<uint64_t>> json_numeric_bound(const TermValue& value, BoundKind kind, bool is_lower,
                                                       NumericColumnType column_type) {
  const std::optional<TermType> type = value.typ();
  if (type == TermType::U64) {
    const uint64_t v = *value.as_u64();
    switch (column_type) {
      case NumericColumnType::I64:
        if (v <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return CodeBound{kind, i64_to_code(static_cast<int64_t>(v))};
        }
        // Every i64 is smaller than this value: as a lower bound it excludes all of them, as an
        // upper bound none.
        if (is_lower) return std::nullopt;
        return CodeBound::unbounded();
      case NumericColumnType::U64: return CodeBound{kind, v};
      case NumericColumnType::F64: return CodeBound{kind, f64_to_code(static_cast<double>(v))};
    }
  }
  if (type == TermType::I64) {
    const int64_t v = *value.as_i64();
    switch (column_type) {
      case NumericColumnType::I64: return CodeBound{kind, i64_to_code(v)};
      case NumericColumnType::U64:
        // A column of unsigned values lies wholly above a negative bound, so -5 as a lower bound
        // is no limit and as an upper bound matches nothing.
        if (v < 0) {
          if (is_lower) return CodeBound::unbounded();
          return std::nullopt;
        }
        return CodeBound{kind, static_cast<uint64_t>(v)};
      case NumericColumnType::F64: return CodeBound{kind, f64_to_code(static_cast<double>(v))};
    }
  }
  const double x = *value.as_f64();
  switch (column_type) {
    case NumericColumnType::I64: return float_rule(x, kind, is_lower, kI64Span);
    case NumericColumnType::U64: return float_rule(x, kind, is_lower, kU64Span);
    case NumericColumnType::F64: break;
  }
  return CodeBound{kind, f64_to_code(x)};
}

namespace {

// The column and the code range the bounds select in a segment.
Result<ResolvedRange> resolve(const BoundsRange<Term>& bounds_, const SegmentReader& segment) {
  // One bounded side supplies the field, the path and the JSON type for both, the lower one if it
  // has a term.
  const Term& bound_term = bounds_.lower_bound.is_unbounded() ? bounds_.upper_bound.value : bounds_.lower_bound.value;
  const Schema& schema = segment.schema();
  const FieldEntry* entry = schema.find_field_entry(bound_term.field());
  // A field the segment's schema does not know gives no hits rather than an error.
  if (entry == nullptr) return no_hits();
  const std::string name = bound_term.get_full_path(schema);
  const FastFieldReaders& fast_fields = segment.fast_fields();
  const FieldTypeKind kind = entry->field_type().kind();

  auto string_path = [&]() -> Result<ResolvedRange> {
    std::optional<StrColumn> column = KV_TRY(fast_fields.text_column(name));
    if (!column) return no_hits();
    const VoidSSTableDictionary& dictionary = column->dictionary();
    auto converted = KV_TRY(convert_both(bounds_, [&](const Term& term, BoundKind bound_kind, bool is_lower)
                                                      -> Result<std::optional<CodeBound>> {
      // Ordinals follow the order of the terms, so a range of text becomes a range of ordinals. If
      // the text is not in the dictionary, the next term's ordinal stands in, included below and
      // excluded above. With apple 0, cherry 1 and plum 2, "banana" finds 1: as a lower bound it
      // starts at cherry, as an upper bound it ends at apple.
      const TermOrdHit hit = KV_TRY(dictionary.term_ord_or_next(string_payload(term)));
      if (hit.kind == TermOrdHit::Kind::Exact) return std::optional<CodeBound>(CodeBound{bound_kind, hit.ordinal});
      return std::optional<CodeBound>(is_lower ? CodeBound::included(hit.ordinal) : CodeBound::excluded(hit.ordinal));
    }));
    return u64_range_search(column->term_ord_column(), converted.first, converted.second);
  };

  if (kind == FieldTypeKind::Str) return string_path();
  if (kind == FieldTypeKind::IpAddr) {
    std::optional<u128> lower_value, upper_value;
    for (const RangeBound<Term>* bound : {&bounds_.lower_bound, &bounds_.upper_bound}) {
      if (bound->is_unbounded()) continue;
      std::optional<Ipv6Addr> addr = bound->value.value().as_ip_addr();
      // Checked before the column is looked up, so a wrong term type fails even where the segment
      // has no such column.
      if (!addr) return make_error(KorvaneError::invalid_argument("Expected ip address"));
      (bound == &bounds_.lower_bound ? lower_value : upper_value) = addr->to_u128();
    }
    std::optional<DynamicColumnHandle> handle = KV_TRY(fast_fields.column_handle(name, ColumnType::IpAddr));
    if (!handle) return no_hits();
    DynamicColumn opened = KV_TRY(handle->open());
    const Column<u128>* column = std::get_if<Column<u128>>(&opened);
    if (column == nullptr) return no_hits();
    // The 0 for an open side is only a filler: code_window does not read the value of an unbounded
    // bound.
    std::optional<RangeBound<u128>> lower = RangeBound<u128>{bounds_.lower_bound.kind, lower_value.value_or(0)};
    std::optional<RangeBound<u128>> upper = RangeBound<u128>{bounds_.upper_bound.kind, upper_value.value_or(0)};
    auto window = code_window<u128>(lower, upper, column->values->min_value(), column->values->max_value(), false);
    if (!window) return no_hits();
    return ResolvedRange(IpRange{*column, window->first, window->second});
  }
  if (kind == FieldTypeKind::JsonObject) {
    const std::optional<TermValue> inner = bound_term.value().as_json_value();
    const std::optional<TermType> inner_type = inner ? inner->typ() : std::nullopt;
    if (inner_type == TermType::Str) return string_path();
    if (inner_type == TermType::Date) {
      static constexpr ColumnType kDate[] = {ColumnType::DateTime};
      std::optional<TypedU64Column> column = KV_TRY(fast_fields.u64_column_for_types(name, kDate));
      if (!column) return no_hits();
      auto converted = KV_TRY(convert_both(bounds_, [&](const Term& term, BoundKind bound_kind, bool)
                                                        -> Result<std::optional<CodeBound>> {
        auto value = term.value().as_json_value();
        // The value bytes of a JSON date are used as the column's code without further conversion.
        return std::optional<CodeBound>(CodeBound{bound_kind, value ? be_u64(value->value_bytes()) : 0});
      }));
      return u64_range_search(column->column, converted.first, converted.second);
    }
    if (inner_type == TermType::U64 || inner_type == TermType::I64 || inner_type == TermType::F64) {
      static constexpr ColumnType kNumbers[] = {ColumnType::F64, ColumnType::I64, ColumnType::U64};
      std::optional<TypedU64Column> column = KV_TRY(fast_fields.u64_column_for_types(name, kNumbers));
      if (!column) return no_hits();
      // The column's type, not the term's, decides which code the bounds are turned into.
      const NumericColumnType target = column->type == ColumnType::I64   ? NumericColumnType::I64
                                       : column->type == ColumnType::U64 ? NumericColumnType::U64
                                                                         : NumericColumnType::F64;
      auto converted = KV_TRY(convert_both(bounds_, [&](const Term& term, BoundKind bound_kind, bool is_lower)
                                                        -> Result<std::optional<CodeBound>> {
        auto value = term.value().as_json_value();
        // inner_type came from one bound only; this check also covers the other one, which could
        // hold a different type.
        if (!value || (value->typ() != TermType::U64 && value->typ() != TermType::I64 && value->typ() != TermType::F64)) {
          return make_error(KorvaneError::invalid_argument("Expected term with u64, i64, f64 or date, but got " +
                                                           term.debug_text()));
        }
        return json_numeric_bound(*value, bound_kind, is_lower, target);
      }));
      return u64_range_search(column->column, converted.first, converted.second);
    }
    return make_error(KorvaneError::invalid_argument("unsupported value bytes type in json term value_bytes Json"));
  }

  // U64, I64, F64, Bool and Date fields.
  auto converted = KV_TRY(convert_both(bounds_, [&](const Term& term, BoundKind bound_kind, bool)
                                                    -> Result<std::optional<CodeBound>> {
    const TermValue value = term.value();
    // A term without a type is treated like Bool, and both end in the InvalidArgument below.
    switch (value.typ().value_or(TermType::Bool)) {
      case TermType::U64: return std::optional<CodeBound>(CodeBound{bound_kind, *value.as_u64()});
      case TermType::I64: return std::optional<CodeBound>(CodeBound{bound_kind, i64_to_code(*value.as_i64())});
      case TermType::F64: return std::optional<CodeBound>(CodeBound{bound_kind, f64_to_code(*value.as_f64())});
      case TermType::Date:
        return std::optional<CodeBound>(CodeBound{bound_kind, U64Code<DateTime>::to_code(*value.as_date())});
      default: break;
    }
    return make_error(KorvaneError::invalid_argument("Expected term with u64, i64, f64 or date, but got " +
                                                     term.debug_text()));
  }));
  static constexpr ColumnType kNumeric[] = {ColumnType::U64, ColumnType::I64, ColumnType::F64, ColumnType::DateTime};
  std::optional<TypedU64Column> column = KV_TRY(fast_fields.u64_column_for_types(name, kNumeric));
  if (!column) return no_hits();
  return u64_range_search(column->column, converted.first, converted.second);
}

}  // namespace

Result<ScorerPtr> FastFieldRangeWeight::scorer(const SegmentReader& segment, float boost) const {
  ResolvedRange range = KV_TRY(resolve(bounds_, segment));
  if (auto* u64 = std::get_if<U64Range>(&range)) {
    // The boost is the score of every hit; no statistics enter into it.
    return make_const_scorer(RangeDocSet<uint64_t>(u64->low, u64->high, std::move(u64->column)), boost);
  }
  if (auto* ip = std::get_if<IpRange>(&range)) {
    return make_const_scorer(RangeDocSet<u128>(ip->low, ip->high, std::move(ip->column)), boost);
  }
  return ScorerPtr(std::make_unique<EmptyScorer>());
}

Result<uint32_t> FastFieldRangeWeight::count(const SegmentReader& segment) const {
  ResolvedRange range = KV_TRY(resolve(bounds_, segment));
  auto* u64 = std::get_if<U64Range>(&range);
  // The shortcut needs rows and documents to be the same thing, with none of them deleted. Address
  // ranges, empty results and other columns take the generic count.
  if (u64 == nullptr || segment.has_deletes() || !u64->column.index.is_full()) return Weight::count(segment);
  // One value per document and no deletes: the matching rows are the
  // documents, counted in chunks without walking them.
  constexpr uint32_t kChunk = 4096;
  std::vector<RowId> rows;
  rows.reserve(kChunk);
  const uint32_t num_rows = u64->column.values->num_vals();
  uint32_t count = 0;
  // The step is cut to what remains, so `start` ends exactly on num_rows and cannot wrap. 10000
  // rows are read as 0 to 4096, 4096 to 8192 and 8192 to 10000, and `rows` is emptied each time
  // because its size is added up.
  for (uint32_t start = 0; start < num_rows; start += std::min(kChunk, num_rows - start)) {
    rows.clear();
    u64->column.values->get_row_ids_for_value_range(u64->low, u64->high, start, start + std::min(kChunk, num_rows - start), rows);
    count += static_cast<uint32_t>(rows.size());
  }
  return count;
}

Result<Explanation> FastFieldRangeWeight::explain(const SegmentReader& segment, DocId doc) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  // The scorer starts on its first hit and only moves forward, so a document before that hit is
  // ruled out without a seek. A match is reported with the value 1, the boost passed above; a
  // document outside the range is an error.
  if (doc < TERMINATED && scorer->doc() <= doc && scorer->seek(doc) == doc) return Explanation("Const", scorer->score());
  return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
}

}  // namespace korvane
