/*
 * Checks that typed column values survive encoding and that every way of reading them agrees.
 * Values are turned into order-preserving 64-bit codes, written with a given list of codecs and
 * reopened as a typed view, which is then compared with the plain input. Generated runs of awkward
 * codes go through each codec as unsigned, signed, floating-point and date columns. The remaining
 * tests cover the code mappings, views mapped to another type, and empty or default-filled
 * columns.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "columnar/src/column.h"
#include "columnar/src/column_block_accessor.h"
#include "columnar/src/column_codec.h"
#include "columnar/src/column_index.h"
#include "columnar/src/compact_space.h"
#include "columnar/src/mapped_column_values.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Writes codes through the column-value codecs and opens them as T.
template <class T>
ColumnValuesHandle<T> write_and_open(const std::vector<T>& values, std::span<const CodecType> codecs,
                                     CodecType* chosen = nullptr) {
  // The codes are needed only until they are serialized, because the view is opened on the bytes
  // taken from the writer.
  std::vector<uint64_t> codes;
  for (const T& value : values) codes.push_back(to_u64_code(value));
  SpanIterable<uint64_t> iterable(codes);
  VecWriter out;
  auto codec = serialize_u64_column_values_with_codec(iterable, codecs, out);
  EXPECT_TRUE(codec);
  // Reports which codec of the list was used, for callers that pass a pointer.
  if (chosen) *chosen = *codec;
  auto opened = open_u64_mapped<T>(OwnedBytes(out.take()));
  EXPECT_TRUE(opened) << opened.error().message();
  return *opened;
}

// Lists with a single entry leave the serializer no choice, so each codec can be tested by itself.
constexpr CodecType kBitpackedOnly[] = {CodecType::Bitpacked};
constexpr CodecType kLinearFirst[] = {CodecType::Linear};
constexpr CodecType kBlockwiseOnly[] = {CodecType::BlockwiseLinear};

// Every typed view answers like the plain values: get_val, get_vals with
// several lengths, get_range, iteration and range searches (appending,
// clamped to num_vals).
template <class T>
void expect_view_matches(const ColumnValues<T>& view, const std::vector<T>& values, const char* what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(view.num_vals(), values.size());
  for (size_t row = 0; row < values.size(); ++row) {
    // Values are compared as codes because == would reject equal NaNs and accept 0.0 for -0.0.
    ASSERT_EQ(to_u64_code(view.get_val(row)), to_u64_code(values[row])) << row;
  }
  std::vector<T> range(values.size());
  view.get_range(0, range);
  for (size_t row = 0; row < values.size(); ++row) ASSERT_EQ(to_u64_code(range[row]), to_u64_code(values[row]));
  // Short and odd lengths reach both the main loop and the leftovers of a batched read, and 0 must
  // be accepted as well.
  for (size_t len : {0, 1, 3, 4, 5, 9}) {
    if (len > values.size()) continue;
    std::vector<RowId> rows;
    // The large stride gives rows out of order: with 511 values the first four are 0, 254, 508 and
    // 251.
    for (size_t i = 0; i < len; ++i) rows.push_back(static_cast<RowId>((i * 7919) % values.size()));
    std::vector<T> out(len);
    view.get_vals(rows, out);
    std::vector<std::optional<T>> out_opt(len);
    view.get_vals_opt(rows, out_opt);
    for (size_t i = 0; i < len; ++i) {
      EXPECT_EQ(to_u64_code(out[i]), to_u64_code(values[rows[i]]));
      EXPECT_EQ(to_u64_code(*out_opt[i]), to_u64_code(values[rows[i]]));
    }
  }
  ColumnValuesIter<T> it = iter(view);
  for (size_t row = 0; row < values.size(); ++row) ASSERT_EQ(to_u64_code(*it.next()), to_u64_code(values[row]));
  EXPECT_FALSE(it.next());

  // The minimum, the maximum and the bounds below need at least one value.
  if (values.empty()) return;
  std::vector<uint64_t> codes;
  for (const T& value : values) codes.push_back(to_u64_code(value));
  std::vector<uint64_t> sorted = codes;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(to_u64_code(view.min_value()), sorted.front());
  EXPECT_EQ(to_u64_code(view.max_value()), sorted.back());
  // Starting a third of the way in shows that earlier matches are left out.
  RowId start = static_cast<RowId>(values.size() / 3);
  // The ranges are the whole span, a quarter up to the median, a single value, and reversed
  // bounds. The last one matches nothing unless all values are equal.
  for (auto [lo, hi] : std::vector<std::pair<uint64_t, uint64_t>>{
           {sorted.front(), sorted.back()},
           {sorted[sorted.size() / 4], sorted[sorted.size() / 2]},
           {sorted[sorted.size() / 2], sorted[sorted.size() / 2]},
           {sorted.back(), sorted.front()}}) {
    // The leading 99 must survive, as hits are appended. The search itself is given an end 1000
    // rows too far and has to stop at num_vals.
    std::vector<RowId> expected{99};
    for (RowId row = start; row < values.size(); ++row) {
      if (lo <= codes[row] && codes[row] <= hi) expected.push_back(row);
    }
    std::vector<RowId> hits{99};
    view.get_row_ids_for_value_range(from_u64_code<T>(lo), from_u64_code<T>(hi), start,
                                     static_cast<RowId>(values.size() + 1000), hits);
    EXPECT_EQ(hits, expected);
  }
}

// The generator is shared by reference, so the random kinds depend on the calls made before them.
std::vector<uint64_t> adversarial_codes(std::mt19937_64& rng, int kind, size_t n) {
  std::vector<uint64_t> codes;
  for (size_t i = 0; i < n; ++i) {
    switch (kind) {
      case 0: codes.push_back(UINT64_MAX - rng() % 3); break;             // near the top
      case 1: codes.push_back(rng()); break;                              // full width
      case 2: codes.push_back(i % 2 == 0 ? 0 : UINT64_MAX); break;        // residuals of width 64
      // The largest n in use is 2100, so the product stays small and the subtraction does not
      // wrap.
      case 3: codes.push_back(UINT64_MAX - i * 1000003); break;           // falling
      // The drop at row 600 falls inside the second run of 512 rows, not on its edge.
      case 4: codes.push_back((i % 600) * (uint64_t{1} << 33)); break;    // saw tooth, steep
      // The shift binds tighter than the |, and the low bits are free, so the codes are 2^63 plus
      // 0, 7, 14, 21 or 28.
      case 5: codes.push_back(uint64_t{1} << 63 | (rng() % 5) * 7); break;  // gcd 7
      default: codes.push_back(i * i); break;
    }
  }
  return codes;
}

TEST(TypedViewTest, AdversarialRunsThroughEveryCodecAndType) {
  std::mt19937_64 rng(17);
  for (int kind = 0; kind < 7; ++kind) {
    // The sizes lie just around 512 and just past 1024, plus a single row and a longer run.
    for (size_t n : {1, 511, 512, 513, 1025, 2100}) {
      std::vector<uint64_t> codes = adversarial_codes(rng, kind, n);
      for (std::span<const CodecType> codecs :
           {std::span<const CodecType>(kBitpackedOnly), std::span<const CodecType>(kBlockwiseOnly),
            std::span<const CodecType>(kLinearFirst)}) {
        // Linear is tried from 512 rows on, which leaves it out for n = 1 and 511.
        if (codecs[0] == CodecType::Linear && n < 512) continue;
        std::string what = "kind " + std::to_string(kind) + " n " + std::to_string(n) + " codec " +
                           std::to_string(static_cast<int>(codecs[0]));
        expect_view_matches(*write_and_open(codes, codecs), codes, what.c_str());
        // The same codes are reinterpreted as each type, so arbitrary bit patterns, NaNs among
        // them, turn up as doubles.
        std::vector<int64_t> signed_values;
        std::vector<double> doubles;
        std::vector<DateTime> dates;
        for (uint64_t code : codes) {
          signed_values.push_back(i64_from_code(code));
          doubles.push_back(f64_from_code(code));
          dates.push_back(from_u64_code<DateTime>(code));
        }
        expect_view_matches(*write_and_open(signed_values, codecs), signed_values, what.c_str());
        expect_view_matches(*write_and_open(doubles, codecs), doubles, what.c_str());
        expect_view_matches(*write_and_open(dates, codecs), dates, what.c_str());
      }
    }
  }
}

TEST(TypedViewTest, SmallValueTypes) {
  auto bools = write_and_open<bool>({true, false, false, true, true}, kColumnValueCodecs);
  std::vector<RowId> hits;
  bools->get_row_ids_for_value_range(true, true, 0, 5, hits);
  EXPECT_THAT(hits, ElementsAre(0, 3, 4));

  auto signed_values = write_and_open<int64_t>({-5, 7}, kColumnValueCodecs);
  hits.clear();
  // Fails if negative numbers kept their raw bits, since -5 would then rank above 7.
  signed_values->get_row_ids_for_value_range(0, 10, 0, 2, hits);
  EXPECT_THAT(hits, ElementsAre(1));

  std::vector<double> doubles{1.5, -std::numeric_limits<double>::infinity(), -0.0, 0.0, 3.0};
  auto double_values = write_and_open(doubles, kColumnValueCodecs);
  EXPECT_EQ(double_values->min_value(), -std::numeric_limits<double>::infinity());
  // An equality check would pass for 0.0 too, so the sign bit is tested.
  EXPECT_TRUE(std::signbit(double_values->get_val(2)));

  // The last start is above the signed 32-bit maximum but still fits a row id.
  std::vector<RowId> starts{0, 3, 3, 7, 4000000000u};
  expect_view_matches(*write_and_open<RowId>(starts, kRowStartCodecs), starts, "row ids");
}

TEST(CodeMappingTest, OrderAndRoundTrip) {
  // Flipping the sign bit puts negative numbers below zero: -1 becomes 0x7FFF... and 0 becomes
  // 0x8000....
  EXPECT_EQ(i64_to_code(INT64_MIN), 0u);
  EXPECT_EQ(i64_to_code(-1), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(i64_to_code(0), 0x8000000000000000u);
  // Negative doubles have all bits inverted and the others only the sign bit, which makes -0.0 and
  // 0.0 neighbours in code order.
  EXPECT_EQ(f64_to_code(-0.0), 0x7FFFFFFFFFFFFFFFu);
  EXPECT_EQ(f64_to_code(0.0), 0x8000000000000000u);
  double inf = std::numeric_limits<double>::infinity();
  std::vector<double> ascending{-inf, -1.0, -0.0, 0.0, 1.0, inf};
  for (size_t i = 1; i < ascending.size(); ++i) EXPECT_LT(f64_to_code(ascending[i - 1]), f64_to_code(ascending[i]));
  std::mt19937_64 rng(1);
  for (int i = 0; i < 10000; ++i) {
    uint64_t bits = rng();
    // Random bits include NaNs, so the round trip is compared bit by bit.
    EXPECT_EQ(std::bit_cast<uint64_t>(f64_from_code(f64_to_code(std::bit_cast<double>(bits)))), bits);
  }
  // Codes other than 1 can be true as well, which the mapped range search below depends on.
  EXPECT_TRUE(from_u64_code<bool>(2));
}

TEST(MappedColumnValuesTest, BoundsGoBackThroughTheInverse) {
  auto bools = write_and_open<bool>({true, false, true}, kColumnValueCodecs);
  ColumnValuesHandle<uint64_t> as_codes = map_column_values<ToCodeMapping<bool>>(bools);
  std::vector<RowId> hits;
  // The bounds are converted to bool before the search, and 2 and 5 both become true. Rows 0 and 2
  // therefore match although their code 1 lies outside 2 to 5.
  as_codes->get_row_ids_for_value_range(2, 5, 0, 3, hits);
  EXPECT_THAT(hits, ElementsAre(0, 2));
  EXPECT_EQ(as_codes->get_val(0), 1u);

  auto unsigned_values = write_and_open<uint64_t>({1, 10, 100, 1000}, kColumnValueCodecs);
  auto as_f64 = map_column_values<U64ToF64>(unsigned_values);
  hits.clear();
  // The negative bound has to become 0 instead of wrapping, and 100.9 must keep 100 while dropping
  // 1000.
  as_f64->get_row_ids_for_value_range(-5.0, 100.9, 0, 4, hits);
  EXPECT_THAT(hits, ElementsAre(0, 1, 2));
  EXPECT_EQ(as_f64->max_value(), 1000.0);
  // Numbers outside the integer range are clamped to its end, and NaN becomes 0.
  EXPECT_EQ(I64ToF64::inverse(1e300), INT64_MAX);
  EXPECT_EQ(U64ToF64::inverse(std::nan("")), 0u);
}

TEST(DefaultValuesTest, EmptyValuesAndTheDefault) {
  EmptyValues<uint64_t> empty;
  std::vector<RowId> hits{1};
  empty.get_row_ids_for_value_range(0, 10, 0, 10, hits);
  EXPECT_THAT(hits, ElementsAre(1));
  std::vector<uint64_t> none;
  empty.get_vals({}, none);
  EXPECT_EQ(empty.num_vals(), 0u);
  // The call dies in a child process, so empty can still be used afterwards.
  EXPECT_DEATH(empty.get_val(0), "Internal Error: Called get_val of empty column.");
  std::vector<RowId> two_rows{1, 2};
  std::vector<uint64_t> one_out(1);
  // The pattern is a regular expression, hence the escaped parentheses. Two rows for one output
  // slot must fail on the length check, before any value is read.
  EXPECT_DEATH(empty.get_vals(two_rows, one_out), "indexes.len\\(\\) == output.len\\(\\)");

  Column<uint64_t> missing = Column<uint64_t>::empty(5);
  EXPECT_EQ(missing.num_docs(), 5u);
  EXPECT_EQ(missing.cardinality(), Cardinality::Optional);
  // With no documents none can lack a value, so the column counts as full.
  EXPECT_EQ(Column<uint64_t>::empty(0).cardinality(), Cardinality::Full);
  EXPECT_FALSE(missing.first(3));
  auto filled = default_filled(missing, 42);
  EXPECT_EQ(filled->get_val(3), 42u);
  EXPECT_EQ(filled->num_vals(), 0u);
}

}  // namespace
}  // namespace korvane
