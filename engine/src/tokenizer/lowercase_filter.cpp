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
  for (size_t pos = 0; pos < text.size();) append_lowercase(decode_utf8(text, pos), scratch);
  text.swap(scratch);
}

}  // namespace korvane
