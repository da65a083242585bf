#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sstable/src/sstable_dictionary.h"
#include "sstable/tests/sstable_test_util.h"

namespace korvane {
namespace {

using sstable_test::put_u32;
using sstable_test::put_u64;
using sstable_test::text_of;

void put_plain_block(std::vector<uint8_t>& out, const std::vector<uint8_t>& content) {
  put_u32(out, static_cast<uint32_t>(content.size() + 1));
  out.push_back(0);
  out.insert(out.end(), content.begin(), content.end());
}

// A version-2 table written byte by byte: three data blocks
//   0: apple apricot   1: banana blue   2: cherry
// and an index of two index blocks, each listing its data blocks with a
// running start and ordinal deltas counted from 0.
std::vector<uint8_t> v2_fixture() {
  std::vector<uint8_t> t;
  put_plain_block(t, {0x50, 'a', 'p', 'p', 'l', 'e', 0x52, 'r', 'i', 'c', 'o', 't'});  // 5 + 12 bytes
  put_plain_block(t, {0x60, 'b', 'a', 'n', 'a', 'n', 'a', 0x31, 'l', 'u', 'e'});      // 5 + 11 bytes
  put_plain_block(t, {0x60, 'c', 'h', 'e', 'r', 'r', 'y'});                           // 5 + 7 bytes
  put_u32(t, 0);
  const uint64_t index_offset = t.size();
  // Index block 1: separators "apricot", "blue"; blocks [0, 17) ord 0 and [17, 33) ord 2.
  put_plain_block(t, {2, 0, 17, 0, 16, 2,  // values: n, start, (len, delta) * 2
                      0x70, 'a', 'p', 'r', 'i', 'c', 'o', 't', 0x40, 'b', 'l', 'u', 'e'});
  // Index block 2: separator "cherry"; block [33, 45) ord 4.
  put_plain_block(t, {1, 33, 12, 4, 0x60, 'c', 'h', 'e', 'r', 'r', 'y'});
  put_u32(t, 0);
  put_u64(t, index_offset);
  put_u64(t, 5);
  put_u32(t, 2);
  return t;
}

const std::vector<std::string> kKeys = {"apple", "apricot", "banana", "blue", "cherry"};

TEST(SSTableV2Test, AnswersEveryOperation) {
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(v2_fixture()));
  ASSERT_TRUE(dict) << dict.error().message();
  EXPECT_EQ(dict->num_terms(), 5u);
  const auto block2 = dict->sstable_index().get_block(2);
  ASSERT_TRUE(block2);
  EXPECT_EQ(*block2, (BlockAddr{ByteRange{33, 45}, 4}));
  std::vector<uint8_t> out;
  for (uint64_t i = 0; i < kKeys.size(); ++i) {
    EXPECT_EQ(*dict->term_ord_or_next(kKeys[i]), TermOrdHit::exact(i)) << kKeys[i];
    ASSERT_TRUE(*dict->ord_to_term(i, out));
    EXPECT_EQ(text_of(out), kKeys[i]);
  }
  EXPECT_FALSE(*dict->ord_to_term(5, out));
  EXPECT_EQ(*dict->term_ord_or_next("ap"), TermOrdHit::next(0));
  EXPECT_EQ(*dict->term_ord_or_next("b"), TermOrdHit::next(2));
  EXPECT_EQ(*dict->term_ord_or_next("bz"), TermOrdHit::next(4));
  EXPECT_EQ(*dict->term_ord_or_next("d"), TermOrdHit::next(UINT64_MAX));

  auto stream = dict->range().gt("apricot").le("cherry").into_stream();
  ASSERT_TRUE(stream);
  std::vector<std::pair<std::string, uint64_t>> seen;
  while (stream->advance()) seen.emplace_back(text_of(stream->key()), stream->term_ord());
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint64_t>>{{"banana", 2}, {"blue", 3}, {"cherry", 4}}));

  std::vector<std::string> terms;
  const std::vector<uint64_t> ords = {0, 3, 4};
  ASSERT_TRUE(*dict->sorted_ords_to_term_cb(ords, [&](std::span<const uint8_t> k) { terms.push_back(text_of(k)); }));
  EXPECT_EQ(terms, (std::vector<std::string>{"apple", "blue", "cherry"}));
}

TEST(SSTableV2Test, DamagedIndexIsCorruption) {
  auto table = v2_fixture();
  // The first index block, just after the 49 bytes of data, claims more
  // content than there is.
  table[50] = 0xF0;
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(table));
  ASSERT_FALSE(dict);
  EXPECT_EQ(dict.error().message(), "SSTable corruption");
  EXPECT_EQ(dict.error().kind(), IoErrorKind::InvalidData);
}

}  // namespace
}  // namespace korvane
