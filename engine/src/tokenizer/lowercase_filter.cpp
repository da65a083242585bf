/*
 * Lower-cases text one code point at a time into a second buffer, since a mapping may change the
 * byte length.
 */
#include "engine/src/tokenizer/lowercase_filter.h"

#include <algorithm>

namespace korvane {

void lowercase_non_ascii_token_text(std::string& text, std::string& scratch) {
  scratch.clear();
  scratch.reserve(std::max<size_t>(50, text.size()));
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    // A genuine U+FFFD takes three bytes, so a one-byte step marks a malformed byte.
    if (cp == kReplacementChar && pos - start == 1) {
      scratch.push_back(text[start]);  // not UTF-8: kept as it is
    } else {
      append_lowercase(cp, scratch);
    }
  }
  text.swap(scratch);
}

}  // namespace korvane
