/*
 * Decodes 32 packed integers at a time, with a separate unrolled function for each width from 0 to
 * 32. A call picks the function from a table by width; that function loads the block's words once
 * and then extracts each value with constant shifts.
 */
#include "bitpacker/src/block32_decoder.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "common/src/assert.h"

namespace korvane {

namespace {

// Copied rather than cast, because a block may start at any byte address.
inline uint32_t load_u32_le(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

// Value `Index` of a block at width `Bits`: every shift and word is a
// compile-time constant, so each width unrolls into straight-line code.
template <uint32_t Bits, uint32_t Index>
inline uint32_t extract(const uint32_t* words) {
  constexpr uint32_t kMask = Bits == 32 ? ~uint32_t{0} : (uint32_t{1} << Bits) - 1;
  constexpr uint32_t kBit = Index * Bits;
  constexpr uint32_t kWord = kBit / 32;
  constexpr uint32_t kShift = kBit % 32;
  // At width 5, value 6 starts at bit 30: its low 2 bits come from word 0 and its high 3 from word
  // 1, shifted left by 2. A value that crosses words has a nonzero shift, so 32 - kShift stays
  // below 32.
  if constexpr (kShift + Bits <= 32) {
    return (words[kWord] >> kShift) & kMask;
  } else {
    return ((words[kWord] >> kShift) | (words[kWord + 1] << (32 - kShift))) & kMask;
  }
}

template <uint32_t Bits, uint32_t... Index>
inline void extract_all(const uint32_t* words, uint32_t* out, std::integer_sequence<uint32_t, Index...>) {
  ((out[Index] = extract<Bits, Index>(words)), ...);
}

template <uint32_t Bits>
void decode_width(const uint8_t* packed, uint32_t* out) {
  // A block of width 0 has no bytes, so the input isn't touched.
  if constexpr (Bits == 0) {
    std::memset(out, 0, 32 * sizeof(uint32_t));
  } else {
    uint32_t words[Bits];
    for (uint32_t i = 0; i < Bits; ++i) words[i] = load_u32_le(packed + 4 * i);
    extract_all<Bits>(words, out, std::make_integer_sequence<uint32_t, 32>{});
  }
}

using DecodeFn = void (*)(const uint8_t*, uint32_t*);

template <uint32_t... Bits>
constexpr std::array<DecodeFn, sizeof...(Bits)> make_decoders(std::integer_sequence<uint32_t, Bits...>) {
  return {&decode_width<Bits>...};
}

constexpr std::array<DecodeFn, 33> kDecoders = make_decoders(std::make_integer_sequence<uint32_t, 33>{});

}  // namespace

void decode_block32(const uint8_t* packed, uint32_t num_bits, uint32_t* out) {
  // The width indexes the table directly, and 32 is its last entry.
  KV_ASSERT(num_bits <= 32, "assertion failed: num_bits <= 32");
  kDecoders[num_bits](packed, out);
}

}  // namespace korvane
