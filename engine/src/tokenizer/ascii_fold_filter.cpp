/*
 * Folds token text to ASCII one code point at a time, reusing the caller's scratch buffer.
 */
#include "engine/src/tokenizer/ascii_fold_filter.h"

#include "engine/src/tokenizer/ascii_fold_table.h"
#include "engine/src/tokenizer/unicode_chars.h"

namespace korvane {

void ascii_fold_token_text(std::string& text, std::string& scratch) {
  if (is_ascii(text)) return;
  scratch.clear();
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (const auto replacement = ascii_fold(cp)) {
      scratch.append(*replacement);
    } else {
      // Copies the original bytes of an unmapped character, from start to the advanced pos.
      scratch.append(text, start, pos - start);
    }
  }
  text.swap(scratch);
}

}  // namespace korvane
