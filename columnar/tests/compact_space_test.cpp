/*
 * Checks how u128 columns are packed into small codes: which value ranges the built space keeps,
 * how values and codes map to each other, and what a serialized column gives when it is read back.
 * The helpers take a list of values through building, or through serializing and opening, so the
 * reader tests work on real column bytes. The last test opens truncated or altered bytes and
 * expects an error.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "columnar/src/column_codec.h"
#include "columnar/src/compact_space.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr u128 kMax = ~static_cast<u128>(0);

CompactSpaceInfo build(const std::vector<u128>& values) {
  SpanIterable<u128> iterable(values);
  auto info = build_compact_space(iterable);
  EXPECT_TRUE(info) << info.error().message();
  return *info;
}

std::vector<uint8_t> serialize(const std::vector<u128>& values) {
  SpanIterable<u128> iterable(values);
  VecWriter out;
  EXPECT_TRUE(serialize_u128_column_values(iterable, out));
  return out.take();
}

std::shared_ptr<const CompactSpaceReader> open_reader(const std::vector<u128>& values) {
  auto reader = CompactSpaceReader::open(OwnedBytes(serialize(values)));
  EXPECT_TRUE(reader) << reader.error().message();
  return *reader;
}

// Ranges are listed as first value, last value and first code. The width must hold the highest
// code: 5 to 8 takes codes 1 to 4 and so 3 bits, although 6 and 7 never occur. Cutting 0 to
// 1048576 into two single values brings the width from 21 bits down to 2, while 0 to 1024 stays
// whole at 11 bits.
TEST(CompactSpaceTest, BuiltSpaces) {
  struct Case {
    const char* name;
    std::vector<u128> values;
    std::vector<CompactRange> ranges;
    uint8_t num_bits;
  };
  for (const Case& c : std::vector<Case>{
           {"no value", {}, {{0, 0, 1}}, 1},
           {"one value", {10, 10, 10}, {{10, 10, 1}}, 1},
           {"three far apart", {0, 1000, kMax, 0, 1000}, {{0, 0, 1}, {1000, 1000, 2}, {kMax, kMax, 3}}, 2},
           {"gap of 2 never cut", {5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8, 5, 8},
            {{5, 8, 1}}, 3},
           {"gap not worth its cost", {0, 1024}, {{0, 1024, 1}}, 11},
           {"gap worth its cost", {0, 1 << 20}, {{0, 0, 1}, {1 << 20, 1 << 20, 2}}, 2},
       }) {
    CompactSpaceInfo info = build(c.values);
    EXPECT_THAT(info.space.ranges(), ElementsAreArray(c.ranges)) << c.name;
    EXPECT_EQ(info.num_bits, c.num_bits) << c.name;
    // Duplicates count here: 10 given three times is one range but three values.
    EXPECT_EQ(info.num_vals, c.values.size()) << c.name;
  }
}

// Codes run on from one range to the next: 10 to 20 takes 1 to 11, 100 takes 12, and 200 to 210
// takes 13 to 23. So 15 gets 1 + (15 - 10) = 6. A value in a blank has no code, just the index of
// the next range above it: 1 for 50, and 3, one past the last index, for 300.
TEST(CompactSpaceTest, LookupsAroundBlanks) {
  CompactSpace space({{10, 20, 1}, {100, 100, 12}, {200, 210, 13}});
  EXPECT_EQ(space.compact_of(15).code, 6u);
  EXPECT_EQ(space.compact_of(100).code, 12u);
  auto in_blank = space.compact_of(50);
  EXPECT_FALSE(in_blank.code);
  EXPECT_EQ(in_blank.range_above, 1u);
  EXPECT_EQ(space.compact_of(5).range_above, 0u);
  EXPECT_EQ(space.compact_of(300).range_above, 3u);
  for (uint32_t code = 1; code <= space.max_code(); ++code) {
    EXPECT_EQ(space.compact_of(space.unpack(code)).code, code);
  }
}

TEST(CompactSpaceTest, RoundTripAndRangeSearch) {
  std::vector<u128> values;
  std::mt19937_64 rng(5);
  u128 base = static_cast<u128>(0xFFFF) << 32;  // IPv4-mapped addresses
  for (int i = 0; i < 3000; ++i) {
    u128 value = base | (rng() % 4 == 0 ? 0x0A000000 + rng() % 50 : 0xC0A80000 + rng() % 2000);
    values.push_back(value);
  }
  auto reader = open_reader(values);
  ASSERT_EQ(reader->num_vals(), values.size());
  for (size_t row = 0; row < values.size(); ++row) ASSERT_EQ(reader->get_val(row), values[row]);
  EXPECT_EQ(reader->min_value(), *std::min_element(values.begin(), values.end()));

  struct Range {
    u128 low;
    u128 high;
  };
  // The last range has its low end above its high end and must match no row.
  for (Range range : std::vector<Range>{{base | 0x0A000000, base | 0x0A000010},
                                        {base | 0x0B000000, base | 0x0C000000},  // inside a blank
                                        {base | 0x0B000000, base | 0xC0A80005},  // blank into a range
                                        {0, kMax},
                                        {base | 0xC0A80100, base | 0xC0A80000}}) {
    // Both lists start with an entry, since the search has to append to hits and keep what is
    // there. Rows run from 10 up to but not including 2500.
    std::vector<RowId> expected{7};
    for (RowId row = 10; row < 2500; ++row) {
      if (range.low <= values[row] && values[row] <= range.high) expected.push_back(row);
    }
    std::vector<RowId> hits{7};
    reader->get_row_ids_for_value_range(range.low, range.high, 10, 2500, hits);
    EXPECT_EQ(hits, expected);
  }
}

TEST(CompactSpaceTest, U64AccessorGivesCodes) {
  std::vector<u128> values{500, 10, 500, 1 << 30};
  auto accessor = open_u128_as_compact_u64(OwnedBytes(serialize(values)));
  ASSERT_TRUE(accessor);
  auto compact = downcast_compact_space_accessor(*accessor);
  ASSERT_NE(compact, nullptr);
  std::vector<uint64_t> codes(4);
  (*accessor)->get_range(0, codes);
  for (size_t row = 0; row < values.size(); ++row) {
    EXPECT_EQ((*accessor)->get_val(row), codes[row]);
    EXPECT_EQ(compact->unpack(codes[row]), values[row]);
  }
  EXPECT_EQ(compact->unpack((*accessor)->min_value()), 10u);
  EXPECT_EQ(compact->unpack((*accessor)->max_value()), u128{1} << 30);
  // A range of one code finds 500 in rows 0 and 2; the row end of 10 lies past the four rows and
  // adds none.
  std::vector<RowId> hits;
  (*accessor)->get_row_ids_for_value_range(codes[0], codes[0], 0, 10, hits);
  EXPECT_THAT(hits, ElementsAre(0, 2));

  auto plain = open_u64_mapped<uint64_t>(OwnedBytes(std::vector<uint8_t>{0x00, 0x80, 0x81, 0x80, 0x80}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(downcast_compact_space_accessor(*plain), nullptr);
}

TEST(CompactSpaceTest, DamagedHeadersAndParameters) {
  std::vector<uint8_t> good = serialize({1, 2, 3, 1000000});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  auto with = [&](size_t at, uint8_t byte) {
    std::vector<uint8_t> bytes = good;
    bytes[at] = byte;
    return bytes;
  };
  std::vector<uint8_t> short_params = good;
  // Takes out two bytes ahead of the last four, so the parameter length stored at the end stays as
  // it was and no longer fits.
  short_params.erase(short_params.end() - 6, short_params.end() - 4);
  for (const Case& c : std::vector<Case>{
           {"no codec byte", {0x84}, "failed to fill whole buffer"},
           {"codec 2", with(1, 2), "Unknown code `2`."},
           {"empty", {}, "Reach end of buffer while reading VInt"},
           {"num_vals differs", with(0, 0x85), "Invalid data"},
           {"parameters cut short", short_params, nullptr},
           {"parameter length past the bytes", with(good.size() - 1, 0x7F), "failed to fill whole buffer"},
       }) {
    auto reader = CompactSpaceReader::open(OwnedBytes(c.bytes));
    ASSERT_FALSE(reader) << c.name;
    if (c.message) {
      EXPECT_EQ(reader.error().message(), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace korvane
