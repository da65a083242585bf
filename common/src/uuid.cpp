/*
 * Turns 16-byte UUIDs into hexadecimal text and back. parse_uuid picks the form by total length
 * and by the braces or prefix, strips those, and leaves the digits and hyphens to parse_digits. A
 * failed parse returns a reason and no bytes.
 */
#include "common/src/uuid.h"

namespace korvane {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
// Where the groups of the hyphenated form start, and its length.
constexpr size_t kGroupEnds[] = {8, 12, 16, 20, 32};
constexpr size_t kHyphenatedLength = 36;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 32 digits, with a hyphen expected before each group after the first when
// `hyphenated`.
UuidParse parse_digits(std::string_view text, bool hyphenated) {
  UuidBytes bytes{};
  size_t digit = 0;
  size_t group = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // After a hyphen `digit` is still 8 but `group` has moved on, so the next character is
    // compared with 12 and read as a digit. The last entry, 32, is followed by no hyphen, hence
    // group < 4.
    if (hyphenated && digit == kGroupEnds[group] && group < 4) {
      // Positions count from 1 within the text passed in, so a stripped brace or prefix is not
      // included.
      if (c != '-') return {std::nullopt, "invalid group separator at " + std::to_string(i + 1)};
      ++group;
      continue;
    }
    int value = hex_value(c);
    if (value < 0 || digit >= 32) return {std::nullopt, "invalid character at " + std::to_string(i + 1)};
    // Even digits fill the high nibble: "a7" first gives 0xA0, then 0xA7.
    bytes[digit / 2] = static_cast<uint8_t>(bytes[digit / 2] | (digit % 2 == 0 ? value << 4 : value));
    ++digit;
  }
  if (digit != 32) return {std::nullopt, "invalid length " + std::to_string(text.size())};
  return {bytes, {}};
}

}  // namespace

std::string uuid_simple_text(const UuidBytes& bytes) {
  std::string out;
  out.reserve(32);
  for (uint8_t b : bytes) {
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 0x0F]);
  }
  return out;
}

std::string uuid_hyphenated_text(const UuidBytes& bytes) {
  std::string simple = uuid_simple_text(bytes);
  std::string out;
  out.reserve(kHyphenatedLength);
  size_t start = 0;
  // Each entry is both the end of one group and the start of the next: 0 to 8, 8 to 12, and so on.
  for (size_t end : kGroupEnds) {
    if (start != 0) out.push_back('-');
    out.append(simple, start, end - start);
    start = end;
  }
  return out;
}

UuidParse parse_uuid(std::string_view text) {
  if (text.size() == 32) return parse_digits(text, false);
  if (text.size() == kHyphenatedLength) return parse_digits(text, true);
  if (text.size() == kHyphenatedLength + 2 && text.front() == '{' && text.back() == '}') {
    return parse_digits(text.substr(1, kHyphenatedLength), true);
  }
  constexpr std::string_view kUrnPrefix = "urn:uuid:";
  if (text.size() == kUrnPrefix.size() + kHyphenatedLength && text.starts_with(kUrnPrefix)) {
    return parse_digits(text.substr(kUrnPrefix.size()), true);
  }
  return {std::nullopt, "invalid length " + std::to_string(text.size())};
}

}  // namespace korvane
