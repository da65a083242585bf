// LZ4 blocks: what liblz4 compresses we decode to the same bytes; any input
// decodes without reading or writing outside the buffers; whatever liblz4's
// safe decoder accepts we decode to the same bytes, except that we refuse
// the offset 0 the format forbids and liblz4 lets through.
#include <lz4.h>

#include <cstring>
#include <vector>

#include "engine/src/store/lz4_block.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> input(data, size);

  std::vector<uint8_t> compressed;
  FUZZ_CHECK(lz4_compress_block(input, compressed).has_value());
  std::vector<uint8_t> round_trip(size);
  auto written = lz4_decompress_block(compressed, round_trip);
  FUZZ_CHECK(written.has_value() && *written == size);
  FUZZ_CHECK(size == 0 || std::memcmp(round_trip.data(), data, size) == 0);

  // The input as a compressed block, into an output sized by its first byte.
  if (size == 0) return 0;
  const size_t capacity = static_cast<size_t>(data[0]) * 64;
  std::span<const uint8_t> block = input.subspan(1);
  std::vector<uint8_t> ours(capacity);
  auto decoded = lz4_decompress_block(block, ours);
  if (decoded) FUZZ_CHECK(*decoded <= capacity);
  std::vector<char> theirs(capacity);
  const int theirs_len = LZ4_decompress_safe(reinterpret_cast<const char*>(block.data()), theirs.data(),
                                             static_cast<int>(block.size()), static_cast<int>(capacity));
  if (theirs_len >= 0 && !(!decoded && decoded.error() == Lz4DecodeError::OffsetOutOfBounds)) {
    FUZZ_CHECK(decoded.has_value());
    FUZZ_CHECK(*decoded == static_cast<size_t>(theirs_len));
    FUZZ_CHECK(*decoded == 0 || std::memcmp(ours.data(), theirs.data(), *decoded) == 0);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (const std::string& text : {std::string("korvane korvane korvane store block"), std::string(300, 'a'),
                                  std::string("abcabcabcabcabcabcabcabcabcabcabc")}) {
    std::vector<uint8_t> compressed = {200};
    (void)lz4_compress_block(fuzz::as_bytes(text), compressed);
    seeds.emplace_back(compressed.begin(), compressed.end());
    seeds.push_back(text);
  }
  return seeds;
}
