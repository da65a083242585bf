/*
 * Measures how fast packed values are read back: by index in order, by index at random, and by
 * range search. Each benchmark first builds its own stream of about a million seeded random
 * values, then times only the reads. The range search runs twice, with the default filter and with
 * the scalar one forced, so the two can be compared.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "bitpacker/src/range_filter.h"

namespace korvane {
namespace {

constexpr uint32_t kNumValues = 1 << 20;

std::vector<uint8_t> packed_random(uint8_t num_bits) {
  std::mt19937_64 rng(1);
  // Width 64 has its own case because shifting a 64-bit one by 64 is undefined. The mask also
  // keeps each value inside the width, which the packer requires.
  uint64_t mask = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  BitPacker packer;
  std::vector<uint8_t> data;
  for (uint32_t i = 0; i < kNumValues; ++i) packer.write(rng() & mask, num_bits, data);
  packer.flush(data);
  return data;
}

void BM_GetSequential(benchmark::State& state) {
  uint8_t num_bits = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> data = packed_random(num_bits);
  BitUnpacker unpacker(num_bits);
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kNumValues; ++i) sum += unpacker.get(i, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kNumValues);
}
BENCHMARK(BM_GetSequential)->Arg(1)->Arg(7)->Arg(13)->Arg(32)->Arg(51)->Arg(64);

void BM_GetRandom(benchmark::State& state) {
  uint8_t num_bits = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> data = packed_random(num_bits);
  BitUnpacker unpacker(num_bits);
  std::mt19937 rng(2);
  std::vector<uint32_t> indexes(4096);
  // Drawn before the timed loop, so the cost of the generator stays out of the result.
  for (uint32_t& idx : indexes) idx = rng() % kNumValues;
  for (auto _ : state) {
    uint64_t sum = 0;
    for (uint32_t idx : indexes) sum += unpacker.get(idx, data);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(indexes.size()));
}
BENCHMARK(BM_GetRandom)->Arg(7)->Arg(32)->Arg(64);

// Range search over all values with about half of them matching.
void range_search(benchmark::State& state, bool scalar) {
  uint8_t num_bits = static_cast<uint8_t>(state.range(0));
  std::vector<uint8_t> data = packed_random(num_bits);
  BitUnpacker unpacker(num_bits);
  uint64_t mask = num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1;
  std::vector<uint32_t> positions;
  // Set back to false after the loop, so later benchmarks run with the default filter.
  force_scalar_range_filter(scalar);
  for (auto _ : state) {
    // At width 8 the bounds are 63 and 189, which match 127 of 256 values. Starting at 3 puts five
    // single reads before the first byte-aligned block.
    unpacker.get_ids_for_value_range(mask / 4, mask / 4 * 3, 3, kNumValues, data, positions);
    benchmark::DoNotOptimize(positions.data());
  }
  force_scalar_range_filter(false);
  state.SetItemsProcessed(state.iterations() * kNumValues);
}

void BM_RangeSearch(benchmark::State& state) { range_search(state, false); }
void BM_RangeSearchScalar(benchmark::State& state) { range_search(state, true); }
BENCHMARK(BM_RangeSearch)->Arg(1)->Arg(8)->Arg(17)->Arg(32)->Arg(40);
// No width above 32 here: those are compared one by one in the unpacker and never reach the
// filter.
BENCHMARK(BM_RangeSearchScalar)->Arg(1)->Arg(8)->Arg(17)->Arg(32);

}  // namespace
}  // namespace korvane
