#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/text_rewrite_filter.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

// The lower case of a text holding a byte above 0x7F, built character by
// character into `scratch`, which is then exchanged with `text`.
void lowercase_non_ascii_token_text(std::string& text, std::string& scratch);

// Rewrites `text` to its lower case: in place for pure ASCII, otherwise
// through lowercase_non_ascii_token_text. ASCII letters are lowered in the
// same pass that looks for other bytes; lowering them again there changes
// nothing, as an ASCII byte is always a character of its own.
inline void lowercase_token_text(std::string& text, std::string& scratch) {
  unsigned char seen = 0;
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    seen |= byte;
    if (static_cast<unsigned char>(byte - 'A') < 26) c = static_cast<char>(byte + 0x20);
  }
  if (seen >= 0x80) lowercase_non_ascii_token_text(text, scratch);
}

// An inner tokenizer whose token texts are lower-cased.
template <class Inner>
using LowercaseTokenizer = TextRewriteTokenizer<Inner, &lowercase_token_text>;

// Lower-cases token texts with the full, context-free Unicode mapping.
struct LowercaseFilter {
  template <class Inner>
  LowercaseTokenizer<Inner> wrap(Inner inner) const {
    return LowercaseTokenizer<Inner>(std::move(inner));
  }
};

}  // namespace korvane
