#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace korvane {

// One token of an analyzed text. A tokenizer owns one and rewrites it for
// every token of a stream, so its text buffer is reused from token to token.
// Plain value; not synchronised.
struct Token {
  // Byte range [offset_from, offset_to) of the text that produced the token.
  uint64_t offset_from = 0;
  uint64_t offset_to = 0;
  // Starts at the maximum so that adding 1 (wrapping) gives the first token 0.
  uint64_t position = std::numeric_limits<uint64_t>::max();
  std::string text;
  uint64_t position_length = 1;

  // Back to the default token; keeps the text's storage.
  void reset() {
    offset_from = 0;
    offset_to = 0;
    position = std::numeric_limits<uint64_t>::max();
    text.clear();
    position_length = 1;
  }

  bool operator==(const Token&) const = default;

  // Token { offset_from: 0, offset_to: 5, position: 0, text: "hello", position_length: 1 }
  std::string debug_text() const;
};

}  // namespace korvane
