/*
 * Checks UTF-8 validation, encoding, decoding, character counting and white space trimming with
 * small tables of inputs. The tables favor the edges: code points where the encoded length
 * changes, sequences that are cut short or forbidden, and invalid bytes next to white space.
 */
#include "common/src/utf8.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Utf8Test, ValidAndInvalidSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Leading letters shift where the fault lies: after "abcdefgh" the cut sequence begins at offset
  // 8, and after "abcdefghijklmnop" the bad one begins at offset 16.
  const std::vector<Case> cases = {
      {"", true},
      {"plain ascii text, longer than one word", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
      {"\xC3", false},                             // cut short
      {"abcdefgh\xE2\x82", false},                 // cut short after a full word
      {"\xC0\xAF", false},                         // overlong
      {"\xE0\x80\xAF", false},                     // overlong
      {"\xED\xA0\x80", false},                     // surrogate
      {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
      {"\x80", false},                             // stray continuation
      {"\xFF", false},
      {"abcdefghijklmnop\xC3(", false},            // bad continuation
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.text;
}

TEST(Utf8Test, EncodeDecodeRoundTrip) {
  // The values sit on both sides of each length change: U+7F takes one byte and U+80 two, U+7FF
  // two and U+800 three, U+FFFF three and U+10000 four. U+0 must come out as one real byte, not as
  // an empty string.
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string out;
    append_utf8(out, cp);
    char32_t back = 0;
    ASSERT_EQ(decode_utf8(out, 0, back), out.size());
    EXPECT_EQ(back, cp);
    EXPECT_EQ(utf8_char_count(out), 1u);
  }
  // Ten bytes but six characters: three letters, a two-byte letter, a space and a four-byte
  // symbol.
  EXPECT_EQ(utf8_char_count("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

TEST(Utf8Test, WhiteSpaceAndTrimming) {
  for (char32_t cp : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\x85', U'\xA0', U'\x1680', U'\x2000', U'\x200A',
                      U'\x2028', U'\x2029', U'\x202F', U'\x205F', U'\x3000'}) {
    EXPECT_TRUE(is_white_space(cp)) << static_cast<uint32_t>(cp);
  }
  // U+200B, U+FEFF and U+180E look blank or invisible but lack the Unicode White_Space property.
  for (char32_t cp : {U'a', U'\0', U'\x08', U'\x0E', U'\x1F', U'\x200B', U'\xFEFF', U'\x180E'}) {
    EXPECT_FALSE(is_white_space(cp)) << static_cast<uint32_t>(cp);
  }
  struct Case {
    std::string text;
    std::string trimmed;
  };
  // One literal is split before "a b" because a hex escape would otherwise swallow the letter a as
  // another digit.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"\xC2\xA0" "a b\xE3\x80\x80", "a b"},
      {"\xE3\x80\x80\xC2\xA0", ""},
      {" \xFF ", "\xFF"},          // an invalid byte is not white
      {"a\x80\xC2\xA0", "a\x80"},   // a stray continuation byte before white
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace korvane
