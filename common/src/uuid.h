#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

using UuidBytes = std::array<uint8_t, 16>;

// 32 lowercase hexadecimal digits, high nibble first.
std::string uuid_simple_text(const UuidBytes& bytes);
// The 8-4-4-4-12 form, lowercase.
std::string uuid_hyphenated_text(const UuidBytes& bytes);

// Reads a UUID written as 32 hexadecimal digits, the 8-4-4-4-12 form, that
// form in braces, or "urn:uuid:" and that form; digits in either case.
// Returns the reason as text when the input is none of these.
struct UuidParse {
  std::optional<UuidBytes> bytes;
  std::string error;
};
UuidParse parse_uuid(std::string_view text);

}  // namespace korvane
