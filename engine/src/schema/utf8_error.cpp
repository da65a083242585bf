/*
 * Finds the first fault in a byte string as UTF-8 and turns it into message or debug text. The
 * scan steps over one whole sequence at a time, so its index sits on a sequence start whenever a
 * fault is returned. An absent error length separates input that ends too early from bytes that
 * are wrong, and both text forms branch on it.
 */
#include "engine/src/schema/utf8_error.h"

namespace korvane {

std::string Utf8Error::message() const {
  if (error_len) {
    return "invalid utf-8 sequence of " + std::to_string(*error_len) + " bytes from index " + std::to_string(valid_up_to);
  }
  return "incomplete utf-8 byte sequence from index " + std::to_string(valid_up_to);
}

std::string Utf8Error::diagnostic() const {
  std::string len = error_len ? "Some(" + std::to_string(*error_len) + ")" : std::string("None");
  return "Utf8Error { valid_up_to: " + std::to_string(valid_up_to) + ", error_len: " + len + " }";
}

std::optional<Utf8Error> validate_utf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t first = data[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    size_t width;
    // Valid range of the second byte; later bytes are always 0x80..0xBF.
    uint8_t second_lo = 0x80;
    uint8_t second_hi = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      if (first == 0xE0) second_lo = 0xA0;  // no overlong forms
      if (first == 0xED) second_hi = 0x9F;  // no surrogates
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) second_lo = 0x90;
      if (first == 0xF4) second_hi = 0x8F;  // nothing beyond U+10FFFF
    } else {
      // 0x80 to 0xC1 and 0xF5 to 0xFF never start a sequence, so the fault is this byte alone.
      return Utf8Error{i, 1};
    }
    // The error length counts the bytes of the longest valid start.
    for (size_t k = 1; k < width; ++k) {
      if (i + k >= size) return Utf8Error{i, std::nullopt};
      const uint8_t byte = data[i + k];
      const uint8_t lo = k == 1 ? second_lo : 0x80;
      const uint8_t hi = k == 1 ? second_hi : 0xBF;
      // For E2 82 41, k is 2 when 41 fails, so the length is 2; E2 82 at the end of input gives
      // none.
      if (byte < lo || byte > hi) return Utf8Error{i, static_cast<uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

}  // namespace korvane
