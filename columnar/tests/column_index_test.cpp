/*
 * Checks the serialized bytes and the lookups of the indexes that map documents to value rows,
 * then the columns and block fetches built on them. Small builders serialize an index or a value
 * column into a VecWriter and reopen it from the bytes taken out, so writing and reading are
 * covered together. Lookups are compared with a plain sorted member list or with rows worked out
 * by hand. Other tests pin the byte layout, and damaged input has to come back from open as an
 * error. One ten-document layout is shared by the index, column and accessor tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "columnar/src/column.h"
#include "columnar/src/column_block_accessor.h"
#include "columnar/src/column_codec.h"
#include "columnar/src/column_index.h"
#include "columnar/src/optional_index.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::vector<uint8_t> optional_bytes(const std::vector<uint32_t>& members, uint32_t num_rows) {
  VecWriter out;
  EXPECT_TRUE(serialize_optional_index(members, num_rows, out));
  return out.take();
}

OptionalIndex open_optional(const std::vector<uint32_t>& members, uint32_t num_rows) {
  auto index = OptionalIndex::open(OwnedBytes(optional_bytes(members, num_rows)));
  EXPECT_TRUE(index) << index.error().message();
  return *index;
}

// Checks rank, position_of, contains and select against the member list.
void expect_matches_model(const OptionalIndex& index, const std::vector<uint32_t>& members, uint32_t num_rows,
                          const std::vector<uint32_t>& probes) {
  // The members must be ascending and distinct, since list positions serve as ranks. A failing
  // ASSERT leaves only this helper, and the calling test carries on.
  ASSERT_EQ(index.num_rows(), num_rows);
  ASSERT_EQ(index.num_non_null_rows(), members.size());
  for (uint32_t doc : probes) {
    // The position found by lower_bound is the number of members below doc. With members {1, 4},
    // probe 3 gives rank 1 and no position, while probe 4 gives rank 1 and position 1.
    auto it = std::lower_bound(members.begin(), members.end(), doc);
    // Probes at or past num_rows are legal for rank and count every member.
    uint32_t rank = doc >= num_rows ? static_cast<uint32_t>(members.size()) : static_cast<uint32_t>(it - members.begin());
    bool member = it != members.end() && *it == doc;
    EXPECT_EQ(index.rank(doc), rank) << doc;
    EXPECT_EQ(index.position_of(doc), member ? std::optional<uint32_t>(rank) : std::nullopt) << doc;
  }
  // One walker serves all ranks in ascending order, so state it carries from one select to the
  // next is exercised too.
  SelectWalker walker = index.select_walker();
  for (uint32_t rank = 0; rank < members.size(); ++rank) ASSERT_EQ(walker.select(rank), members[rank]) << rank;

  // members_of gets its documents sorted and without repeats, whereas the probes arrive unordered
  // and may repeat.
  std::vector<uint32_t> ascending = probes;
  std::sort(ascending.begin(), ascending.end());
  ascending.erase(std::unique(ascending.begin(), ascending.end()), ascending.end());
  // Every probe could be a member, so both output buffers need room for the whole input.
  std::vector<uint32_t> member_docs(ascending.size());
  std::vector<uint32_t> ranks(ascending.size());
  size_t found = index.members_of(ascending, member_docs.data(), ranks.data());
  size_t expected = 0;
  for (uint32_t doc : ascending) {
    // Documents past the end are kept in the input on purpose and must not show up among the
    // members found.
    std::optional<uint32_t> rank = doc < num_rows ? index.position_of(doc) : std::nullopt;
    if (!rank) continue;
    // Entries from found onwards were not filled in, so stop before comparing them.
    ASSERT_LT(expected, found);
    EXPECT_EQ(member_docs[expected], doc);
    EXPECT_EQ(ranks[expected], *rank);
    ++expected;
  }
  EXPECT_EQ(found, expected);
}

TEST(OptionalIndexTest, WithoutMembers) {
  std::vector<uint8_t> bytes = optional_bytes({}, 10);
  // 0x8A is num_rows 10 with the high bit marking the last byte of the VInt. The two zero bytes
  // are the block count, so with no members there is neither member data nor a table.
  EXPECT_THAT(bytes, ElementsAre(0x8A, 0x00, 0x00));
  OptionalIndex index = *OptionalIndex::open(OwnedBytes(bytes));
  for (uint32_t doc : {0u, 5u, 9u}) {
    EXPECT_FALSE(index.contains(doc));
    EXPECT_EQ(index.rank(doc), 0u);
  }
}

TEST(OptionalIndexTest, BlockTableEntries) {
  std::vector<uint8_t> bytes = optional_bytes({0, 65535, 65536, 131071}, 131072);
  // VInt 131072 = 3 bytes, 8 bytes of members, the table, the count.
  ASSERT_EQ(bytes.size(), 3u + 8 + 8 + 2);
  // Each table entry is two little-endian 16-bit numbers, the block and its member count less one.
  // Both blocks hold two members, so the entries read (0, 1) and (1, 1), followed by the block
  // count 2.
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - 10, bytes.end()),
              ElementsAre(0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00));
}

TEST(OptionalIndexTest, MatchesModelAtBlockBoundaries) {
  std::mt19937 rng(11);
  struct Case {
    const char* name;
    std::vector<uint32_t> members;
    uint32_t num_rows;
  };
  // The upper end is exclusive: every(0, 5119, 1) yields the 5119 documents 0 to 5118.
  auto every = [](uint32_t from, uint32_t to, uint32_t step) {
    std::vector<uint32_t> out;
    for (uint32_t doc = from; doc < to; doc += step) out.push_back(doc);
    return out;
  };
  // Restores the ascending, distinct order that the model check relies on.
  auto merged = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  };
  // About a third of each block is set, roughly 21800 members, which is far above the 5120 where a
  // block turns dense.
  std::vector<uint32_t> random_dense;
  for (uint32_t doc = 0; doc < 3 * 65536; ++doc) {
    if (rng() % 3 == 0) random_dense.push_back(doc);
  }
  // The mixed case has 32768 members in block 0, none in block 1 and 90 in block 2, so ranks must
  // carry across a block without an entry. The last-row case leaves four empty blocks in front of
  // its only member.
  for (const Case& c : std::vector<Case>{
           {"edges of blocks", {0, 65535, 65536, 131071}, 300000},
           {"5119 members: sparse", every(0, 5119, 1), 65536},
           {"5120 members: dense", every(0, 5120, 1), 65536},
           {"whole block", every(0, 65536, 1), 65536},
           {"dense then empty then sparse", merged(every(0, 65536, 2), every(131072, 140000, 100)), 200000},
           {"random dense", random_dense, 3 * 65536 + 5},
           {"last row", {299999}, 300000},
       }) {
    SCOPED_TRACE(c.name);
    OptionalIndex index = open_optional(c.members, c.num_rows);
    // The fixed probes sit on both sides of 64, of the block edges and of num_rows. In the
    // one-block cases several of them lie far past the end.
    std::vector<uint32_t> probes{0, 1, 63, 64, 65535, 65536, 65537, 131071, 131072, 200000, c.num_rows - 1,
                                 c.num_rows, c.num_rows + 1, UINT32_MAX};
    // The modulus reaches num_rows + 9, so some random probes may also fall outside the index.
    for (int i = 0; i < 200; ++i) probes.push_back(rng() % (c.num_rows + 10));
    expect_matches_model(index, c.members, c.num_rows, probes);
  }
}

TEST(OptionalIndexTest, SparseAndDenseSizes) {
  std::vector<uint32_t> members;
  // Tripling keeps the documents apart yet inside block 0, as the largest is 5119 * 3 = 15357.
  for (uint32_t doc = 0; doc < 5119; ++doc) members.push_back(doc * 3);
  size_t sparse = optional_bytes(members, 65536).size();
  members.push_back(5119 * 3);
  size_t dense = optional_bytes(members, 65536).size();
  // The terms are the VInt of 65536, the block data, one table entry and the block count. The
  // sparse data is two bytes per member, 5119 * 2 = 10238. One more member switches to the dense
  // form, whose 10240 bytes equal what 5120 two-byte members would take.
  EXPECT_EQ(sparse, 3 + 10238 + 4 + 2u);
  EXPECT_EQ(dense, 3 + 10240 + 4 + 2u);
}

TEST(OptionalIndexTest, WholeBlockTableValue) {
  std::vector<uint32_t> members;
  for (uint32_t doc = 65536; doc < 131072; ++doc) members.push_back(doc);
  std::vector<uint8_t> bytes = optional_bytes(members, 131072);
  // A full block has 65536 members, which does not fit 16 bits. Stored less one it becomes 0xFFFF.
  // The entry is for block 1, and block 0 has none because it is empty.
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - 6, bytes.end()), ElementsAre(0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00));
}

TEST(OptionalIndexTest, DamagedBytesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // A single byte cannot hold the block count. A count of 5 needs 20 table bytes where one is
  // left. Block 1 starts at row 65536, beyond the 10 rows declared. A stored 5 means six members,
  // or 12 bytes of data, and none are there.
  for (const Case& c : std::vector<Case>{
           {"too short", {0x00}},
           {"table past the bytes", {0x8A, 0x05, 0x00}},
           {"block past num_rows", {0x8A, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00}},
           {"block data past its end", {0x8A, 0x00, 0x00, 0x05, 0x00, 0x01, 0x00}},
           {"blocks out of order", {0x80, 0x80, 0x84, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00}},
       }) {
    auto index = OptionalIndex::open(OwnedBytes(c.bytes));
    EXPECT_FALSE(index) << c.name;
  }
}


// The code at position i becomes the value of row i.
ColumnValuesHandle<uint64_t> u64_values(const std::vector<uint64_t>& codes) {
  SpanIterable<uint64_t> iterable(codes);
  VecWriter out;
  EXPECT_TRUE(serialize_u64_column_values(iterable, kColumnValueCodecs, out));
  return *open_u64_mapped<uint64_t>(OwnedBytes(out.take()));
}

// Documents 0..9: 0, 1 and 2 have one row each, 7 has rows 3 and 4, 9 has
// row 5, the others none.
const std::vector<uint64_t> kAllStarts{0, 1, 2, 3, 3, 3, 3, 3, 5, 5, 6};
// Parallel to the starts below: the document at position i owns the rows from kMemberStarts[i] up
// to kMemberStarts[i + 1]. Document 7 is at position 3, which gives rows 3 and 4.
const std::vector<uint32_t> kDocsWithValues{0, 1, 2, 7, 9};
// Needs one entry more than there are documents with values, so that the last of them has an end.
const std::vector<uint64_t> kMemberStarts{0, 1, 2, 3, 5, 6};

// A version-1 multivalued index with these row start offsets.
ColumnIndex multivalued_v1_of(const std::vector<uint64_t>& row_starts) {
  SpanIterable<uint64_t> starts(row_starts);
  VecWriter out;
  // The kind byte is written by hand, followed directly by the start offsets of all documents,
  // including those without values.
  EXPECT_TRUE(out.write_u8(2));
  EXPECT_TRUE(serialize_u64_column_values(starts, kRowStartCodecs, out));
  // The format version is not taken from the bytes, so the caller has to pass the one they were
  // written for.
  auto index = ColumnIndex::open(OwnedBytes(out.take()), 1);
  EXPECT_TRUE(index) << index.error().message();
  return *index;
}

ColumnIndex multivalued_v1() { return multivalued_v1_of(kAllStarts); }

ColumnIndex multivalued_v2() {
  SpanIterable<uint64_t> starts(kMemberStarts);
  VecWriter out;
  // The index struct only points at starts, which therefore has to outlive this call. The 10 is
  // the document count, which the member list alone would not tell.
  auto len = serialize_column_index(SerializableMultivaluedIndex{kDocsWithValues, 10, &starts}, out);
  EXPECT_TRUE(len);
  EXPECT_EQ(*len, out.buffer().size());
  auto index = ColumnIndex::open(OwnedBytes(out.take()), 2);
  EXPECT_TRUE(index) << index.error().message();
  return *index;
}

ColumnIndex optional_of(const std::vector<uint32_t>& members, uint32_t num_rows) {
  VecWriter out;
  EXPECT_TRUE(serialize_column_index(SerializableOptionalIndex{members, num_rows}, out));
  return *ColumnIndex::open(OwnedBytes(out.take()), 2);
}

TEST(ColumnIndexTest, MultivaluedVersionsAgree) {
  for (const auto& [name, index] : std::vector<std::pair<const char*, ColumnIndex>>{
           {"v1", multivalued_v1()}, {"v2", multivalued_v2()}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(index.cardinality(), Cardinality::Multivalued);
    EXPECT_EQ(index.as_multivalued()->num_docs(), 10u);
    std::vector<RowRange> expected{{0, 1}, {1, 2}, {2, 3}, {}, {}, {}, {}, {3, 5}, {}, {5, 6}};
    for (uint32_t doc = 0; doc < 10; ++doc) {
      RowRange range = index.value_row_ids(doc);
      EXPECT_EQ(range.size(), expected[doc].size()) << doc;
      // Only the size of an empty range is compared, so its starting row is left open.
      if (!expected[doc].empty()) EXPECT_EQ(range, expected[doc]) << doc;
      EXPECT_EQ(index.has_value(doc), !expected[doc].empty()) << doc;
    }
    EXPECT_TRUE(index.value_row_ids(10).empty());
    EXPECT_TRUE(index.value_row_ids(1000).empty());
    // Documents 1 to 7 span rows 1 to 4, because document 7 owns two rows and the documents
    // without values add none.
    EXPECT_EQ(index.docid_range_to_rowids(1, 8), (RowRange{1, 5}));
    EXPECT_EQ(index.docid_range_to_rowids(0, 10), (RowRange{0, 6}));

    // The rows are replaced in place by their documents. Rows 3 and 4 both belong to document 7,
    // so three rows shrink to two documents.
    std::vector<uint32_t> rows{3, 4, 5};
    index.ranks_to_docids(3, rows);
    EXPECT_THAT(rows, ElementsAre(7, 9));
    std::vector<uint32_t> all{0, 1, 2, 3, 4, 5};
    index.ranks_to_docids(0, all);
    EXPECT_THAT(all, ElementsAre(0, 1, 2, 7, 9));
    std::vector<uint32_t> none;
    index.ranks_to_docids(0, none);
    EXPECT_THAT(none, IsEmpty());
  }
}

TEST(ColumnIndexTest, KindsAndTheirRows) {
  ColumnIndex full = ColumnIndex::full();
  EXPECT_EQ(full.cardinality(), Cardinality::Full);
  EXPECT_EQ(full.value_row_ids(4), (RowRange{4, 5}));
  EXPECT_EQ(full.docid_range_to_rowids(2, 6), (RowRange{2, 6}));

  // Member 70000 lies in the second block, so the lookups below cross a block edge.
  ColumnIndex optional = optional_of({1, 4, 5, 70000}, 80000);
  EXPECT_EQ(optional.cardinality(), Cardinality::Optional);
  EXPECT_EQ(optional.value_row_ids(5), (RowRange{2, 3}));
  EXPECT_TRUE(optional.value_row_ids(3).empty());
  // Members 4, 5 and 70000 fall in the range and have ranks 1 to 3. In an optional index the rank
  // is the row.
  EXPECT_EQ(optional.docid_range_to_rowids(2, 70001), (RowRange{1, 4}));
  std::vector<uint32_t> rows{1, 3};
  optional.ranks_to_docids(2, rows);
  EXPECT_THAT(rows, ElementsAre(4, 70000));

  ColumnIndex empty = ColumnIndex::empty(5);
  EXPECT_TRUE(empty.value_row_ids(2).empty());
  // No row belongs to any document here, so the list has to come back empty rather than unchanged.
  std::vector<uint32_t> some{1, 2};
  empty.ranks_to_docids(0, some);
  EXPECT_THAT(some, IsEmpty());

  VecWriter out;
  // A full index needs no data beyond its kind byte 0, because row and document are the same
  // number.
  EXPECT_EQ(serialize_column_index(SerializableFullIndex{}, out), 1u);
  EXPECT_THAT(out.buffer(), ElementsAre(0));
}

TEST(ColumnIndexTest, OpenRefusesDamage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint32_t version;
    const char* message;
  };
  // Kind byte 2 is read differently by each version, so the same damage can give a different
  // message. Callers see these texts, and they are compared exactly.
  for (const Case& c : std::vector<Case>{
           {"empty", {}, 2, "Failed to deserialize column index. Empty buffer."},
           {"code 3", {3}, 2, "Invalid data"},
           {"multivalued without length", {2, 0}, 2, "Invalid data"},
           {"multivalued length past the bytes", {2, 0x80, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00}, 2, "Invalid data"},
           {"multivalued v1 without codec", {2}, 1, "Failed to read codec type"},
       }) {
    auto index = ColumnIndex::open(OwnedBytes(c.bytes), c.version);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error().message(), c.message) << c.name;
  }
  auto eof = ColumnIndex::open(OwnedBytes(), 2);
  EXPECT_EQ(eof.error().kind(), IoErrorKind::UnexpectedEof);
}

TEST(ColumnTest, DocumentsForAValueRange) {
  // Values by row: doc 0: 10, doc 1: 20, doc 2: 30, doc 7: 40 and 15, doc 9: 50.
  Column<uint64_t> multi{multivalued_v2(), u64_values({10, 20, 30, 40, 15, 50})};
  // The 100 stands for earlier results: hits are appended and the list is not cleared.
  std::vector<uint32_t> docs{100};
  multi.get_docids_for_value_range(12, 45, 0, 10, docs);
  // Both values of document 7, 40 and 15, lie in the range, yet the document is reported once.
  EXPECT_THAT(docs, ElementsAre(100, 1, 2, 7));
  docs.clear();
  multi.get_docids_for_value_range(12, 45, 3, 8, docs);
  EXPECT_THAT(docs, ElementsAre(7));
  // The first value is the one in the lowest row, not the smallest.
  EXPECT_EQ(multi.first(7), 40u);
  EXPECT_FALSE(multi.first(8));
  auto values = multi.values_for_doc(7);
  EXPECT_EQ(values.next(), 40u);
  EXPECT_EQ(values.next(), 15u);
  EXPECT_FALSE(values.next());
  EXPECT_EQ(multi.num_docs(), 10u);

  Column<uint64_t> optional{optional_of({1, 4, 5}, 8), u64_values({7, 8, 9})};
  docs.clear();
  optional.get_docids_for_value_range(8, 100, 0, 8, docs);
  EXPECT_THAT(docs, ElementsAre(4, 5));
  EXPECT_EQ(optional.num_docs(), 8u);
  // Turns row order into document order: each of the 8 documents gets its stored value, or 99 if
  // it has none.
  auto filled = default_filled(optional, 99);
  EXPECT_EQ(filled->num_vals(), 8u);
  std::vector<uint64_t> by_doc(8);
  filled->get_range(0, by_doc);
  EXPECT_THAT(by_doc, ElementsAre(99, 7, 99, 99, 8, 9, 99, 99));
  EXPECT_EQ(filled->min_value(), 7u);

  Column<int64_t> signed_column{ColumnIndex::full(), map_column_values<U64ToI64Bits>(u64_values({1, 2}))};
  // The codes come from the signed values, not from the stored numbers. The stored 1 is read as
  // signed 1, whose code has the top bit set.
  EXPECT_EQ(signed_column.to_u64_codes().values->get_val(0), i64_to_code(1));
}

TEST(ColumnBlockAccessorTest, FetchesWithAndWithoutMissing) {
  Column<uint64_t> optional{optional_of({0, 2}, 4), u64_values({100, 200})};
  ColumnBlockAccessor<uint64_t> accessor;
  std::vector<uint32_t> block{1, 2, 3};
  accessor.fetch_block(block, optional);
  EXPECT_THAT(accessor.docs(), ElementsAre(2));
  EXPECT_THAT(accessor.values(), ElementsAre(200));
  accessor.fetch_block_with_missing(block, optional, 7);
  // Documents with values come first and the filled-in ones follow, so the result is not sorted by
  // document.
  EXPECT_THAT(accessor.docs(), ElementsAre(2, 1, 3));
  EXPECT_THAT(accessor.values(), ElementsAre(200, 7, 7));

  Column<uint64_t> multi{multivalued_v2(), u64_values({10, 20, 30, 40, 15, 50})};
  std::vector<uint32_t> docs{2, 3, 7};
  accessor.fetch_block_with_missing(docs, multi, 0);
  // Document 7 appears once per value, while document 3 gets a single default at the end.
  EXPECT_THAT(accessor.docs(), ElementsAre(2, 7, 7, 3));
  EXPECT_THAT(accessor.values(), ElementsAre(30, 40, 15, 0));

  Column<uint64_t> full{ColumnIndex::full(), u64_values({5, 6, 7, 8})};
  accessor.fetch_block(docs = {1, 3}, full);
  EXPECT_THAT(accessor.values(), ElementsAre(6, 8));
  // In a full column the values line up with the requested block, so no document list is kept. It
  // must not still hold the one from the previous fetch.
  EXPECT_THAT(accessor.docs(), IsEmpty());
}

// Damaged start offsets in which every even document claims all of the
// column's rows: a block fetch still holds each row once.
TEST(ColumnBlockAccessorTest, OverlappingRowRangesOfADamagedIndexHoldEachRowOnce) {
  constexpr uint32_t kRows = 10'000;
  constexpr uint32_t kDocs = 64;
  std::vector<uint64_t> starts;
  // Even documents get the range 0 to 10000 and odd ones the reversed range 10000 to 0, which
  // holds no rows.
  for (uint32_t doc = 0; doc <= kDocs; ++doc) starts.push_back(doc % 2 == 0 ? 0 : kRows);
  std::vector<uint64_t> codes(kRows);
  for (uint32_t row = 0; row < kRows; ++row) codes[row] = row % 3;
  Column<uint64_t> column{multivalued_v1_of(starts), u64_values(codes)};

  std::vector<uint32_t> block(kDocs);
  for (uint32_t doc = 0; doc < kDocs; ++doc) block[doc] = doc;
  ColumnBlockAccessor<uint64_t> accessor;
  accessor.fetch_block(block, column);
  // The first document claims all rows, so the other 31 even documents get none. Counting every
  // claim would give 320000 values.
  EXPECT_EQ(accessor.values().size(), kRows);
  EXPECT_EQ(accessor.docs().size(), kRows);
  EXPECT_EQ(accessor.docs().front(), 0u);
  EXPECT_EQ(accessor.docs().back(), 0u);
  accessor.fetch_block_with_missing(block, column, 7);
  // The 63 documents left without a row each add one default: 10000 + 64 - 1 = 10063.
  EXPECT_EQ(accessor.values().size(), kRows + kDocs - 1);
  EXPECT_EQ(accessor.docs().size(), accessor.values().size());
}

}  // namespace
}  // namespace korvane
