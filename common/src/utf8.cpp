/*
 * Decodes, checks, repairs, trims and writes UTF-8 text held in byte strings, keeping no state
 * between calls. decode_utf8 handles one character and reports a fault as length 0; the yes-or-no
 * check, the lossy conversion and the trimming step through text by the lengths it returns.
 * validate_utf8 has its own loop, since that zero cannot tell how much of a broken sequence was
 * good or whether the input just ended early. Both must go on accepting the same byte sequences.
 */
#include "common/src/utf8.h"

#include <cstring>

namespace korvane {

size_t decode_utf8(std::string_view text, size_t i, char32_t& code_point) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    code_point = lead;
    return 1;
  }
  size_t len;
  char32_t cp;
  // 0xC0 and 0xC1 could only begin overlong forms and 0xF5 upwards only values past U+10FFFF, so
  // they end in the same refusal as a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    cp = lead & 0x07;
  } else {
    return 0;
  }
  // Comparing with the bytes left, rather than adding to i, cannot wrap around while i <
  // text.size().
  if (len > text.size() - i) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, ED A0 80 to 0xD800 and F4
  // 90 80 80 to 0x110000. Two-byte forms need no check, as 0xC2 already gives at least 0x80.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  code_point = cp;
  return len;
}

bool is_valid_utf8(std::string_view text) {
  size_t i = 0;
  const size_t size = text.size();
  while (i < size) {
    // ASCII runs dominate real text: check eight bytes at a time.
    if (size - i >= 8) {
      // The copy allows any alignment, and the mask tests the top bit of every byte, so byte order
      // does not matter.
      uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moving on by one byte lets decoding resume at the next possible start: E2 82 41 becomes
      // two U+FFFD and then 'A'.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx; skipping them counts each character once, at its
    // first byte.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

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
      return Utf8Error{i, 1};
    }
    // The error length counts the bytes of the longest valid start.
    for (size_t k = 1; k < width; ++k) {
      // Reached only while the bytes so far fit, so E2 82 at the end is incomplete, whereas E2 41
      // is a fault of length 1.
      if (i + k >= size) return Utf8Error{i, std::nullopt};
      const uint8_t byte = data[i + k];
      const uint8_t lo = k == 1 ? second_lo : 0x80;
      const uint8_t hi = k == 1 ? second_hi : 0xBF;
      if (byte < lo || byte > hi) return Utf8Error{i, static_cast<uint8_t>(k)};
    }
    i += width;
  }
  return std::nullopt;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    size_t len = decode_utf8(text, begin, cp);
    // The length is tested first because cp stays unset when decoding fails.
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    char32_t cp;
    size_t len = decode_utf8(text, start, cp);
    // The character must end exactly at `end`. For 20 80 the step back lands on the space, but its
    // length 1 differs from 2, so the stray byte stops the trimming.
    if (len != end - start || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace korvane
