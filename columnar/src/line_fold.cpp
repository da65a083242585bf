/*
 * Folds a batch of line codes into a summary's count, sum, minimum and maximum, as a rule without
 * building the codes. A code is the shared base plus a small signed offset, so fold_offsets or its
 * AVX-512 twin gathers the total and extremes of the offsets, and commit then moves them by the
 * base. Only a batch whose codes wrap around 2^64 is rebuilt code by code. fold_line_codes takes
 * the vector path where the processor has it and the portable one otherwise.
 */
#include "columnar/src/line_fold.h"

#include <algorithm>
#include <span>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace korvane {

namespace {

// The offset of code i from `base`: within [-2^31, 2^32 + 2^31), so the
// sums of a batch never overflow.
inline int64_t line_offset(uint64_t product, uint64_t slope, const uint32_t* residuals, size_t i) {
  // The product wraps modulo 2^64 before the signed shift, which rounds down. With product 0,
  // slope 3 * 2^31 (1.5 per row), i = 3 and residual 2, the line gives 4.5, cut to 4, and the
  // offset is 6.
  return (static_cast<int64_t>(product + i * slope) >> 32) + static_cast<int64_t>(residuals[i]);
}

// The extremes start out neutral, so an empty fold must not reach commit, where base plus these
// values would pass for codes. The total holds signed offsets modulo 2^64.
struct OffsetFold {
  uint64_t total = 0;
  int64_t low = INT64_MAX;
  int64_t high = INT64_MIN;
};

// Moves the offsets' fold by `base`. The extremes of the offsets give those
// of the codes unless a multiple of 2^64 lies between base + low and
// base + high (the offsets span less than 2^64): then the codes of the
// batch straddle 0 and are folded one by one.
void commit(const OffsetFold& fold, uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals,
            size_t count, CodeSummary& summary) {
  const uint64_t low = base + static_cast<uint64_t>(fold.low);
  const uint64_t high = base + static_cast<uint64_t>(fold.high);
  // With base 2^64 - 1 and offsets 0, 1 and 3, the codes are 2^64 - 1, 0 and 2: low exceeds high,
  // and the true minimum 0 belongs to neither extreme offset.
  if (low > high) [[unlikely]] {
    constexpr size_t kBatch = 64;
    uint64_t codes[kBatch];
    for (size_t done = 0; done < count; done += kBatch) {
      const size_t n = std::min(kBatch, count - done);
      for (size_t j = 0; j < n; ++j) codes[j] = base + static_cast<uint64_t>(line_offset(product, slope, residuals, done + j));
      summary.add(std::span<const uint64_t>(codes, n));
    }
    return;
  }
  summary.count += count;
  // Base 100 with offsets 6 and -1 gives 2 * 100 + 5 = 205, minimum 99 and maximum 106.
  summary.sum += base * count + fold.total;
  summary.min = std::min(summary.min, low);
  summary.max = std::max(summary.max, high);
}

// Indexes stay absolute: `product` belongs to row 0 even when `begin` is later, which lets the
// AVX-512 fold hand over its tail unchanged.
OffsetFold fold_offsets(uint64_t product, uint64_t slope, const uint32_t* residuals, size_t begin, size_t count) {
  OffsetFold fold;
  // Two lanes: more would spill the running extremes to the stack.
  int64_t low_b = INT64_MAX, high_b = INT64_MIN;
  uint64_t total_b = 0;
  size_t i = begin;
  for (; i + 2 <= count; i += 2) {
    const int64_t a = line_offset(product, slope, residuals, i);
    const int64_t b = line_offset(product, slope, residuals, i + 1);
    fold.total += static_cast<uint64_t>(a);
    total_b += static_cast<uint64_t>(b);
    fold.low = a < fold.low ? a : fold.low;
    low_b = b < low_b ? b : low_b;
    fold.high = a > fold.high ? a : fold.high;
    high_b = b > high_b ? b : high_b;
  }
  if (i < count) {
    const int64_t a = line_offset(product, slope, residuals, i);
    fold.total += static_cast<uint64_t>(a);
    fold.low = std::min(fold.low, a);
    fold.high = std::max(fold.high, a);
  }
  fold.total += total_b;
  fold.low = std::min(fold.low, low_b);
  fold.high = std::max(fold.high, high_b);
  return fold;
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] OffsetFold fold_offsets_avx512(uint64_t product, uint64_t slope,
                                                            const uint32_t* residuals, size_t count) {
  const auto lane = [&](uint64_t i) { return static_cast<long long>(product + i * slope); };
  __m512i products = _mm512_set_epi64(lane(7), lane(6), lane(5), lane(4), lane(3), lane(2), lane(1), lane(0));
  const __m512i step = _mm512_set1_epi64(static_cast<long long>(8 * slope));
  __m512i total = _mm512_setzero_si512();
  __m512i low = _mm512_set1_epi64(INT64_MAX);
  __m512i high = _mm512_set1_epi64(INT64_MIN);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(residuals + i));
    // The arithmetic shift and the zero-extended residuals must match line_offset, since the tail
    // is folded with that.
    const __m512i offsets = _mm512_add_epi64(_mm512_srai_epi64(products, 32), _mm512_cvtepu32_epi64(packed));
    total = _mm512_add_epi64(total, offsets);
    low = _mm512_min_epi64(low, offsets);
    high = _mm512_max_epi64(high, offsets);
    products = _mm512_add_epi64(products, step);
  }
  // Folds the up to 7 rows left over; with count 20 the loop takes 16 and this takes 4. Below 8
  // rows the vectors keep their neutral starting values, so merging them changes nothing.
  OffsetFold fold = fold_offsets(product, slope, residuals, i, count);
  fold.total += static_cast<uint64_t>(_mm512_reduce_add_epi64(total));
  fold.low = std::min<int64_t>(fold.low, _mm512_reduce_min_epi64(low));
  fold.high = std::max<int64_t>(fold.high, _mm512_reduce_max_epi64(high));
  return fold;
}

// Read while statics are built, possibly before the runtime's own look at
// the processor: that is asked for first.
const bool kHasAvx512 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") != 0;
}();
#else
constexpr bool kHasAvx512 = false;
#endif

}  // namespace

void fold_line_codes_portable(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals,
                              size_t count, CodeSummary& summary) {
  if (count == 0) return;
  commit(fold_offsets(product, slope, residuals, 0, count), base, product, slope, residuals, count, summary);
}

bool fold_line_codes_avx512(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals,
                            size_t count, CodeSummary& summary) {
#if defined(__x86_64__)
  if (!kHasAvx512) return false;
  // An empty batch counts as handled, so the caller does not fall back to the portable fold.
  if (count == 0) return true;
  commit(fold_offsets_avx512(product, slope, residuals, count), base, product, slope, residuals, count, summary);
  return true;
#else
  return false;
#endif
}

void fold_line_codes(uint64_t base, uint64_t product, uint64_t slope, const uint32_t* residuals, size_t count,
                     CodeSummary& summary) {
  if (kHasAvx512 && fold_line_codes_avx512(base, product, slope, residuals, count, summary)) return;
  fold_line_codes_portable(base, product, slope, residuals, count, summary);
}

}  // namespace korvane
