#include "common/src/utf8.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Utf8Test, ValidAndInvalidSequences) {
  struct Case {
    std::string text;
    bool valid;
  };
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
  for (char32_t cp : {U'\0', U'A', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
    std::string out;
    append_utf8(out, cp);
    char32_t back = 0;
    ASSERT_EQ(decode_utf8(out, 0, back), out.size());
    EXPECT_EQ(back, cp);
    EXPECT_EQ(utf8_char_count(out), 1u);
  }
  EXPECT_EQ(utf8_char_count("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

}  // namespace
}  // namespace korvane
