#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The table's own variable-length integer: 7-bit groups, least significant
// first, bit 7 set on every byte but the last. It is the opposite of the
// VInt used everywhere else, so it stays in this component.
namespace korvane::sstable_vint {

inline constexpr size_t kMaxBytes = 10;

inline void write(uint64_t value, std::vector<uint8_t>& out) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value) | 0x80);
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// Reads the VInt at `*pos` and moves `*pos` past it; none when the bytes end
// first or the groups overflow a u64.
inline std::optional<uint64_t> read(std::span<const uint8_t> bytes, size_t* pos) {
  uint64_t value = 0;
  for (size_t i = 0; i < kMaxBytes; ++i) {
    if (*pos >= bytes.size()) return std::nullopt;
    const uint8_t b = bytes[(*pos)++];
    const uint64_t group = b & 0x7F;
    if (i == kMaxBytes - 1 && group > 1) return std::nullopt;
    value |= group << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

}  // namespace korvane::sstable_vint
