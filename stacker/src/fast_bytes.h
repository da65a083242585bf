#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {

// Byte equality and copies tuned for the short keys of the indexing hot
// path: lengths up to 16 are handled with two overlapping word loads instead
// of a call into the C library or a loop over bytes.

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint16_t load_u16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

inline uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// True when the `len` bytes at `a` and at `b` are equal.
inline bool fast_bytes_equal(const uint8_t* a, const uint8_t* b, size_t len) {
  if (len >= 8) {
    if (len <= 16) {
      return load_u64(a) == load_u64(b) && load_u64(a + len - 8) == load_u64(b + len - 8);
    }
    return std::memcmp(a, b, len) == 0;
  }
  if (len >= 4) return load_u32(a) == load_u32(b) && load_u32(a + len - 4) == load_u32(b + len - 4);
  if (len >= 2) return load_u16(a) == load_u16(b) && a[len - 1] == b[len - 1];
  return len == 0 || a[0] == b[0];
}

// Copies `len` bytes; the ranges must not overlap.
inline void fast_bytes_copy(uint8_t* dst, const uint8_t* src, size_t len) {
  if (len >= 8) {
    if (len <= 16) {
      uint64_t head = load_u64(src);
      uint64_t tail = load_u64(src + len - 8);
      std::memcpy(dst, &head, 8);
      std::memcpy(dst + len - 8, &tail, 8);
      return;
    }
    std::memcpy(dst, src, len);
    return;
  }
  if (len >= 4) {
    uint32_t head = load_u32(src);
    uint32_t tail = load_u32(src + len - 4);
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + len - 4, &tail, 4);
    return;
  }
  // Short words ("a", "of", "the") are common tokens.
  if (len >= 2) {
    const uint16_t head = load_u16(src);
    const uint8_t last = src[len - 1];
    std::memcpy(dst, &head, 2);
    dst[len - 1] = last;
  } else if (len == 1) {
    dst[0] = src[0];
  }
}

}  // namespace korvane
