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
  ASSERT_EQ(index.num_rows(), num_rows);
  ASSERT_EQ(index.num_non_null_rows(), members.size());
  for (uint32_t doc : probes) {
    auto it = std::lower_bound(members.begin(), members.end(), doc);
    uint32_t rank = doc >= num_rows ? static_cast<uint32_t>(members.size()) : static_cast<uint32_t>(it - members.begin());
    bool member = it != members.end() && *it == doc;
    EXPECT_EQ(index.rank(doc), rank) << doc;
    EXPECT_EQ(index.position_of(doc), member ? std::optional<uint32_t>(rank) : std::nullopt) << doc;
  }
  SelectWalker walker = index.select_walker();
  for (uint32_t rank = 0; rank < members.size(); ++rank) ASSERT_EQ(walker.select(rank), members[rank]) << rank;
}

TEST(OptionalIndexTest, WithoutMembers) {
  std::vector<uint8_t> bytes = optional_bytes({}, 10);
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
  auto every = [](uint32_t from, uint32_t to, uint32_t step) {
    std::vector<uint32_t> out;
    for (uint32_t doc = from; doc < to; doc += step) out.push_back(doc);
    return out;
  };
  auto merged = [](std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end());
    a.erase(std::unique(a.begin(), a.end()), a.end());
    return a;
  };
  std::vector<uint32_t> random_dense;
  for (uint32_t doc = 0; doc < 3 * 65536; ++doc) {
    if (rng() % 3 == 0) random_dense.push_back(doc);
  }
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
    std::vector<uint32_t> probes{0, 1, 63, 64, 65535, 65536, 65537, 131071, 131072, 200000, c.num_rows - 1,
                                 c.num_rows, c.num_rows + 1};
    for (int i = 0; i < 200; ++i) probes.push_back(rng() % (c.num_rows + 10));
    expect_matches_model(index, c.members, c.num_rows, probes);
  }
}

TEST(OptionalIndexTest, SparseAndDenseSizes) {
  std::vector<uint32_t> members;
  for (uint32_t doc = 0; doc < 5119; ++doc) members.push_back(doc * 3);
  size_t sparse = optional_bytes(members, 65536).size();
  members.push_back(5119 * 3);
  size_t dense = optional_bytes(members, 65536).size();
  EXPECT_EQ(sparse, 3 + 10238 + 4 + 2u);
  EXPECT_EQ(dense, 3 + 10240 + 4 + 2u);
}

TEST(OptionalIndexTest, WholeBlockTableValue) {
  std::vector<uint32_t> members;
  for (uint32_t doc = 65536; doc < 131072; ++doc) members.push_back(doc);
  std::vector<uint8_t> bytes = optional_bytes(members, 131072);
  EXPECT_THAT(std::vector<uint8_t>(bytes.end() - 6, bytes.end()), ElementsAre(0x01, 0x00, 0xFF, 0xFF, 0x01, 0x00));
}

TEST(OptionalIndexTest, DamagedBytesAreRefused) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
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

}  // namespace
}  // namespace korvane
