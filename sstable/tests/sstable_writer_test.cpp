/*
 * Pins down the bytes the table writer emits and the inputs it refuses. Most cases insert keys
 * into an in-memory sink, call finish to complete the table, then compare the raw bytes with a
 * hand-built table or read them back through the block reader or a dictionary. Keys must go in
 * strictly increasing order, and ranges must also join end to start. Refusals come back as error
 * results, so the tests go on using the same writer to show that its state survived. The vint and
 * separator helpers are checked on their own against rows of cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sstable/src/block_reader.h"
#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_vint.h"
#include "sstable/src/sstable_writer.h"
#include "common/testing/failing_write.h"
#include "sstable/tests/sstable_test_util.h"

namespace korvane {
namespace {

using sstable_test::bytes_of;
using sstable_test::put_u32;
using sstable_test::put_u64;

// End marker, empty index and footer of a one-block table whose blocks end at `blocks_end`.
void put_tail(std::vector<uint8_t>& out, uint64_t num_terms) {
  put_u32(out, 0);
  // Taken after the end marker, so the footer's offset counts those four bytes. In an empty table
  // it is 4, and the parts add up to 4 + 8 + 8 + 8 + 4 = 32.
  const uint64_t index_offset = out.size();
  put_u64(out, 0);
  put_u64(out, index_offset);
  put_u64(out, num_terms);
  put_u32(out, 3);
}

TEST(SSTableWriterTest, WritesExactBytes) {
  {
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    ASSERT_TRUE(writer.finish());
    std::vector<uint8_t> expected;
    put_tail(expected, 0);
    EXPECT_EQ(expected.size(), 32u);
    EXPECT_EQ(sink.buffer(), expected);
    EXPECT_EQ(empty_sstable_bytes(), expected);
  }
  {
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    ASSERT_TRUE(writer.insert("abc", VoidValue{}));
    ASSERT_TRUE(writer.finish());
    std::vector<uint8_t> expected;
    put_u32(expected, 5);
    // Flag 0 marks a plain block and counts toward the length of 5. Header 0x30 holds the number
    // of new bytes, 3, in its high half and the number shared with the previous key, 0, in its low
    // half.
    expected.insert(expected.end(), {0x00, 0x30, 'a', 'b', 'c'});
    put_tail(expected, 1);
    EXPECT_EQ(sink.buffer(), expected);
  }
  {
    VecWriter sink;
    RangeSSTableWriter writer(sink);
    ASSERT_TRUE(writer.insert("a", ByteRange{0, 3}));
    ASSERT_TRUE(writer.insert("b", ByteRange{3, 7}));
    ASSERT_TRUE(writer.finish());
    std::vector<uint8_t> expected;
    put_u32(expected, 9);
    // The ranges precede the keys as the first start, 0, and the lengths 3 and 4; the second start
    // is implied by the first end.
    expected.insert(expected.end(), {0x00, 3, 0, 3, 4, 0x10, 'a', 0x10, 'b'});
    put_tail(expected, 2);
    EXPECT_EQ(sink.buffer(), expected);
  }
  {
    // 16 new bytes, then 16 shared ones, need the long header.
    const std::string first = "0123456789abcdef";
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    ASSERT_TRUE(writer.insert(first, VoidValue{}));
    ASSERT_TRUE(writer.insert(first + "x", VoidValue{}));
    ASSERT_TRUE(writer.finish());
    std::vector<uint8_t> expected;
    put_u32(expected, 1 + 3 + 16 + 4);
    // 16 does not fit in four bits, so 0x01 announces the shared and new counts as vints. As a
    // short header it would mean one shared byte and no new one, which increasing order rules out.
    expected.insert(expected.end(), {0x00, 0x01, 0, 16});
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), {0x01, 16, 1, 'x'});
    put_tail(expected, 2);
    EXPECT_EQ(sink.buffer(), expected);
  }
}

TEST(SSTableWriterTest, VIntSetsBit7OnEveryByteButTheLast) {
  const struct {
    uint64_t value;
    std::vector<uint8_t> bytes;
  } rows[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {UINT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  // 300 is 2 * 128 + 44, so it becomes 44 | 0x80 = 0xAC, then 0x02. UINT64_MAX takes ten bytes
  // because nine carry just 63 bits.
  for (const auto& row : rows) {
    std::vector<uint8_t> out;
    sstable_vint::write(row.value, out);
    EXPECT_EQ(out, row.bytes) << row.value;
    size_t pos = 0;
    EXPECT_EQ(sstable_vint::read(out, &pos), row.value);
    EXPECT_EQ(pos, out.size());
    size_t short_pos = 0;
    // Cutting the last byte removes the terminator, and leaves the one-byte rows with empty input;
    // both must fail instead of giving a partial value.
    EXPECT_FALSE(sstable_vint::read(std::span<const uint8_t>(out).first(out.size() - 1), &short_pos));
  }
  const std::vector<uint8_t> overlong(11, 0x80);
  size_t pos = 0;
  EXPECT_FALSE(sstable_vint::read(overlong, &pos));
}

// The flag byte and decoded content of the single block of `table`.
std::pair<uint8_t, std::vector<uint8_t>> only_block(const std::vector<uint8_t>& table) {
  BlockReader reader{OwnedBytes(std::vector<uint8_t>(table))};
  auto has = reader.read_block();
  // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function with a result
  // cannot do.
  EXPECT_TRUE(has && *has);
  std::vector<uint8_t> content(reader.block().begin(), reader.block().end());
  return {table[4], content};
}

TEST(SSTableWriterTest, CompressesOnlyBlocksAbove2048BytesThatShrink) {
  // One key of n - 3 bytes (header 0x01, vint 0, vint n - 3 of two bytes) gives content of n bytes.
  auto table_with_content = [](size_t content_len, char fill) {
    VecWriter sink;
    VoidSSTableWriter writer(sink);
    // For 2048, the key has 2044 bytes; header, one-byte shared count and two-byte new count add 1
    // + 1 + 2.
    EXPECT_TRUE(writer.insert(std::string(content_len - 4, fill), VoidValue{}));
    EXPECT_TRUE(writer.finish());
    return sink.take();
  };
  const auto at_limit = table_with_content(2048, 'z');
  EXPECT_EQ(only_block(at_limit).first, 0);
  EXPECT_EQ(only_block(at_limit).second.size(), 2048u);

  const auto above = table_with_content(2049, 'z');
  const auto [flag, content] = only_block(above);
  EXPECT_EQ(flag, 1);
  // The whole table, footer included, is shorter than the content alone, so the block was stored
  // compressed although the reader returns it expanded.
  EXPECT_LT(above.size(), 2049u);
  ASSERT_EQ(content.size(), 2049u);
  EXPECT_EQ(std::vector<uint8_t>(content.begin() + 4, content.end()), std::vector<uint8_t>(2045, 'z'));

  // Incompressible content stays plain.
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  std::string noise;
  uint64_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    // Wraps modulo 2^64, and the fixed seed makes each run identical. The top byte is used because
    // the low bits of such a generator repeat after short periods.
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    noise.push_back(static_cast<char>(x >> 56));
  }
  ASSERT_TRUE(writer.insert(noise, VoidValue{}));
  ASSERT_TRUE(writer.finish());
  EXPECT_EQ(only_block(sink.buffer()).first, 0);
}

TEST(SSTableWriterTest, RefusesKeysOutOfOrder) {
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  ASSERT_TRUE(writer.insert("ab", VoidValue{}));
  auto same = writer.insert("ab", VoidValue{});
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().message(), "Keys should be increasing. ([97, 98] > [97, 98])");
  auto smaller = writer.insert("a", VoidValue{});
  ASSERT_FALSE(smaller);
  EXPECT_EQ(smaller.error().message(), "Keys should be increasing. ([97, 98] > [97])");
  EXPECT_EQ(smaller.error().kind(), IoErrorKind::InvalidInput);
  // The two refusals must change neither the last key nor the count.
  ASSERT_TRUE(writer.insert("b", VoidValue{}));
  EXPECT_EQ(writer.num_terms(), 2u);

  // A key of more than 4000 bytes closes its block at once; the next key is
  // still checked against it.
  VecWriter big_sink;
  VoidSSTableWriter big(big_sink);
  const std::string long_key(4001, 'k');
  ASSERT_TRUE(big.insert(long_key, VoidValue{}));
  const auto below = big.insert("k", VoidValue{});
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().message(),
            "Keys should be increasing. (" + byte_list_debug(bytes_of(long_key)) + " > [107])");
  ASSERT_TRUE(big.insert(long_key + "k", VoidValue{}));
  ASSERT_TRUE(big.finish());
}

TEST(SSTableWriterTest, RefusesRangesThatAreNotContiguous) {
  VecWriter sink;
  RangeSSTableWriter writer(sink);
  ASSERT_TRUE(writer.insert("a", ByteRange{10, 20}));
  auto gap = writer.insert("b", ByteRange{21, 30});
  ASSERT_FALSE(gap);
  EXPECT_EQ(gap.error().message(), "Ranges must be contiguous: range starts at 21 but the previous one ended at 20");
  // Starts at 20, as contiguity demands, so it is the check of the end that refuses it.
  auto reversed = writer.insert("b", ByteRange{20, 19});
  ASSERT_FALSE(reversed);
  EXPECT_EQ(reversed.error().message(), "Range end 19 is before its start 20");
  // An empty range is allowed. Reusing "b" shows that the refused inserts left neither their key
  // nor their range end behind.
  ASSERT_TRUE(writer.insert("b", ByteRange{20, 20}));
  ASSERT_TRUE(writer.finish());
  auto dict = RangeSSTableDictionary::open(FileSlice::from_bytes(sink.take()));
  ASSERT_TRUE(dict);
  auto stream = dict->stream();
  ASSERT_TRUE(stream);
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->value(), (ByteRange{10, 20}));
  ASSERT_TRUE(stream->advance());
  EXPECT_EQ(stream->value(), (ByteRange{20, 20}));
  EXPECT_FALSE(stream->advance());
}

TEST(SSTableWriterTest, ShortensSeparators) {
  const struct {
    std::vector<uint8_t> left;
    std::string right;
    std::vector<uint8_t> expected;
  } rows[] = {
      {{'a', 'b', 'c', 'x', 'y', 'z'}, "abd", {'a', 'b', 'c', 'y'}},
      {{'a', 'b', 'c'}, "abd", {'a', 'b', 'c'}},
      {{'a', 'b', 'c'}, "abcd", {'a', 'b', 'c'}},
      {{'a', 'b', 'c', 0xFF, 0xFF}, "abd", {'a', 'b', 'c', 0xFF, 0xFF}},
      {{'a', 'b', 'c', 0xFF, 0x10, 0x20}, "abd", {'a', 'b', 'c', 0xFF, 0x11}},
      {{'a'}, "b", {'a'}},
      {{}, "a", {}},
  };
  // The byte that first differs is kept, since raising 'c' in "abc" would reach "abd" itself. The
  // first later byte below 0xFF is raised and the rest dropped; without such a byte, the key stays
  // whole. The result is never below the left key and stays below the right one.
  for (const auto& row : rows) {
    std::vector<uint8_t> separator = row.left;
    shorten_separator(separator, bytes_of(row.right));
    EXPECT_EQ(separator, row.expected) << row.right;
  }

  // The index holds the shortened separator: "abcx" + 4000 bytes closes its
  // block and is cut to "abcy" by the next key "abd".
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  ASSERT_TRUE(writer.insert("abcx" + std::string(4000, 'q'), VoidValue{}));
  ASSERT_TRUE(writer.insert("abd", VoidValue{}));
  ASSERT_TRUE(writer.finish());
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(sink.take()));
  ASSERT_TRUE(dict);
  // A separator is the inclusive upper bound of its block. Had the full key been stored, "abcy"
  // would already fall in block 1.
  EXPECT_EQ(*dict->sstable_index().locate_with_key(bytes_of("abcy")), 0u);
  // The explicit length keeps the zero byte, at which a plain literal would end.
  EXPECT_EQ(*dict->sstable_index().locate_with_key(bytes_of(std::string("abcy\0", 5))), 1u);
  EXPECT_EQ(*dict->sstable_index().locate_with_key(bytes_of("abd")), 1u);
  EXPECT_EQ(*dict->sstable_index().locate_with_key(bytes_of("abe")), std::nullopt);
  EXPECT_EQ(*dict->term_ord_or_next("abcz"), TermOrdHit::next(1));
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

TEST(SSTableWriterTest, PassesSinkErrorsOn) {
  const auto keys = sstable_test::spread_keys(3000);
  const size_t table_len = sstable_test::write_void_table(keys).size();
  // The last budget is one byte short of the table, so a failure at the very end must be reported
  // too.
  for (size_t budget : {size_t{0}, size_t{100}, size_t{10000}, table_len - 1}) {
    test_support::FailingWrite sink(budget);
    VoidSSTableWriter writer(sink);
    std::optional<IoError> error;
    for (const auto& key : keys) {
      auto inserted = writer.insert(key, VoidValue{});
      if (!inserted) {
        error = inserted.error();
        break;
      }
    }
    // A sink error can surface in an insert or in finish. Past this branch, error holds a value
    // and can be dereferenced.
    if (!error) {
      auto finished = writer.finish();
      ASSERT_FALSE(finished) << budget;
      error = finished.error();
    }
    EXPECT_EQ(error->message(), "disk full") << budget;
  }
}

}  // namespace
}  // namespace korvane
