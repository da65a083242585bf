#pragma once

#include <cstdint>

#include "engine/src/query/query.h"
#include "engine/src/schema/term.h"

namespace korvane {

// The terms of a field within an edit distance (counted in Unicode scalar
// values) of a text term, or, with `prefix`, the terms that start with such
// a string. Every match scores the boost. Immutable.
class FuzzyTermQuery final : public Query {
 public:
  // Distances above 2 are accepted here and refused by weight().
  FuzzyTermQuery(Term term, uint8_t distance, bool transposition_cost_one, bool prefix = false)
      : term_(std::move(term)), distance_(distance), transposition_cost_one_(transposition_cost_one), prefix_(prefix) {}

  QueryPtr box_clone() const override { return std::make_unique<FuzzyTermQuery>(*this); }
  // "FuzzyTermQuery { term: Term(...), distance: 1, transposition_cost_one: true, prefix: false }".
  std::string debug_text() const override;
  // InvalidArgument for a distance of 3 or more, a term that is not text,
  // or a JSON term whose value is not text.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;

  const Term& term() const { return term_; }
  uint8_t distance() const { return distance_; }
  bool transposition_cost_one() const { return transposition_cost_one_; }
  bool prefix() const { return prefix_; }

 private:
  Term term_;
  uint8_t distance_;
  bool transposition_cost_one_;
  bool prefix_;
};

}  // namespace korvane
