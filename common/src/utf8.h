#pragma once

// UTF-8 helpers shared by every reader of text.
//
//   char32_t cp;
//   size_t len = decode_utf8(text, i, cp);   // 0: not valid UTF-8 at i
//   if (!is_valid_utf8(bytes)) ...
//   append_utf8(out, U'é');

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane {

// Decodes the sequence starting at text[i] into `code_point` and returns its
// length in bytes, or 0 when the bytes there are not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF are invalid).
// Requires: i < text.size().
size_t decode_utf8(std::string_view text, size_t i, char32_t& code_point);

// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of `code_point`.
// Requires: code_point <= 0x10FFFF.
void append_utf8(std::string& out, char32_t code_point);

// The number of Unicode scalar values of valid UTF-8 text.
size_t utf8_char_count(std::string_view text);

}  // namespace korvane
