/*
 * Exercises the block address store by writing generated addresses, opening the bytes and
 * comparing lookups with the input. irregular_blocks derives the addresses from a seed, so a run
 * repeats exactly. store_of does the round trip and can hand back the serialized bytes, which the
 * later tests inspect field by field, cut short or alter.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "sstable/src/block_addr_store.h"

namespace korvane {
namespace {

// Adjacent blocks of irregular sizes and key counts.
std::vector<BlockAddr> irregular_blocks(size_t count, uint64_t seed) {
  std::vector<BlockAddr> addrs;
  uint64_t start = 0;
  uint64_t ordinal = 0;
  uint64_t x = seed;
  for (size_t i = 0; i < count; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Lengths fall in 10 to 5009 and ordinal steps in 1 to 300, so first ordinals strictly
    // increase and each one belongs to exactly one block.
    const uint64_t len = 10 + (x >> 40) % 5000;
    addrs.push_back(BlockAddr{ByteRange{start, start + len}, ordinal});
    start += len;
    ordinal += 1 + (x >> 20) % 300;
  }
  return addrs;
}

BlockAddrStore store_of(const std::vector<BlockAddr>& addrs, std::vector<uint8_t>* bytes_out = nullptr) {
  BlockAddrStoreWriter writer;
  for (const auto& addr : addrs) writer.push(addr);
  std::vector<uint8_t> bytes;
  writer.serialize(bytes);
  // Copied here because the bytes are moved into the store below.
  if (bytes_out) *bytes_out = bytes;
  auto store = BlockAddrStore::open(OwnedBytes(std::move(bytes)));
  EXPECT_TRUE(store);
  return *store;
}

TEST(BlockAddrStoreTest, DecodesEveryAddressAndOrdinal) {
  // The counts straddle the store block size: 128 addresses fill one store block, 129 need a
  // second.
  for (size_t count : {1, 2, 3, 127, 128, 129, 300, 1000}) {
    const auto addrs = irregular_blocks(count, count);
    const auto store = store_of(addrs);
    EXPECT_EQ(store.num_store_blocks(), (count + 127) / 128);
    for (size_t b = 0; b < count; ++b) {
      ASSERT_EQ(store.get(b), addrs[b]) << count << " " << b;
      ASSERT_EQ(store.locate_with_ord(addrs[b].first_ordinal), b) << count << " " << b;
      // Skipped for a block with a single ordinal, where the next ordinal already belongs to the
      // following block.
      if (b + 1 < count && addrs[b + 1].first_ordinal > addrs[b].first_ordinal + 1) {
        ASSERT_EQ(store.locate_with_ord(addrs[b].first_ordinal + 1), b);
      }
    }
    EXPECT_EQ(store.locate_with_ord(UINT64_MAX), count - 1);
    EXPECT_FALSE(store.get(count));
    EXPECT_FALSE(store.get(UINT64_MAX));
  }
}

TEST(BlockAddrStoreTest, StoreBlockLayout) {
  // One address: no entry, only the end value.
  std::vector<uint8_t> bytes;
  store_of({BlockAddr{ByteRange{0, 100}, 0}}, &bytes);
  uint64_t metas_len;
  std::memcpy(&metas_len, bytes.data(), 8);
  EXPECT_EQ(metas_len, 36u);
  EXPECT_EQ(bytes[8 + 34], 0);  // block_len
  const uint8_t range_bits = bytes[8 + 33];
  // The end value alone takes range_bits bits, rounded up to whole bytes: 7 bits need one byte, 9
  // need two.
  EXPECT_EQ(bytes.size(), 8 + 36 + (range_bits + 7) / 8u);

  // 129 blocks: the second store block holds one address, its reference.
  const auto addrs = irregular_blocks(129, 7);
  const auto store = store_of(addrs, &bytes);
  std::memcpy(&metas_len, bytes.data(), 8);
  EXPECT_EQ(metas_len, 72u);
  // The second 36-byte record starts at 8 + 36. Its count excludes the reference address, so 129
  // addresses give 127 in the first record and 0 here.
  EXPECT_EQ(bytes[8 + 36 + 34] | bytes[8 + 36 + 35] << 8, 0);
  EXPECT_EQ(bytes[8 + 34] | bytes[8 + 35] << 8, 127);
  uint64_t ref_start;
  uint64_t ref_ordinal;
  std::memcpy(&ref_start, bytes.data() + 8 + 36 + 8, 8);
  std::memcpy(&ref_ordinal, bytes.data() + 8 + 36 + 16, 8);
  EXPECT_EQ(ref_start, addrs[128].byte_range.start);
  EXPECT_EQ(ref_ordinal, addrs[128].first_ordinal);
  EXPECT_EQ(store.get(128), addrs[128]);
}

TEST(BlockAddrStoreTest, DamagedStoresNeverReadOutside) {
  const auto addrs = irregular_blocks(300, 3);
  std::vector<uint8_t> bytes;
  store_of(addrs, &bytes);
  // Tries every proper prefix. Opening may succeed or fail, and lookup results are ignored, since
  // only staying within the bytes matters.
  for (size_t len = 0; len < bytes.size(); ++len) {
    auto store = BlockAddrStore::open(OwnedBytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len)));
    if (!store) continue;
    for (uint64_t b = 0; b < 300; b += 17) store->get(b);
    store->locate_with_ord(addrs[150].first_ordinal);
  }
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    // Flips the lowest bit, the highest bit, then all bits of each byte in turn.
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      auto damaged = bytes;
      damaged[pos] ^= flip;
      auto store = BlockAddrStore::open(OwnedBytes(std::move(damaged)));
      if (!store) continue;
      for (uint64_t b = 0; b < 300; b += 31) store->get(b);
      store->locate_with_ord(addrs[200].first_ordinal);
    }
  }
  // Widths beyond what a field can hold are refused.
  auto wide = bytes;
  wide[8 + 33] = 57;
  auto store = BlockAddrStore::open(OwnedBytes(std::move(wide)));
  ASSERT_TRUE(store);
  // The bad width surfaces at lookup rather than at open. Block 5 lies in the altered first store
  // block, while block 200 lies in the second and still decodes.
  EXPECT_FALSE(store->get(5));
  EXPECT_TRUE(store->get(200));
}

}  // namespace
}  // namespace korvane
