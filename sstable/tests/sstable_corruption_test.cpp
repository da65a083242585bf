/*
 * Checks that a damaged table gives an error and not a crash. Hand-built tables come first: rows
 * that open must refuse, then data blocks that open accepts and whose error appears on the first
 * advance that meets the damage. After that, two well-formed tables are cut short and have bytes
 * flipped, and each result goes through the read calls with no check on the answers. The helpers
 * build on one layout: data blocks, a zero end marker, the index, then a 20-byte footer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_writer.h"
#include "sstable/tests/sstable_test_util.h"

namespace korvane {
namespace {

using sstable_test::bytes_of;
using sstable_test::put_u32;
using sstable_test::put_u64;


// A version-3 single-block table around the given data bytes.
std::vector<uint8_t> table_with_data(std::vector<uint8_t> data, uint64_t num_terms = 1) {
  // Taken before the footer fields are appended, so it is the length of the data alone and points
  // just past it.
  const uint64_t index_offset = data.size();
  // An fst length of zero: the table carries no fst, which selects the single-block index.
  put_u64(data, 0);
  put_u64(data, index_offset);
  put_u64(data, num_terms);
  put_u32(data, 3);
  return data;
}

// Steps past good entries until an advance fails, then returns that error. The table has to open,
// as the damage is in the data. EXPECT is used because ASSERT cannot return from a function with a
// result.
IoError first_stream_error(const std::vector<uint8_t>& table) {
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(table));
  EXPECT_TRUE(dict);
  auto stream = dict->stream();
  EXPECT_TRUE(stream);
  for (;;) {
    auto advanced = stream->try_advance();
    if (!advanced) {
      // The stream stays failed.
      auto again = stream->try_advance();
      EXPECT_FALSE(again);
      if (!again) {
        EXPECT_EQ(again.error().message(), advanced.error().message());
      }
      EXPECT_FALSE(stream->advance());
      EXPECT_TRUE(stream->error());
      return advanced.error();
    }
    EXPECT_TRUE(*advanced) << "stream ended without an error";
    // A clean end already counts as a failure above; returning a placeholder error ends the loop.
    if (!*advanced) return IoError::from_kind(IoErrorKind::Other);
  }
}

TEST(SSTableCorruptionTest, ErrorTexts) {
  auto v4 = sstable_test::write_void_table({"a", "b"});
  // The version is the last four bytes, little endian, so this sets its lowest byte and the field
  // reads 4.
  v4[v4.size() - 4] = 4;
  auto refused = VoidSSTableDictionary::open(FileSlice::from_bytes(v4));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Unsupported sstable version, expected one of [2, 3], found 4");
  EXPECT_EQ(refused.error().kind(), IoErrorKind::Other);

  // The footer is an 8-byte index offset, an 8-byte term count and a 4-byte version. The first
  // row, at 19 bytes, is one short of it.
  const struct {
    const char* name;
    std::vector<uint8_t> table;
    const char* text;
  } open_rows[] = {
      {"shorter than a footer", std::vector<uint8_t>(19, 0), "SSTable corruption"},
      {"index offset past the end", [] {
         std::vector<uint8_t> t;
         put_u64(t, 0);
         // The whole table is 28 bytes, so offset 1000 lies far outside it.
         put_u64(t, 1000);
         put_u64(t, 0);
         put_u32(t, 3);
         return t;
       }(),
       "SSTable corruption"},
      {"fst length past the index", [] {
         std::vector<uint8_t> t;
         put_u32(t, 0);
         // The index runs from offset 4 to the footer and holds just this 8-byte length, so there
         // are no 9 bytes of fst to take.
         put_u64(t, 9);
         put_u64(t, 4);
         put_u64(t, 0);
         put_u32(t, 3);
         return t;
       }(),
       "SSTable corruption"},
      {"fst that is no fst", [] {
         std::vector<uint8_t> t;
         put_u32(t, 0);
         t.insert(t.end(), {1, 2, 3, 4});
         put_u64(t, 0);
         put_u64(t, 4);
         // This length matches the four bytes 1, 2, 3, 4 above, so the sizes are consistent and
         // the fst content is what is wrong.
         put_u64(t, 4);
         put_u64(t, 0);
         put_u32(t, 3);
         return t;
       }(),
       "SSTable corruption"},
  };
  for (const auto& row : open_rows) {
    auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(row.table));
    ASSERT_FALSE(dict) << row.name;
    EXPECT_EQ(dict.error().message(), row.text) << row.name;
  }

  // Truncated blocks.
  {
    // Two bytes where the 4-byte block length should be.
    std::vector<uint8_t> data = {0x05, 0x00};
    const IoError e = first_stream_error(table_with_data(data));
    EXPECT_EQ(e.message(), "failed to read block_len");
    EXPECT_EQ(e.kind(), IoErrorKind::UnexpectedEof);
  }
  {
    std::vector<uint8_t> data;
    // The length counts the flag byte and the entries, but only four bytes follow instead of 100.
    put_u32(data, 100);
    data.insert(data.end(), {0x00, 0x30, 'a', 'b'});
    const IoError e = first_stream_error(table_with_data(data));
    EXPECT_EQ(e.message(), "failed to read block content");
    EXPECT_EQ(e.kind(), IoErrorKind::UnexpectedEof);
  }
  {
    // An entry whose suffix runs past its block.
    std::vector<uint8_t> data;
    put_u32(data, 4);
    // After the flag byte, 0x50 means keep 0 bytes and add 5, yet the block has only two left.
    data.insert(data.end(), {0x00, 0x50, 'a', 'b'});
    put_u32(data, 0);
    EXPECT_EQ(first_stream_error(table_with_data(data)).message(), "SSTable corruption");
  }
  {
    // An entry that keeps more bytes than the previous key has.
    std::vector<uint8_t> data;
    put_u32(data, 5);
    // 0x10 keeps 0 and adds 1, giving the key "a". 0x12 then keeps 2 bytes of a key that has one.
    // The first entry is good, so the error comes on the second advance.
    data.insert(data.end(), {0x00, 0x10, 'a', 0x12, 'b'});
    put_u32(data, 0);
    EXPECT_EQ(first_stream_error(table_with_data(data)).message(), "SSTable corruption");
  }
  {
    // A zstd frame declaring 2^40 bytes is refused before any allocation.
    std::vector<uint8_t> frame = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};
    put_u64(frame, uint64_t{1} << 40);
    // The frame's only block is a last, raw block of one byte: 0x09 is the last-block bit plus
    // size 1 shifted left by three. The content is tiny, so only the declared size is extreme.
    frame.insert(frame.end(), {0x09, 0x00, 0x00, 'x'});
    std::vector<uint8_t> data;
    // The flag byte counts towards the length: a 17-byte frame gives 18.
    put_u32(data, static_cast<uint32_t>(frame.size() + 1));
    data.push_back(1);
    data.insert(data.end(), frame.begin(), frame.end());
    put_u32(data, 0);
    EXPECT_EQ(first_stream_error(table_with_data(data)).message(), "SSTable corruption");
  }
}

// Runs every read operation; only crashes and sanitizer reports fail.
template <class Kind>
void exercise(const std::vector<uint8_t>& table, const std::vector<std::string>& probes) {
  auto dict = SSTableDictionary<Kind>::open(FileSlice::from_bytes(table));
  if (!dict) return;
  auto all = dict->stream();
  if (all) {
    size_t n = 0;
    while (all->advance() && n < 100000) {
      (void)all->value();
      ++n;
    }
    (void)all->try_advance();
  }
  std::vector<uint8_t> out;
  std::vector<uint64_t> ords;
  for (const auto& probe : probes) {
    (void)dict->term_ord_or_next(probe);
    auto bounded = dict->range().ge(probe).lt(probe + "\xff").into_stream();
    if (bounded) bounded->advance();
  }
  // The term count comes from the footer, so a flipped byte can make it huge. The cap and stride
  // leave at most 13 ordinals, 0 to 4764, collected in the ascending order that
  // sorted_ords_to_term_cb requires.
  for (uint64_t ord = 0; ord < dict->num_terms() && ord < 5000; ord += 397) {
    (void)dict->ord_to_term(ord, out);
    ords.push_back(ord);
  }
  (void)dict->sorted_ords_to_term_cb(ords, [](std::span<const uint8_t>) {});
}

// Cuts the table at many lengths, from empty up to one byte short, then flips bits at many
// positions. The data is sampled in strides of 61 and 23 to save time; from index_start on, every
// length and every byte is tried.
template <class Kind>
void damage_everywhere(const std::vector<uint8_t>& table, const std::vector<std::string>& probes,
                       size_t index_start) {
  for (size_t len = 0; len < table.size(); len += (len < index_start ? 61 : 1)) {
    exercise<Kind>(std::vector<uint8_t>(table.begin(), table.begin() + len), probes);
  }
  for (size_t pos = 0; pos < table.size(); pos += (pos < index_start ? 23 : 1)) {
    // Flips the lowest bit, the highest bit and then all bits; none of the masks is zero, so the
    // byte always changes.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto damaged = table;
      damaged[pos] ^= flip;
      exercise<Kind>(damaged, probes);
    }
  }
}

// The index offset sits 20 bytes before the end. Going back 4 more includes the end marker of the
// data in the part that is damaged byte by byte.
size_t index_start_of(const std::vector<uint8_t>& table) {
  uint64_t index_offset;
  std::memcpy(&index_offset, table.data() + table.size() - 20, 8);
  return static_cast<size_t>(index_offset) - 4;
}

TEST(SSTableCorruptionTest, DamagedTablesNeverCrash) {
  // Several blocks, compressed ones among them, with a transducer index.
  const auto keys = sstable_test::spread_keys(2500);
  const auto table = sstable_test::write_void_table(keys);
  // Present keys, the empty key and one above all digits. The range table below holds only the
  // first 600 keys, so there keys[700] and keys[1999] lie past the end.
  const std::vector<std::string> probes = {keys[0], keys[700], keys[1999], "", "zzz"};
  damage_everywhere<VoidSSTable>(table, probes, index_start_of(table));

  VecWriter sink;
  RangeSSTableWriter writer(sink);
  uint64_t offset = 0;
  for (size_t i = 0; i < 600; ++i) {
    // Each range starts where the last one ended: 0..0, 0..1, 1..3. The first is empty.
    ASSERT_TRUE(writer.insert(keys[i], ByteRange{offset, offset + i}));
    offset += i;
  }
  ASSERT_TRUE(writer.finish());
  const auto range_table = sink.take();
  damage_everywhere<RangeSSTable>(range_table, probes, index_start_of(range_table));
}

}  // namespace
}  // namespace korvane
