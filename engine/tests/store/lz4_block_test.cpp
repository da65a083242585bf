/*
 * Checks the LZ4 block encoder and decoder against the reference library and against blocks
 * written by hand. One set of sample inputs goes both ways, with the library on one side of each
 * round trip, so a mistake made alike in encoder and decoder cannot cancel itself out. Damaged
 * blocks must end in a specific error.
 */
#include "engine/src/store/lz4_block.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <random>
#include <string>
#include <vector>

namespace korvane {
namespace {

std::vector<uint8_t> liblz4_compress(const std::vector<uint8_t>& input) {
  // The bound is the largest size the library can need for this input, so compression cannot run
  // out of room; the buffer is then cut to the bytes written.
  std::vector<uint8_t> out(LZ4_compressBound(static_cast<int>(input.size())));
  int n = LZ4_compress_default(reinterpret_cast<const char*>(input.data()), reinterpret_cast<char*>(out.data()),
                               static_cast<int>(input.size()), static_cast<int>(out.size()));
  out.resize(n);
  return out;
}

std::vector<std::vector<uint8_t>> sample_inputs() {
  // The fixed seed gives the same inputs on each run. The random bytes and the words below draw
  // from one generator, so reordering them changes both.
  std::mt19937 rng(7);
  std::vector<std::vector<uint8_t>> inputs;
  inputs.push_back({});
  inputs.push_back({'a'});
  inputs.push_back(std::vector<uint8_t>(100000, 'z'));  // offset 1 runs, long lengths
  std::vector<uint8_t> random(5000);
  for (auto& b : random) b = static_cast<uint8_t>(rng());
  inputs.push_back(random);  // incompressible: long literal runs
  std::vector<uint8_t> text;
  const std::string words[] = {"korvane ", "segment ", "store ", "block ", "ab", "abc"};
  for (int i = 0; i < 20000; ++i) {
    const std::string& w = words[rng() % 6];
    text.insert(text.end(), w.begin(), w.end());
  }
  inputs.push_back(text);  // short matches with every kind of offset
  std::vector<uint8_t> periodic;
  for (int i = 0; i < 3000; ++i) periodic.push_back(static_cast<uint8_t>("xyz"[i % 3]));
  inputs.push_back(periodic);  // overlapping copies of a 3-byte pattern
  return inputs;
}

TEST(Lz4BlockTest, DecodesWhatLiblz4Writes) {
  for (const auto& input : sample_inputs()) {
    // Sized exactly, so the decoder has to manage without spare room behind the data.
    std::vector<uint8_t> out(input.size());
    auto written = lz4_decompress_block(liblz4_compress(input), out);
    ASSERT_TRUE(written.has_value()) << input.size();
    EXPECT_EQ(*written, input.size());
    EXPECT_EQ(out, input);
  }
}

TEST(Lz4BlockTest, LiblZ4DecodesWhatWeWrite) {
  for (const auto& input : sample_inputs()) {
    std::vector<uint8_t> compressed = {0xEE};  // appends after what is there
    ASSERT_TRUE(lz4_compress_block(input, compressed).has_value());
    EXPECT_EQ(compressed[0], 0xEE);
    // The extra byte gives the empty input a non-empty buffer, and lets output that is one byte
    // too long show up in n.
    std::vector<char> out(input.size() + 1);
    int n = LZ4_decompress_safe(reinterpret_cast<const char*>(compressed.data() + 1), out.data(),
                                static_cast<int>(compressed.size() - 1), static_cast<int>(out.size()));
    ASSERT_EQ(n, static_cast<int>(input.size()));
    EXPECT_TRUE(std::equal(input.begin(), input.end(), reinterpret_cast<const uint8_t*>(out.data())));
  }
}

TEST(Lz4BlockTest, DecodingErrors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> compressed;
    size_t output_size;
    Lz4DecodeError error;
  };
  // The high half of a token is the literal length, the low half the match length minus 4; 15 asks
  // for further length bytes, and 255 among those for yet another. So 0x30 promises three literals
  // where two follow, and 0x10 with offset 1 needs 1 + 4 = 5 bytes of output where 4 exist. In the
  // rows about bad input the output is large enough not to fail first.
  const std::vector<Case> cases = {
      {"literals past the input", {0x30, 'a', 'b'}, 10, Lz4DecodeError::LiteralOutOfBounds},
      {"literal length bytes missing", {0xF0}, 100, Lz4DecodeError::ExpectedAnotherByte},
      {"literal length run of 255 then nothing", {0xF0, 0xFF}, 1000, Lz4DecodeError::ExpectedAnotherByte},
      {"half an offset", {0x10, 'a', 0x01}, 10, Lz4DecodeError::ExpectedAnotherByte},
      {"match length bytes missing", {0x1F, 'a', 0x01, 0x00}, 100, Lz4DecodeError::ExpectedAnotherByte},
      {"offset 0", {0x10, 'a', 0x00, 0x00}, 10, Lz4DecodeError::OffsetOutOfBounds},
      {"offset before the output", {0x10, 'a', 0x02, 0x00}, 10, Lz4DecodeError::OffsetOutOfBounds},
      {"literals past the output", {0x30, 'a', 'b', 'c'}, 2, Lz4DecodeError::OutputTooSmall},
      {"match past the output", {0x10, 'a', 0x01, 0x00}, 4, Lz4DecodeError::OutputTooSmall},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.output_size);
    auto written = lz4_decompress_block(c.compressed, out);
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error(), c.error) << c.name;
  }
  EXPECT_EQ(lz4_decode_error_text(Lz4DecodeError::LiteralOutOfBounds), "literal is out of bounds of the input");
  EXPECT_EQ(lz4_decode_error_text(Lz4DecodeError::ExpectedAnotherByte), "expected another byte, found none");
  EXPECT_EQ(lz4_decode_error_text(Lz4DecodeError::OffsetOutOfBounds),
            "the offset to copy is not contained in the decompressed buffer");
  EXPECT_EQ(lz4_decode_error_text(Lz4DecodeError::OutputTooSmall),
            "output is too small for the compressed data, use get_maximum_output_size to reserve enough space");
}

TEST(Lz4BlockTest, ShortOutputIsReportedBySize) {
  // One literal, then a match of 4: five bytes into a larger buffer.
  std::vector<uint8_t> out(64, 0);
  // The closing 0x00 is a token without literals, at which the block ends. The result counts the
  // bytes written, not the 64 of the buffer.
  auto written = lz4_decompress_block(std::vector<uint8_t>{0x10, 'q', 0x01, 0x00, 0x00}, out);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 5u);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 5), "qqqqq");
}

}  // namespace
}  // namespace korvane
