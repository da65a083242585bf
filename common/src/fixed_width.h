#pragma once

// Fixed-width little-endian integers, the form every file uses for numbers
// outside VInts.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Write 4 (resp. 8) bytes at `bytes`; on little-endian machines one store.
inline void store_u32_le(uint32_t value, uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, 4);
}
inline void store_u64_le(uint64_t value, uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap64(value);
  std::memcpy(bytes, &value, 8);
}

inline void write_u32_le(uint32_t value, std::vector<uint8_t>& out) {
  uint8_t bytes[4];
  store_u32_le(value, bytes);
  out.insert(out.end(), bytes, bytes + 4);
}

inline void write_u64_le(uint64_t value, std::vector<uint8_t>& out) {
  uint8_t bytes[8];
  store_u64_le(value, bytes);
  out.insert(out.end(), bytes, bytes + 8);
}

inline IoResult<void> write_u32_le(uint32_t value, Write& sink) {
  uint8_t bytes[4];
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return sink.write_all(bytes);
}

inline IoResult<void> write_u64_le(uint64_t value, Write& sink) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return sink.write_all(bytes);
}

// Requires: bytes.size() >= 4 (resp. 8).
// On little-endian machines one load: the byte loop is not always merged
// into one, and it costs some sixty instructions for a word.
inline uint32_t load_u32_le(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
  }
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}
inline uint64_t load_u64_le(const uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t value;
    std::memcpy(&value, bytes, 8);
    return value;
  }
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// Consume 4 or 8 bytes from the front of `source`; fewer bytes give
// "failed to fill whole buffer".
inline IoResult<uint32_t> read_u32_le(OwnedBytes& source) {
  uint8_t bytes[4];
  KV_CHECK(source.read_exact(bytes));
  return load_u32_le(bytes);
}
inline IoResult<uint64_t> read_u64_le(OwnedBytes& source) {
  uint8_t bytes[8];
  KV_CHECK(source.read_exact(bytes));
  return load_u64_le(bytes);
}

}  // namespace korvane
