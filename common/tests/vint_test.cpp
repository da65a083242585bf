/*
 * Pins down the byte format of the variable-length integers and checks their readers, along with
 * the fixed-width little-endian helpers and CountingWriter. Values are encoded into vectors,
 * compared with literal bytes where the layout matters, and read back through an OwnedBytes or a
 * span, which must end up empty. Damaged input has to give an error of the expected kind or text.
 */
#include "common/src/vint.h"

#include <gtest/gtest.h>

#include <random>

#include "common/src/counting_writer.h"
#include "common/src/fixed_width.h"
#include "common/testing/failing_write.h"

namespace korvane {
namespace {

std::vector<uint8_t> encode(uint64_t value) {
  std::vector<uint8_t> out;
  vint_serialize_into_vec(value, out);
  return out;
}

TEST(VIntTest, EncodedBytes) {
  struct Case {
    uint64_t value;
    std::vector<uint8_t> bytes;
  };
  // Each byte holds seven bits, lowest group first, and the high bit marks the last byte. So 128
  // is a zero group followed by a 1, giving 0x00 0x81. UINT64_MAX fills nine groups with 63 bits
  // and leaves one bit for a tenth byte, 0x81.
  const std::vector<Case> cases = {
      {0, {0x80}},
      {127, {0xFF}},
      {128, {0x00, 0x81}},
      {16383, {0x7F, 0xFF}},
      {16384, {0x00, 0x00, 0x81}},
      {UINT32_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x8F}},
      {UINT64_MAX, {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode(c.value), c.bytes) << c.value;
    // Decodes a copy, since c.bytes is still needed for the 32-bit checks below.
    OwnedBytes source{std::vector<uint8_t>(c.bytes)};
    EXPECT_EQ(vint_deserialize(source).value(), c.value);
    EXPECT_TRUE(source.is_empty());
    if (c.value <= UINT32_MAX) {
      auto word = vint_encode_u32(static_cast<uint32_t>(c.value));
      ASSERT_EQ(word.len, c.bytes.size());
      // The 32-bit encoder packs its bytes into one integer, first byte lowest: 128 becomes 0x8100
      // with a length of 2.
      for (size_t i = 0; i < word.len; ++i) EXPECT_EQ(static_cast<uint8_t>(word.word >> (8 * i)), c.bytes[i]);
      auto read = read_u32_vint_no_advance(c.bytes).value();
      EXPECT_EQ(read.value, c.value);
      EXPECT_EQ(read.num_bytes, c.bytes.size());
    }
  }
}

TEST(VIntTest, ByteCountThresholds) {
  for (int bits = 0; bits < 64; bits += 7) {
    // The largest value that fits in bits / 7 + 1 bytes: 127 in one, 16383 in two. The last step
    // is a special case because a shift by 70 is undefined for 64 bits; UINT64_MAX takes the tenth
    // byte.
    uint64_t below = bits == 63 ? UINT64_MAX : (uint64_t{1} << (bits + 7)) - 1;
    EXPECT_EQ(encode(below).size(), static_cast<size_t>(bits / 7 + 1));
  }
}

TEST(VIntTest, RoundTripsRandomValues) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> stream;
  std::vector<uint64_t> values;
  for (int i = 0; i < 2000; ++i) {
    // The random shift spreads the values over all lengths; unshifted 64-bit values would nearly
    // all take nine or ten bytes.
    uint64_t v = rng() >> (rng() % 64);
    values.push_back(v);
    vint_serialize_into_vec(v, stream);
  }
  OwnedBytes source{std::move(stream)};
  // The stream holds no lengths, so each read must stop exactly at its own last byte or every
  // later value goes wrong.
  for (uint64_t v : values) EXPECT_EQ(vint_deserialize(source).value(), v);
  EXPECT_TRUE(source.is_empty());
}

TEST(VIntTest, U128Form) {
  // This value has 101 bits, and 14 groups hold only 98, hence 15 bytes. All 128 bits need 19,
  // since 18 groups hold 126.
  const u128 big = (u128{1} << 100) + 12345;
  std::vector<uint8_t> out;
  vint_serialize_u128_into_vec(big, out);
  EXPECT_EQ(out.size(), 15u);
  OwnedBytes source{std::move(out)};
  EXPECT_TRUE(vint_deserialize_u128(source).value() == big);
  const u128 max = ~u128{0};
  std::vector<uint8_t> max_bytes;
  vint_serialize_u128_into_vec(max, max_bytes);
  EXPECT_EQ(max_bytes.size(), 19u);
  OwnedBytes max_source{std::move(max_bytes)};
  EXPECT_TRUE(vint_deserialize_u128(max_source).value() == max);
}

TEST(VIntTest, DecodingFailures) {
  // 0x05 lacks the high bit, so the reader expects another byte and meets the end.
  OwnedBytes unterminated{std::vector<uint8_t>{0x05}};
  auto result = vint_deserialize(unterminated);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(result.error().message(), "Reach end of buffer while reading VInt");

  // Longer than any u64 encoding: refused, never shifted past 64 bits.
  OwnedBytes too_long{std::vector<uint8_t>(11, 0x01)};
  EXPECT_EQ(vint_deserialize(too_long).error().kind(), IoErrorKind::InvalidData);
  OwnedBytes too_long_128{std::vector<uint8_t>(20, 0x01)};
  EXPECT_EQ(vint_deserialize_u128(too_long_128).error().kind(), IoErrorKind::InvalidData);

  // The last byte does end this number, but a u32 takes at most five bytes, so the sixth makes it
  // invalid.
  const std::vector<uint8_t> six = {0x00, 0x00, 0x00, 0x00, 0x00, 0x81};
  auto corrupt = read_u32_vint_no_advance(six);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().message(), "Corrupted data. Invalid VInt 32");
  EXPECT_EQ(read_u32_vint_no_advance(std::vector<uint8_t>{0x85}).value().value, 5u);
  EXPECT_FALSE(read_u32_vint_no_advance(std::vector<uint8_t>{0x05}).has_value());

  std::vector<uint8_t> two = {0x85, 0x00, 0x81};
  // read_u32_vint advances the span it is given: 0x85 is consumed as 5, then 0x00 0x81 as 128.
  std::span<const uint8_t> view = two;
  EXPECT_EQ(read_u32_vint(view).value(), 5u);
  EXPECT_EQ(read_u32_vint(view).value(), 128u);
  EXPECT_TRUE(view.empty());
}

TEST(FixedWidthTest, LittleEndianAndShortReads) {
  std::vector<uint8_t> out;
  write_u32_le(0x01020304, out);
  write_u64_le(0x0A0B0C0D0E0F1011ull, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{4, 3, 2, 1, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
  OwnedBytes source{std::vector<uint8_t>(out)};
  EXPECT_EQ(read_u32_le(source).value(), 0x01020304u);
  EXPECT_EQ(read_u64_le(source).value(), 0x0A0B0C0D0E0F1011ull);
  // One byte short of a u64.
  OwnedBytes seven{std::vector<uint8_t>(7, 0)};
  auto short_read = read_u64_le(seven);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().message(), "failed to fill whole buffer");
}

TEST(CountingWriterTest, CountsOnlySuccessfulWrites) {
  // The sink has room for six bytes. The first four fit, the next four are refused and must not be
  // counted, and 300 then fits because it encodes to two bytes.
  CountingWriter<test_support::FailingWrite> writer(test_support::FailingWrite(6));
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ASSERT_TRUE(writer.write_all(bytes).has_value());
  EXPECT_EQ(writer.written_bytes(), 4u);
  EXPECT_FALSE(writer.write_all(bytes).has_value());
  EXPECT_EQ(writer.written_bytes(), 4u);
  ASSERT_TRUE(vint_serialize(300, writer).has_value());
  EXPECT_EQ(writer.written_bytes(), 6u);

  CountingWriter<VecWriter> vec_writer(VecWriter{});
  ASSERT_TRUE(write_u64_le(1, vec_writer).has_value());
  EXPECT_EQ(vec_writer.written_bytes(), 8u);
  EXPECT_EQ(std::move(vec_writer).finish().buffer().size(), 8u);
}

}  // namespace
}  // namespace korvane
