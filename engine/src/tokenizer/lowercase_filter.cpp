#include "engine/src/tokenizer/lowercase_filter.h"

#include <algorithm>

namespace korvane {

void lowercase_token_text(std::string& text, std::string& scratch) {
  if (is_ascii(text)) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 0x20);
    }
    return;
  }
  scratch.clear();
  scratch.reserve(std::max<size_t>(50, text.size()));
  for (size_t pos = 0; pos < text.size();) {
    const size_t start = pos;
    const char32_t cp = decode_utf8(text, pos);
    if (cp == kReplacementChar && pos - start == 1) {
      scratch.push_back(text[start]);  // not UTF-8: kept as it is
    } else {
      append_lowercase(cp, scratch);
    }
  }
  text.swap(scratch);
}

}  // namespace korvane
