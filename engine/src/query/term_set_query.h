#pragma once

#include <map>
#include <vector>

#include "engine/src/query/query.h"
#include "engine/src/schema/term.h"
#include "fst/src/fst.h"

namespace korvane {

// The documents holding any of a set of terms, over one or more fields,
// each scored with the boost. Immutable.
class TermSetQuery final : public Query {
 public:
  // Groups the terms by field (fields in ascending id), each field's terms
  // sorted by bytes without duplicates.
  explicit TermSetQuery(std::vector<Term> terms);

  QueryPtr box_clone() const override { return std::make_unique<TermSetQuery>(*this); }
  // "TermSetQuery { terms_map: {Field(0): [Term(...), ...]} }".
  std::string debug_text() const override;
  // SchemaError "Field \"name\" is not indexed." for a field without postings.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;

  const std::map<uint32_t, std::vector<Term>>& terms_map() const { return terms_map_; }

 private:
  std::map<uint32_t, std::vector<Term>> terms_map_;
};

// The set of the terms' value bytes as a transducer, which is its own
// automaton. Requires: `terms` sorted by bytes without duplicates.
Result<Fst> term_value_set(const std::vector<Term>& terms);

}  // namespace korvane
