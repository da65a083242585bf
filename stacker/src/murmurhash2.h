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
// copied key. Byte by byte on purpose: keys are short, and word loads from
// bytes just written (a token's text, the copy itself) would each wait for
// the stores to drain, the load spanning several of them.
inline uint32_t copy_and_murmurhash2(uint8_t* dst, const uint8_t* first, size_t first_len, const uint8_t* second,
                                     size_t second_len, uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995;
  const size_t len = first_len + second_len;
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  uint32_t word = 0;
  size_t at = 0;
  auto take = [&](uint8_t byte) {
    dst[at] = byte;
    word |= uint32_t{byte} << (8 * (at & 3));
    if ((at & 3) == 3) {
      uint32_t k = word * m;
      k ^= k >> 24;
      k *= m;
      h = (h * m) ^ k;
      word = 0;
    }
    ++at;
  };
  for (size_t i = 0; i < first_len; ++i) take(first[i]);
  for (size_t i = 0; i < second_len; ++i) take(second[i]);
  if ((len & 3) != 0) {
    h ^= word;
    h *= m;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvane
