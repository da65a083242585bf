/*
 * Matches documents whose field value lies between two term bounds. RangeQuery::weight checks the
 * bounds against the schema, then picks a fast field weight or a walk over the term dictionary.
 * The walk, in InvertedIndexRangeWeight, gathers the documents of the terms in range into one bit
 * set, and each match gets the same constant score.
 */
#include "engine/src/query/range_query.h"

#include "engine/src/query/automaton_weight.h"
#include "engine/src/query/fast_field_range_weight.h"
#include "engine/src/schema/debug_struct.h"
#include "engine/src/schema/schema.h"

namespace korvane {

namespace {

std::string bound_text(const RangeBound<Term>& bound) {
  switch (bound.kind) {
    case BoundKind::Included: return debug_wrapper("Included", bound.value.debug_text());
    case BoundKind::Excluded: return debug_wrapper("Excluded", bound.value.debug_text());
    case BoundKind::Unbounded: break;
  }
  return "Unbounded";
}

// Copies the value bytes so the weight owns them and does not depend on the query's terms staying
// alive. An unbounded side becomes a default RangeBound, which scorer must see as neither Included
// nor Excluded.
RangeBound<std::vector<uint8_t>> value_bytes_bound(const RangeBound<Term>& bound) {
  if (bound.is_unbounded()) return {};
  std::span<const uint8_t> bytes = bound.value.serialized_value_bytes();
  return {bound.kind, std::vector<uint8_t>(bytes.begin(), bytes.end())};
}

}  // namespace

std::string RangeQuery::debug_text() const {
  const std::string bounds = DebugStruct("BoundsRange")
                                 .field("lower_bound", bound_text(bounds_.lower_bound))
                                 .field("upper_bound", bound_text(bounds_.upper_bound))
                                 .finish();
  return DebugStruct("RangeQuery").field("bounds", bounds).finish();
}

// The lower bound wins when both are set, and weight checks the upper one against it. Two open
// bounds leave no field, which weight reports as an error.
std::optional<Field> RangeQuery::field() const {
  if (!bounds_.lower_bound.is_unbounded()) return bounds_.lower_bound.value.field();
  if (!bounds_.upper_bound.is_unbounded()) return bounds_.upper_bound.value.field();
  return std::nullopt;
}

Result<WeightPtr> RangeQuery::weight(const EnableScoring& enable_scoring) const {
  const std::optional<Field> field = this->field();
  if (!field) return make_error(KorvaneError::invalid_argument("At least one bound must be set"));
  const Schema& schema = enable_scoring.schema();
  const FieldEntry* entry = schema.find_field_entry(*field);
  if (entry == nullptr) {
    return make_error(KorvaneError::schema_error("Field " + field->debug_text() + " is not in the schema."));
  }
  const FieldType& field_type = entry->field_type();
  for (const RangeBound<Term>* bound : {&bounds_.lower_bound, &bounds_.upper_bound}) {
    if (bound->is_unbounded()) continue;
    const uint8_t code = bound->value.value().type_code();
    if (bound->value.field() != *field || code != term_type_code(field_type.value_type())) {
      std::string found = "Unknown";
      if (auto type = term_type_from_code(code)) found = term_type_name(*type);
      return make_error(KorvaneError::invalid_argument(
          "Field is of type " + std::string(field_type_kind_name(field_type.kind())) + ", but got term of type " + found));
    }
  }
  const TermType value_type = field_type.value_type();
  // Facet and bytes fields use the term dictionary even when fast. This test must come before the
  // JSON refusal below, since a fast JSON field is accepted here.
  if (field_type.is_fast() && value_type != TermType::Facet && value_type != TermType::Bytes) {
    return std::make_unique<FastFieldRangeWeight>(bounds_);
  }
  if (value_type == TermType::Json) {
    return make_error(KorvaneError::invalid_argument("RangeQuery on JSON is only supported for fast fields currently"));
  }
  return std::make_unique<InvertedIndexRangeWeight>(*field, bounds_.lower_bound, bounds_.upper_bound, std::nullopt);
}

InvertedIndexRangeWeight::InvertedIndexRangeWeight(Field field, const RangeBound<Term>& lower_bound,
                                                   const RangeBound<Term>& upper_bound, std::optional<uint64_t> limit)
    : field_(field),
      lower_bound_(value_bytes_bound(lower_bound)),
      upper_bound_(value_bytes_bound(upper_bound)),
      limit_(limit) {}

// Reads the matching terms before returning, so the cost grows with the number of terms in range.
// A document holding several of them sets one bit and is returned once.
Result<ScorerPtr> InvertedIndexRangeWeight::scorer(const SegmentReader& segment, float boost) const {
  BitSet docs = BitSet::with_max_value(segment.max_doc());
  std::shared_ptr<const InvertedIndexReader> inverted_index = KV_TRY(segment.inverted_index(field_));
  auto builder = inverted_index->terms().range();
  const std::span<const uint8_t> lower(lower_bound_.value), upper(upper_bound_.value);
  // An unbounded side adds no constraint. On an integer field, Included 3 and Excluded 7 call ge
  // and lt, so terms 3 to 6 are visited.
  if (lower_bound_.kind == BoundKind::Included) builder.ge(lower);
  if (lower_bound_.kind == BoundKind::Excluded) builder.gt(lower);
  if (upper_bound_.kind == BoundKind::Included) builder.le(upper);
  if (upper_bound_.kind == BoundKind::Excluded) builder.lt(upper);
  auto stream = builder.into_stream();
  uint64_t processed = 0;
  while (stream.advance()) {
    // The limit counts terms, not documents. With a limit of 2, the loop stops at the third term
    // without reading its documents.
    if (limit_ && processed >= *limit_) break;
    ++processed;
    KV_CHECK(insert_term_docs(*inverted_index, stream.value(), docs));
  }
  // The loop also ends when the stream fails, so without this check a failure would pass as a
  // shorter result.
  if (stream.error()) return make_error(*stream.error());
  return make_const_scorer(BitSetDocSet(std::move(docs)), boost);
}

// Builds the segment's whole bit set to explain one document, with a neutral boost of 1.
Result<Explanation> InvertedIndexRangeWeight::explain(const SegmentReader& segment, DocId doc) const {
  return explain_bit_set_match(scorer(segment, 1.0f), doc, "RangeQuery", false);
}

}  // namespace korvane
