/*
 * Converts numbers to decimal text and parses floats and booleans back. Each float writer settles
 * NaN, infinity, sign and zero first, then reduces the magnitude to its shortest digits and a
 * decimal point position, which decides the layout. Parsing handles the special words, checks the
 * grammar by hand and leaves the conversion to std::from_chars; out-of-range results are settled
 * from the position of the leading digit. No state is kept between calls, and the append functions
 * only add to the end of the caller's string.
 */
#include "common/src/number_text.h"

#include <cmath>
#include <cstring>

namespace korvane {

namespace {

// The shortest round-trip digits of a finite non-zero value: value =
// 0.d1d2...dn * 10^point, so `point` digits stand before the decimal point.
struct ShortestDigits {
  // A double needs at most 17 significant digits to round-trip. No terminator is stored.
  char digits[24];
  int count = 0;
  int point = 0;
};

// Splits the scientific form: 1234.5 prints as 1.2345e+03, giving digits 12345 and point 4;
// 0.00015 gives digits 15 and point -3. Callers must remove the sign and non-finite values first,
// since those characters would be stored as digits.
template <class Float>
ShortestDigits shortest_digits(Float magnitude) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  ShortestDigits out;
  const char* p = buffer;
  for (; p < result.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.digits[out.count++] = *p;
  }
  // The exponent is "e+XX" or "e-XX".
  int exponent = 0;
  bool negative = false;
  for (++p; p < result.ptr; ++p) {
    if (*p == '-') {
      negative = true;
    } else if (*p != '+') {
      exponent = exponent * 10 + (*p - '0');
    }
  }
  // Scientific form has one digit before the point and 0.d1d2... has none, hence the added 1.
  out.point = (negative ? -exponent : exponent) + 1;
  return out;
}

// The exponent is one below point for the same reason: digits 15 with point -6 give 1.5e-7.
void append_exponent_form(std::string& out, const ShortestDigits& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, d.count - 1);
  }
  out += 'e';
  append_i64(out, d.point - 1);
}

// Decimal notation; `force_fraction` adds ".0" to integral values.
void append_decimal_form(std::string& out, const ShortestDigits& d, bool force_fraction) {
  // Zeros fill the gap up to the point: digit 1 with point 3 gives 100.
  if (d.point >= d.count) {
    out.append(d.digits, d.count);
    out.append(static_cast<size_t>(d.point - d.count), '0');
    if (force_fraction) out += ".0";
  } else if (d.point > 0) {
    out.append(d.digits, d.point);
    out += '.';
    out.append(d.digits + d.point, d.count - d.point);
  } else {
    out += "0.";
    // Digits 15 with point -3 give 0.00015; point 0 adds no zeros.
    out.append(static_cast<size_t>(-d.point), '0');
    out.append(d.digits, d.count);
  }
}

// Returns true when the text is complete and the caller must stop. The sign of a NaN is dropped.
// Widening a float to double keeps NaN and infinity, so one version serves both widths.
bool append_non_finite(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
  } else {
    return false;
  }
  return true;
}

// `max_point`: decimal notation while value < 10^max_point; `min_point`:
// while value >= 10^(min_point - 1).
template <class Float>
void append_json(std::string& out, Float value, int min_point, int max_point) {
  // Tested before the sign is written, or negative infinity would become "-null".
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which value < 0 would miss.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  // fabs keeps the type Float, so 0.1f yields the digit 1 and not the longer digits of its double
  // value.
  ShortestDigits d = shortest_digits(std::fabs(value));
  if (d.point >= min_point && d.point <= max_point) {
    append_decimal_form(out, d, true);
  } else {
    append_exponent_form(out, d);
  }
}

// The text grows with the exponent, as no exponent form exists here: 1e300 takes 301 characters.
template <class Float>
void append_plain(std::string& out, Float value) {
  if (append_non_finite(out, value)) return;
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += '0';
    return;
  }
  append_decimal_form(out, shortest_digits(std::fabs(value)), false);
}

// Both widths share one range, unlike JSON: the float 1e14 becomes 100000000000000.0 here but 1e14
// there.
template <class Float>
void append_debug(std::string& out, Float value) {
  if (append_non_finite(out, value)) return;
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  ShortestDigits d = shortest_digits(std::fabs(value));
  // 1e-4 <= |value| < 1e16
  if (d.point >= -3 && d.point <= 16) {
    append_decimal_form(out, d, true);
  } else {
    append_exponent_form(out, d);
  }
}

// Only `text` is folded, so `lower` must already be lower case.
bool ascii_iequals(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// The sign is removed first and applied last, so the steps between see a magnitude. A lone sign or
// a second sign fails for lack of digits.
template <class Float>
tl::expected<Float, FloatParseError> parse_float(std::string_view text) {
  if (text.empty()) return tl::unexpected(FloatParseError::Empty);
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<Float>::infinity() : std::numeric_limits<Float>::infinity();
  }
  if (ascii_iequals(body, "nan")) {
    return negative ? -std::numeric_limits<Float>::quiet_NaN() : std::numeric_limits<Float>::quiet_NaN();
  }
  // Validate the grammar ourselves: from_chars accepts forms we do not
  // ("nan(...)", hexadecimal) and refuses some we do ("1.", ".5" are fine).
  size_t i = 0;
  // Counts both sides of the point, so "5." and ".5" pass while "." is refused.
  size_t digits = 0;
  // Position of the first non-zero significant digit relative to the point,
  // to tell overflow from underflow when from_chars reports out of range.
  int64_t magnitude = 0;
  bool seen_nonzero = false;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    if (body[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++magnitude;
    ++i;
    ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      if (!seen_nonzero) {
        if (body[i] != '0') {
          seen_nonzero = true;
        } else {
          // Zeros between the point and the first non-zero digit push the position down: 0.00123
          // ends at -2, while 123 ends at 3.
          --magnitude;
        }
      }
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return tl::unexpected(FloatParseError::Invalid);
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    size_t exponent_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      // Growth stops at 1e9, which keeps the value below 1e10 and clear of overflow; later digits
      // are still consumed and checked.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
      ++exponent_digits;
    }
    if (exponent_digits == 0) return tl::unexpected(FloatParseError::Invalid);
    if (exponent_negative) exponent = -exponent;
  }
  if (i != body.size()) return tl::unexpected(FloatParseError::Invalid);

  Float value = 0;
  std::string_view number = body;
  // from_chars wants a digit before a leading point.
  std::string patched;
  // `patched` is declared outside this block because `number` views it until from_chars has run.
  if (number[0] == '.') {
    patched.reserve(number.size() + 1);
    patched += '0';
    patched += number;
    number = patched;
  }
  auto result = std::from_chars(number.data(), number.data() + number.size(), value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range || (result.ec == std::errc() && std::isinf(value))) {
    // Zero digits stay zero whatever the exponent, as in 0e999.
    if (!seen_nonzero) {
      value = 0;
    } else {
      // Out-of-range values lie far from 1, so the sign of the sum decides: 1e400 gives 1 + 400
      // and infinity, 0.001e-400 gives -2 - 400 and zero.
      value = magnitude + exponent > 0 ? std::numeric_limits<Float>::infinity() : Float(0);
    }
  } else if (result.ec != std::errc() || result.ptr != number.data() + number.size()) {
    return tl::unexpected(FloatParseError::Invalid);
  }
  // Negating last gives "-0" its negative zero and "-1e400" its negative infinity.
  return negative ? -value : value;
}

}  // namespace

// The bounds are point positions, one above the exponent: 1e15 has point 16 and stays decimal,
// 1e16 has 17 and switches.
void append_f64_json(std::string& out, double value) { append_json(out, value, -4, 16); }
void append_f32_json(std::string& out, float value) { append_json(out, value, -5, 13); }
std::string f64_json_text(double value) {
  std::string out;
  append_f64_json(out, value);
  return out;
}
std::string f32_json_text(float value) {
  std::string out;
  append_f32_json(out, value);
  return out;
}

void append_f64_plain(std::string& out, double value) { append_plain(out, value); }
void append_f32_plain(std::string& out, float value) { append_plain(out, value); }
std::string f64_plain_text(double value) {
  std::string out;
  append_plain(out, value);
  return out;
}
std::string f32_plain_text(float value) {
  std::string out;
  append_plain(out, value);
  return out;
}

void append_f64_debug(std::string& out, double value) { append_debug(out, value); }
void append_f32_debug(std::string& out, float value) { append_debug(out, value); }
std::string f64_debug_text(double value) {
  std::string out;
  append_debug(out, value);
  return out;
}
std::string f32_debug_text(float value) {
  std::string out;
  append_debug(out, value);
  return out;
}

void append_u64(std::string& out, uint64_t value) {
  // The longest value has 20 digits. to_chars writes no terminator, so result.ptr marks the end.
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_i64(std::string& out, int64_t value) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

std::string_view int_parse_error_message(IntParseError error) {
  switch (error) {
    case IntParseError::Empty: return "cannot parse integer from empty string";
    case IntParseError::InvalidDigit: return "invalid digit found in string";
    case IntParseError::PosOverflow: return "number too large to fit in target type";
    case IntParseError::NegOverflow: return "number too small to fit in target type";
    case IntParseError::Zero: return "number would be zero for non-zero type";
  }
  return "invalid digit found in string";
}

std::string_view int_parse_error_kind_name(IntParseError error) {
  switch (error) {
    case IntParseError::Empty: return "Empty";
    case IntParseError::InvalidDigit: return "InvalidDigit";
    case IntParseError::PosOverflow: return "PosOverflow";
    case IntParseError::NegOverflow: return "NegOverflow";
    case IntParseError::Zero: return "Zero";
  }
  return "InvalidDigit";
}

std::string int_parse_error_debug(IntParseError error) {
  return "ParseIntError { kind: " + std::string(int_parse_error_kind_name(error)) + " }";
}

std::string_view float_parse_error_kind_name(FloatParseError error) {
  return error == FloatParseError::Empty ? "Empty" : "Invalid";
}

std::string float_parse_error_debug(FloatParseError error) {
  return "ParseFloatError { kind: " + std::string(float_parse_error_kind_name(error)) + " }";
}

// Case and spaces matter: "True" and " true" give none.
std::optional<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return std::nullopt;
}

std::string_view float_parse_error_message(FloatParseError error) {
  return error == FloatParseError::Empty ? "cannot parse float from empty string" : "invalid float literal";
}

tl::expected<double, FloatParseError> parse_f64(std::string_view text) { return parse_float<double>(text); }
// Parsing straight to float avoids rounding twice, once to double and again to float.
tl::expected<float, FloatParseError> parse_f32(std::string_view text) { return parse_float<float>(text); }

}  // namespace korvane
