/*
 * Tests the hash and the two sketches behind approximate aggregations: SipHash, HyperLogLog for
 * distinct counts and DDSketch for quantiles. The hash is checked first against known vectors and
 * then against itself, with the same bytes written in different ways. The HyperLogLog tests feed
 * on it through hash_of(). Both sketches are compared with true answers computed from the full
 * input, and merging must give the same answers as one sketch that saw all the values. Random
 * inputs use fixed seeds, so the engine's draws repeat from run to run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/src/aggregation/dd_sketch.h"
#include "engine/src/aggregation/hyper_log_log.h"
#include "engine/src/aggregation/sip_hash.h"

namespace korvane {
namespace {

constexpr uint64_t kKey0 = 0x0706050403020100ULL;
constexpr uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<uint8_t> counting_bytes(size_t length) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

TEST(SipHashTest, PublishedSipHash24Vectors) {
  // Key 00 01 .. 0f, message 00 01 .. (length - 1).
  const std::vector<std::pair<size_t, uint64_t>> vectors = {
      {0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {2, 0x0d6c8009d9a94f5aULL},
      {3, 0x85676696d7fb7e2dULL}, {4, 0xcf2794e0277187b7ULL}, {5, 0x18765564cd99a68dULL},
      {6, 0xcbc9466e58fee3ceULL}, {7, 0xab0200f58b01d137ULL}, {8, 0x93f5f5799a932462ULL},
      {15, 0xa129ca6149be45e5ULL},
  };
  for (const auto& [length, expected] : vectors) {
    SipHasher24 hasher(kKey0, kKey1);
    hasher.write(counting_bytes(length));
    EXPECT_EQ(hasher.finish(), expected) << length;
  }
}

TEST(SipHashTest, WritesSplitAnywhereGiveOneHash) {
  const std::vector<uint8_t> bytes = counting_bytes(40);
  SipHasher13 whole;
  whole.write(bytes);
  const uint64_t expected = whole.finish();
  // Splits at 0 and 40 make one of the two writes empty, which must not change the hash. The
  // others leave a partial block for the second write to complete.
  for (size_t split = 0; split <= bytes.size(); ++split) {
    SipHasher13 parts;
    parts.write(std::span<const uint8_t>(bytes.data(), split));
    parts.write(std::span<const uint8_t>(bytes.data() + split, bytes.size() - split));
    EXPECT_EQ(parts.finish(), expected) << split;
  }
  SipHasher13 bytewise;
  for (uint8_t byte : bytes) bytewise.write_u8(byte);
  EXPECT_EQ(bytewise.finish(), expected);
  SipHasher13 words;
  for (size_t i = 0; i < 40; i += 8) {
    uint64_t word = 0;
    // The first byte goes into the lowest bits, so writing the word little-endian feeds the same
    // eight bytes in the same order.
    for (size_t k = 0; k < 8; ++k) word |= static_cast<uint64_t>(bytes[i + k]) << (8 * k);
    words.write_u64_le(word);
  }
  EXPECT_EQ(words.finish(), expected);
  // Fewer rounds give another function; the salt byte changes the hash.
  SipHasher24 more_rounds;
  more_rounds.write(bytes);
  EXPECT_NE(more_rounds.finish(), expected);
  SipHasher13 salted;
  salted.write_u8(1);
  salted.write(bytes);
  EXPECT_NE(salted.finish(), expected);
}

// sip_hash13_u8_u64 computes in one call what the streaming hasher does for a salt byte followed
// by eight value bytes. The two must agree, or equal values hashed by different routes would count
// as distinct.
TEST(SipHashTest, NineByteItemMatchesTheStream) {
  std::mt19937_64 random(7);
  // The salt shifts the value by one byte, so its top byte falls into the second block; the values
  // on both sides of 2^56 test that edge. The loop below adds each single bit on its own.
  std::vector<uint64_t> values = {0, 1, 0xff, 0x100, 0x00ffffffffffffffULL, 0x0100000000000000ULL,
                                  0x8000000000000000ULL, UINT64_MAX};
  for (int i = 0; i < 64; ++i) values.push_back(uint64_t{1} << i);
  for (int i = 0; i < 200; ++i) values.push_back(random());
  // Steps of 17 give 16 salts, including both ends, 0 and 255.
  for (int salt = 0; salt < 256; salt += 17) {
    for (uint64_t value : values) {
      SipHasher13 hasher;
      hasher.write_u8(static_cast<uint8_t>(salt));
      hasher.write_u64_le(value);
      ASSERT_EQ(sip_hash13_u8_u64(static_cast<uint8_t>(salt), value), hasher.finish()) << salt << " " << value;
    }
  }
}

uint64_t hash_of(uint64_t value, uint8_t salt = 0) {
  SipHasher13 hasher;
  hasher.write_u8(salt);
  hasher.write_u64_le(value);
  return hasher.finish();
}

TEST(HyperLogLogTest, ExactWhileSmall) {
  HyperLogLog sketch;
  EXPECT_EQ(sketch.estimate(), 0.0);
  // Three rounds insert the same 5000 values, so repeats must not count. Exact equality holds only
  // while the sketch is sparse.
  for (uint64_t round = 0; round < 3; ++round) {
    for (uint64_t v = 0; v < 5000; ++v) sketch.insert_hash(hash_of(v));
  }
  EXPECT_TRUE(sketch.is_sparse());
  EXPECT_EQ(sketch.estimate(), 5000.0);
  // The same value under another salt is another value.
  sketch.insert_hash(hash_of(1, 4));
  EXPECT_EQ(sketch.estimate(), 5001.0);
}

TEST(HyperLogLogTest, EstimatesLargeCountsClosely) {
  // All three counts are beyond the sparse form, so the result is an estimate. The tolerance of 2
  // % is about five standard errors.
  for (uint64_t distinct : {20'000ULL, 200'000ULL, 2'000'000ULL}) {
    HyperLogLog sketch;
    for (uint64_t v = 0; v < distinct; ++v) sketch.insert_hash(hash_of(v));
    EXPECT_FALSE(sketch.is_sparse());
    // The standard error at precision 16 is about 0.4 %.
    EXPECT_NEAR(sketch.estimate() / static_cast<double>(distinct), 1.0, 0.02) << distinct;
  }
}

TEST(HyperLogLogTest, MergeCountsTheUnion) {
  // The left sketch holds 0 up to left - 1, and the right one starts `overlap` values before that
  // end. For 300, 400 and 100 the right side is 200 to 599 and the union has 600 values.
  struct Case {
    uint64_t left;
    uint64_t right;
    uint64_t overlap;
  };
  // Sparse with sparse (exact), sparse with dense, dense with dense.
  for (const Case& c : {Case{300, 400, 100}, Case{100, 50'000, 50}, Case{60'000, 60'000, 30'000}}) {
    HyperLogLog left;
    HyperLogLog right;
    HyperLogLog both;
    for (uint64_t v = 0; v < c.left; ++v) {
      left.insert_hash(hash_of(v));
      both.insert_hash(hash_of(v));
    }
    for (uint64_t v = c.left - c.overlap; v < c.left - c.overlap + c.right; ++v) {
      right.insert_hash(hash_of(v));
      both.insert_hash(hash_of(v));
    }
    // Merging into copies keeps both originals intact, so each direction starts from the same two
    // sketches.
    HyperLogLog merged_into_left = left;
    ASSERT_TRUE(merged_into_left.merge(right));
    HyperLogLog merged_into_right = right;
    ASSERT_TRUE(merged_into_right.merge(left));
    const double truth = static_cast<double>(c.left + c.right - c.overlap);
    // Equality is exact even for dense sketches: a merge must end in the same state as inserting
    // all the hashes into one sketch, whichever side is the target.
    EXPECT_EQ(merged_into_left.estimate(), both.estimate()) << truth;
    EXPECT_EQ(merged_into_right.estimate(), both.estimate()) << truth;
    EXPECT_NEAR(both.estimate() / truth, 1.0, 0.02);
  }
  HyperLogLog small;
  EXPECT_EQ(small.merge(HyperLogLog()).has_value(), true);
  // Sketches of different precision cannot be combined. The refusal must leave the target as it
  // was, here still empty.
  HyperLogLog other_precision(14);
  other_precision.insert_hash(1);
  auto refused = small.merge(other_precision);
  ASSERT_FALSE(refused);
  EXPECT_EQ(hyper_log_log_merge_error_name(refused.error()), "IncompatiblePrecision");
  EXPECT_EQ(small.estimate(), 0.0);
}

// The largest relative error of the quantiles 0.01 .. 0.99 against the sorted values.
double worst_relative_error(const DDSketch& sketch, std::vector<double> values) {
  std::sort(values.begin(), values.end());
  double worst = 0;
  for (int p = 1; p < 100; ++p) {
    const double q = p / 100.0;
    const double truth = values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
    const double got = *sketch.quantile(q);
    worst = std::max(worst, truth == 0 ? std::fabs(got) : std::fabs(got - truth) / std::fabs(truth));
  }
  return worst;
}

TEST(DDSketchTest, QuantilesWithinTheRelativeAccuracy) {
  std::mt19937_64 random(7);
  std::lognormal_distribution<double> lognormal(0.0, 2.0);
  std::vector<double> values;
  DDSketch sketch;
  for (int i = 0; i < 100'000; ++i) {
    // Both signs and a few zeros.
    double v = lognormal(random) * (i % 3 == 0 ? -1.0 : 1.0);
    if (i % 97 == 0) v = 0;
    values.push_back(v);
    sketch.add(v);
  }
  // The limit is one percent with a little room for rounding.
  EXPECT_LE(worst_relative_error(sketch, values), 0.0101);
  EXPECT_EQ(sketch.count(), 100'000u);
  // The ends are compared exactly, so they have to come from the tracked minimum and maximum and
  // not from a bin's representative value. A quantile above 1 and an empty sketch both give no
  // value.
  EXPECT_EQ(sketch.quantile(0.0), *std::min_element(values.begin(), values.end()));
  EXPECT_EQ(sketch.quantile(1.0), *std::max_element(values.begin(), values.end()));
  EXPECT_FALSE(sketch.quantile(1.5));
  EXPECT_FALSE(DDSketch().quantile(0.5));
}

TEST(DDSketchTest, TracksCountSumMinMax) {
  DDSketch sketch;
  // NaN is ignored, so five adds give a count of four. The tiny value still enters the sum in
  // full, although quantiles treat it as zero.
  for (double v : {3.0, -1.0, 5.0, 1e-12, std::nan("")}) sketch.add(v);
  EXPECT_EQ(sketch.count(), 4u);
  EXPECT_DOUBLE_EQ(sketch.sum(), 7.0 + 1e-12);
  EXPECT_EQ(sketch.min(), -1.0);
  EXPECT_EQ(sketch.max(), 5.0);
  // The tiny value counts as zero: the second of four values.
  EXPECT_EQ(*sketch.quantile(0.34), 0.0);
  // The index is 0.5 * 3 = 1.5, cut to 1, which is the tiny value again. For 0.7 it is 2.1, cut to
  // 2, which is the value 3.
  EXPECT_EQ(*sketch.quantile(0.5), 0.0);
  EXPECT_NEAR(*sketch.quantile(0.7), 3.0, 0.03);
}

TEST(DDSketchTest, FoldsItsLowestBinsBeyondTheBinLimit) {
  // Values over 80 orders of magnitude need more than 2048 bins; the low
  // quantiles lose accuracy, the high ones keep it.
  DDSketch sketch;
  std::vector<double> values;
  for (int e = -40; e < 40; ++e) {
    for (int k = 1; k <= 10; ++k) {
      double v = k * std::pow(10.0, e);
      values.push_back(v);
      sketch.add(v);
    }
  }
  std::sort(values.begin(), values.end());
  // 2048 bins span about 18 of the 80 decades, from the top.
  for (double q : {0.9, 0.95, 0.99}) {
    // For 0.9 the index is 0.9 * 799 cut to 719, a value of about 1e32 and well inside the bins
    // that are kept.
    const double truth = values[static_cast<size_t>(q * static_cast<double>(values.size() - 1))];
    EXPECT_NEAR(*sketch.quantile(q) / truth, 1.0, 0.0101) << q;
  }
  // The median (about 1) fell into the folded lowest bin, far above it;
  // magnitudes below 1e-9 stay zeros, clamped to the minimum.
  EXPECT_GT(*sketch.quantile(0.5), 1e20);
  // Index 79 holds about 1e-32. It is counted as zero, and since zero is below the smallest value,
  // the answer is raised to that minimum.
  EXPECT_EQ(*sketch.quantile(0.1), values.front());
}

TEST(DDSketchTest, MergeEqualsOneSketchOfAllValues) {
  std::mt19937_64 random(11);
  std::exponential_distribution<double> exponential(0.01);
  DDSketch all;
  DDSketch left;
  DDSketch right;
  std::vector<double> values;
  for (int i = 0; i < 20'000; ++i) {
    // Subtracting 50 gives values of both signs, so the negative side is merged as well.
    double v = exponential(random) - 50;
    values.push_back(v);
    all.add(v);
    (i < 5'000 ? left : right).add(v);
  }
  DDSketch merged = left;
  ASSERT_TRUE(merged.merge(right));
  // Merging an empty sketch must change nothing, the minimum and maximum included.
  ASSERT_TRUE(merged.merge(DDSketch()));
  EXPECT_EQ(merged.count(), all.count());
  EXPECT_EQ(merged.min(), all.min());
  EXPECT_EQ(merged.max(), all.max());
  // The quantiles must be equal, not just close, since both sketches sort the values into the same
  // bins.
  for (int p = 1; p < 100; ++p) EXPECT_EQ(merged.quantile(p / 100.0), all.quantile(p / 100.0)) << p;
  // The other direction: an empty target has to take over the minimum of the merged sketch instead
  // of keeping its own starting value.
  DDSketch empty;
  ASSERT_TRUE(empty.merge(left));
  EXPECT_EQ(empty.quantile(0.5), left.quantile(0.5));
  EXPECT_EQ(empty.min(), left.min());

  // Another accuracy means other bin borders, so the counts cannot be added bin by bin. The merge
  // is refused and the target keeps its count.
  DDSketch other(DDSketchConfig{0.02, 2048, 1e-9});
  other.add(1);
  auto refused = merged.merge(other);
  ASSERT_FALSE(refused);
  EXPECT_EQ(dd_sketch_merge_error_name(refused.error()), "Merge");
  EXPECT_EQ(merged.count(), all.count());
}

}  // namespace
}  // namespace korvane
