#include "bitpacker/src/block_packer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

namespace korvane {
namespace {

using Block = std::array<uint32_t, kBlockLen>;

Block random_block(std::mt19937& rng, uint32_t num_bits) {
  Block values{};
  const uint32_t mask = num_bits == 32 ? ~uint32_t{0} : (uint32_t{1} << num_bits) - 1;
  for (uint32_t& value : values) value = rng() & mask;
  // The top bit set somewhere, so the block needs exactly num_bits.
  if (num_bits > 0) values[rng() % kBlockLen] |= uint32_t{1} << (num_bits - 1);
  return values;
}

std::vector<uint8_t> packed_with(void (*pack)(const uint32_t*, uint32_t, uint8_t*), const Block& values,
                                 uint32_t num_bits) {
  // One guard byte past the block shows that nothing is written beyond it.
  std::vector<uint8_t> out(block_num_bytes(num_bits) + 1, 0xA5);
  pack(values.data(), num_bits, out.data());
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  return out;
}

TEST(BlockPacker, LayoutOfWidthThree) {
  Block values{};
  for (uint32_t i = 0; i < kBlockLen; ++i) values[i] = i % 8;
  std::vector<uint8_t> bytes = packed_with(pack_block, values, 3);
  ASSERT_EQ(bytes.size(), 48u);
  // Lane j holds values j, 4 + j, 8 + j, ... at bit offsets 0, 3, 6, ...; the
  // 11th value of each lane (40 + j, 40 + j mod 8 = j) sends its high bit
  // into the lane's next word.
  for (uint32_t lane = 0; lane < 4; ++lane) {
    uint64_t lane_bits = 0;
    for (uint32_t w = 0; w < 2; ++w) {
      uint32_t word = 0;
      for (uint32_t b = 0; b < 4; ++b) word |= uint32_t{bytes[16 * w + 4 * lane + b]} << (8 * b);
      lane_bits |= uint64_t{word} << (32 * w);
    }
    for (uint32_t k = 0; k < 21; ++k) EXPECT_EQ((lane_bits >> (3 * k)) & 7, (4 * k + lane) % 8) << lane << " " << k;
  }
}

TEST(BlockPacker, WidthThirtyTwoIsTheValuesInOrder) {
  std::mt19937 rng(7);
  Block values = random_block(rng, 32);
  std::vector<uint8_t> bytes = packed_with(pack_block, values, 32);
  for (uint32_t i = 0; i < kBlockLen; ++i) {
    uint32_t word = 0;
    for (uint32_t b = 0; b < 4; ++b) word |= uint32_t{bytes[4 * i + b]} << (8 * b);
    EXPECT_EQ(word, values[i]);
  }
}

TEST(BlockPacker, VectorAndScalarAgreeOnEveryWidthAndTransform) {
  std::mt19937 rng(42);
  for (uint32_t num_bits = 0; num_bits <= 32; ++num_bits) {
    for (int round = 0; round < 4; ++round) {
      Block values = random_block(rng, num_bits);
      ASSERT_EQ(block_num_bits(values.data()), num_bits);
      std::vector<uint8_t> vector_bytes = packed_with(pack_block, values, num_bits);
      std::vector<uint8_t> scalar_bytes = packed_with(pack_block_scalar, values, num_bits);
      ASSERT_EQ(vector_bytes, scalar_bytes) << "width " << num_bits;
      const uint32_t initial = rng();
      for (BlockTransform transform : {BlockTransform::None, BlockTransform::AddOne, BlockTransform::StrictDeltas,
                                       BlockTransform::Deltas}) {
        Block vector_out{}, scalar_out{};
        unpack_block(vector_bytes.data(), num_bits, transform, initial, vector_out.data());
        unpack_block_scalar(vector_bytes.data(), num_bits, transform, initial, scalar_out.data());
        ASSERT_EQ(vector_out, scalar_out) << "width " << num_bits << " transform " << static_cast<int>(transform);
        if (transform == BlockTransform::None) {
          ASSERT_EQ(vector_out, values);
        }
      }
    }
  }
}

TEST(BlockPacker, StrictlySortedRoundTrip) {
  struct Case {
    uint32_t first;
    uint32_t step;
    uint32_t initial;
    uint32_t expected_bits;
  };
  const Case cases[] = {
      {0, 1, 0xFFFFFFFF, 0},    // docs 0..127 of a first block: no bytes at all
      {0, 2, 0xFFFFFFFF, 1},    // docs 0, 2, 4, ...: gaps of 1
      {1000, 1, 999, 0},        // continues right after the previous block
      {1000, 1, 900, 7},        // first gap 99
      {5, 1000, 0xFFFFFFFF, 10},  // first value 5, then gaps 999
  };
  for (const Case& c : cases) {
    Block values{};
    for (uint32_t i = 0; i < kBlockLen; ++i) values[i] = c.first + i * c.step;
    std::vector<uint8_t> out(512);
    const uint32_t num_bits = pack_block_strictly_sorted(values.data(), c.initial, out.data());
    EXPECT_EQ(num_bits, c.expected_bits) << c.first << " " << c.step;
    Block decoded{};
    unpack_block(out.data(), num_bits, BlockTransform::StrictDeltas, c.initial, decoded.data());
    EXPECT_EQ(decoded, values);
  }
}

}  // namespace
}  // namespace korvane
