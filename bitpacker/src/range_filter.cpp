#include "bitpacker/src/range_filter.h"

#include <array>
#include <atomic>
#include <bit>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVANE_HAS_AVX2_FILTER 1
#endif

#include "common/src/cpu_features.h"

namespace korvane {

namespace {

// Branch-free: the index is always stored, the cursor moves only on a match.
// Entry w is never ahead of entry j, so each value is read before it can be
// overwritten.
size_t filter_scalar_from(uint32_t* values, size_t j, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi,
                          size_t w) {
  for (; j < count; ++j) {
    uint32_t value = values[j];
    values[w] = first_index + static_cast<uint32_t>(j);
    w += static_cast<size_t>(lo <= value) & static_cast<size_t>(value <= hi);
  }
  return w;
}

using FilterFn = size_t (*)(uint32_t*, size_t, uint32_t, uint32_t, uint32_t);

std::atomic<bool> g_force_scalar{false};

FilterFn detected_filter() {
  static const FilterFn chosen = cpu_has_avx2() ? &filter_value_range_avx2 : &filter_value_range_scalar;
  return chosen;
}

#ifdef KORVANE_HAS_AVX2_FILTER
// For each 8-bit match mask, the lanes to gather so that matching lanes come
// first, in lane order.
struct alignas(32) LanePermutation {
  uint32_t lanes[8];
};

constexpr std::array<LanePermutation, 256> make_compaction_table() {
  std::array<LanePermutation, 256> table{};
  for (uint32_t mask = 0; mask < 256; ++mask) {
    uint32_t out = 0;
    for (uint32_t lane = 0; lane < 8; ++lane) {
      if (mask & (1u << lane)) table[mask].lanes[out++] = lane;
    }
  }
  return table;
}

constexpr std::array<LanePermutation, 256> kCompaction = make_compaction_table();
#endif

}  // namespace

size_t filter_value_range_scalar(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi) {
  return filter_scalar_from(values, 0, count, first_index, lo, hi, 0);
}

#ifdef KORVANE_HAS_AVX2_FILTER
__attribute__((target("avx2,popcnt"))) size_t filter_value_range_avx2(uint32_t* values, size_t count,
                                                                      uint32_t first_index, uint32_t lo,
                                                                      uint32_t hi) {
  // AVX2 compares signed lanes only: flipping bit 31 of values and bounds
  // turns the unsigned order into the signed one.
  const __m256i flip = _mm256_set1_epi32(static_cast<int>(0x80000000u));
  const __m256i lo_flipped = _mm256_set1_epi32(static_cast<int>(lo ^ 0x80000000u));
  const __m256i hi_flipped = _mm256_set1_epi32(static_cast<int>(hi ^ 0x80000000u));
  const __m256i step = _mm256_set1_epi32(8);
  __m256i indexes = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first_index)),
                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  size_t w = 0;
  size_t j = 0;
  for (; j + 8 <= count; j += 8) {
    __m256i lanes = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + j)), flip);
    __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(lo_flipped, lanes), _mm256_cmpgt_epi32(lanes, hi_flipped));
    uint32_t match = ~static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(outside))) & 0xFFu;
    __m256i permutation = _mm256_load_si256(reinterpret_cast<const __m256i*>(kCompaction[match].lanes));
    // All 8 lanes are stored; w + 8 <= j + 8, so only entries already read
    // are overwritten.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(values + w), _mm256_permutevar8x32_epi32(indexes, permutation));
    w += static_cast<size_t>(std::popcount(match));
    indexes = _mm256_add_epi32(indexes, step);
  }
  return filter_scalar_from(values, j, count, first_index, lo, hi, w);
}
#else
size_t filter_value_range_avx2(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi) {
  return filter_value_range_scalar(values, count, first_index, lo, hi);
}
#endif

size_t filter_value_range(uint32_t* values, size_t count, uint32_t first_index, uint32_t lo, uint32_t hi) {
  FilterFn filter = g_force_scalar.load(std::memory_order_relaxed) ? &filter_value_range_scalar : detected_filter();
  return filter(values, count, first_index, lo, hi);
}

bool range_filter_uses_avx2() {
  return !g_force_scalar.load(std::memory_order_relaxed) && detected_filter() == &filter_value_range_avx2;
}

void force_scalar_range_filter(bool force) { g_force_scalar.store(force, std::memory_order_relaxed); }

}  // namespace korvane
