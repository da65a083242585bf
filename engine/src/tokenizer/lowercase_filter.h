#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/text_rewrite_filter.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

// Rewrites `text` to its lower case: in place for pure ASCII, otherwise
// character by character into `scratch`, which is then exchanged with it.
void lowercase_token_text(std::string& text, std::string& scratch);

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
