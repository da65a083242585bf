#pragma once

#include <cstddef>
#include <string_view>

#include "engine/src/tokenizer/run_tokenizer.h"

namespace korvane {

// Finds the next maximal run of bytes other than the five ASCII white-space
// characters, as NextRun does; the separator that ends it belongs to no run.
// Since those are single bytes, every offset lands on a character boundary.
inline bool next_whitespace_token(std::string_view text, size_t& cursor, size_t& start, size_t& end) {
  const auto is_space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
  const size_t size = text.size();
  size_t at = cursor;
  while (at < size && is_space(text[at])) ++at;
  if (at == size) {
    cursor = at;
    return false;
  }
  start = at;
  while (at < size && !is_space(text[at])) ++at;
  end = at;
  cursor = at < size ? at + 1 : at;
  return true;
}

// Splits text at tab, line feed, form feed, carriage return and space only;
// U+000B and non-ASCII spaces belong to tokens.
using WhitespaceTokenStream = RunTokenStream<next_whitespace_token>;
using WhitespaceTokenizer = RunTokenizer<next_whitespace_token>;

}  // namespace korvane
