#pragma once

#include <string_view>

#include "engine/src/query/query.h"
#include "engine/src/schema/field.h"
#include "fst/src/regex/fst_regex.h"

namespace korvane {

// The terms of a field a regular expression matches whole. Every match
// scores the boost. Copies share the compiled automaton.
class RegexQuery final : public Query {
 public:
  RegexQuery(FstRegex regex, Field field) : regex_(std::move(regex)), field_(field) {}
  // Compiles `pattern`; its errors are InvalidArgument "RegexQueryError: ...".
  static Result<RegexQuery> from_pattern(std::string_view pattern, Field field);

  QueryPtr box_clone() const override { return std::make_unique<RegexQuery>(*this); }
  // "RegexQuery { regex: <the automaton's dump>, field: Field(0) }".
  std::string debug_text() const override;
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;

  const FstRegex& regex() const { return regex_; }
  Field field() const { return field_; }

 private:
  FstRegex regex_;
  Field field_;
};

}  // namespace korvane
