/*
 * Checks an append-only byte list whose blocks live in a shared arena, by writing bytes, reading
 * them back and comparing them with a plain vector kept beside it. The small cases pin exact
 * addresses, links and block counts, while the randomized ones interleave many lists in one arena,
 * so that a write landing outside its own list would show up in another's contents. The arena is
 * passed to each append and read, and has to be the one the list was written to. The last case
 * fills the arena to see what a failed append leaves behind.
 */
#include "stacker/src/exp_unrolled_linked_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace korvane {
namespace {

// Consecutive byte values from `start`, wrapping to 0 after 255, so that a lost, repeated or
// swapped byte shows in a comparison.
std::vector<uint8_t> ramp(size_t len, uint8_t start = 0) {
  std::vector<uint8_t> bytes(len);
  std::iota(bytes.begin(), bytes.end(), start);
  return bytes;
}

std::vector<uint8_t> read_all(const ExpUnrolledLinkedList& list, const MemoryArena& arena) {
  std::vector<uint8_t> out;
  list.read_to_end(arena, out);
  return out;
}

// Joins the four bytes low byte first, the order in which the test expects a block's link to be
// stored.
uint32_t u32_at(const MemoryArena& arena, ArenaAddr addr) {
  std::span<const uint8_t> b = arena.slice(addr, 4);
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

TEST(ExpUnrolledLinkedListTest, NewListIsEmptyAndReadsNothing) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  EXPECT_TRUE(list.is_empty());
  EXPECT_EQ(list.head(), kNullArenaAddr);
  EXPECT_EQ(list.tail(), kNullArenaAddr);
  EXPECT_EQ(list.remaining_cap(), 0);
  EXPECT_EQ(list.num_blocks(), 2u);
  // The byte already in `out` has to survive: reading appends to the vector and does not clear it.
  std::vector<uint8_t> out = {9};
  list.read_to_end(arena, out);
  EXPECT_EQ(out, std::vector<uint8_t>{9});
  // Appending nothing allocates nothing.
  ASSERT_TRUE(list.extend_from_slice(arena, {}).has_value());
  EXPECT_TRUE(list.is_empty());
  // A fresh arena hands out address 0 first, so getting 0 here proves that the empty append took
  // no space.
  EXPECT_EQ(*arena.allocate_space(1), 0u);
}

TEST(ExpUnrolledLinkedListTest, NinthByteOpensALinkedBlockOfSixteen) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  std::vector<uint8_t> bytes = ramp(9, 1);
  ASSERT_TRUE(list.extend_from_slice(arena, std::span(bytes).first(8)).has_value());
  // First block: 8 data bytes + 4 link bytes at address 0.
  EXPECT_EQ(list.head(), 0u);
  // The tail is where the next byte would go: 0 + 8 data bytes, which is also where the full
  // block's link begins.
  EXPECT_EQ(list.tail(), 8u);
  EXPECT_EQ(list.remaining_cap(), 0);
  EXPECT_EQ(list.num_blocks(), 3u);
  EXPECT_EQ(read_all(list, arena), ramp(8, 1));

  ASSERT_TRUE(list.extend_from_slice(arena, std::span(bytes).subspan(8)).has_value());
  // Second block right after the first (12 bytes): 16 data bytes, its
  // address written into the first block's link.
  EXPECT_EQ(list.num_blocks(), 4u);
  EXPECT_EQ(u32_at(arena, 8), 12u);
  // One byte went into the block at 12, so the tail is 12 + 1 and 16 - 1 = 15 bytes of room
  // remain.
  EXPECT_EQ(list.tail(), 13u);
  EXPECT_EQ(list.remaining_cap(), 15);
  EXPECT_EQ(read_all(list, arena), bytes);
  // Block addresses follow the links; there is no third block.
  EXPECT_EQ(list.block_addr(arena, 0), 0u);
  EXPECT_EQ(list.block_addr(arena, 1), 12u);
  EXPECT_EQ(list.block_addr(arena, 2), kNullArenaAddr);
  EXPECT_EQ(ExpUnrolledLinkedList().block_addr(arena, 0), kNullArenaAddr);
}

TEST(ExpUnrolledLinkedListTest, BlocksDoubleUpTo32KiB) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  // (total bytes written, blocks allocated) at block boundaries: capacities
  // 8, 16, ..., 32768, then 32768 each.
  struct Row {
    size_t total;
    uint32_t num_blocks;
  };
  // The count starts at 2 for an empty list, so 13 blocks give 15. Their capacities 8 + 16 + ... +
  // 32768 add up to 65528; one more byte opens the next block, which stays at 32768 and is full at
  // 65528 + 32768 = 98296.
  const Row rows[] = {{8, 3}, {24, 4}, {56, 5}, {65528, 15}, {65529, 16}, {98296, 16}, {98297, 17}};
  size_t written = 0;
  for (Row row : rows) {
    // Each chunk starts at the value where the last one stopped, modulo 256, so all chunks
    // together equal one long ramp.
    std::vector<uint8_t> chunk = ramp(row.total - written, static_cast<uint8_t>(written));
    ASSERT_TRUE(list.extend_from_slice(arena, chunk).has_value());
    written = row.total;
    EXPECT_EQ(list.num_blocks(), row.num_blocks) << row.total;
  }
  EXPECT_EQ(read_all(list, arena), ramp(written));
}

TEST(ExpUnrolledLinkedListTest, InterleavedListsReadBackAcrossPages) {
  MemoryArena arena;
  // The fixed seed repeats the same sequence of lists and lengths on each run.
  std::mt19937 rng(7);
  std::vector<ExpUnrolledLinkedList> lists(50);
  std::vector<std::vector<uint8_t>> expected(lists.size());
  // About 3 MB over 50 lists: blocks of different lists interleave and
  // pages roll over in between.
  for (int round = 0; round < 3000; ++round) {
    size_t which = rng() % lists.size();
    size_t len = rng() % 2000;
    std::vector<uint8_t> chunk(len);
    for (uint8_t& b : chunk) b = static_cast<uint8_t>(rng());
    ASSERT_TRUE(lists[which].extend_from_slice(arena, chunk).has_value());
    expected[which].insert(expected[which].end(), chunk.begin(), chunk.end());
  }
  // Makes sure that the data did spill over page ends; otherwise the comparison below would not
  // cover that case.
  EXPECT_GT(arena.num_pages(), 2u);
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(read_all(lists[i], arena), expected[i]) << i;
}

// A buffered append moves its whole buffer when the block has room for it:
// the bytes past the appended ones must land in room of the same block only,
// never in a link or another list's block, and be overwritten by the next
// append.
TEST(ExpUnrolledLinkedListTest, BufferedAppendsStayInsideTheirOwnList) {
  MemoryArena arena;
  std::mt19937 rng(11);
  std::vector<ExpUnrolledLinkedList> lists(20);
  std::vector<std::vector<uint8_t>> expected(lists.size());
  for (int round = 0; round < 20000; ++round) {
    const size_t which = rng() % lists.size();
    if (rng() % 2 == 0) {
      uint8_t buffer[16];
      // The filler stands in the bytes past `len`, which are not part of the append; if one were
      // kept as data, the comparison at the end would differ.
      std::memset(buffer, 0xAA, sizeof(buffer));
      const size_t len = 1 + rng() % 16;
      for (size_t i = 0; i < len; ++i) buffer[i] = static_cast<uint8_t>(rng());
      ASSERT_TRUE(lists[which].extend_from_buffer(arena, buffer, len).has_value());
      expected[which].insert(expected[which].end(), buffer, buffer + len);
    } else {
      // The random shift of 0 to 31 bits varies the magnitude, so that short encodings turn up as
      // well as five-byte ones.
      const uint32_t value = static_cast<uint32_t>(rng()) >> (rng() % 32);
      ASSERT_TRUE(lists[which].write_u32_vint(arena, value).has_value());
      // The expected bytes come from the same encoder, run on a fresh list in its own arena. This
      // checks where the bytes land, not the encoding itself, which VIntBytes pins.
      ExpUnrolledLinkedList alone;
      MemoryArena scratch;
      ASSERT_TRUE(alone.write_u32_vint(scratch, value).has_value());
      const std::vector<uint8_t> bytes = read_all(alone, scratch);
      expected[which].insert(expected[which].end(), bytes.begin(), bytes.end());
    }
  }
  for (size_t i = 0; i < lists.size(); ++i) EXPECT_EQ(read_all(lists[i], arena), expected[i]) << i;
}

TEST(ExpUnrolledLinkedListTest, VIntBytes) {
  struct Row {
    uint32_t value;
    std::vector<uint8_t> bytes;
  };
  // Seven bits go into each byte, lowest first, and the high bit marks the last byte. 300 is 2 *
  // 128 + 44, hence 0x2C and then 0x80 | 2 = 0x82.
  const Row rows[] = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {300, {0x2C, 0x82}},
      {16383, {0x7F, 0xFF}},
      {16384, {0x00, 0x00, 0x81}},
      {0xFFFFFFFF, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
  };
  MemoryArena arena;
  ExpUnrolledLinkedList all;
  std::vector<uint8_t> concatenated;
  for (const Row& row : rows) {
    ExpUnrolledLinkedList list;
    ASSERT_TRUE(list.write_u32_vint(arena, row.value).has_value());
    EXPECT_EQ(read_all(list, arena), row.bytes) << row.value;
    ASSERT_TRUE(all.write_u32_vint(arena, row.value).has_value());
    concatenated.insert(concatenated.end(), row.bytes.begin(), row.bytes.end());
  }
  EXPECT_EQ(read_all(all, arena), concatenated);
}

TEST(ExpUnrolledLinkedListTest, FullArenaFailsTheAppendAndKeepsTheListReadable) {
  MemoryArena arena;
  ExpUnrolledLinkedList list;
  ASSERT_TRUE(list.extend_from_slice(arena, ramp(5)).has_value());
  while (arena.num_pages() < MemoryArena::kMaxPages) ASSERT_TRUE(arena.allocate_space(MemoryArena::kPageSize));
  // Three of the ten bytes (5, 6, 7) fit in the first block after the five already there; the
  // fourth needs a second block, which the arena refuses. The append is not rolled back.
  IoResult<void> refused = list.extend_from_slice(arena, ramp(10, 5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::OutOfMemory);
  // The first block took what it could hold.
  EXPECT_EQ(read_all(list, arena), ramp(8));
  // The only block is now full, so even a one-byte value needs a new block and fails.
  EXPECT_FALSE(list.write_u32_vint(arena, 1).has_value());
  EXPECT_EQ(read_all(list, arena), ramp(8));
}

}  // namespace
}  // namespace korvane
