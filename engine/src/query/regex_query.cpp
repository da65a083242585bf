/*
 * Compiles a pattern into an automaton once, then hands that automaton to a weight that runs it
 * against the terms of one field.
 */
#include "engine/src/query/regex_query.h"

#include "engine/src/query/automaton_weight.h"
#include "engine/src/schema/debug_struct.h"

namespace korvane {

Result<RegexQuery> RegexQuery::from_pattern(std::string_view pattern, Field field) {
  auto regex = FstRegex::create(pattern);
  if (!regex) return make_error(KorvaneError::invalid_argument("RegexQueryError: " + regex.error().message()));
  return RegexQuery(std::move(*regex), field);
}

std::string RegexQuery::debug_text() const {
  return DebugStruct("RegexQuery").field("regex", regex_.dump()).field("field", field_.debug_text()).finish();
}

// The scoring settings are ignored, so scored and unscored searches get the same weight.
Result<WeightPtr> RegexQuery::weight(const EnableScoring&) const {
  // The weight holds a share of the same compiled automaton.
  return std::make_unique<AutomatonWeight<FstRegex>>(field_, std::make_shared<const FstRegex>(regex_));
}

}  // namespace korvane
