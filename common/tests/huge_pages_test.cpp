#include "common/src/huge_pages.h"

#include <gtest/gtest.h>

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
  std::memset(first, 0xab, kLen);
  unmap_huge(first, kLen);
  void* second = map_huge(kLen);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(second) % kHugePageSize, 0u);
  EXPECT_TRUE(all_zero(second, kLen));
  unmap_huge(second, kLen);
}

TEST(HugePagesTest, TheAllocatorPutsLargeVectorsOnAlignedMappingsAndSmallOnesOnTheHeap) {
  using Vector = std::vector<uint64_t, HugePageAllocator<uint64_t>>;
  const size_t n = kHugePageSize / sizeof(uint64_t) + 1;
  Vector large(n, 42);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(large.data()) % kHugePageSize, 0u);
  EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](uint64_t x) { return x == 42; }));
  Vector small(8, 1);
  EXPECT_NE(reinterpret_cast<uintptr_t>(small.data()) % kHugePageSize, 0u);
}

}  // namespace
}  // namespace korvane
