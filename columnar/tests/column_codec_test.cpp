/*
 * Checks the u64 column codecs from the bytes they write to the rows they give back. Many tests
 * send codes through serialize, with a list of candidate codecs, and open_u64, then compare the
 * reads with the input or with a plain scan. Others pin exact bytes, fitted lines and codec
 * choices, or damage good bytes and expect an error. The random generators have fixed seeds, so
 * adding, removing or moving a draw changes the data of whatever is drawn after it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "columnar/src/column_codec.h"
#include "columnar/src/divider.h"
#include "columnar/src/line.h"
#include "common/testing/failing_write.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// `codecs` lists the candidates; a list of one forces that codec. `chosen` stays untouched when
// serialization fails, and the failure is reported without ending the calling test.
std::vector<uint8_t> serialize(const std::vector<uint64_t>& codes, std::span<const CodecType> codecs,
                               CodecType* chosen = nullptr) {
  SpanIterable<uint64_t> iterable(codes);
  VecWriter out;
  auto codec = serialize_u64_column_values_with_codec(iterable, codecs, out);
  EXPECT_TRUE(codec.has_value());
  if (chosen && codec) *chosen = *codec;
  return out.take();
}

ColumnValuesHandle<uint64_t> open_u64(std::vector<uint8_t> bytes) {
  auto values = open_u64_mapped<uint64_t>(OwnedBytes(std::move(bytes)));
  EXPECT_TRUE(values.has_value()) << values.error().message();
  return *values;
}

// Reads through get_range in one call, so tests that use it cover the bulk path and not get_val.
std::vector<uint64_t> all_values(const ColumnValues<uint64_t>& values) {
  std::vector<uint64_t> out(values.num_vals());
  values.get_range(0, out);
  return out;
}

TEST(ColumnStatsTest, EmptyRunIsFiveBytesOfBitpacked) {
  std::vector<uint64_t> none;
  CodecType chosen;
  std::vector<uint8_t> bytes = serialize(none, kColumnValueCodecs, &chosen);
  EXPECT_EQ(chosen, CodecType::Bitpacked);
  // Codec 0, then the VInts minimum 0, gcd 1, amplitude 0 and 0 rows. The high bit marks the last
  // byte of a VInt, so 0x80 is 0 and 0x81 is 1. The gcd is 1 because a stored 0 is refused on
  // reading.
  EXPECT_THAT(bytes, ElementsAre(0x00, 0x80, 0x81, 0x80, 0x80));
  auto values = open_u64(bytes);
  EXPECT_EQ(values->num_vals(), 0u);
  EXPECT_EQ(values->min_value(), 0u);
  EXPECT_EQ(values->max_value(), 0u);
}

TEST(ColumnStatsTest, EstimatesOfAnEmptyRun) {
  ColumnStats stats;
  // The codec byte is not part of an estimate: 4 here against the 5 bytes written above. Blockwise
  // adds 4, the size of the table length that ends its body, and linear offers no estimate for an
  // empty run.
  for (auto [codec, expected] : std::vector<std::pair<CodecType, std::optional<uint64_t>>>{
           {CodecType::Bitpacked, 4}, {CodecType::BlockwiseLinear, 8}, {CodecType::Linear, std::nullopt}}) {
    auto estimator = new_estimator(codec);
    estimator->finalize();
    EXPECT_EQ(estimator->estimate(stats), expected) << static_cast<int>(codec);
  }
}

ColumnStats stats_of(const std::vector<uint64_t>& codes) {
  ColumnStatsCollector collector;
  for (uint64_t code : codes) collector.collect(code);
  return collector.stats();
}

TEST(ColumnStatsTest, GcdOfDistancesFromTheFirstCode) {
  struct Case {
    std::vector<uint64_t> codes;
    uint64_t gcd;
    uint64_t amplitude;
  };
  // For 5000, 6000, 9000 the distances 1000 and 4000 have gcd 1000, and the amplitude is 4000 /
  // 1000 = 4. In 10, 4, 16 the first code is not the smallest: the distances are 6 and 6, the
  // spread 12, the amplitude 2. Runs without any distance report gcd 1 instead of 0.
  for (const Case& c : std::vector<Case>{
           {{5000, 6000, 9000}, 1000, 4},
           {{100, 106, 110}, 2, 5},
           {std::vector<uint64_t>(1000, 42), 1, 0},
           {{7}, 1, 0},
           {{0, UINT64_MAX}, UINT64_MAX, 1},
           {{10, 4, 16}, 6, 2},
       }) {
    ColumnStats stats = stats_of(c.codes);
    EXPECT_EQ(stats.gcd, c.gcd);
    EXPECT_EQ(stats.amplitude(), c.amplitude);
  }
}

TEST(DividerTest, AgreesWithDivision) {
  std::mt19937_64 rng(9);
  std::vector<uint64_t> divisors{1, 2, 3, 7, 1000, 641, uint64_t{1} << 32, (uint64_t{1} << 63) + 1, UINT64_MAX};
  // The shift varies the width of the divisors from 64 bits down to 1. It can also leave 0, which
  // the loop below skips.
  for (int i = 0; i < 200; ++i) divisors.push_back(rng() >> (rng() % 64));
  for (uint64_t divisor : divisors) {
    if (divisor == 0) continue;
    U64Divider divider(divisor);
    // Quotients change at multiples of the divisor, so its neighbours show an error of one. For
    // UINT64_MAX, divisor + 1 wraps to 0, still a valid dividend.
    for (uint64_t n : {uint64_t{0}, uint64_t{1}, divisor - 1, divisor, divisor + 1, UINT64_MAX, UINT64_MAX - 1}) {
      ASSERT_EQ(divider.divide(n), n / divisor) << n << " / " << divisor;
    }
    for (int j = 0; j < 200; ++j) {
      uint64_t n = rng();
      ASSERT_EQ(divider.divide(n), n / divisor) << n << " / " << divisor;
    }
  }
}

TEST(ColumnStatsTest, SerializedFormRoundTripsAndRefusesGcdZero) {
  // Minimum, maximum, gcd and rows. The serialized form holds the amplitude in place of the
  // maximum, here (9000 - 5000) / 1000 = 4.
  ColumnStats stats{5000, 9000, 1000, 3};
  VecWriter out;
  ASSERT_TRUE(stats.serialize(out));
  EXPECT_EQ(out.buffer().size(), stats.encoded_len());
  OwnedBytes bytes(out.take());
  auto read = ColumnStats::deserialize(bytes);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, stats);

  // Four VInts of 0; the second is the gcd.
  OwnedBytes gcd_zero(std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80});
  auto refused = ColumnStats::deserialize(gcd_zero);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "GCD of 0 is forbidden");
}

// Values are packed from the low bits up: 0 | 1 << 3 | 4 << 6 is 0x108, stored as 08 01.
TEST(BitpackedTest, StoresDistancesDividedByGcd) {
  std::vector<uint64_t> codes{5000, 6000, 9000};
  CodecType chosen;
  std::vector<uint8_t> bytes = serialize(codes, kColumnValueCodecs, &chosen);
  EXPECT_EQ(chosen, CodecType::Bitpacked);
  // codec 0 | VInt 5000 | VInt 1000 | VInt 4 | VInt 3 | 0, 1, 4 at 3 bits
  EXPECT_THAT(bytes, ElementsAre(0x00, 0x08, 0xA7, 0x68, 0x87, 0x84, 0x83, 0x08, 0x01));
  auto values = open_u64(bytes);
  EXPECT_THAT(all_values(*values), ElementsAreArray(codes));
}

// An amplitude of 0 needs 0 bits per row, so reads must rebuild the value from the minimum alone,
// with no packed bytes behind it.
TEST(BitpackedTest, EqualCodesStoreOnlyTheStatistics) {
  std::vector<uint64_t> codes(1000, 77);
  CodecType chosen;
  std::vector<uint8_t> bytes = serialize(codes, kColumnValueCodecs, &chosen);
  EXPECT_EQ(chosen, CodecType::Bitpacked);
  EXPECT_EQ(bytes.size(), 1 + stats_of(codes).encoded_len());
  auto values = open_u64(bytes);
  for (RowId row : {0u, 500u, 999u}) EXPECT_EQ(values->get_val(row), 77u);
}

TEST(LineTest, FitOfAFallingRun) {
  std::vector<uint64_t> codes{100, 90, 80};
  Line line = Line::fit(codes);
  // The slope is fixed point with 32 fraction bits. The complement is one unit below -10, so the
  // product with a row rounds down past the whole number: row 1 gives 100 - 11 = 89 and row 2
  // gives 100 - 21 = 79.
  EXPECT_EQ(line.slope, ~(uint64_t{10} << 32));
  EXPECT_EQ(line.intercept, 100u);
  EXPECT_EQ(line.value_at(0), 100u);
  EXPECT_EQ(line.value_at(1), 89u);
  EXPECT_EQ(line.value_at(2), 79u);
}

TEST(LineTest, FitOfOneCodeAndOfAWideRun) {
  // With one code there is no second point to give a slope, and the line is zero throughout, not
  // flat at 12345.
  EXPECT_EQ(Line::fit(std::vector<uint64_t>{12345}), (Line{0, 0}));
  // First and last code lie 2^32 apart, and the fit falls back to a flat line at 3.
  Line wide = Line::fit(std::vector<uint64_t>{3, 5, (uint64_t{1} << 32) + 3});
  EXPECT_EQ(wide.slope, 0u);
  EXPECT_EQ(wide.intercept, 3u);
}

TEST(CodecChoiceTest, Table) {
  // Multiples of 3, as in the starts of rows with three values each.
  auto offsets = [](uint32_t n) {
    std::vector<uint64_t> codes;
    for (uint32_t i = 0; i < n; ++i) codes.push_back(3 * i);
    return codes;
  };
  std::vector<uint64_t> noisy_ramp;
  std::mt19937_64 rng(7);
  // i * 1000 + 3 stays far below 2^40, so the OR acts as an addition. The codes span about 5
  // million, 23 bits when bitpacked, while the noise around the ramp is only 0 to 3.
  for (uint32_t i = 0; i < 5000; ++i) noisy_ramp.push_back(uint64_t{1} << 40 | (uint64_t{i} * 1000 + rng() % 4));
  std::vector<uint64_t> spread_by_gcd;
  // The codes are 0, 2, 4, 3, 5, 7 and so on times 2^20, so the gcd is 2^20 while the codes still
  // do not lie on one line.
  for (uint64_t i = 0; i < 1000; ++i) spread_by_gcd.push_back(i * (uint64_t{1} << 20) + (i % 3) * (uint64_t{1} << 20));
  std::vector<uint64_t> random;
  // 44 random bits per code, which no line can shorten.
  for (uint32_t i = 0; i < 3000; ++i) random.push_back(rng() >> 20);
  struct Case {
    const char* name;
    std::vector<uint64_t> codes;
    std::span<const CodecType> codecs;
    CodecType expected;
  };
  // The linear codec fits its line to the first 512 codes. The runs of 1024 and 511 lie on either
  // side of that length, and the shorter one falls to bitpacked although its codes form an exact
  // line.
  for (const Case& c : std::vector<Case>{
           {"row starts, 1024", offsets(1024), kRowStartCodecs, CodecType::Linear},
           {"row starts, 511", offsets(511), kRowStartCodecs, CodecType::Bitpacked},
           {"empty", {}, kColumnValueCodecs, CodecType::Bitpacked},
           {"equal predictions", {1, 2}, kColumnValueCodecs, CodecType::Bitpacked},
           {"noisy ramp", noisy_ramp, kColumnValueCodecs, CodecType::BlockwiseLinear},
           {"random", random, kColumnValueCodecs, CodecType::Bitpacked},
           // The gcd gain (1000 rows × 20 bits / 8) outweighs everything blockwise costs.
           {"large gcd", spread_by_gcd, kColumnValueCodecs, CodecType::BlockwiseLinear},
       }) {
    CodecType chosen;
    std::vector<uint8_t> bytes = serialize(c.codes, c.codecs, &chosen);
    EXPECT_EQ(chosen, c.expected) << c.name;
    auto values = open_u64(bytes);
    EXPECT_THAT(all_values(*values), ElementsAreArray(c.codes)) << c.name;
  }
}

TEST(LinearTest, RowStartsHaveAnExactLine) {
  std::vector<uint64_t> codes;
  for (uint32_t i = 0; i < 1024; ++i) codes.push_back(3 * i);
  std::vector<uint8_t> bytes = serialize(codes, kRowStartCodecs);
  ASSERT_EQ(bytes[0], 1);
  // Drops the codec byte, which the body that LinearValues::open reads does not include.
  OwnedBytes body = OwnedBytes(bytes).slice(1, bytes.size());
  auto linear = LinearValues::open(body);
  ASSERT_TRUE(linear);
  EXPECT_EQ(linear->line(), (Line{uint64_t{3} << 32, 0}));
  // The line meets the codes exactly, so the residuals take no bits.
  EXPECT_EQ(linear->num_bits(), 0);
}

TEST(BlockwiseLinearTest, BlocksAndResidualOffsets) {
  std::vector<uint64_t> codes;
  std::mt19937_64 rng(3);
  // Rows split into blocks of 512, 512 and 1. Noise below 8 in the first and below 1000 in the
  // second gives them different widths, so a mixed-up offset shows.
  for (uint32_t i = 0; i < 1025; ++i) codes.push_back(i * 17 + (i < 512 ? rng() % 8 : rng() % 1000));
  std::vector<uint8_t> bytes = serialize(codes, std::vector<CodecType>{CodecType::BlockwiseLinear});
  auto blockwise = BlockwiseLinearValues::open(OwnedBytes(bytes).slice(1, bytes.size()));
  ASSERT_TRUE(blockwise);
  auto blocks = blockwise->blocks();
  ASSERT_EQ(blocks.size(), 3u);
  // 512 residuals of w bits fill 512 * w / 8 = 64 * w bytes.
  EXPECT_EQ(blocks[1].residual_offset, 64u * blocks[0].unpacker.num_bits());
  EXPECT_EQ(blocks[2].residual_offset, 64u * (blocks[0].unpacker.num_bits() + blocks[1].unpacker.num_bits()));
  EXPECT_EQ(blocks[2].line, (Line{0, 0}));  // one code
  auto values = open_u64(bytes);
  EXPECT_THAT(all_values(*values), ElementsAreArray(codes));
}

// 3000 codes each, in shapes that give blocks different lines and gcds.
std::vector<std::vector<uint64_t>> blockwise_patterns() {
  std::mt19937_64 rng(11);
  std::vector<std::vector<uint64_t>> patterns(6);
  for (uint64_t i = 0; i < 3000; ++i) {
    patterns[0].push_back(i);                                         // exact ramp
    patterns[1].push_back(1'000'000 - 7 * i);                         // falling
    patterns[2].push_back(uint64_t{1} << 40 | (i * 1000 + rng() % 50));  // noisy
    // The steps at rows 700, 1400, 2100 and 2800 fall inside blocks of 512, so the first block is
    // flat and the second has a jump.
    patterns[3].push_back((i / 700) * (uint64_t{1} << 20));           // steps, large gcd
    patterns[4].push_back(UINT64_MAX - 3 * i);                        // near the top
    patterns[5].push_back(i % 512 < 256 ? i : 5000 - i);              // up and down within blocks
  }
  return patterns;
}

TEST(BlockwiseLinearTest, RangesFromAnyRowGiveTheCodes) {
  std::mt19937_64 rng(5);
  const std::vector<std::vector<uint64_t>> patterns = blockwise_patterns();
  for (size_t p = 0; p < patterns.size(); ++p) {
    const std::vector<uint64_t>& codes = patterns[p];
    auto values = open_u64(serialize(codes, std::vector<CodecType>{CodecType::BlockwiseLinear}));
    for (int round = 0; round < 100; ++round) {
      const size_t start = rng() % codes.size();
      // Up to 1199 rows, enough to touch four blocks when the start is late in one. Cut at the
      // last row; a length of 0 can occur.
      const size_t len = std::min<size_t>(rng() % 1200, codes.size() - start);
      std::vector<uint64_t> got(len);
      values->get_range(start, got);
      ASSERT_TRUE(std::equal(got.begin(), got.end(), codes.begin() + static_cast<ptrdiff_t>(start)))
          << "pattern " << p << " rows " << start << " + " << len;
    }
  }
}

TEST(BlockwiseLinearTest, RangeSearchAgreesWithAScan) {
  std::mt19937_64 rng(11);
  const std::vector<std::vector<uint64_t>> patterns = blockwise_patterns();
  // blockwise_patterns uses the same seed and draws one number per row. Skipping 3000 draws starts
  // the bounds after the numbers that made its noise.
  for (uint64_t i = 0; i < 3000; ++i) rng();
  for (size_t p = 0; p < patterns.size(); ++p) {
    const std::vector<uint64_t>& codes = patterns[p];
    std::vector<uint8_t> bytes = serialize(codes, std::vector<CodecType>{CodecType::BlockwiseLinear});
    auto values = open_u64(bytes);
    const uint64_t min = *std::min_element(codes.begin(), codes.end());
    const uint64_t max = *std::max_element(codes.begin(), codes.end());
    for (int round = 0; round < 200; ++round) {
      // Both bounds lie from min to max + 1, so values outside the codes are tried too. They are
      // not put in order: lo above hi has to give no hits. In the pattern that reaches UINT64_MAX,
      // max + 1 wraps to 0.
      uint64_t lo = min + rng() % (max - min + 2), hi = min + rng() % (max - min + 2);
      // Round 0 takes both changes, so its value range covers every code.
      if (round % 7 == 0) lo = 0;
      if (round % 11 == 0) hi = UINT64_MAX;
      // `end` may equal `start` or lie well past the 3000 rows; the scan below stops at the last
      // row, and the search has to do the same.
      const RowId start = static_cast<RowId>(rng() % 3000), end = static_cast<RowId>(start + rng() % 3100);
      // The entry already in `got` must survive, since the search appends to its output and does
      // not clear it.
      std::vector<RowId> want, got = {99999};
      want.push_back(99999);
      for (RowId row = start; row < std::min<RowId>(end, 3000); ++row) {
        if (lo <= codes[row] && codes[row] <= hi) want.push_back(row);
      }
      values->get_row_ids_for_value_range(lo, hi, start, end, got);
      ASSERT_EQ(got, want) << "pattern " << p << " [" << lo << ", " << hi << "] rows " << start << ".." << end;
    }
  }
}

// The reference result: the codes added in one batch, without a codec.
CodeSummary summary_of(std::span<const uint64_t> codes) {
  CodeSummary summary;
  summary.add(codes);
  return summary;
}

// The summary of any run of rows, in every codec that can hold the codes,
// is that of the codes get_range gives: blocks of every width (residuals
// wider than 32 bits too), lines whose arithmetic wraps around 2^64, gcds
// above 1 and a short last block.
TEST(CodeSummaryTest, RangesFromAnyRowAgreeWithTheCodes) {
  std::vector<std::vector<uint64_t>> patterns = blockwise_patterns();
  std::mt19937_64 rng(13);
  std::vector<uint64_t> dip, across_zero, wide, widths;
  for (uint64_t i = 0; i < 3000; ++i) {
    // A line lowered below zero onto a dip: its intercept wraps.
    dip.push_back(i % 512 == 300 ? 0 : (i % 512) * 10 + i % 3);
    // A ramp that passes the top and goes on from 0, one line modulo 2^64.
    across_zero.push_back(UINT64_MAX - 1000 + i * 3 + rng() % 3);
    // Noise of 44 bits makes residuals wider than 32 bits.
    wide.push_back(i * 3 + (rng() >> 20));
    // The noise grows by 6 bits per block of 512 rows, from 0 bits in the first to 30 in the
    // sixth, which is also the short one.
    widths.push_back(i * 100 + (rng() & ((uint64_t{1} << (i / 512 * 6)) - 1)));
  }
  patterns.insert(patterns.end(), {dip, across_zero, wide, widths});
  for (size_t p = 0; p < patterns.size(); ++p) {
    const std::vector<uint64_t>& codes = patterns[p];
    // One candidate at a time, so the choice by size cannot replace the codec under test.
    for (CodecType codec : {CodecType::Bitpacked, CodecType::Linear, CodecType::BlockwiseLinear}) {
      SpanIterable<uint64_t> iterable(codes);
      VecWriter out;
      if (!serialize_u64_column_values_with_codec(iterable, std::vector<CodecType>{codec}, out)) continue;
      auto values = open_u64(out.take());
      for (int round = 0; round < 100; ++round) {
        size_t start = rng() % codes.size();
        size_t len = std::min<size_t>(rng() % 1300, codes.size() - start);
        // The whole column first, then an empty run. These come after the draws, so the later
        // rounds see the same numbers with or without them.
        if (round == 0) start = 0, len = codes.size();
        if (round == 1) len = 0;
        std::vector<uint64_t> got(len);
        values->get_range(start, got);
        // The expected summary is built from what get_range returned, so this compares two ways of
        // reading the same bytes.
        ASSERT_EQ(values->summarize_codes(start, len), summary_of(got))
            << "pattern " << p << " codec " << static_cast<int>(codec) << " rows " << start << " + " << len;
      }
    }
  }
}

// Values without their own summary are summarised through their codes.
TEST(CodeSummaryTest, OtherValuesSummariseTheirCodes) {
  // 0.0 and -0.0 compare equal as doubles but have neighbouring codes, 0x8000... and 0x7FFF..., so
  // a summary made from the doubles could differ from one made from the codes.
  const std::vector<double> floats = {2.5, -0.0, -7.25, 1e300, 0.0, -1e-300, 3.0};
  VecColumnValues<double> values(floats);
  std::vector<uint64_t> codes;
  for (double value : floats) codes.push_back(f64_to_code(value));
  EXPECT_EQ(values.summarize_codes(1, 5), summary_of(std::span(codes).subspan(1, 5)));
  EXPECT_EQ(values.summarize_codes(0, 0), CodeSummary{});
}

TEST(CodecOpenTest, DamagedBlocksAreRefused) {
  std::vector<uint64_t> ramp;
  // The i % 7 term keeps the ramp off an exact line, so there are packed residuals to cut short.
  // 1100 rows make three blocks.
  for (uint64_t i = 0; i < 1100; ++i) ramp.push_back(i * 1000 + i % 7);
  std::vector<uint8_t> linear = serialize(ramp, std::vector<CodecType>{CodecType::Linear});
  std::vector<uint8_t> blockwise = serialize(ramp, std::vector<CodecType>{CodecType::BlockwiseLinear});
  // Linear: codec, 4 VInts of statistics, 2 VInts of line, then the width.
  auto linear_width_at = [&]() {
    OwnedBytes body = OwnedBytes(linear).slice(1, linear.size());
    (void)ColumnStats::deserialize(body);
    (void)Line::deserialize(body);
    // Both deserialize calls move `body` forward, so what is left of it begins at the width byte.
    // Subtracting from the full size gives an index that counts the codec byte too.
    return linear.size() - body.len();
  };
  // Takes the bytes by value, like the two helpers below, so the cases do not damage each other's
  // input.
  auto with = [](std::vector<uint8_t> bytes, size_t at, uint8_t byte) {
    bytes[at] = byte;
    return bytes;
  };
  auto cut = [](std::vector<uint8_t> bytes, size_t n) {
    bytes.resize(bytes.size() - n);
    return bytes;
  };
  auto table_len_set = [](std::vector<uint8_t> bytes, uint32_t len) {
    // A blockwise body ends with its table length, four bytes with the lowest first.
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = static_cast<uint8_t>(len >> (8 * i));
    return bytes;
  };
  size_t width_at = linear_width_at();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  // In "maximum wraps" the ten-byte VInt is UINT64_MAX, and gcd 1 times amplitude 1 on top of it
  // passes 2^64. In "packed data short" the amplitude 15 and 10 rows call for 10 * 4 bits, 5 bytes
  // that are not there.
  for (const Case& c : std::vector<Case>{
           {"no bytes", {}, "Failed to read codec type"},
           {"codec 3", {3, 0x80, 0x81, 0x80, 0x80}, "Failed to read codec type"},
           {"statistics cut short", {0, 0x80, 0x81}, "Reach end of buffer while reading VInt"},
           {"gcd 0", {0, 0x80, 0x80, 0x80, 0x80}, "GCD of 0 is forbidden"},
           {"maximum wraps", {0, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0x81, 0x81, 0x80}, "Invalid data"},
           {"packed data short", {0, 0x80, 0x81, 0x8F, 0x8A}, "Invalid data"},
           {"linear width 57", with(linear, width_at, 57), "Invalid data"},
           {"linear width 65", with(linear, width_at, 65), "Invalid data"},
           {"linear packed data short", cut(linear, 1), "Invalid data"},
           {"linear width missing", std::vector<uint8_t>(linear.begin(), linear.begin() + width_at),
            "failed to fill whole buffer"},
           {"blockwise table past the body", table_len_set(blockwise, 100000), "Invalid data"},
           {"blockwise table entries cut short", table_len_set(blockwise, 2), nullptr},
           {"blockwise residuals short", [&] {
              std::vector<uint8_t> bytes = blockwise;
              // The low two bytes of the length are enough for a table of three blocks.
              uint32_t table_len = static_cast<uint32_t>(bytes[bytes.size() - 4] | bytes[bytes.size() - 3] << 8);
              // Removes three bytes just before the table, leaving the table and its length whole,
              // so only the residuals come up short.
              bytes.erase(bytes.end() - 4 - table_len - 3, bytes.end() - 4 - table_len);
              return bytes;
            }(), "Invalid data"},
       }) {
    auto values = open_u64_mapped<uint64_t>(OwnedBytes(c.bytes));
    ASSERT_FALSE(values) << c.name;
    EXPECT_EQ(values.error().kind() == IoErrorKind::InvalidData || values.error().kind() == IoErrorKind::UnexpectedEof,
              true)
        << c.name;
    // A null message means that only the error kind is checked.
    if (c.message) {
      EXPECT_EQ(values.error().message(), c.message) << c.name;
    }
  }
}

TEST(CodecWriteTest, SinkErrorsAreReturned) {
  std::vector<uint64_t> ramp;
  for (uint64_t i = 0; i < 5000; ++i) ramp.push_back(i * 1000 + i % 7);
  for (std::span<const CodecType> codecs : {std::span<const CodecType>(kColumnValueCodecs),
                                            std::span<const CodecType>(kRowStartCodecs)}) {
    SpanIterable<uint64_t> iterable(ramp);
    // These budgets all lie far below the output: even at 1 bit per row, 5000 rows take 625 bytes.
    // The same iterable serves all the attempts, so it has to be readable more than once.
    for (size_t budget : {0, 1, 5, 100}) {
      test_support::FailingWrite sink(budget);
      EXPECT_FALSE(serialize_u64_column_values(iterable, codecs, sink)) << budget;
    }
  }
  SpanIterable<uint64_t> iterable(ramp);
  VecWriter out;
  // With no candidates the call must return an error, even though the sink itself would accept the
  // bytes.
  auto none = serialize_u64_column_values(iterable, std::span<const CodecType>(), out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "No available applicable codec.");
}

}  // namespace
}  // namespace korvane
