#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace korvane {

// Character classes and lower-casing used by text analysis; the only place
// that talks to ICU. Stateless and thread-safe.

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character starting at `pos` and moves `pos` past it. A byte
// that does not start a well-formed UTF-8 sequence decodes as U+FFFD and
// takes one byte, so `pos` always stays within the text.
// Requires: pos < text.size().
inline char32_t decode_utf8(std::string_view text, size_t& pos) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t size = text.size();
  const unsigned char lead = bytes[pos];
  if (lead < 0x80) {
    ++pos;
    return lead;
  }
  size_t width;
  char32_t cp;
  char32_t min;
  if ((lead & 0xE0) == 0xC0) {
    width = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    width = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    width = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacementChar;
  }
  if (size - pos < width) {
    ++pos;
    return kReplacementChar;
  }
  for (size_t i = 1; i < width; ++i) {
    const unsigned char next = bytes[pos + i];
    if ((next & 0xC0) != 0x80) {
      ++pos;
      return kReplacementChar;
    }
    cp = (cp << 6) | (next & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacementChar;
  }
  pos += width;
  return cp;
}

inline void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// True when every byte is below 0x80; scans 32 bytes per step.
inline bool is_ascii(std::string_view text) {
  const char* data = text.data();
  size_t size = text.size();
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  while (size >= 32) {
    uint64_t words[4];
    std::memcpy(words, data, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) return false;
    data += 32;
    size -= 32;
  }
  while (size >= 8) {
    uint64_t word;
    std::memcpy(&word, data, 8);
    if ((word & kHighBits) != 0) return false;
    data += 8;
    size -= 8;
  }
  unsigned char rest = 0;
  for (size_t i = 0; i < size; ++i) rest |= static_cast<unsigned char>(data[i]);
  return rest < 0x80;
}

inline bool is_ascii_alphanumeric(unsigned char c) {
  return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

// Above U+007F: the Alphabetic property, or general category Nd, Nl or No.
bool is_unicode_alphanumeric(char32_t cp);

// ASCII letters and digits, and the Unicode alphanumerics above U+007F.
inline bool is_alphanumeric(char32_t cp) {
  if (cp < 0x80) return is_ascii_alphanumeric(static_cast<unsigned char>(cp));
  return is_unicode_alphanumeric(cp);
}

// Appends the full lower-case mapping of `cp` taken alone, so no context
// rule applies: capital sigma always becomes σ and U+0130 becomes i + U+0307.
void append_lowercase(char32_t cp, std::string& out);

}  // namespace korvane
