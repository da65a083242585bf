/*
 * Measures packing and unpacking of fixed-size integer blocks at several bit widths. The unpack
 * benchmark packs seeded random blocks back to back, then decodes them all in each iteration, with
 * the transform and the scalar or default path fixed as template arguments. The pack benchmark
 * encodes one block over and over.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitpacker/src/block_packer.h"

namespace korvane {
namespace {

// 64 blocks: 32 KiB of output, so everything stays in the first-level cache.
constexpr size_t kNumBlocks = 64;

std::vector<uint8_t> packed_blocks(uint32_t num_bits) {
  std::mt19937 rng(1);
  // Shifting a 32-bit one by 32 is undefined, so the full width gets its mask directly.
  const uint32_t mask = num_bits == 32 ? ~uint32_t{0} : (uint32_t{1} << num_bits) - 1;
  std::vector<uint8_t> bytes(kNumBlocks * block_num_bytes(num_bits) + 16);
  uint32_t values[kBlockLen];
  for (size_t b = 0; b < kNumBlocks; ++b) {
    for (uint32_t& value : values) value = rng() & mask;
    // Blocks of one width all have the same size, so block b starts at b times that size; the
    // unpack loop finds it the same way.
    pack_block(values, num_bits, bytes.data() + b * block_num_bytes(num_bits));
  }
  return bytes;
}

template <BlockTransform T, bool Scalar>
void BM_UnpackBlock(benchmark::State& state) {
  const uint32_t num_bits = static_cast<uint32_t>(state.range(0));
  std::vector<uint8_t> bytes = packed_blocks(num_bits);
  alignas(64) uint32_t out[kBlockLen];
  for (auto _ : state) {
    for (size_t b = 0; b < kNumBlocks; ++b) {
      const uint8_t* packed = bytes.data() + b * block_num_bytes(num_bits);
      if constexpr (Scalar) {
        unpack_block_scalar(packed, num_bits, T, 0, out);
      } else {
        unpack_block(packed, num_bits, T, 0, out);
      }
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * kNumBlocks * kBlockLen);
}
BENCHMARK(BM_UnpackBlock<BlockTransform::None, false>)->Arg(3)->Arg(8)->Arg(17);
BENCHMARK(BM_UnpackBlock<BlockTransform::StrictDeltas, false>)->Arg(3)->Arg(8)->Arg(17);
BENCHMARK(BM_UnpackBlock<BlockTransform::StrictDeltas, true>)->Arg(3)->Arg(8)->Arg(17);

void BM_PackBlock(benchmark::State& state) {
  const uint32_t num_bits = static_cast<uint32_t>(state.range(0));
  std::mt19937 rng(1);
  alignas(64) uint32_t values[kBlockLen];
  // Holds only for widths below 32, as the registered ones are.
  const uint32_t mask = (uint32_t{1} << num_bits) - 1;
  for (uint32_t& value : values) value = rng() & mask;
  // Room for a block at the full 32 bits: 128 values of 4 bytes.
  alignas(64) uint8_t out[512];
  for (auto _ : state) {
    pack_block(values, num_bits, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kBlockLen);
}
BENCHMARK(BM_PackBlock)->Arg(3)->Arg(8)->Arg(17);

}  // namespace
}  // namespace korvane
