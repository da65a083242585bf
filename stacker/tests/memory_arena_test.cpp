#include "stacker/src/memory_arena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace korvane {
namespace {

constexpr size_t kPage = MemoryArena::kPageSize;

TEST(MemoryArenaTest, AddressesCarryPageAndOffset) {
  MemoryArena arena;
  EXPECT_EQ(arena.num_pages(), 1u);
  EXPECT_EQ(arena.mem_usage(), kPage);
  EXPECT_EQ(*arena.allocate_space(10), 0u);
  EXPECT_EQ(*arena.allocate_space(6), 10u);
  // The rest of page 0 exactly: stays in page 0.
  EXPECT_EQ(*arena.allocate_space(kPage - 16), 16u);
  EXPECT_EQ(arena.num_pages(), 1u);
  // The next page starts at offset 0 and is used by the allocation at once.
  EXPECT_EQ(*arena.allocate_space(100), 1u << 20);
  EXPECT_EQ(*arena.allocate_space(1), (1u << 20) | 100);
  EXPECT_EQ(arena.num_pages(), 2u);
  EXPECT_EQ(arena.mem_usage(), 2 * kPage);
}

TEST(MemoryArenaTest, OneByteMoreThanTheRestStartsANewPage) {
  MemoryArena arena;
  ASSERT_EQ(*arena.allocate_space(kPage - 8), 0u);
  EXPECT_EQ(*arena.allocate_space(9), 1u << 20);
  // What was left of page 0 stays empty for good.
  EXPECT_EQ(*arena.allocate_space(8), (1u << 20) | 9);
  // A whole page fits a fresh page.
  EXPECT_EQ(*arena.allocate_space(kPage), 2u << 20);
  EXPECT_EQ(*arena.allocate_space(1), 3u << 20);
}

TEST(MemoryArenaTest, PagesAreZeroFilledAndRecordsRoundTripUnaligned) {
  struct Record {
    uint32_t a;
    uint64_t b;
    uint16_t c;
  };
  MemoryArena arena;
  ArenaAddr odd = *arena.allocate_space(1);
  ArenaAddr addr = *arena.allocate_space(sizeof(Record));
  ASSERT_EQ(addr, 1u);
  for (uint8_t byte : arena.slice(addr, sizeof(Record))) EXPECT_EQ(byte, 0);
  arena.write_at(addr, Record{7, 0x0102030405060708ull, 9});
  arena.write_at<uint8_t>(odd, 0xAB);
  Record back = arena.read<Record>(addr);
  EXPECT_EQ(back.a, 7u);
  EXPECT_EQ(back.b, 0x0102030405060708ull);
  EXPECT_EQ(back.c, 9u);
  EXPECT_EQ(arena.read<uint8_t>(odd), 0xAB);
  EXPECT_EQ(arena.slice_from(addr).size(), kPage - 1);

  ArenaAddr far = *arena.allocate_space(kPage);
  arena.slice_mut(far, 4)[3] = 42;
  EXPECT_EQ(arena.slice(far + 3, 1)[0], 42);
  EXPECT_EQ(arena.slice_from(far + 3).size(), kPage - 3);
}

TEST(MemoryArenaTest, AResetArenaStartsFromZerosOnItsOwnPages) {
  // Past page 0 and several mappings of growing size, the last one only
  // partly used; the second round goes one page further than the first.
  constexpr size_t kPages = 40;
  const auto fill = [](MemoryArena& arena, size_t num_pages, uint8_t byte) {
    std::vector<const uint8_t*> pages;
    for (size_t page = 0; page < num_pages; ++page) {
      const size_t len = page + 1 == num_pages ? kPage / 2 : kPage;
      ArenaAddr addr = *arena.allocate_space(len);
      EXPECT_EQ(addr, static_cast<ArenaAddr>(page) << MemoryArena::kPageBits);
      pages.push_back(arena.slice(addr));
      for (uint8_t b : arena.slice(addr, len)) {
        if (b != 0) return std::vector<const uint8_t*>{};
      }
      std::memset(arena.slice_mut(addr), byte, len);
    }
    return pages;
  };
  MemoryArena arena;
  const std::vector<const uint8_t*> first_pages = fill(arena, kPages, 0xFF);
  ASSERT_EQ(first_pages.size(), kPages);
  arena.reset();
  EXPECT_EQ(arena.num_pages(), 1u);
  const std::vector<const uint8_t*> second_pages = fill(arena, kPages + 1, 0x11);
  ASSERT_EQ(second_pages.size(), kPages + 1) << "a page held bytes written before the reset";
  // The same memory, page for page.
  EXPECT_TRUE(std::equal(first_pages.begin(), first_pages.end(), second_pages.begin()));
  EXPECT_EQ(arena.mem_usage(), (kPages + 1) * kPage);

  // A new or moved-from arena resets to new.
  MemoryArena fresh;
  fresh.reset();
  MemoryArena moved = std::move(arena);
  arena.reset();
  for (MemoryArena* empty : {&fresh, &arena}) {
    ArenaAddr addr = *empty->allocate_space(8);
    EXPECT_EQ(addr, 0u);
    EXPECT_EQ(empty->slice(addr, 8)[7], 0);
  }
}

TEST(MemoryArenaTest, ExhaustionIsAnErrorNotAnAbort) {
  MemoryArena arena;
  // Fill all 4096 pages; untouched pages cost no physical memory.
  ASSERT_TRUE(arena.allocate_space(kPage).has_value());
  for (size_t page = 1; page < MemoryArena::kMaxPages; ++page) {
    IoResult<ArenaAddr> addr = arena.allocate_space(kPage);
    ASSERT_TRUE(addr.has_value()) << page;
    ASSERT_EQ(*addr, static_cast<ArenaAddr>(page) << 20);
  }
  EXPECT_EQ(arena.num_pages(), 4096u);
  EXPECT_EQ(arena.mem_usage(), size_t{4096} * kPage);

  IoResult<ArenaAddr> refused = arena.allocate_space(1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), IoErrorKind::OutOfMemory);
  EXPECT_EQ(refused.error().message(), "The memory arena is full: all 4096 pages of 1 MiB are in use.");
  // Still refused, and nothing was added.
  EXPECT_FALSE(arena.allocate_space(1).has_value());
  EXPECT_EQ(arena.num_pages(), 4096u);
  // The last byte of the address space is usable.
  arena.write_at<uint8_t>(0xFFFFFFFE, 1);
  EXPECT_EQ(arena.read<uint8_t>(0xFFFFFFFE), 1);
}

TEST(MemoryArenaTest, MovingKeepsTheBytesAndEmptiesTheSource) {
  MemoryArena arena;
  ArenaAddr addr = *arena.allocate_space(4);
  arena.write_at<uint32_t>(addr, 0xDEADBEEF);
  MemoryArena moved(std::move(arena));
  EXPECT_EQ(moved.read<uint32_t>(addr), 0xDEADBEEFu);
  EXPECT_EQ(*moved.allocate_space(4), 4u);
  // The source holds no page; its next allocation starts a fresh page 0.
  EXPECT_EQ(arena.mem_usage(), 0u);
  EXPECT_EQ(*arena.allocate_space(4), 0u);
  EXPECT_EQ(arena.read<uint32_t>(0), 0u);
  EXPECT_EQ(arena.mem_usage(), kPage);

  MemoryArena assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.read<uint32_t>(addr), 0xDEADBEEFu);
  EXPECT_EQ(*assigned.allocate_space(1), 8u);
}

// Pages come from mappings of growing size; every page must be memory of its
// own, zero-filled, across the joins between mappings, also after a move.
TEST(MemoryArenaTest, EveryPageIsZeroFilledMemoryOfItsOwn) {
  constexpr size_t kPages = 100;
  MemoryArena arena;
  for (size_t page = 0; page < kPages; ++page) {
    ArenaAddr addr = *arena.allocate_space(kPage);
    ASSERT_EQ(addr, static_cast<ArenaAddr>(page) << 20);
    ASSERT_EQ(arena.read<uint32_t>(addr), 0u) << page;
    ASSERT_EQ(arena.read<uint32_t>(addr + kPage - 4), 0u) << page;
    arena.write_at<uint32_t>(addr, static_cast<uint32_t>(page));
    arena.write_at<uint32_t>(addr + kPage - 4, static_cast<uint32_t>(~page));
  }
  MemoryArena moved(std::move(arena));
  EXPECT_EQ(moved.mem_usage(), kPages * kPage);
  for (size_t page = 0; page < kPages; ++page) {
    const ArenaAddr addr = static_cast<ArenaAddr>(page) << 20;
    EXPECT_EQ(moved.read<uint32_t>(addr), page);
    EXPECT_EQ(moved.read<uint32_t>(addr + kPage - 4), static_cast<uint32_t>(~page));
  }
  // A new arena counts its page 0 before writing anything.
  MemoryArena fresh;
  EXPECT_EQ(fresh.mem_usage(), kPage);
  fresh.prefetch(0);
  fresh.prefetch_for_write(12345);
  EXPECT_EQ(*fresh.allocate_space(3), 0u);
  EXPECT_EQ(fresh.read<uint8_t>(2), 0);
}

}  // namespace
}  // namespace korvane
