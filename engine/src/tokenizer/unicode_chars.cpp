#include "engine/src/tokenizer/unicode_chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <bitset>
#include <memory>

#include "common/src/no_destructor.h"

namespace korvane {
namespace {

bool icu_is_alphanumeric(UChar32 c) {
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// The full lower-case mapping of one code point alone: the root locale ("")
// and no neighbours, so only context-free mappings apply. Writes up to 8
// UTF-16 units; returns their count, or -1 when ICU fails.
int32_t icu_lowercase(UChar32 c, UChar (&lowered)[8]) {
  UChar source[2];
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, c, error);
  if (error) return -1;
  UErrorCode status = U_ZERO_ERROR;
  const int32_t length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (U_FAILURE(status) || length > 8) return -1;
  return length;
}

// Answers for the Basic Multilingual Plane, computed once from ICU, so the
// hot loops do one table read per character.
struct BmpTables {
  std::bitset<0x10000> alphanumeric;
  // The lower-case code point, or 0 where the mapping is not one BMP code
  // point (U+0130 gives two) and the slow path must run.
  uint16_t lowercase[0x10000];

  BmpTables() {
    for (UChar32 c = 0; c < 0x10000; ++c) {
      alphanumeric[c] = c < 0x80 ? is_ascii_alphanumeric(static_cast<unsigned char>(c)) : icu_is_alphanumeric(c);
      lowercase[c] = static_cast<uint16_t>(c);
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
      UChar lowered[8];
      const int32_t length = icu_lowercase(c, lowered);
      const bool single = length == 1 && !U16_IS_SURROGATE(lowered[0]) && lowered[0] != 0;
      lowercase[c] = single ? lowered[0] : 0;
    }
  }
};

const BmpTables& bmp_tables() {
  static const NoDestructor<BmpTables> tables;
  return *tables;
}

}  // namespace

bool is_unicode_alphanumeric(char32_t cp) {
  if (cp < 0x10000) return bmp_tables().alphanumeric[cp];
  return icu_is_alphanumeric(static_cast<UChar32>(cp));
}

void append_lowercase(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp));
    return;
  }
  if (cp < 0x10000) {
    const uint16_t lower = bmp_tables().lowercase[cp];
    if (lower != 0) {
      append_utf8(lower, out);
      return;
    }
  } else if (!u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(cp, out);
    return;
  }
  UChar lowered[8];
  const int32_t length = icu_lowercase(static_cast<UChar32>(cp), lowered);
  if (length < 0) {
    append_utf8(cp, out);
    return;
  }
  for (int32_t i = 0; i < length;) {
    UChar32 lower;
    U16_NEXT(lowered, i, length, lower);
    append_utf8(static_cast<char32_t>(lower), out);
  }
}

}  // namespace korvane
