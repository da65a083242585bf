/*
 * Matches documents holding any term of a set by building one transducer per field and running it
 * as an automaton over that field's terms. The constructor groups, sorts and deduplicates, and
 * term_value_set depends on that order when it feeds the builder. The weight then joins the fields
 * as optional clauses of a boolean weight.
 */
#include "engine/src/query/term_set_query.h"

#include <algorithm>

#include "common/src/write.h"
#include "engine/src/query/automaton_weight.h"
#include "engine/src/query/boolean_weight.h"
#include "engine/src/schema/debug_struct.h"
#include "engine/src/schema/schema.h"
#include "fst/src/fst_builder.h"

namespace korvane {

TermSetQuery::TermSetQuery(std::vector<Term> terms) {
  // The field id is read before push_back moves the term out, so the key is still valid.
  for (Term& term : terms) terms_map_[term.field().id].push_back(std::move(term));
  for (auto& [field, list] : terms_map_) {
    std::stable_sort(list.begin(), list.end(),
                     [](const Term& a, const Term& b) { return std::ranges::lexicographical_compare(a.as_bytes(), b.as_bytes()); });
    // Only neighbouring duplicates are dropped, hence the sort first: b, a, b becomes a, b, b and
    // then a, b.
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
}

std::string TermSetQuery::debug_text() const {
  std::string map = "{";
  bool first_field = true;
  for (const auto& [field, list] : terms_map_) {
    if (!first_field) map += ", ";
    first_field = false;
    map += Field{field}.debug_text() + ": [";
    for (size_t i = 0; i < list.size(); ++i) {
      if (i > 0) map += ", ";
      map += list[i].debug_text();
    }
    map += "]";
  }
  map += "}";
  return DebugStruct("TermSetQuery").field("terms_map", map).finish();
}

void TermSetQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  for (const auto& [field, list] : terms_map_) {
    for (const Term& term : list) visitor(term, false);
  }
}

Result<Fst> term_value_set(const std::vector<Term>& terms) {
  VecWriter sink;
  FstBuilder builder = KV_TRY(FstBuilder::create(sink));
  for (const Term& term : terms) {
    // Every key gets the same output 0, since only membership in the set matters.
    if (auto inserted = builder.insert(term.serialized_value_bytes(), 0); !inserted) {
      return make_error(IoError::custom(IoErrorKind::Other, inserted.error().message()));
    }
  }
  KV_CHECK(builder.finish());
  auto fst = Fst::open(OwnedBytes(sink.take()));
  if (!fst) return make_error(IoError::custom(IoErrorKind::Other, fst.error().message()));
  return std::move(*fst);
}

Result<WeightPtr> TermSetQuery::weight(const EnableScoring& enable_scoring) const {
  const Schema& schema = enable_scoring.schema();
  std::vector<BooleanWeight::Clause> clauses;
  // One unknown or unindexed field fails the whole query, even when the other fields could match.
  for (const auto& [field_id, list] : terms_map_) {
    const Field field{field_id};
    const FieldEntry* entry = schema.find_field_entry(field);
    if (entry == nullptr) {
      return make_error(KorvaneError::schema_error("Field " + field.debug_text() + " is not in the schema."));
    }
    if (!entry->field_type().is_indexed()) {
      return make_error(KorvaneError::schema_error("Field " + debug_quote(entry->name()) + " is not indexed."));
    }
    auto set = std::make_shared<const Fst>(KV_TRY(term_value_set(list)));
    clauses.emplace_back(Occur::Should, std::make_unique<AutomatonWeight<Fst>>(field, std::move(set)));
  }
  // Clause scores are not combined, so a document matching in two fields gains nothing over one
  // matching in a single field.
  return std::make_unique<BooleanWeight>(std::move(clauses), CombinerKind::no_score(), 1, false);
}

}  // namespace korvane
