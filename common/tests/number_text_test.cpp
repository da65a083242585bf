/*
 * Pins down, character for character, how doubles and floats become text in JSON, plain and debug
 * form, and how text becomes integers, booleans and floats. The formatting tests run tables of a
 * value and its three expected strings. The parsing tests compare either the parsed value or the
 * error code, and then the wording of the error texts. The read-back test joins both halves by
 * feeding formatter output to parse_f64 and demanding the identical double.
 */
#include "common/src/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN never compares equal to itself, so it serves only as an input here; parsed NaNs are checked
// with std::isnan.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr float kInfF = std::numeric_limits<float>::infinity();
constexpr float kNanF = std::numeric_limits<float>::quiet_NaN();

// JSON and debug keep ".0" on whole numbers, while plain drops it and never uses an exponent. JSON
// and debug both switch to an exponent at 1e16, but at the small end they part: 1e-5 is "0.00001"
// in JSON and "1e-5" in debug, and 1e-6 has an exponent in both. Infinities and NaN become null in
// JSON, which has no literal for them.
TEST(NumberTextTest, F64Forms) {
  struct Case {
    double value;
    std::string json;
    std::string plain;
    std::string debug;
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so the literal is already
  // 9007199254740992 before it is formatted. In plain form the largest double is its 17
  // significant digits followed by 292 zeros, and the smallest subnormal has 323 zeros between the
  // point and its 5.
  const std::vector<Case> cases = {
      {0.0, "0.0", "0", "0.0"},
      {-0.0, "-0.0", "-0", "-0.0"},
      {1.0, "1.0", "1", "1.0"},
      {-2.0, "-2.0", "-2", "-2.0"},
      {0.5, "0.5", "0.5", "0.5"},
      {1.5, "1.5", "1.5", "1.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.30000000000000004"},
      {10.0, "10.0", "10", "10.0"},
      {123456.789, "123456.789", "123456.789", "123456.789"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000.0"},
      {1e16, "1e16", "10000000000000000", "1e16"},
      {1.5e16, "1.5e16", "15000000000000000", "1.5e16"},
      {9007199254740993.0, "9007199254740992.0", "9007199254740992", "9007199254740992.0"},
      {1e20, "1e20", "100000000000000000000", "1e20"},
      {1e21, "1e21", "1000000000000000000000", "1e21"},
      {1.7976931348623157e308, "1.7976931348623157e308", "17976931348623157" + std::string(292, '0'),
       "1.7976931348623157e308"},
      {1e-4, "0.0001", "0.0001", "0.0001"},
      {1e-5, "0.00001", "0.00001", "1e-5"},
      {1.5e-5, "0.000015", "0.000015", "1.5e-5"},
      {1e-6, "1e-6", "0.000001", "1e-6"},
      {1e-7, "1e-7", "0.0000001", "1e-7"},
      {1.5e-7, "1.5e-7", "0.00000015", "1.5e-7"},
      {5e-324, "5e-324", std::string("0.") + std::string(323, '0') + "5", "5e-324"},
      {kInf, "null", "inf", "inf"},
      {-kInf, "null", "-inf", "-inf"},
      {kNan, "null", "NaN", "NaN"},
  };
  // The debug text doubles as the row's label in a failure message. Comparing strings also tells
  // -0.0 from 0.0, which compare equal as numbers.
  for (const auto& c : cases) {
    EXPECT_EQ(f64_json_text(c.value), c.json) << c.debug;
    EXPECT_EQ(f64_plain_text(c.value), c.plain) << c.debug;
    EXPECT_EQ(f64_debug_text(c.value), c.debug) << c.debug;
  }
}

// Floats need their own shortest digits: 0.1f must give "0.1", whereas widening it to double first
// would give 0.10000000149011612. The JSON limits differ from the double ones too: 1e13f already
// takes an exponent and 1e-6f does not yet, while debug still writes 1e13f out in full and changes
// at 1e16f.
TEST(NumberTextTest, F32Forms) {
  struct Case {
    float value;
    std::string json;
    std::string plain;
    std::string debug;
  };
  // Plain text pads the shortest digits with zeros instead of spelling out the exact binary value.
  // The largest float is exactly 340282346638528859811704183484516925440, yet the expected text is
  // 34028235 followed by 31 zeros.
  const std::vector<Case> cases = {
      {0.0f, "0.0", "0", "0.0"},
      {-0.0f, "-0.0", "-0", "-0.0"},
      {1.0f, "1.0", "1", "1.0"},
      {0.5f, "0.5", "0.5", "0.5"},
      {0.1f, "0.1", "0.1", "0.1"},
      {2.7182817f, "2.7182817", "2.7182817", "2.7182817"},
      {0.45454547f, "0.45454547", "0.45454547", "0.45454547"},
      {12.5f, "12.5", "12.5", "12.5"},
      {1000000.0f, "1000000.0", "1000000", "1000000.0"},
      {1e12f, "1000000000000.0", "1000000000000", "1000000000000.0"},
      {1e13f, "1e13", "10000000000000", "10000000000000.0"},
      {1.5e13f, "1.5e13", "15000000000000", "15000000000000.0"},
      {1e16f, "1e16", "10000000000000000", "1e16"},
      {1e-5f, "0.00001", "0.00001", "1e-5"},
      {1e-6f, "0.000001", "0.000001", "1e-6"},
      {1e-7f, "1e-7", "0.0000001", "1e-7"},
      {1.5e-7f, "1.5e-7", "0.00000015", "1.5e-7"},
      {3.4028235e38f, "3.4028235e38", "340282350000000000000000000000000000000", "3.4028235e38"},
      {kInfF, "null", "inf", "inf"},
      {-kInfF, "null", "-inf", "-inf"},
      {kNanF, "null", "NaN", "NaN"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32_json_text(c.value), c.json) << c.debug;
    EXPECT_EQ(f32_plain_text(c.value), c.plain) << c.debug;
    EXPECT_EQ(f32_debug_text(c.value), c.debug) << c.debug;
  }
}

// Only finite values belong in this list, because the JSON form of the others is "null", which is
// no number. It includes subnormals (123e-310 and 5e-324) and the largest double, where digits are
// easiest to lose.
TEST(NumberTextTest, JsonFormReadsBack) {
  // Shortest digits must still round-trip: every form reads back exactly.
  const double values[] = {0.1, 1.0 / 3.0, 2.0 / 3.0, 1e300, 123e-310, 4.35, 5e-324, 1.7976931348623157e308};
  for (double value : values) {
    for (const std::string& text : {f64_json_text(value), f64_plain_text(value), f64_debug_text(value)}) {
      auto back = parse_f64(text);
      ASSERT_TRUE(back) << text;
      // Exact equality is intended: a text with one digit too few would read back as a
      // neighbouring double.
      EXPECT_EQ(*back, value) << text;
    }
  }
}

// A leading plus and leading zeros are accepted, but spaces and digit separators are not. For an
// unsigned target a minus sign counts as an invalid digit, even in "-0", so it never leads to
// NegOverflow.
TEST(NumberTextTest, ParseIntegers) {
  EXPECT_EQ(parse_u64("0").value(), 0u);
  EXPECT_EQ(parse_u64("+42").value(), 42u);
  EXPECT_EQ(parse_u64("007").value(), 7u);
  EXPECT_EQ(parse_u64("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(parse_u64("18446744073709551616").error(), IntParseError::PosOverflow);
  EXPECT_EQ(parse_u64("").error(), IntParseError::Empty);
  // A lone sign is InvalidDigit; Empty is kept for text with no characters at all.
  EXPECT_EQ(parse_u64("+").error(), IntParseError::InvalidDigit);
  EXPECT_EQ(parse_u64("-1").error(), IntParseError::InvalidDigit);
  EXPECT_EQ(parse_u64("-0").error(), IntParseError::InvalidDigit);
  EXPECT_EQ(parse_u64(" 1").error(), IntParseError::InvalidDigit);
  EXPECT_EQ(parse_u64("1_000").error(), IntParseError::InvalidDigit);
  // Digits are taken from left to right and the first problem wins: the nines exceed UINT64_MAX
  // before the x is reached, so the result is overflow and not InvalidDigit.
  EXPECT_EQ(parse_u64("99999999999999999999x").error(), IntParseError::PosOverflow);

  // The negative range reaches one further than the positive one, so INT64_MIN cannot be parsed as
  // a positive int64_t and then negated.
  EXPECT_EQ(parse_i64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807").value(), INT64_MAX);
  EXPECT_EQ(parse_i64("+5").value(), 5);
  EXPECT_EQ(parse_i64("-0").value(), 0);
  EXPECT_EQ(parse_i64("9223372036854775808").error(), IntParseError::PosOverflow);
  EXPECT_EQ(parse_i64("-9223372036854775809").error(), IntParseError::NegOverflow);
  EXPECT_EQ(parse_i64("-").error(), IntParseError::InvalidDigit);
  EXPECT_EQ(parse_i64("1.0").error(), IntParseError::InvalidDigit);

  // The limits are those of the target type: 4294967296 would fit in 64 bits but is one more than
  // UINT32_MAX, and -129 is one below the int8_t minimum.
  EXPECT_EQ(parse_integer<uint32_t>("4294967295").value(), UINT32_MAX);
  EXPECT_EQ(parse_integer<uint32_t>("4294967296").error(), IntParseError::PosOverflow);
  EXPECT_EQ(parse_integer<int8_t>("-128").value(), -128);
  EXPECT_EQ(parse_integer<int8_t>("-129").error(), IntParseError::NegOverflow);

  EXPECT_EQ(int_parse_error_message(IntParseError::Empty), "cannot parse integer from empty string");
  EXPECT_EQ(int_parse_error_message(IntParseError::InvalidDigit), "invalid digit found in string");
  EXPECT_EQ(int_parse_error_message(IntParseError::PosOverflow), "number too large to fit in target type");
  EXPECT_EQ(int_parse_error_message(IntParseError::NegOverflow), "number too small to fit in target type");
  EXPECT_EQ(int_parse_error_debug(IntParseError::InvalidDigit), "ParseIntError { kind: InvalidDigit }");
  EXPECT_EQ(int_parse_error_debug(IntParseError::PosOverflow), "ParseIntError { kind: PosOverflow }");
}

TEST(NumberTextTest, ParseBooleans) {
  // An empty result does not compare equal to false, so these lines check both that parsing
  // succeeded and what it gave.
  EXPECT_EQ(parse_bool("true"), true);
  EXPECT_EQ(parse_bool("false"), false);
  for (std::string_view bad : {"True", "yes", "1", "", " true"}) EXPECT_FALSE(parse_bool(bad).has_value()) << bad;
}

// Magnitudes outside the range of double are not errors: 1e400 becomes infinity and 1e-400 becomes
// zero. A zero mantissa stays zero however large its exponent is. Digits may be absent on one side
// of the point, and the words for infinity are read in either case.
TEST(NumberTextTest, ParseFloats) {
  struct Case {
    std::string text;
    double expected;
  };
  const std::vector<Case> cases = {
      {"0", 0.0},       {"1", 1.0},         {"+1.5", 1.5},     {"-2.5", -2.5},       {"1.", 1.0},
      {".5", 0.5},      {"-.5", -0.5},      {"1e3", 1000.0},   {"1E-2", 0.01},       {"2.5e+2", 250.0},
      {"1e400", kInf},  {"-1e400", -kInf},  {"1e-400", 0.0},   {"0e99999999999", 0}, {"inf", kInf},
      {"-Infinity", -kInf}, {"INF", kInf},  {"0.1", 0.1},      {"007.5", 7.5},
  };
  for (const auto& c : cases) {
    auto value = parse_f64(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, c.expected) << c.text;
  }
  // Underflow keeps the sign. The table could not show this, since -0.0 == 0.0.
  EXPECT_TRUE(std::signbit(parse_f64("-1e-400").value()));
  EXPECT_TRUE(std::isnan(parse_f64("NaN").value()));
  EXPECT_TRUE(std::isnan(parse_f64("nan").value()));
  // The accepted grammar is narrower than that of strtod, which would take a leading space,
  // hexadecimal and "nan(1)". An exponent needs digits both before and after its e, and the whole
  // text must be consumed.
  for (std::string bad : {".", "+", "-", "e5", "1e", "1e+", " 1", "1 ", "1,5", "0x10", "nan(1)", "infinit", "1_0", "--1"}) {
    auto value = parse_f64(bad);
    ASSERT_FALSE(value) << bad;
    EXPECT_EQ(value.error(), FloatParseError::Invalid) << bad;
  }
  EXPECT_EQ(parse_f64("").error(), FloatParseError::Empty);
  EXPECT_EQ(float_parse_error_message(FloatParseError::Invalid), "invalid float literal");
  EXPECT_EQ(float_parse_error_message(FloatParseError::Empty), "cannot parse float from empty string");
  EXPECT_EQ(float_parse_error_debug(FloatParseError::Invalid), "ParseFloatError { kind: Invalid }");
  EXPECT_EQ(float_parse_error_debug(FloatParseError::Empty), "ParseFloatError { kind: Empty }");
  EXPECT_EQ(parse_f32("0.1").value(), 0.1f);
  // 1e39 is an ordinary double but lies above the largest float, about 3.4e38, so the float parser
  // gives infinity.
  EXPECT_EQ(parse_f32("1e39").value(), kInfF);
}

}  // namespace
}  // namespace korvane
