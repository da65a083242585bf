/*
 * Checks a mutable bit set and the read-only alive set opened from its serialized bytes. Most
 * alive-set cases build a BitSet, clear the deleted documents, and pass it on either as file bytes
 * or directly through `from_bit_set`. The byte layout is pinned exactly: a four-byte little-endian
 * `max_value`, then as many eight-byte little-endian words as that value needs. The rest covers
 * counting, iteration, malformed lengths and intersection, where both sides must have the same
 * `max_value`.
 */
#include "common/src/bit_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "common/src/alive_bit_set.h"
#include "common/src/file_slice.h"
#include "common/src/write.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

// Returns the exact file image, so callers can compare it byte by byte, damage it, or hand it to
// `AliveBitSet::open`.
std::vector<uint8_t> serialized(const BitSet& set) {
  VecWriter out;
  EXPECT_TRUE(set.serialize(out).has_value());
  return out.take();
}

std::vector<uint32_t> alive_docs(const AliveBitSet& alive) {
  std::vector<uint32_t> docs;
  for (uint32_t doc : alive.iter_alive()) docs.push_back(doc);
  return docs;
}

// For bytes that are expected to open; the refusal cases call `AliveBitSet::open` themselves to
// look at the error.
AliveBitSet open_alive(std::vector<uint8_t> bytes) {
  auto alive = AliveBitSet::open(OwnedBytes(std::move(bytes)));
  EXPECT_TRUE(alive.has_value()) << alive.error().message();
  return *alive;
}

TEST(BitSetTest, DeleteFileBytes) {
  std::vector<uint8_t> full70 = {70, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                 0x3F, 0, 0, 0, 0, 0, 0, 0};
  // 70 values need two words: the first is full and the second holds 70 - 64 = 6 bits, 0x3F. Bits
  // past `max_value` stay zero in the file.
  BitSet set70 = BitSet::with_max_value_and_full(70);
  EXPECT_EQ(set70.num_words(), 2u);
  EXPECT_EQ(set70.len(), 70u);
  EXPECT_EQ(set70.word(1), 0x3Fu);
  EXPECT_EQ(serialized(set70), full70);

  // A multiple of 64 is the boundary case: one full word, with no empty word after it.
  BitSet set64 = BitSet::with_max_value_and_full(64);
  EXPECT_EQ(set64.num_words(), 1u);
  EXPECT_EQ(set64.word(0), ~uint64_t{0});
  EXPECT_EQ(serialized(set64), (std::vector<uint8_t>{64, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

  BitSet empty = BitSet::with_max_value(0);
  EXPECT_EQ(empty.num_words(), 0u);
  EXPECT_EQ(serialized(empty), (std::vector<uint8_t>{0, 0, 0, 0}));

  // Word order and byte order of a sparse set: 0 and 65 live in different words.
  BitSet sparse = BitSet::with_max_value(300);
  sparse.insert(0);
  sparse.insert(65);
  sparse.insert(299);
  std::vector<uint8_t> bytes = serialized(sparse);
  // 300 values round up to five words (4 * 64 = 256 is too few), after the four header bytes. The
  // size must hold before the fixed offsets below are read.
  ASSERT_EQ(bytes.size(), 4u + 5 * 8);
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), ElementsAre(0x2C, 0x01, 0, 0));
  EXPECT_EQ(bytes[4], 0x01);
  // 65 = 64 + 1, so it is bit 1 of the second word, in that word's lowest byte.
  EXPECT_EQ(bytes[4 + 8], 0x02);
  EXPECT_EQ(bytes[4 + 4 * 8 + 5], 0x08);  // 299 = 4 * 64 + 43, byte 5 bit 3
}

TEST(BitSetTest, InsertAndRemoveCountOnlyChanges) {
  BitSet set = BitSet::with_max_value(130);
  set.insert(129);
  set.insert(129);
  set.insert(0);
  EXPECT_EQ(set.len(), 2u);
  EXPECT_TRUE(set.contains(129));
  EXPECT_FALSE(set.contains(128));
  // Removing a value that is not in the set must leave the count alone, just as the repeated
  // insert above and the repeated remove below do.
  set.remove(5);
  EXPECT_EQ(set.len(), 2u);
  set.remove(129);
  set.remove(129);
  EXPECT_EQ(set.len(), 1u);
  EXPECT_FALSE(set.contains(129));

  // Equality with a freshly filled set shows that a remove and insert of the top value leave no
  // trace.
  BitSet full = BitSet::with_max_value_and_full(70);
  full.remove(69);
  full.insert(69);
  EXPECT_EQ(full, BitSet::with_max_value_and_full(70));
}

TEST(BitSetTest, PopLowestTakesBitsInOrder) {
  // Bits 1, 3 and 63 cover both ends of the word; popping clears each bit it returns, which is
  // what ends the loop.
  BitSetWord word{(uint64_t{1} << 63) | 0b1010};
  std::vector<uint32_t> bits;
  while (auto bit = word.pop_lowest()) bits.push_back(*bit);
  EXPECT_THAT(bits, ElementsAre(1, 3, 63));
  EXPECT_EQ(word.bits, 0u);
}

TEST(AliveBitSetTest, OpenCountsAndIterates) {
  BitSet alive = BitSet::with_max_value_and_full(70);
  alive.remove(3);
  alive.remove(69);
  AliveBitSet set = open_alive(serialized(alive));
  EXPECT_EQ(set.max_value(), 70u);
  EXPECT_EQ(set.num_alive_docs(), 68u);
  EXPECT_FALSE(set.is_alive(3));
  EXPECT_TRUE(set.is_deleted(69));
  EXPECT_TRUE(set.is_alive(0));
  EXPECT_TRUE(set.is_alive(68));
  std::vector<uint32_t> expected;
  // Stops at 69 because document 69, the last one below `max_value` 70, was removed as well as 3.
  for (uint32_t doc = 0; doc < 69; ++doc)
    if (doc != 3) expected.push_back(doc);
  EXPECT_EQ(alive_docs(set), expected);

  // The same file read through a FileSlice, copied and shared.
  auto from_slice = AliveBitSet::open(FileSlice::from_bytes(serialized(alive)));
  ASSERT_TRUE(from_slice.has_value());
  AliveBitSet copy = *from_slice;
  EXPECT_EQ(alive_docs(copy), expected);
}

TEST(AliveBitSetTest, EmptyAndFullSets) {
  // Four zero bytes are a complete file: `max_value` 0 and no words. Even document 0 is then out
  // of range and counts as not alive.
  AliveBitSet none = open_alive({0, 0, 0, 0});
  EXPECT_EQ(none.num_alive_docs(), 0u);
  EXPECT_TRUE(alive_docs(none).empty());
  EXPECT_FALSE(none.is_alive(0));

  AliveBitSet all_deleted = AliveBitSet::from_bit_set(BitSet::with_max_value(200));
  EXPECT_EQ(all_deleted.num_alive_docs(), 0u);
  EXPECT_TRUE(alive_docs(all_deleted).empty());

  // 128 fills two words exactly, so iteration must end at 127 without a partial last word to stop
  // it.
  AliveBitSet full = AliveBitSet::from_bit_set(BitSet::with_max_value_and_full(128));
  EXPECT_EQ(full.num_alive_docs(), 128u);
  EXPECT_EQ(alive_docs(full).size(), 128u);
  EXPECT_EQ(alive_docs(full).back(), 127u);

  // The range keeps the words of a temporary set alive.
  uint32_t count = 0;
  for (uint32_t doc : AliveBitSet::from_bit_set(BitSet::with_max_value_and_full(70)).iter_alive()) count += doc < 70;
  EXPECT_EQ(count, 70u);
}

TEST(AliveBitSetTest, BitsAtOrAboveMaxValueAreNotDocuments) {
  // max_value 3, but the file's word has every bit set.
  std::vector<uint8_t> bytes = {3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Opening must ignore the 61 extra bits in the count, in iteration and in single lookups;
  // document 63 has its bit set in the word and is still not alive.
  AliveBitSet set = open_alive(bytes);
  EXPECT_THAT(alive_docs(set), ElementsAre(0, 1, 2));
  EXPECT_EQ(set.num_alive_docs(), 3u);
  EXPECT_FALSE(set.is_alive(3));
  EXPECT_FALSE(set.is_alive(63));
  EXPECT_FALSE(set.is_alive(1u << 31));
}

TEST(AliveBitSetTest, RefusesBadLengths) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A full set of 70 takes 4 + 2 * 8 = 20 bytes. The cases use 19 bytes and 28 bytes, so both a
  // missing byte and a surplus word are refused.
  std::vector<uint8_t> seventy_short = serialized(BitSet::with_max_value_and_full(70));
  seventy_short.pop_back();
  std::vector<uint8_t> seventy_long = serialized(BitSet::with_max_value_and_full(70));
  seventy_long.insert(seventy_long.end(), 8, 0);
  const Case cases[] = {
      {"empty", {}},
      {"short header", {70, 0, 0}},
      {"header without words", {70, 0, 0, 0}},
      {"words not a multiple of 8", seventy_short},
      {"one word too many", seventy_long},
      {"words for max_value 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"huge max_value", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}},
  };
  // The word count must match `max_value` exactly. The largest header value, 0xFFFFFFFF, calls for
  // 2^26 words where one is given; rounding it up in 32 bits would wrap to a small number.
  for (const Case& c : cases) {
    auto result = AliveBitSet::open(OwnedBytes(c.bytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData) << c.name;
  }
}

TEST(AliveBitSetTest, Intersection) {
  BitSet left = BitSet::with_max_value_and_full(100);
  left.remove(1);
  left.remove(70);
  BitSet right = BitSet::with_max_value_and_full(100);
  right.remove(2);
  right.remove(70);
  right.remove(99);
  AliveBitSet left_alive = AliveBitSet::from_bit_set(left);
  AliveBitSet right_alive = AliveBitSet::from_bit_set(right);

  auto both = AliveBitSet::intersect(left_alive, right_alive);
  ASSERT_TRUE(both.has_value());
  // The deleted documents are united: 1 and 70 on the left, 2, 70 and 99 on the right. 70 counts
  // once, which leaves 100 - 4 = 96.
  EXPECT_EQ(both->num_alive_docs(), 96u);
  for (uint32_t doc : {1u, 2u, 70u, 99u}) EXPECT_FALSE(both->is_alive(doc)) << doc;
  EXPECT_TRUE(both->is_alive(0));
  // The inputs keep their own words.
  EXPECT_TRUE(left_alive.is_alive(2));

  // The in-place form must also bring the stored count up to date; building an alive set from the
  // result has to give the same number.
  BitSet updated = left;
  ASSERT_TRUE(updated.intersect_update(right_alive).has_value());
  EXPECT_EQ(updated.len(), 96u);
  EXPECT_FALSE(updated.contains(99));
  EXPECT_EQ(AliveBitSet::from_bit_set(updated).num_alive_docs(), 96u);

  AliveBitSet other_segment = AliveBitSet::from_bit_set(BitSet::with_max_value_and_full(200));
  auto mismatch = AliveBitSet::intersect(left_alive, other_segment);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind(), IoErrorKind::InvalidData);
  // Same word count, other max_value: still another segment.
  EXPECT_FALSE(AliveBitSet::intersect(left_alive, AliveBitSet::from_bit_set(BitSet::with_max_value(120))));
  // A refused update must leave both words and count as they were, so the size check has to come
  // before the first change.
  BitSet unchanged = left;
  EXPECT_FALSE(unchanged.intersect_update(other_segment).has_value());
  EXPECT_EQ(unchanged, left);
}

}  // namespace
}  // namespace korvane
