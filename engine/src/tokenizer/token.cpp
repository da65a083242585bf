/*
 * Renders a token's fields by name for debugging, numbers in decimal and the text through
 * debug_quote, with `position_length` last.
 */
#include "engine/src/tokenizer/token.h"

#include "common/src/korvane_error.h"

namespace korvane {

std::string Token::debug_text() const {
  return "Token { offset_from: " + std::to_string(offset_from) + ", offset_to: " + std::to_string(offset_to) +
         ", position: " + std::to_string(position) + ", text: " + debug_quote(text) +
         ", position_length: " + std::to_string(position_length) + " }";
}

}  // namespace korvane
