#include "engine/src/tokenizer/unicode_chars.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

namespace korvane {

bool is_unicode_alphanumeric(char32_t cp) {
  const auto c = static_cast<UChar32>(cp);
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t category = u_charType(c);
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

void append_lowercase(char32_t cp, std::string& out) {
  const auto c = static_cast<UChar32>(cp);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp));
    return;
  }
  if (!u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) {
    append_utf8(cp, out);
    return;
  }
  // One code point on its own: the root locale ("") and no neighbours, so
  // only the context-free full mapping applies.
  UChar source[2];
  int32_t source_length = 0;
  UBool error = false;
  U16_APPEND(source, source_length, 2, c, error);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t lowered_length = u_strToLower(lowered, 8, source, source_length, "", &status);
  if (error || U_FAILURE(status) || lowered_length > 8) {
    append_utf8(cp, out);
    return;
  }
  for (int32_t i = 0; i < lowered_length;) {
    UChar32 lower;
    U16_NEXT(lowered, i, lowered_length, lower);
    append_utf8(static_cast<char32_t>(lower), out);
  }
}

}  // namespace korvane
