#include "stacker/src/fast_bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace korvane {
namespace {

// Every length through the word-wise cases and past them, each byte changed
// in turn: the overlapping loads must neither miss a byte nor touch one
// outside the range.
TEST(FastBytesTest, EqualityAndCopyAgreeWithTheCLibrary) {
  std::vector<uint8_t> source(40);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 29 + 7);
  for (size_t len = 0; len <= 33; ++len) {
    std::vector<uint8_t> copy(len + 2, 0xEE);
    fast_bytes_copy(copy.data() + 1, source.data(), len);
    EXPECT_EQ(copy.front(), 0xEE) << len;
    EXPECT_EQ(copy.back(), 0xEE) << len;
    EXPECT_EQ(std::memcmp(copy.data() + 1, source.data(), len), 0) << len;
    EXPECT_TRUE(fast_bytes_equal(copy.data() + 1, source.data(), len)) << len;
    for (size_t at = 0; at < len; ++at) {
      copy[1 + at] ^= 0x10;
      EXPECT_FALSE(fast_bytes_equal(copy.data() + 1, source.data(), len)) << len << " at " << at;
      copy[1 + at] ^= 0x10;
    }
  }
}

}  // namespace
}  // namespace korvane
