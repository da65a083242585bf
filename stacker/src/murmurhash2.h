#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane {

// The seed of every arena hash map; the bucket placement of keys depends on it.
inline constexpr uint32_t kArenaHashSeed = 0xC13F64AF;

// 32-bit MurmurHash2 of `len` bytes, all arithmetic wrapping at 32 bits.
// Words are read little-endian whatever the host order.
inline uint32_t murmurhash2(const uint8_t* key, size_t len, uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995;
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  const uint8_t* p = key;
  for (size_t remaining = len; remaining >= 4; remaining -= 4, p += 4) {
    uint32_t k = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  switch (len & 3) {
    case 3: h ^= uint32_t{p[2]} << 16; [[fallthrough]];
    case 2: h ^= uint32_t{p[1]} << 8; [[fallthrough]];
    case 1:
      h ^= uint32_t{p[0]};
      h *= m;
      break;
    default: break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvane
