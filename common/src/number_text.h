#pragma once

// Decimal text of numbers: the one place that lays out floats and parses
// number text.
//
//   f64_json_text(1.0) == "1.0"    f64_json_text(1e16) == "1e16"
//   f32_json_text(1e13f) == "1e13" f64_plain_text(1.0) == "1"
//   f64_debug_text(1e-7) == "1e-7" f64_debug_text(-0.0) == "-0.0"
//   parse_u64("+42") == 42         parse_f64("inf") == infinity
//
// Every float form uses the shortest digits that read back as the same value
// (std::to_chars); the forms differ only in where they switch to an exponent.

#include <charconv>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace korvane {

// JSON form: integral values keep ".0"; decimal notation for magnitudes in
// [1e-5, 1e16) (64-bit) or [1e-6, 1e13) (32-bit), exponent form otherwise
// ("1e16", "1.5e-7", no "+" sign). Zero is "0.0" or "-0.0". A NaN or an
// infinity has no JSON number: it is written as "null".
void append_f64_json(std::string& out, double value);
void append_f32_json(std::string& out, float value);
std::string f64_json_text(double value);
std::string f32_json_text(float value);

// Plain form: never an exponent and no forced fraction ("2", "0.5",
// "1000000000000000000000", "0.0000001", "-0"); "NaN", "inf", "-inf".
void append_f64_plain(std::string& out, double value);
void append_f32_plain(std::string& out, float value);
std::string f64_plain_text(double value);
std::string f32_plain_text(float value);

// Debug form: at least one fractional digit ("1.0", "0.5"); exponent form
// when the magnitude is at least 1e16 or below 1e-4 and not zero ("1e16",
// "1e-7"); "NaN", "inf", "-inf".
void append_f64_debug(std::string& out, double value);
void append_f32_debug(std::string& out, float value);
std::string f64_debug_text(double value);
std::string f32_debug_text(float value);

void append_u64(std::string& out, uint64_t value);
void append_i64(std::string& out, int64_t value);

// Why integer text did not parse. `Zero` is never produced by these parsers;
// it completes the list of kinds other layers name.
enum class IntParseError : uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow, Zero };
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::string_view int_parse_error_message(IntParseError error);
// "Empty", "InvalidDigit", "PosOverflow", "NegOverflow", "Zero".
std::string_view int_parse_error_kind_name(IntParseError error);
// "ParseIntError { kind: InvalidDigit }"
std::string int_parse_error_debug(IntParseError error);

// Decimal integer text: an optional sign ("+" always, "-" for signed types
// only), then one or more ASCII digits, nothing else.
template <std::integral T>
tl::expected<T, IntParseError> parse_integer(std::string_view text);

inline tl::expected<uint64_t, IntParseError> parse_u64(std::string_view text) { return parse_integer<uint64_t>(text); }
inline tl::expected<int64_t, IntParseError> parse_i64(std::string_view text) { return parse_integer<int64_t>(text); }

// Why float text did not parse.
enum class FloatParseError : uint8_t { Empty, Invalid };
// "cannot parse float from empty string", "invalid float literal".
std::string_view float_parse_error_message(FloatParseError error);
// "Empty", "Invalid".
std::string_view float_parse_error_kind_name(FloatParseError error);
// "ParseFloatError { kind: Invalid }"
std::string float_parse_error_debug(FloatParseError error);

// Exactly "true" or "false"; none otherwise.
std::optional<bool> parse_bool(std::string_view text);
// The refusal of parse_bool: its message and its debug form.
inline constexpr std::string_view kBoolParseErrorMessage = "provided string was not `true` or `false`";
inline constexpr std::string_view kBoolParseErrorDebug = "ParseBoolError";

// Decimal float text: an optional sign, then digits with an optional "." and
// fraction (at least one digit in all) and an optional exponent ("e" or "E",
// optional sign, digits); or "inf", "infinity", "nan" in any letter case.
// Correctly rounded; too large gives an infinity, too small a zero.
tl::expected<double, FloatParseError> parse_f64(std::string_view text);
tl::expected<float, FloatParseError> parse_f32(std::string_view text);

template <std::integral T>
tl::expected<T, IntParseError> parse_integer(std::string_view text) {
  if (text.empty()) return tl::unexpected(IntParseError::Empty);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    if (text.size() == 1) return tl::unexpected(IntParseError::InvalidDigit);
    if (text[0] == '-') {
      if constexpr (std::is_unsigned_v<T>) return tl::unexpected(IntParseError::InvalidDigit);
      negative = true;
    }
    text.remove_prefix(1);
  }
  T value = 0;
  // Digit by digit, so that an overflow before a bad character is reported as the overflow.
  for (char c : text) {
    if (c < '0' || c > '9') return tl::unexpected(IntParseError::InvalidDigit);
    T digit = static_cast<T>(c - '0');
    if (negative) {
      if (value < (std::numeric_limits<T>::min() + digit) / 10) return tl::unexpected(IntParseError::NegOverflow);
      value = static_cast<T>(value * 10 - digit);
    } else {
      if (value > (std::numeric_limits<T>::max() - digit) / 10) return tl::unexpected(IntParseError::PosOverflow);
      value = static_cast<T>(value * 10 + digit);
    }
  }
  return value;
}

}  // namespace korvane
