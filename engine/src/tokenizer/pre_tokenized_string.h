#pragma once

#include <string>
#include <vector>

#include "engine/src/tokenizer/token.h"

namespace korvane {

// A text with the tokens a caller already made of it, indexed exactly as
// supplied. Nothing ties the tokens to the text: offsets, texts and
// positions are not checked, so consumers that slice the text by token
// offsets must check them first. Plain value; copies are deep.
struct PreTokenizedString {
  std::string text;
  std::vector<Token> tokens;

  bool operator==(const PreTokenizedString&) const = default;

  // PreTokenizedString { text: "...", tokens: [Token { ... }, ...] }
  std::string debug_text() const;
};

}  // namespace korvane
