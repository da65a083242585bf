// Number text: integer parsing agrees with the standard library's, float
// text in every form reads back as the same value, and parsing a float agrees
// with the standard library's reading of the same text.
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/src/number_text.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Checks the project's number parsers against std::from_chars and against the project's own
// writers. The input is first taken as text: check_integer parses it at several widths, and a
// float that parses goes through the writers in check_f64_forms or check_f32_forms and must come
// back with the same bits. An input of exactly eight or four bytes is also taken as the raw bits
// of a double or float, which reaches values that text seldom spells.
template <class T>
void check_integer(std::string_view text) {
  auto parsed = parse_integer<T>(text);
  std::string_view digits = text;
  // std::from_chars takes no leading plus, so "+42" is compared as "42". A lone "+" and "+-5" are
  // left as they are: from_chars refuses both, and parse_integer must too, whereas stripping the
  // second would turn it into a valid "-5".
  if (!digits.empty() && digits[0] == '+' && digits.size() > 1 && digits[1] != '-') digits.remove_prefix(1);
  T expected{};
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
  bool whole = error == std::errc() && end == digits.data() + digits.size();
  FUZZ_CHECK(parsed.has_value() == whole);
  if (whole) FUZZ_CHECK(*parsed == expected);
  // An overflow must be named as such only when the digits run to the end of the text. For int8_t,
  // "300" has to give an overflow error, while "300x" may be refused for either reason.
  if (error == std::errc::result_out_of_range && end == digits.data() + digits.size()) {
    FUZZ_CHECK(!parsed && (parsed.error() == IntParseError::PosOverflow || parsed.error() == IntParseError::NegOverflow));
  }
  if (parsed) {
    std::string written;
    if constexpr (std::is_signed_v<T>) {
      append_i64(written, *parsed);
    } else {
      append_u64(written, *parsed);
    }
    // Parsed values of narrower types are widened to 64 bits for writing, and the text must still
    // fit the narrow type when read back.
    FUZZ_CHECK(parse_integer<T>(written) == parsed);
  }
}

// Comparing bytes tells -0.0 from 0.0, which == would not; NaNs match whatever their payload bits.
bool same_double(double a, double b) { return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0; }

void check_f64_forms(double value) {
  // JSON has no number for NaN or infinity, so that form is tried for finite values alone.
  if (std::isfinite(value)) {
    auto json = parse_f64(f64_json_text(value));
    FUZZ_CHECK(json.has_value() && same_double(*json, value));
  }
  auto plain = parse_f64(f64_plain_text(value));
  FUZZ_CHECK(plain.has_value() && same_double(*plain, value));
  auto debug = parse_f64(f64_debug_text(value));
  FUZZ_CHECK(debug.has_value() && same_double(*debug, value));
}

void check_f32_forms(float value) {
  auto plain = parse_f32(f32_plain_text(value));
  FUZZ_CHECK(plain.has_value() && (std::isnan(value) ? std::isnan(*plain) : std::memcmp(&*plain, &value, 4) == 0));
  auto debug = parse_f32(f32_debug_text(value));
  FUZZ_CHECK(debug.has_value() && (std::isnan(value) ? std::isnan(*debug) : std::memcmp(&*debug, &value, 4) == 0));
  if (std::isfinite(value)) {
    auto json = parse_f32(f32_json_text(value));
    FUZZ_CHECK(json.has_value() && std::memcmp(&*json, &value, 4) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  check_integer<uint64_t>(text);
  check_integer<int64_t>(text);
  check_integer<uint32_t>(text);
  check_integer<int8_t>(text);

  if (auto parsed = parse_f64(text)) {
    check_f64_forms(*parsed);
    // The standard reader takes no "+" and no "infinity" spellings we allow;
    // compare plain decimal text only.
    bool decimal = !text.empty() && text.find_first_not_of("0123456789.eE-") == std::string_view::npos;
    if (decimal) {
      double expected;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), expected);
      // On text such as "1e999" from_chars reports a range error and leaves expected unset, so the
      // comparison must wait for success.
      if (error == std::errc() && end == text.data() + text.size()) FUZZ_CHECK(same_double(*parsed, expected));
    }
  }
  if (auto parsed = parse_f32(text)) check_f32_forms(*parsed);
  if (size == sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    check_f64_forms(value);
  }
  if (size == sizeof(float)) {
    float value;
    std::memcpy(&value, data, sizeof value);
    check_f32_forms(value);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds = {"+42", "-9223372036854775808", "18446744073709551616", "1e16", "inf", "NaN",
                                    "-0.0", "0.1", "1.5e-7", "4.9e-324"};
  for (double value : {1.0, 1e16, -0.0, 5e-324, 0.1}) {
    seeds.push_back(f64_json_text(value));
    // The same value as its raw bytes, to reach the branch that copies the input into a double.
    seeds.emplace_back(reinterpret_cast<const char*>(&value), sizeof value);
  }
  return seeds;
}
