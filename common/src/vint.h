#pragma once

// Variable-length unsigned integers: 7-bit groups, least significant first,
// bit 7 set on the last byte only (0 is the single byte 0x80).
//
//   value 300 = 0b10_0101100  ->  0x2C 0x82

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

using u128 = unsigned __int128;

inline constexpr size_t kMaxVIntLen = 10;
inline constexpr size_t kMaxVIntU128Len = 19;

// The number of bytes `value` takes encoded (1..10).
inline constexpr size_t vint_len(uint64_t value) {
  size_t len = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++len;
  }
  return len;
}

// Writes the encoding of `value` into `buffer` and returns its length (1..10).
inline size_t vint_encode(uint64_t value, uint8_t (&buffer)[kMaxVIntLen]) {
  size_t i = 0;
  while (value >= 0x80) {
    buffer[i++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  }
  buffer[i++] = static_cast<uint8_t>(value | 0x80);
  return i;
}

// The encoding of a u32 packed into the low bytes of a word (first byte
// lowest), with its length (1..5).
struct VIntU32Word {
  uint64_t word;
  size_t len;
};
inline VIntU32Word vint_encode_u32(uint32_t value) {
  uint64_t word = 0;
  size_t len = 0;
  uint64_t rest = value;
  while (rest >= 0x80) {
    word |= (rest & 0x7F) << (8 * len);
    rest >>= 7;
    ++len;
  }
  word |= (rest | 0x80) << (8 * len);
  return {word, len + 1};
}

inline void vint_serialize_into_vec(uint64_t value, std::vector<uint8_t>& out) {
  // Most values written this way (text lengths, counts) fit in one byte.
  if (value < 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    return;
  }
  uint8_t buffer[kMaxVIntLen];
  size_t len = vint_encode(value, buffer);
  out.insert(out.end(), buffer, buffer + len);
}

inline IoResult<void> vint_serialize(uint64_t value, Write& sink) {
  uint8_t buffer[kMaxVIntLen];
  size_t len = vint_encode(value, buffer);
  return sink.write_all(std::span<const uint8_t>(buffer, len));
}

void vint_serialize_u128_into_vec(u128 value, std::vector<uint8_t>& out);
IoResult<void> vint_serialize_u128(u128 value, Write& sink);

// Reads a VInt from the front of `source`, consuming its bytes. A source that
// ends first, or a run longer than 10 bytes, is invalid data.
IoResult<uint64_t> vint_deserialize(OwnedBytes& source);
IoResult<u128> vint_deserialize_u128(OwnedBytes& source);

// Same over a plain byte view, which is advanced past the bytes read.
IoResult<uint64_t> vint_deserialize(std::span<const uint8_t>& source);
// The same, with values below 128 (the lengths of short texts) decoded
// inline.
inline IoResult<uint64_t> vint_deserialize_one_byte_inline(std::span<const uint8_t>& source) {
  if (!source.empty() && (source[0] & 0x80) != 0) {
    const uint64_t value = source[0] & 0x7F;
    source = source.subspan(1);
    return value;
  }
  return vint_deserialize(source);
}

struct VIntU32Read {
  uint32_t value;
  size_t num_bytes;
};

// Decodes a u32 at the front of `bytes` without consuming it, looking at no
// more than min(5, size) bytes for the terminating byte.
inline IoResult<VIntU32Read> read_u32_vint_no_advance(std::span<const uint8_t> bytes) {
  size_t limit = bytes.size() < 5 ? bytes.size() : 5;
  uint32_t value = 0;
  for (size_t i = 0; i < limit; ++i) {
    uint8_t b = bytes[i];
    value |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (b & 0x80) return VIntU32Read{value, i + 1};
  }
  return make_error(IoError::invalid_data("Corrupted data. Invalid VInt 32"));
}

// Decodes a u32 at the front of `bytes` and advances past it.
inline IoResult<uint32_t> read_u32_vint(std::span<const uint8_t>& bytes) {
  auto read = KV_TRY(read_u32_vint_no_advance(bytes));
  bytes = bytes.subspan(read.num_bytes);
  return read.value;
}

}  // namespace korvane
