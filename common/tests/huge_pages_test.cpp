#include "common/src/huge_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace korvane {
namespace {

constexpr size_t kLen = 3 * kHugePageSize;

bool all_zero(const void* addr, size_t len) {
  std::span<const uint8_t> bytes(static_cast<const uint8_t*>(addr), len);
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

class HugePagesTest : public ::testing::Test {
 protected:
  void SetUp() override { release_kept_mappings(); }
  void TearDown() override { release_kept_mappings(); }
};

TEST_F(HugePagesTest, MappingsAreAlignedAndAZeroedOneNeverGetsDirtyBytes) {
  void* dirty = map_huge(kLen);
  ASSERT_NE(dirty, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(dirty) % kHugePageSize, 0u);
  std::memset(dirty, 0xA5, kLen);
  unmap_huge(dirty, kLen);
  EXPECT_EQ(kept_mapping_bytes(), kLen);

  // The dirty mapping is kept, but a zeroed request does not take it.
  void* zeroed = map_huge_zeroed(kLen);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_NE(zeroed, dirty);
  EXPECT_TRUE(all_zero(zeroed, kLen));
  // A request without need of zeros takes the dirty one.
  EXPECT_EQ(map_huge(kLen), dirty);
  EXPECT_EQ(kept_mapping_bytes(), 0u);
  unmap_huge(dirty, kLen);
  unmap_huge_zeroed(zeroed, kLen);
}

TEST_F(HugePagesTest, AMappingGivenBackZeroedServesTheNextOfItsLength) {
  void* first = map_huge_zeroed(kLen);
  ASSERT_NE(first, nullptr);
  static_cast<uint8_t*>(first)[12345] = 7;
  static_cast<uint8_t*>(first)[12345] = 0;
  unmap_huge_zeroed(first, kLen);
  // Another length is mapped afresh.
  void* other = map_huge_zeroed(kHugePageSize);
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, first);
  void* again = map_huge_zeroed(kLen);
  EXPECT_EQ(again, first);
  EXPECT_TRUE(all_zero(again, kLen));
  unmap_huge_zeroed(again, kLen);
  unmap_huge_zeroed(other, kHugePageSize);
  EXPECT_EQ(kept_mapping_bytes(), kLen + kHugePageSize);
  release_kept_mappings();
  EXPECT_EQ(kept_mapping_bytes(), 0u);
}

TEST_F(HugePagesTest, TheAllocatorBuildsLargeVectorsInKeptMappings) {
  using Vector = std::vector<uint64_t, HugePageAllocator<uint64_t>>;
  const size_t n = kHugePageSize / sizeof(uint64_t) + 1;
  const uint64_t* first = nullptr;
  {
    Vector v(n, 42);
    first = v.data();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % kHugePageSize, 0u);
  }
  Vector w(n, 9);
  EXPECT_EQ(w.data(), first);
  EXPECT_TRUE(std::all_of(w.begin(), w.end(), [](uint64_t x) { return x == 9; }));
  // Small vectors stay on the heap.
  Vector small(8, 1);
  EXPECT_NE(reinterpret_cast<uintptr_t>(small.data()) % kHugePageSize, 0u);
}

}  // namespace
}  // namespace korvane
