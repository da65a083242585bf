/*
 * Packs blocks of 128 integers into four interleaved lanes and unpacks them, optionally adding one
 * or rebuilding values from gaps. Value i belongs to lane i mod 4, and word w of a lane lies at
 * byte 16 * w + 4 * lane, so one 16-byte vector holds the same word of all four lanes. With SSE2,
 * calls go through tables of functions unrolled per width; elsewhere, scalar loops handle the same
 * layout. The width isn't stored in the block: the caller must keep it and pass it back, with the
 * same initial value for gaps.
 */
#include "bitpacker/src/block_packer.h"

#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "common/src/assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define KORVANE_BLOCK_SSE2 1
#else
#define KORVANE_BLOCK_SSE2 0
#endif

namespace korvane {

namespace {

inline uint32_t load_word(const uint8_t* bytes) {
  uint32_t value;
  std::memcpy(&value, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  return value;
}

inline void store_word(uint32_t value, uint8_t* bytes) {
  if constexpr (std::endian::native == std::endian::big) value = __builtin_bswap32(value);
  std::memcpy(bytes, &value, 4);
}

// Width 32 is separate because a shift by the full 32 bits is undefined.
constexpr uint32_t width_mask(uint32_t num_bits) {
  return num_bits == 32 ? ~uint32_t{0} : (uint32_t{1} << num_bits) - 1;
}

// Works in place on the unpacked numbers, with sums wrapping modulo 2^32. From initial 10, the
// numbers 0, 2 become 11, 14 as strict deltas and 10, 12 as plain deltas.
void apply_transform_scalar(BlockTransform transform, uint32_t initial, uint32_t* out) {
  switch (transform) {
    case BlockTransform::None: return;
    case BlockTransform::AddOne:
      for (size_t i = 0; i < kBlockLen; ++i) out[i] += 1;
      return;
    case BlockTransform::StrictDeltas: {
      uint32_t previous = initial;
      for (size_t i = 0; i < kBlockLen; ++i) previous = out[i] = previous + out[i] + 1;
      return;
    }
    case BlockTransform::Deltas: {
      uint32_t previous = initial;
      for (size_t i = 0; i < kBlockLen; ++i) previous = out[i] = previous + out[i];
      return;
    }
  }
}

#if KORVANE_BLOCK_SSE2

// Every shift and word index is a compile-time constant of (width, step), so
// each width unrolls into straight-line code over whole 4-lane vectors:
// vector k holds values 4k .. 4k + 3, value k of each lane.
template <uint32_t Bits, BlockTransform T>
struct Sse2Unpacker {
  static void run(const uint8_t* __restrict packed, uint32_t initial, uint32_t* __restrict out) {
    const __m128i* in = reinterpret_cast<const __m128i*>(packed);
    __m128i* dst = reinterpret_cast<__m128i*>(out);
    const __m128i mask = _mm_set1_epi32(static_cast<int>(width_mask(Bits)));
    const __m128i one = _mm_set1_epi32(1);
    // Arguments run from the highest lane down, so lanes 2 and 3 are all ones.
    const __m128i high_half = _mm_set_epi32(-1, -1, 0, 0);
    __m128i previous = _mm_set1_epi32(static_cast<int>(initial));
    // The input vector being consumed. It carries over from one step to the next, so the steps
    // must run in ascending order.
    __m128i word = _mm_setzero_si128();
    auto step = [&]<uint32_t K>(std::integral_constant<uint32_t, K>) {
      constexpr uint32_t kBit = K * Bits;
      constexpr uint32_t kWord = kBit / 32;
      constexpr uint32_t kShift = kBit % 32;
      __m128i value;
      if constexpr (Bits == 0) {
        value = _mm_setzero_si128();
      } else {
        // A value that starts on a word boundary needs a fresh vector; otherwise the one left by
        // an earlier step still holds its low bits.
        if constexpr (kShift == 0) word = _mm_loadu_si128(in + kWord);
        value = kShift == 0 ? word : _mm_srli_epi32(word, kShift);
        // At width 17, step 1 starts at bit 17 and needs 34 bits: 15 come from word 0 and 2 from
        // word 1. Word 1 then stays loaded for step 2, which starts at its bit 2.
        if constexpr (kShift + Bits > 32) {
          word = _mm_loadu_si128(in + kWord + 1);
          value = _mm_or_si128(value, _mm_slli_epi32(word, 32 - kShift));
        }
        if constexpr (Bits != 32) value = _mm_and_si128(value, mask);
      }
      if constexpr (T == BlockTransform::AddOne) {
        value = _mm_add_epi32(value, one);
      } else if constexpr (T == BlockTransform::StrictDeltas || T == BlockTransform::Deltas) {
        if constexpr (T == BlockTransform::StrictDeltas) value = _mm_add_epi32(value, one);
        // Within 64-bit halves first, by a bit shift, then the low half's sum
        // into the high half: two shuffles per vector instead of three.
        value = _mm_add_epi32(value, _mm_slli_epi64(value, 32));
        // Lanes 1, 2, 3, 4 are 1, 3, 3, 7 after the first addition. The shuffle and mask give 0,
        // 0, 3, 3, and the sum is the full prefix 1, 3, 6, 10.
        value = _mm_add_epi32(value, _mm_and_si128(_mm_shuffle_epi32(value, 0x50), high_half));
        // The carry chain is one addition per vector: the vector's own total
        // comes from its local prefix sums, off the chain.
        const __m128i total = _mm_shuffle_epi32(value, 0xFF);
        value = _mm_add_epi32(value, previous);
        // Every lane of previous now holds the last value of this vector: 100 before and a total
        // of 10 give 110.
        previous = _mm_add_epi32(previous, total);
      }
      _mm_storeu_si128(dst + K, value);
    };
    // The comma fold runs the steps from left to right, as the carried word and running sum
    // require.
    [&]<uint32_t... K>(std::integer_sequence<uint32_t, K...>) {
      (step(std::integral_constant<uint32_t, K>{}), ...);
    }(std::make_integer_sequence<uint32_t, 32>{});
    (void)mask;
    (void)one;
    (void)high_half;
    (void)previous;
  }
};

template <uint32_t Bits>
struct Sse2Packer {
  // Requires: values below 2^Bits.
  static void run(const uint32_t* __restrict values, uint8_t* __restrict packed) {
    // Width 0 writes no bytes, so the output may be empty.
    if constexpr (Bits == 0) return;
    const __m128i* src = reinterpret_cast<const __m128i*>(values);
    __m128i* out = reinterpret_cast<__m128i*>(packed);
    __m128i word = _mm_setzero_si128();
    auto step = [&]<uint32_t K>(std::integral_constant<uint32_t, K>) {
      constexpr uint32_t kBit = K * Bits;
      constexpr uint32_t kWord = kBit / 32;
      constexpr uint32_t kShift = kBit % 32;
      const __m128i value = _mm_loadu_si128(src + K);
      // Shift 0 starts a new word and drops the old one, which was stored when it filled up.
      // Values aren't masked, so stray high bits would spill into their neighbours.
      word = kShift == 0 ? value : _mm_or_si128(word, _mm_slli_epi32(value, kShift));
      if constexpr (kShift + Bits >= 32) {
        _mm_storeu_si128(out + kWord, word);
        // Keeps the bits that didn't fit: at width 17, step 1 stores word 0 and carries 2 bits.
        // When a value ends exactly on the boundary nothing is left, and the next step has shift
        // 0.
        if constexpr (kShift + Bits > 32) word = _mm_srli_epi32(value, 32 - kShift);
      }
    };
    if constexpr (Bits != 0) {
      [&]<uint32_t... K>(std::integer_sequence<uint32_t, K...>) {
        (step(std::integral_constant<uint32_t, K>{}), ...);
      }(std::make_integer_sequence<uint32_t, 32>{});
    }
  }
};

using UnpackFn = void (*)(const uint8_t*, uint32_t, uint32_t*);
using PackFn = void (*)(const uint32_t*, uint8_t*);

template <BlockTransform T, uint32_t... Bits>
constexpr std::array<UnpackFn, 33> make_unpackers(std::integer_sequence<uint32_t, Bits...>) {
  return {&Sse2Unpacker<Bits, T>::run...};
}
template <uint32_t... Bits>
constexpr std::array<PackFn, 33> make_packers(std::integer_sequence<uint32_t, Bits...>) {
  return {&Sse2Packer<Bits>::run...};
}

constexpr auto kWidths = std::make_integer_sequence<uint32_t, 33>{};
// The outer order must match the numeric values of BlockTransform, because unpack_block uses the
// transform as the index.
constexpr std::array<std::array<UnpackFn, 33>, 4> kUnpackers = {
    make_unpackers<BlockTransform::None>(kWidths), make_unpackers<BlockTransform::AddOne>(kWidths),
    make_unpackers<BlockTransform::StrictDeltas>(kWidths), make_unpackers<BlockTransform::Deltas>(kWidths)};
constexpr std::array<PackFn, 33> kPackers = make_packers(kWidths);

#endif

}  // namespace

// The OR of all values has the same top bit as the largest one, so no maximum is needed: 1, 4 and
// 2 give 7, which is 3 bits. A block of zeros gives width 0 and packs to nothing.
uint32_t block_num_bits(const uint32_t* values) {
  uint32_t all = 0;
  for (size_t i = 0; i < kBlockLen; ++i) all |= values[i];
  return static_cast<uint32_t>(std::bit_width(all));
}

void pack_block_scalar(const uint32_t* values, uint32_t num_bits, uint8_t* out) {
  KV_ASSERT(num_bits <= 32, "assertion failed: num_bits <= 32");
  if (num_bits == 0) return;
  for (uint32_t lane = 0; lane < 4; ++lane) {
    // At most 31 bits are pending when a value of up to 32 is added, so 64 bits are enough.
    uint64_t accumulator = 0;
    uint32_t filled = 0;
    uint32_t word = 0;
    for (uint32_t k = 0; k < 32; ++k) {
      accumulator |= static_cast<uint64_t>(values[4 * k + lane]) << filled;
      filled += num_bits;
      // At width 17 the second value brings the count to 34: one word is stored and 2 bits stay. A
      // lane holds 32 * num_bits bits, a whole number of words, so nothing is left to flush after
      // the last value.
      if (filled >= 32) {
        store_word(static_cast<uint32_t>(accumulator), out + 16 * word + 4 * lane);
        ++word;
        accumulator >>= 32;
        filled -= 32;
      }
    }
  }
}

void unpack_block_scalar(const uint8_t* packed, uint32_t num_bits, BlockTransform transform, uint32_t initial,
                         uint32_t* out) {
  KV_ASSERT(num_bits <= 32, "assertion failed: num_bits <= 32");
  const uint32_t mask = width_mask(num_bits);
  for (uint32_t lane = 0; lane < 4; ++lane) {
    for (uint32_t k = 0; k < 32; ++k) {
      const uint32_t bit = k * num_bits;
      const uint32_t word = bit / 32;
      const uint32_t shift = bit % 32;
      // At width 0 there are no bytes to load.
      uint64_t bits = num_bits == 0 ? 0 : load_word(packed + 16 * word + 4 * lane);
      // The next word is read only when the value reaches into it, so the last value of a lane
      // never causes a read beyond the block.
      if (shift + num_bits > 32) bits |= static_cast<uint64_t>(load_word(packed + 16 * (word + 1) + 4 * lane)) << 32;
      out[4 * k + lane] = static_cast<uint32_t>(bits >> shift) & mask;
    }
  }
  apply_transform_scalar(transform, initial, out);
}

void pack_block(const uint32_t* values, uint32_t num_bits, uint8_t* out) {
#if KORVANE_BLOCK_SSE2
  KV_ASSERT(num_bits <= 32, "assertion failed: num_bits <= 32");
  kPackers[num_bits](values, out);
#else
  pack_block_scalar(values, num_bits, out);
#endif
}

// Chooses the width itself and returns it, so the output needs room for the worst case, 512 bytes
// at 32 bits. Decode with StrictDeltas, the returned width and the same initial value.
uint32_t pack_block_strictly_sorted(const uint32_t* values, uint32_t initial, uint8_t* out) {
  alignas(16) uint32_t gaps[kBlockLen];
  uint32_t previous = initial;
  for (size_t i = 0; i < kBlockLen; ++i) {
    // In a strictly rising sequence each step is at least 1, so that 1 is left out: from initial
    // 9, the values 10, 13 give gaps 0, 2. Subtraction wraps, so an initial value of UINT32_MAX
    // lets a block begin at 0 with gap 0. A value not above its predecessor wraps to a large gap,
    // which still decodes but widens the whole block.
    gaps[i] = values[i] - previous - 1;
    previous = values[i];
  }
  const uint32_t num_bits = block_num_bits(gaps);
  pack_block(gaps, num_bits, out);
  return num_bits;
}

// The initial value matters only to the two delta transforms; the others ignore it.
void unpack_block(const uint8_t* packed, uint32_t num_bits, BlockTransform transform, uint32_t initial,
                  uint32_t* out) {
#if KORVANE_BLOCK_SSE2
  KV_ASSERT(num_bits <= 32, "assertion failed: num_bits <= 32");
  kUnpackers[static_cast<size_t>(transform)][num_bits](packed, initial, out);
#else
  unpack_block_scalar(packed, num_bits, transform, initial, out);
#endif
}

}  // namespace korvane
