/*
 * Checks that huge-page mappings start on a `kHugePageSize` boundary, read as zero and leave no
 * neighbouring small pages mapped, and that the vector allocator places large buffers on such a
 * boundary. The direct tests pair each `map_huge` with an `unmap_huge` of the same length, while
 * the vectors leave release to their allocator.
 */
#include "common/src/huge_pages.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace korvane {
namespace {

bool all_zero(const void* addr, size_t len) {
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(addr), len);
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(HugePagesTest, AMappingIsAlignedAndZeroedEvenWhereAnEarlierOneWasWritten) {
  constexpr size_t kLen = 3 * kHugePageSize;
  void* first = map_huge(kLen);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kHugePageSize, 0u);
  // Dirties every byte, so that if the second mapping lands on the same addresses, leftover
  // contents would fail the zero check.
  std::memset(first, 0xab, kLen);
  unmap_huge(first, kLen);
  void* second = map_huge(kLen);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % kHugePageSize, 0u);
  EXPECT_TRUE(all_zero(second, kLen));
  unmap_huge(second, kLen);
}

// The ends mapped beyond the aligned range are given back, the one written
// to set the mapping up included: the small pages on either side are not
// mapped (in this single-threaded test nothing else maps there meanwhile).
TEST(HugePagesTest, NothingOfAMappingStaysOutsideItsRange) {
  const size_t small_page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const auto mapped = [&](uintptr_t at) {
    unsigned char resident = 0;
    // `mincore` fails with ENOMEM when the range holds unmapped memory, so any other outcome
    // counts as mapped. The residency byte is required by the call and otherwise ignored.
    return ::mincore(reinterpret_cast<void*>(at), small_page, &resident) == 0 || errno != ENOMEM;
  };
  // The half-page length makes the range end in the middle of a huge page, where the memory after
  // `start + len` must still be unmapped.
  for (size_t len : {kHugePageSize / 2, kHugePageSize, 3 * kHugePageSize}) {
    void* block = map_huge(len);
    ASSERT_NE(block, nullptr);
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    EXPECT_TRUE(mapped(start)) << len;
    EXPECT_TRUE(mapped(start + len - small_page)) << len;
    EXPECT_FALSE(mapped(start - small_page)) << len;
    EXPECT_FALSE(mapped(start + len)) << len;
    EXPECT_TRUE(all_zero(block, len)) << len;
    unmap_huge(block, len);
  }
}

TEST(HugePagesTest, TheAllocatorPutsLargeVectorsOnAlignedMappingsAndSmallOnesOnTheHeap) {
  using Vector = std::vector<uint64_t, HugePageAllocator<uint64_t>>;
  // One element more than fills a huge page, so the buffer is eight bytes longer than
  // `kHugePageSize`.
  const size_t n = kHugePageSize / sizeof(uint64_t) + 1;
  Vector large(n, 42);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data()) % kHugePageSize, 0u);
  EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](uint64_t x) { return x == 42; }));
  Vector small(8, 1);
  EXPECT_NE(reinterpret_cast<uintptr_t>(small.data()) % kHugePageSize, 0u);
}

}  // namespace
}  // namespace korvane
