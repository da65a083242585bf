/*
 * Holds the packed range search, the in-place filter and the 32-value block decoder to simple
 * reference results. Expected hits come from reading each index with get() and testing both
 * bounds; the search then runs once with the filter picked for the processor and once with the
 * scalar one forced. That choice is a process-wide flag, so code that forces it must release it
 * before the next search or test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "bitpacker/src/block32_decoder.h"
#include "bitpacker/src/range_filter.h"
#include "common/src/cpu_features.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

uint64_t mask_for(uint8_t num_bits) { return num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1; }

// values[i] is what index i of data must decode to.
struct Packed {
  std::vector<uint64_t> values;
  std::vector<uint8_t> data;
};

Packed pack_random(std::mt19937_64& rng, size_t n, uint8_t num_bits) {
  Packed packed;
  BitPacker packer;
  for (size_t i = 0; i < n; ++i) {
    uint64_t value = rng() & mask_for(num_bits);
    packed.values.push_back(value);
    packer.write(value, num_bits, packed.data);
  }
  packer.flush(packed.data);
  return packed;
}

// The reference for the search: value bounds are inclusive, end is exclusive, and lo > hi or start
// >= end gives no hits. Since it reads through get(), an index past the data counts as value 0.
std::vector<uint32_t> naive_range(const BitUnpacker& unpacker, uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                  std::span<const uint8_t> data) {
  std::vector<uint32_t> hits;
  for (uint32_t idx = start; idx < end; ++idx) {
    uint64_t value = unpacker.get(idx, data);
    if (lo <= value && value <= hi) hits.push_back(idx);
  }
  return hits;
}

// Runs the search once with the processor's filter and once forced scalar.
struct BothForms {
  std::vector<uint32_t> chosen;
  std::vector<uint32_t> scalar;
};

// The chosen form runs first and the flag is released last. If it stayed set, later searches meant
// for the AVX2 filter would quietly run the scalar one and the comparison would prove nothing.
BothForms search_both(const BitUnpacker& unpacker, uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                      std::span<const uint8_t> data) {
  BothForms result;
  result.chosen = {99, 98};  // stale contents are replaced
  unpacker.get_ids_for_value_range(lo, hi, start, end, data, result.chosen);
  force_scalar_range_filter(true);
  unpacker.get_ids_for_value_range(lo, hi, start, end, data, result.scalar);
  force_scalar_range_filter(false);
  return result;
}

TEST(RangeSearchTest, RunsAvx2WhereAvailable) {
  // This holds only while no earlier test has left the scalar form forced.
  EXPECT_EQ(range_filter_uses_avx2(), cpu_has_avx2());
  force_scalar_range_filter(true);
  EXPECT_FALSE(range_filter_uses_avx2());
  force_scalar_range_filter(false);
}

TEST(RangeSearchTest, NaiveScalarAndAvx2AgreeAtEveryWidth) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor; the scalar form is compared alone";
  std::mt19937_64 rng(7);
  std::vector<uint8_t> widths;
  for (uint8_t b = 0; b <= 56; ++b) widths.push_back(b);
  widths.push_back(64);
  for (uint8_t num_bits : widths) {
    const uint32_t n = 700;
    Packed packed = pack_random(rng, n, num_bits);
    BitUnpacker unpacker(num_bits);
    for (int trial = 0; trial < 40; ++trial) {
      // Start at every alignment, with counts below and above one block.
      uint32_t start = static_cast<uint32_t>(rng() % n);
      // Every fourth trial takes a short range of 0 to 39 indexes from start. The others draw end
      // freely from 0 to n, so it can fall below start and cover reversed ranges too.
      uint32_t end = trial % 4 == 0 ? start + static_cast<uint32_t>(rng() % 40) : static_cast<uint32_t>(rng() % (n + 1));
      // A short range may run past the values: start 690 plus 39 gives 729, cut to 700.
      end = std::min(end, n);
      // Taking the bounds from stored values makes sure that values equal to lo and hi occur,
      // which tests that both ends are inclusive.
      uint64_t a = packed.values[rng() % n];
      uint64_t b = packed.values[rng() % n];
      uint64_t lo = std::min(a, b);
      uint64_t hi = std::max(a, b);
      if (trial % 5 == 1) hi = ~uint64_t{0};
      if (trial % 5 == 2) lo = 0;
      std::vector<uint32_t> expected = naive_range(unpacker, lo, hi, start, end, packed.data);
      BothForms got = search_both(unpacker, lo, hi, start, end, packed.data);
      ASSERT_EQ(got.chosen, expected) << "width " << int{num_bits} << " [" << start << ", " << end << ")";
      ASSERT_EQ(got.scalar, expected) << "width " << int{num_bits} << " [" << start << ", " << end << ")";
    }
  }
}

TEST(RangeSearchTest, EmptyRangesAndBoundsBeyond32Bits) {
  std::mt19937_64 rng(3);
  Packed packed = pack_random(rng, 100, 32);
  BitUnpacker unpacker(32);
  std::vector<uint32_t> hits = {1, 2, 3};
  unpacker.get_ids_for_value_range(10, 9, 0, 100, packed.data, hits);
  EXPECT_THAT(hits, IsEmpty());
  hits = {1};
  unpacker.get_ids_for_value_range(0, ~uint64_t{0}, 50, 50, packed.data, hits);
  EXPECT_THAT(hits, IsEmpty());
  unpacker.get_ids_for_value_range(0, ~uint64_t{0}, 60, 50, packed.data, hits);
  EXPECT_THAT(hits, IsEmpty());
  // No 32-bit value reaches 2^32. A bound cut to 32 bits would become 0 here and match every row.
  unpacker.get_ids_for_value_range(uint64_t{1} << 32, ~uint64_t{0}, 0, 100, packed.data, hits);
  EXPECT_THAT(hits, IsEmpty());
  // An upper bound above 32 bits matches everything from lo upward.
  uint64_t lo = packed.values[17];
  // 2^40 cut to 32 bits would also be 0 and lose the hits above it; the bound has to act like
  // UINT32_MAX, which the reference uses.
  unpacker.get_ids_for_value_range(lo, uint64_t{1} << 40, 0, 100, packed.data, hits);
  EXPECT_EQ(hits, naive_range(unpacker, lo, UINT32_MAX, 0, 100, packed.data));
  EXPECT_FALSE(hits.empty());

  // Width 0: every value is 0, even without data.
  BitUnpacker zero(0);
  // Indexes 5 to 59 all match, which makes 55 hits.
  zero.get_ids_for_value_range(0, 0, 5, 60, std::span<const uint8_t>(), hits);
  ASSERT_EQ(hits.size(), 55u);
  EXPECT_EQ(hits.front(), 5u);
  EXPECT_EQ(hits.back(), 59u);
  zero.get_ids_for_value_range(1, 5, 5, 60, std::span<const uint8_t>(), hits);
  EXPECT_THAT(hits, IsEmpty());
}

TEST(RangeSearchTest, IndexesPastTheDataReadAsZeroInBothForms) {
  // A damaged column may ask beyond its packed values; the search agrees
  // with get() instead of reading outside the data.
  std::mt19937_64 rng(11);
  for (uint8_t num_bits : {1, 7, 13, 32, 40}) {
    Packed packed = pack_random(rng, 50, num_bits);
    BitUnpacker unpacker(num_bits);
    // Only 50 values are packed, so indexes 50 to 199 read as 0, which lies in [0, 3] and must be
    // reported.
    std::vector<uint32_t> expected = naive_range(unpacker, 0, 3, 3, 200, packed.data);
    // Just 47 of the searched indexes, 3 to 49, have packed values, so 100 hits cannot come from
    // these alone.
    EXPECT_GE(expected.size(), 150u - 50u);
    BothForms got = search_both(unpacker, 0, 3, 3, 200, packed.data);
    EXPECT_EQ(got.chosen, expected) << int{num_bits};
    EXPECT_EQ(got.scalar, expected) << int{num_bits};
  }
}

TEST(RangeFilterTest, FormsAgreeAtUnsignedEdges) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // Values around bit 31, where a signed comparison would go wrong.
  const uint32_t edges[] = {0, 1, 0x7FFFFFFE, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
  std::mt19937 rng(5);
  // The AVX2 form takes 8 values per step and leaves the rest to the scalar loop: 7 runs only the
  // loop, 8 only a vector step, 9 both.
  for (size_t count : {0, 1, 7, 8, 9, 16, 63, 64, 65}) {
    std::vector<uint32_t> values(count);
    for (uint32_t& value : values) value = edges[rng() % 8];
    // All pairs of edges are tried, including lo > hi, where nothing may be kept.
    for (uint32_t lo : edges) {
      for (uint32_t hi : edges) {
        // The filter overwrites its input with indexes, so each form gets a copy and the expected
        // result is built from the untouched values.
        std::vector<uint32_t> scalar = values;
        std::vector<uint32_t> avx2 = values;
        size_t scalar_kept = filter_value_range_scalar(scalar.data(), count, 1000, lo, hi);
        size_t avx2_kept = filter_value_range_avx2(avx2.data(), count, 1000, lo, hi);
        ASSERT_EQ(scalar_kept, avx2_kept);
        // Entries past the returned count are unspecified and may differ between the forms, so
        // they are cut off before comparing.
        scalar.resize(scalar_kept);
        avx2.resize(avx2_kept);
        ASSERT_EQ(scalar, avx2) << count << " " << lo << " " << hi;
        std::vector<uint32_t> expected;
        for (size_t j = 0; j < count; ++j)
          if (lo <= values[j] && values[j] <= hi) expected.push_back(1000 + static_cast<uint32_t>(j));
        ASSERT_EQ(scalar, expected);
      }
    }
  }
}

TEST(Block32DecoderTest, MatchesGetAtEveryWidth) {
  std::mt19937_64 rng(9);
  for (uint8_t num_bits = 0; num_bits <= 32; ++num_bits) {
    // 8 values before the block so it starts on a byte but not at 0.
    Packed packed = pack_random(rng, 40, num_bits);
    uint32_t out[32];
    // 8 values of b bits fill exactly b bytes, so value 8 starts at byte b. The 32 values of the
    // block take the remaining 4 × b bytes, up to the very end of the buffer.
    decode_block32(packed.data.data() + num_bits, num_bits, out);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(out[i], packed.values[8 + i]) << int{num_bits} << " " << i;
  }
  uint32_t ones[32];
  // 32 values at 5 bits take 20 bytes; with every bit set each value is 2^5 - 1 = 31.
  std::vector<uint8_t> all_ones(4 * 5, 0xFF);
  decode_block32(all_ones.data(), 5, ones);
  EXPECT_THAT(std::vector<uint32_t>(ones, ones + 3), ElementsAre(31, 31, 31));
}

}  // namespace
}  // namespace korvane
