#pragma once

// Blocks of 128 u32 values at one bit width b (0..32), in four interleaved
// lanes: value i belongs to lane i mod 4 as its (i div 4)-th value. Each lane
// packs its 32 values back to back, least significant bit first, into b
// 32-bit words; word w of lane j is stored little-endian at byte 16w + 4j.
//
//   bytes 0..15: word 0 of lanes 0..3 | bytes 16..31: word 1 of lanes 0..3 | ...
//
// A block takes exactly 16 × b bytes (none at b = 0). Postings and positions
// are made of these blocks, so the layout is part of the file formats.
//
// Sorted blocks store gaps instead of values: "strict" gaps are
// value(i) − value(i−1) − 1 (strictly increasing doc ids pack consecutive
// ids to 0), plain gaps value(i) − value(i−1); value(−1) is the `initial`
// the caller gives. All arithmetic wraps at 32 bits.
//
// The functions without suffix run on SSE2 (the x86-64 baseline) and fall
// back to the scalar reference elsewhere; both give identical bytes and
// values. Stateless; safe from any thread.

#include <cstddef>
#include <cstdint>

namespace korvane {

inline constexpr size_t kBlockLen = 128;

// Bytes of one block at `num_bits`.
constexpr size_t block_num_bytes(uint32_t num_bits) { return 16 * size_t{num_bits}; }

// Significant bits of the OR of the 128 values.
uint32_t block_num_bits(const uint32_t* values);

// Writes 16 × num_bits bytes to `out`.
// Requires: num_bits <= 32 and every value below 2^num_bits.
void pack_block(const uint32_t* values, uint32_t num_bits, uint8_t* out);

// Packs the strict gaps of strictly increasing `values` after `initial`, at
// their own width, which it returns; `out` needs room for 512 bytes.
uint32_t pack_block_strictly_sorted(const uint32_t* values, uint32_t initial, uint8_t* out);

// What an unpacked block becomes.
enum class BlockTransform : uint8_t {
  None,          // the packed values
  AddOne,        // value + 1 (frequencies stored minus one)
  StrictDeltas,  // prefix sums of (gap + 1) from `initial`
  Deltas,        // prefix sums of gaps from `initial`
};

// Reads 16 × num_bits bytes from `packed` and writes 128 values to `out`.
// `initial` is used by the two delta transforms only.
// Requires: num_bits <= 32; `packed` holds 16 × num_bits readable bytes.
void unpack_block(const uint8_t* packed, uint32_t num_bits, BlockTransform transform, uint32_t initial,
                  uint32_t* out);

// The scalar reference of both directions, for tests and non-x86 builds.
void pack_block_scalar(const uint32_t* values, uint32_t num_bits, uint8_t* out);
void unpack_block_scalar(const uint8_t* packed, uint32_t num_bits, BlockTransform transform, uint32_t initial,
                         uint32_t* out);

}  // namespace korvane
