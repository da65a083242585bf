#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane {

// Byte equality and copies tuned for the short keys of the indexing hot
// path: lengths up to 16 are handled with two overlapping word loads instead
// of a call into the C library.

inline uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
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
  for (size_t i = 0; i < len; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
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
  for (size_t i = 0; i < len; ++i) dst[i] = src[i];
}

}  // namespace korvane
