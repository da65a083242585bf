/*
 * Checks base64 in both directions: known bytes against their expected text, malformed text
 * against a refusal, and a round trip over growing lengths. The plain decoder answers bad text
 * with an empty optional, while the checked one returns an error whose debug text tells what was
 * wrong and where.
 */
#include "common/src/base64.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(Base64Test, EncodesWithPadding) {
  EXPECT_EQ(base64_encode({}), "");
  const uint8_t one_two[] = {1, 2};
  EXPECT_EQ(base64_encode(one_two), "AQI=");
  const uint8_t text[] = {'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(base64_encode(std::span(text, 1)), "Zg==");
  EXPECT_EQ(base64_encode(std::span(text, 3)), "Zm9v");
  EXPECT_EQ(base64_encode(text), "Zm9vYmFy");
  // 0xFB 0xFF splits into the six-bit groups 62, 63 and 60, so this reaches both `+` and `/`.
  const uint8_t high[] = {0xFB, 0xFF};
  EXPECT_EQ(base64_encode(high), "+/8=");
}

TEST(Base64Test, DecodesStrictly) {
  EXPECT_EQ(base64_decode(""), std::vector<uint8_t>{});
  EXPECT_EQ(base64_decode("AQI="), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(base64_decode("Zg=="), (std::vector<uint8_t>{'f'}));
  EXPECT_EQ(base64_decode("+/8="), (std::vector<uint8_t>{0xFB, 0xFF}));
  for (const char* bad : {"AQI", "A", "AQ=I", "=AQI", "AQ==AQ==", "AQJ=", "Zh==", "A===", "AQI-", "AQ I"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(base64_decode(bad), std::nullopt);
  }
}

TEST(Base64Test, NamesWhyTextDoesNotDecode) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The numbers are an offset and a byte value: in `AQJ=` the `J` (74) at offset 2 stands for
  // 001001, whose last two bits belong to no output byte and must be zero.
  const std::vector<Case> cases = {
      {"AQ I", "InvalidByte(2, 32)"},
      {"=AQI", "InvalidByte(0, 61)"},
      {"AQ==AQ==", "InvalidByte(2, 61)"},
      {"A===", "InvalidByte(1, 61)"},
      {"\xFF", "InvalidByte(0, 255)"},
      {"A", "InvalidLength(1)"},
      {"AQIDB", "InvalidLength(5)"},
      {"AQI", "InvalidPadding"},
      {"AQ", "InvalidPadding"},
      {"AQ=I", "InvalidPadding"},
      {"AQJ=", "InvalidLastSymbol(2, 74)"},
      {"Zh==", "InvalidLastSymbol(1, 104)"},
  };
  for (const auto& c : cases) {
    auto decoded = base64_decode_checked(c.text);
    ASSERT_FALSE(decoded.has_value()) << c.text;
    EXPECT_EQ(decoded.error().debug_text(), c.error) << c.text;
  }
}

TEST(Base64Test, RoundTripsEveryLength) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(base64_decode(base64_encode(bytes)), bytes);
    // Pushing after the check covers lengths 0 to 39, empty input first.
    bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
  }
}

}  // namespace
}  // namespace korvane
