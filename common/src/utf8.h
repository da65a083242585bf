#pragma once

// UTF-8 helpers shared by every reader of text.
//
//   char32_t cp;
//   size_t len = decode_utf8(text, i, cp);   // 0: not valid UTF-8 at i
//   if (!is_valid_utf8(bytes)) ...
//   if (auto fault = validate_utf8(bytes)) fault->message();
//   append_utf8(out, U'é');

#include <cstddef>
#include <cstdint>
#include <optional>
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

// Whether the character has the Unicode White_Space property (tab to
// carriage return, space, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
constexpr bool is_white_space(char32_t code_point) {
  if (code_point < 0x80) return code_point == ' ' || (code_point >= 0x09 && code_point <= 0x0D);
  switch (code_point) {
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return code_point >= 0x2000 && code_point <= 0x200A;
  }
}

// The text without White_Space characters at either end; bytes that are not
// valid UTF-8 count as other characters.
std::string_view trim_white_space(std::string_view text);

// The text with every byte that starts no valid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The number of Unicode scalar values of valid UTF-8 text.
size_t utf8_char_count(std::string_view text);

// Where a byte string stops being valid UTF-8. A plain value.
struct Utf8Error {
  // Bytes before the fault that form valid UTF-8.
  size_t valid_up_to = 0;
  // Length of the invalid sequence; none when the input ends inside a sequence.
  std::optional<uint8_t> error_len;

  bool operator==(const Utf8Error&) const = default;

  // "invalid utf-8 sequence of 1 bytes from index 3" or
  // "incomplete utf-8 byte sequence from index 3".
  std::string message() const;
  // Utf8Error { valid_up_to: 3, error_len: Some(1) }.
  std::string diagnostic() const;
};

// The first fault of `bytes` as UTF-8 (overlong forms, surrogates and code
// points beyond U+10FFFF are faults); none when the bytes are valid.
std::optional<Utf8Error> validate_utf8(std::string_view bytes);

}  // namespace korvane
