/*
 * Renders a pre-tokenized text for debugging: the text goes through debug_quote and each token
 * through its own debug_text, in stored order.
 */
#include "engine/src/tokenizer/pre_tokenized_string.h"

#include "common/src/korvane_error.h"

namespace korvane {

std::string PreTokenizedString::debug_text() const {
  std::string out = "PreTokenizedString { text: " + debug_quote(text) + ", tokens: [";
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ", ";
    out += tokens[i].debug_text();
  }
  out += "] }";
  return out;
}

}  // namespace korvane
