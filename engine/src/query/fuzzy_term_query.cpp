/*
 * Turns a fuzzy term into a weight. The distance is checked first, then the text to compare is
 * taken from the term, either its string or, for JSON, the raw value bytes. The shared
 * LevenshteinBuilder for this distance and transposition cost compiles that text into an
 * automaton, which goes to an AutomatonWeight with the field and any JSON path. The scoring
 * argument plays no part here.
 */
#include "engine/src/query/fuzzy_term_query.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/src/utf8.h"
#include "engine/src/query/automaton_weight.h"
#include "engine/src/query/levenshtein_automaton.h"
#include "engine/src/schema/debug_struct.h"

namespace korvane {

std::string FuzzyTermQuery::debug_text() const {
  return DebugStruct("FuzzyTermQuery")
      .field("term", term_.debug_text())
      .field("distance", std::to_string(distance_))
      .field("transposition_cost_one", transposition_cost_one_)
      .field("prefix", prefix_)
      .finish();
}

Result<WeightPtr> FuzzyTermQuery::weight(const EnableScoring&) const {
  // Has to come before LevenshteinBuilder::get, which picks one of six slots as distance * 2 +
  // flag: distance 3 would give slot 6, past the end.
  if (distance_ >= 3) {
    return make_error(KorvaneError::invalid_argument("Levenshtein distance of " + std::to_string(distance_) +
                                                     " is not allowed. Choose a value less than 3"));
  }
  const LevenshteinBuilder& builder = LevenshteinBuilder::get(distance_, transposition_cost_one_);
  const TermValue value = term_.value();
  std::string_view text;
  std::optional<std::vector<uint8_t>> json_path;
  if (value.type_code() == term_type_code(TermType::Json)) {
    if (auto json = value.as_json()) {
      if (json->second && json->second->type_code() != term_type_code(TermType::Str)) {
        std::string found = "Unknown";
        if (auto type = json->second->typ()) found = term_type_name(*type);
        return make_error(KorvaneError::invalid_argument(
            "The fuzzy term query requires a string path type for a json term. Found " + found));
      }
      json_path.emplace(json->first.begin(), json->first.end());
    }
    // The whole value is compared: path, end-of-path byte, type code, text.
    const std::span<const uint8_t> bytes = value.value_bytes();
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The automaton counts edits in code points, so bytes that do not decode cannot be compared.
    if (!is_valid_utf8(text)) {
      return make_error(KorvaneError::invalid_argument("Failed to convert json term value bytes to utf8 string."));
    }
  } else {
    std::optional<std::string_view> str = value.as_str();
    if (!str || !is_valid_utf8(*str)) {
      return make_error(KorvaneError::invalid_argument("The fuzzy term query requires a string term."));
    }
    text = *str;
  }
  // A text too long for the automaton's table limit fails here, and KV_TRY passes that error to
  // the caller.
  auto dfa = std::make_shared<const LevenshteinDfa>(KV_TRY(builder.build_dfa(text, prefix_)));
  return std::make_unique<AutomatonWeight<LevenshteinDfa>>(term_.field(), std::move(dfa), std::move(json_path));
}

}  // namespace korvane
