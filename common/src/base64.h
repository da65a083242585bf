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

namespace korvane {

std::string base64_encode(std::span<const uint8_t> bytes);
void append_base64(std::string& out, std::span<const uint8_t> bytes);

// Strict: the length is a multiple of four, "=" only as the final padding,
// and the bits the padding leaves over are zero.
std::optional<std::vector<uint8_t>> base64_decode(std::string_view text);

}  // namespace korvane
