/*
 * Checks the bit packer and unpacker against hand-computed bytes and against each other. A local
 * helper packs a whole vector at one width, and the tests read the values back by index through
 * BitUnpacker. Widths 0 to 56 and 64 must round-trip, while a sample of other widths must be
 * refused. Random input comes from a fixed seed, so a failure repeats.
 */
#include "bitpacker/src/bitpacker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/src/write.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

// Width 64 needs its own case because shifting a 64-bit value by 64 is undefined; width 0 falls
// out as 1 - 1 = 0.
uint64_t mask_for(uint8_t num_bits) { return num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1; }

// The closing flush is needed because fewer than 64 pending bits stay inside the packer: {1, 2, 3}
// at width 2 is 6 bits and would otherwise give no bytes.
std::vector<uint8_t> pack(const std::vector<uint64_t>& values, uint8_t num_bits) {
  BitPacker packer;
  std::vector<uint8_t> out;
  for (uint64_t value : values) packer.write(value, num_bits, out);
  packer.flush(out);
  return out;
}

std::vector<uint64_t> random_values(std::mt19937_64& rng, size_t n, uint8_t num_bits) {
  std::vector<uint64_t> values(n);
  for (uint64_t& value : values) value = rng() & mask_for(num_bits);
  return values;
}

std::vector<uint8_t> valid_widths() {
  std::vector<uint8_t> widths;
  for (uint8_t b = 0; b <= 56; ++b) widths.push_back(b);
  widths.push_back(64);
  return widths;
}

TEST(BitPackerTest, PackedBytes) {
  // The first value takes the lowest bits: 1 | 2 << 2 | 3 << 4 = 0x39.
  EXPECT_THAT(pack({1, 2, 3}, 2), ElementsAre(0x39));
  // 18 bits round up to 3 bytes, and the ninth bit of 0x1FF lands in bit 0 of the second byte.
  EXPECT_THAT(pack({0x1FF, 0}, 9), ElementsAre(0xFF, 0x01, 0x00));
  EXPECT_TRUE(pack({0, 0, 0}, 0).empty());
  // Eight bytes' worth of bits go out at once; the flush adds nothing.
  EXPECT_THAT(pack({0xAABBCCDD, 0x11223344}, 32), ElementsAre(0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11));

  // A sink sees the same bytes.
  VecWriter sink;
  BitPacker packer;
  for (uint64_t value : {1, 2, 3}) ASSERT_TRUE(packer.write(value, 2, sink).has_value());
  ASSERT_TRUE(packer.flush(sink).has_value());
  // A repeated flush must add nothing, so the sink still holds a single byte.
  ASSERT_TRUE(packer.flush(sink).has_value());
  EXPECT_THAT(sink.buffer(), ElementsAre(0x39));
}

// 10 + 64 = 74 bits: the first 64 leave at once, made of the pending 10 and the low 54 bits of the
// value, and the other 10 wait for the flush.
TEST(BitPackerTest, Width64SplitsAroundPendingBits) {
  const uint64_t pending = 0x2AB;  // 10 bits
  const uint64_t value = 0xFEDCBA9876543210;
  BitPacker packer;
  std::vector<uint8_t> out;
  packer.write(pending, 10, out);
  packer.write(value, 64, out);
  ASSERT_EQ(out.size(), 8u);
  uint64_t first_word = 0;
  for (int i = 0; i < 8; ++i) first_word |= uint64_t{out[i]} << (8 * i);
  EXPECT_EQ(first_word, pending | (value << 10));
  packer.flush(out);
  ASSERT_EQ(out.size(), 10u);  // the 10 high bits of the value
  EXPECT_EQ(uint64_t{out[8]} | uint64_t{out[9]} << 8, value >> 54);

  BitUnpacker unpacker(64);
  EXPECT_EQ(unpacker.get(0, out), first_word);
  EXPECT_THAT(pack({value, 1}, 64), ElementsAre(0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 1, 0, 0, 0, 0, 0, 0, 0));
}

// The 3-bit write succeeds even on the failing sink because nothing is sent yet; the flush is the
// first call to reach it. A failed flush must keep its bits, so the retry delivers the byte 5.
TEST(BitPackerTest, FailingSinkKeepsFlushPending) {
  class FailingWrite final : public Write {
   public:
    bool fail = true;
    std::vector<uint8_t> bytes;
    IoResult<void> write_all(std::span<const uint8_t> data) override {
      if (fail) return make_error(IoError::from_kind(IoErrorKind::WriteZero));
      bytes.insert(bytes.end(), data.begin(), data.end());
      return {};
    }
    IoResult<void> flush() override { return {}; }
  };
  FailingWrite sink;
  BitPacker packer;
  ASSERT_TRUE(packer.write(5, 3, sink).has_value());
  EXPECT_FALSE(packer.flush(sink).has_value());
  sink.fail = false;
  ASSERT_TRUE(packer.flush(sink).has_value());
  EXPECT_THAT(sink.bytes, ElementsAre(5));
}

// 2^56 would need 57 bits, a width the unpacker refuses, so the result jumps from 56 straight to
// 64.
TEST(BitWidthTest, WidthForLargestValue) {
  struct Case {
    uint64_t value;
    uint8_t width;
  };
  const Case cases[] = {
      {0, 0}, {1, 1}, {2, 2}, {255, 8}, {256, 9}, {(uint64_t{1} << 56) - 1, 56}, {uint64_t{1} << 56, 64},
      {~uint64_t{0}, 64},
  };
  for (const Case& c : cases) EXPECT_EQ(bit_width_for(c.value), c.width) << c.value;
}

TEST(BitUnpackerTest, WidthsAndMasks) {
  EXPECT_EQ(BitUnpacker(0).mask(), 0u);
  EXPECT_EQ(BitUnpacker(56).mask(), (uint64_t{1} << 56) - 1);
  EXPECT_EQ(BitUnpacker(64).mask(), ~uint64_t{0});
  EXPECT_EQ(BitUnpacker(64).num_bits(), 64);
  // try_new reports a bad width as an error, whereas the constructor aborts on it.
  for (uint8_t bad : {57, 60, 63, 65, 255}) {
    auto refused = BitUnpacker::try_new(bad);
    ASSERT_FALSE(refused.has_value()) << int{bad};
    EXPECT_EQ(refused.error().kind(), IoErrorKind::InvalidData);
  }
  EXPECT_EQ(BitUnpacker::try_new(56)->num_bits(), 56);
}

TEST(BitUnpackerDeathTest, ConstructorRefusesWidth57) {
  // The expected text is a regular expression, hence the escaped * and |.
  EXPECT_DEATH(BitUnpacker(57), "assertion failed: num_bits <= 7 \\* 8 \\|\\| num_bits == 64");
}

TEST(BitUnpackerTest, RoundTripAtEveryWidthWithTailReads) {
  std::mt19937_64 rng(42);
  for (uint8_t num_bits : valid_widths()) {
    // Lengths around word and byte boundaries, so the last values sit in a
    // short tail.
    for (size_t n : {1, 3, 7, 8, 9, 31, 64, 65, 100}) {
      std::vector<uint64_t> values = random_values(rng, n, num_bits);
      values.back() = mask_for(num_bits);  // the last value uses every bit
      std::vector<uint8_t> data = pack(values, num_bits);
      // The size is the bit count rounded up to bytes, with no padding after it: 3 values at width
      // 3 are 9 bits, so 2 bytes. Reads near the end therefore have fewer than 8 bytes left.
      ASSERT_EQ(data.size(), (n * num_bits + 7) / 8) << int{num_bits} << " " << n;
      BitUnpacker unpacker(num_bits);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(unpacker.get(static_cast<uint32_t>(i), data), values[i]) << int{num_bits} << " " << n << " " << i;
      }
    }
  }
}

TEST(BitUnpackerTest, ReadsOutsideTheDataGiveZero) {
  EXPECT_EQ(BitUnpacker(0).get(0, std::span<const uint8_t>()), 0u);
  EXPECT_EQ(BitUnpacker(0).get(UINT32_MAX, std::span<const uint8_t>()), 0u);
  std::vector<uint8_t> data = pack({7, 7, 7}, 3);
  BitUnpacker unpacker(3);
  EXPECT_EQ(unpacker.get(2, data), 7u);
  // Three values fill bits 0 to 8 of 2 bytes, so index 3 starts at bit 9, in the padding; index
  // 1000 starts at bit 3000, past the data.
  EXPECT_EQ(unpacker.get(3, data), 0u);  // inside the last byte's zero bits
  EXPECT_EQ(unpacker.get(1000, data), 0u);
  EXPECT_EQ(BitUnpacker(64).get(UINT32_MAX, data), 0u);
}

}  // namespace
}  // namespace korvane
