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

// Copies `first` then `second` to `dst` and returns the murmurhash2 of the
// copied key. The words hashed are built in registers from byte loads, and
// nothing stored is read back: word loads from bytes just written (a token's
// text, the copy itself) would each wait for the stores to drain, a load
// spanning several of them.
inline uint32_t copy_and_murmurhash2(uint8_t* dst, const uint8_t* first, size_t first_len, const uint8_t* second,
                                     size_t second_len, uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995;
  const size_t len = first_len + second_len;
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  auto byte_at = [&](size_t i) -> uint32_t { return i < first_len ? first[i] : second[i - first_len]; };
  size_t at = 0;
  for (; at + 4 <= len; at += 4) {
    const uint32_t b0 = byte_at(at), b1 = byte_at(at + 1), b2 = byte_at(at + 2), b3 = byte_at(at + 3);
    dst[at] = static_cast<uint8_t>(b0);
    dst[at + 1] = static_cast<uint8_t>(b1);
    dst[at + 2] = static_cast<uint8_t>(b2);
    dst[at + 3] = static_cast<uint8_t>(b3);
    uint32_t k = (b0 | b1 << 8 | b2 << 16 | b3 << 24) * m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  }
  if (at < len) {
    uint32_t word = 0;
    for (size_t shift = 0; at < len; ++at, shift += 8) {
      const uint32_t byte = byte_at(at);
      dst[at] = static_cast<uint8_t>(byte);
      word |= byte << shift;
    }
    h ^= word;
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvane
