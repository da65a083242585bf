#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stacker/src/fast_bytes.h"

namespace korvane {

// The seed of every arena hash map; the bucket placement of keys depends on it.
inline constexpr uint32_t kArenaHashSeed = 0xC13F64AF;

inline uint32_t load_le32(const uint8_t* p) {
  uint32_t word;
  std::memcpy(&word, p, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// 32-bit MurmurHash2 of `len` bytes, all arithmetic wrapping at 32 bits.
// Words are read little-endian whatever the host order.
inline uint32_t murmurhash2(const uint8_t* key, size_t len, uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995;
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  const uint8_t* p = key;
  for (size_t remaining = len; remaining >= 4; remaining -= 4, p += 4) {
    uint32_t k = load_le32(p);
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

// The `n` < 4 bytes at `p` as the low bytes of a little-endian word.
inline uint32_t load_le_partial(const uint8_t* p, size_t n) {
  switch (n) {
    case 3: return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
    case 2: return uint32_t{p[0]} | uint32_t{p[1]} << 8;
    case 1: return p[0];
    default: return 0;
  }
}

// Copies `first` then `second` to `dst` and returns the murmurhash2 of the
// copied key. Words are read from the two parts where they lie, never from
// the copy: a word load from bytes just stored would wait for the stores to
// drain. Only the word across the two parts is put together from bytes.
[[gnu::always_inline]] inline uint32_t copy_and_murmurhash2(uint8_t* dst, const uint8_t* first, size_t first_len,
                                                            const uint8_t* second, size_t second_len,
                                                            uint32_t seed = kArenaHashSeed) {
  constexpr uint32_t m = 0x5BD1E995;
  const size_t len = first_len + second_len;
  fast_bytes_copy(dst, first, first_len);
  fast_bytes_copy(dst + first_len, second, second_len);
  uint32_t h = seed ^ static_cast<uint32_t>(len);
  auto mix = [&h](uint32_t k) {
    k *= m;
    k ^= k >> 24;
    k *= m;
    h = (h * m) ^ k;
  };
  auto mix_tail = [&h](uint32_t word) {
    h ^= word;
    h *= m;
  };
  size_t at = 0;
  for (; at + 4 <= first_len; at += 4) mix(load_le32(first + at));
  // Bytes of `first` left over, and how many of `second` complete their word.
  const size_t left = first_len - at;
  size_t taken = 0;
  if (left != 0) {
    const size_t wanted = 4 - left;
    const size_t from_second = second_len < wanted ? second_len : wanted;
    const uint32_t word = load_le_partial(first + at, left) | load_le_partial(second, from_second) << (8 * left);
    if (from_second == wanted) {
      mix(word);
    } else {
      mix_tail(word);
    }
    taken = from_second;
  }
  if (left == 0 || taken == 4 - left) {
    for (; taken + 4 <= second_len; taken += 4) mix(load_le32(second + taken));
    if (taken < second_len) mix_tail(load_le_partial(second + taken, second_len - taken));
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvane
