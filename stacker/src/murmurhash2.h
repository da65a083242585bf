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
// drain. Bytes short of a word come from one word load ending at the last
// byte, shifted, wherever the part is long enough: no loop over bytes.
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
  // The bytes of `first` after its whole words, as the low bytes of a word.
  const size_t left = first_len - at;
  uint32_t first_rest = 0;
  if (left != 0) {
    first_rest = first_len >= 4 ? load_le32(first + first_len - 4) >> (8 * (4 - left)) : load_le_partial(first, left);
  }
  if (second_len >= 4) {
    size_t taken = 0;
    if (left != 0) {
      // The high bytes of the loaded word fall off the shift.
      mix(first_rest | load_le32(second) << (8 * left));
      taken = 4 - left;
    }
    for (; taken + 4 <= second_len; taken += 4) mix(load_le32(second + taken));
    const size_t rest = second_len - taken;
    if (rest != 0) mix_tail(load_le32(second + second_len - 4) >> (8 * (4 - rest)));
  } else {
    // At most 3 + 3 bytes remain.
    uint64_t bytes = first_rest | uint64_t{load_le_partial(second, second_len)} << (8 * left);
    size_t count = left + second_len;
    if (count >= 4) {
      mix(static_cast<uint32_t>(bytes));
      bytes >>= 32;
      count -= 4;
    }
    if (count != 0) mix_tail(static_cast<uint32_t>(bytes));
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

}  // namespace korvane
