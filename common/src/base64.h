#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding).
//
//   base64_encode(bytes {1, 2})  == "AQI="
//   base64_decode("AQI=")        -> {1, 2}; "AQI" (no padding) -> none
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace korvane {

std::string base64_encode(std::span<const uint8_t> bytes);
void append_base64(std::string& out, std::span<const uint8_t> bytes);

// Why base64 text did not decode. A plain value.
struct Base64Error {
  enum class Kind : uint8_t {
    InvalidByte,        // a byte outside the alphabet, or "=" before the end
    InvalidLength,      // a length that no padding can complete (4n + 1)
    InvalidLastSymbol,  // the last symbol leaves bits over that are not zero
    InvalidPadding,     // padding missing or malformed
  };
  Kind kind = Kind::InvalidByte;
  size_t offset = 0;   // InvalidByte, InvalidLastSymbol
  uint8_t byte = 0;    // InvalidByte, InvalidLastSymbol
  size_t length = 0;   // InvalidLength

  bool operator==(const Base64Error&) const = default;
  // "InvalidByte(3, 33)", "InvalidLength(5)", "InvalidLastSymbol(2, 66)", "InvalidPadding".
  std::string debug_text() const;
};

// Strict: the length is a multiple of four, "=" only as the final padding,
// and the bits the padding leaves over are zero.
tl::expected<std::vector<uint8_t>, Base64Error> base64_decode_checked(std::string_view text);
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace korvane
