#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "engine/src/tokenizer/text_rewrite_filter.h"

namespace korvane {

// Rewrites `text` with every character that the folding table holds replaced
// by its ASCII form; pure ASCII text is left untouched. The result is built
// in `scratch`, which is then exchanged with `text`.
void ascii_fold_token_text(std::string& text, std::string& scratch);

// An inner tokenizer whose token texts are folded to ASCII where the folding
// table allows.
template <class Inner>
using AsciiFoldTokenizer = TextRewriteTokenizer<Inner, &ascii_fold_token_text>;

// Folds accented letters, ligatures and look-alike symbols to ASCII.
struct AsciiFoldFilter {
  template <class Inner>
  AsciiFoldTokenizer<Inner> wrap(Inner inner) const {
    return AsciiFoldTokenizer<Inner>(std::move(inner));
  }
};

}  // namespace korvane
