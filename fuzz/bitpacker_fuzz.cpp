// Bit unpacking with widths read from files: a width is accepted or refused
// as an error; reads never leave the bytes; value-range searches, range
// decoding and 32-value blocks agree with reading value by value; the SSE2
// block unpacker agrees with the scalar one and packs back to the same
// bytes; the AVX2 range filter agrees with the scalar one.
#include <algorithm>
#include <cstring>

#include "bitpacker/src/bitpacker.h"
#include "bitpacker/src/block32_decoder.h"
#include "bitpacker/src/block_packer.h"
#include "bitpacker/src/range_filter.h"
#include "common/src/cpu_features.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Splits an input into a 21-byte header and a packed tail, then runs the tail through separate
// checks of the indexed unpacker, the block codec and the range filters. Each check holds a bulk
// or SIMD path against a simpler one. The header's lo and hi serve as search bounds, and lo cut to
// 32 bits doubles as the initial value for blocks. Last, the tail is taken as plain integers,
// packed by BitPacker and read back by index.
uint64_t read_u64(const uint8_t* bytes) {
  uint64_t value;
  std::memcpy(&value, bytes, 8);
  return value;
}

// start and len come from the header and may point past the packed bytes. get must still answer
// there with a value inside the mask, and the bulk paths must give the same answers.
void check_unpacker(const BitUnpacker& unpacker, std::span<const uint8_t> packed, uint64_t lo, uint64_t hi,
                    uint32_t start, uint32_t len) {
  uint32_t end = start + len;
  std::vector<uint32_t> expected;
  for (uint32_t idx = start; idx < end; ++idx) {
    uint64_t value = unpacker.get(idx, packed);
    FUZZ_CHECK(value <= unpacker.mask());
    // Both bounds are inclusive, and lo > hi leaves the expected list empty, so the search must
    // find nothing then.
    if (lo <= value && value <= hi) expected.push_back(idx);
  }
  std::vector<uint32_t> found;
  unpacker.get_ids_for_value_range(lo, hi, start, end, packed, found);
  FUZZ_CHECK(found == expected);

  // decode_range writes 32-bit values, so wider widths are left out.
  if (unpacker.num_bits() <= 32) {
    std::vector<uint32_t> decoded(len);
    unpacker.decode_range(start, len, packed, decoded.data());
    for (uint32_t j = 0; j < len; ++j) FUZZ_CHECK(decoded[j] == unpacker.get(start + j, packed));
    // 32 values of n bits fill 4 * n bytes, 28 for width 7. decode_block32 gets a bare pointer
    // with no length, so the size has to be checked here.
    if (packed.size() >= 4 * size_t{unpacker.num_bits()}) {
      uint32_t block[32];
      decode_block32(packed.data(), unpacker.num_bits(), block);
      for (uint32_t j = 0; j < 32; ++j) FUZZ_CHECK(block[j] == unpacker.get(j, packed));
    }
  }
}

void check_blocks(std::span<const uint8_t> packed, uint32_t num_bits, uint32_t initial) {
  if (packed.size() < block_num_bytes(num_bits)) return;
  for (BlockTransform transform :
       {BlockTransform::None, BlockTransform::AddOne, BlockTransform::StrictDeltas, BlockTransform::Deltas}) {
    uint32_t fast[kBlockLen];
    uint32_t scalar[kBlockLen];
    unpack_block(packed.data(), num_bits, transform, initial, fast);
    unpack_block_scalar(packed.data(), num_bits, transform, initial, scalar);
    FUZZ_CHECK(std::equal(fast, fast + kBlockLen, scalar));
    // Repacking is compared only for None, where the output is the packed numbers themselves and
    // initial plays no part.
    if (transform == BlockTransform::None) {
      FUZZ_CHECK(block_num_bits(fast) <= num_bits);
      std::vector<uint8_t> repacked(block_num_bytes(num_bits));
      pack_block(fast, num_bits, repacked.data());
      FUZZ_CHECK(std::equal(repacked.begin(), repacked.end(), packed.begin()));
      pack_block_scalar(fast, num_bits, repacked.data());
      FUZZ_CHECK(std::equal(repacked.begin(), repacked.end(), packed.begin()));
    }
  }
}

void check_range_filter(std::span<const uint8_t> bytes, uint32_t first_index, uint32_t lo, uint32_t hi) {
  size_t count = bytes.size() / 4;
  std::vector<uint32_t> scalar(count);
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes. Up
  // to three trailing bytes are left out of the count.
  if (count > 0) std::memcpy(scalar.data(), bytes.data(), count * 4);
  // The filters work in place, so the second one needs its own copy, taken before the first one
  // runs.
  std::vector<uint32_t> wide = scalar;
  // Keeps the last index, first_index + count - 1, within 32 bits: with 3 values first_index is at
  // most 2^32 - 3. The limit is computed in 64 bits because 2^32 itself does not fit in 32.
  first_index = std::min<uint64_t>(first_index, (uint64_t{1} << 32) - count);
  size_t kept = filter_value_range_scalar(scalar.data(), count, first_index, lo, hi);
  if (cpu_has_avx2()) {
    size_t kept_wide = filter_value_range_avx2(wide.data(), count, first_index, lo, hi);
    FUZZ_CHECK(kept_wide == kept);
    // Only the first kept entries are results; what lies behind them in the two buffers may
    // differ.
    FUZZ_CHECK(std::equal(scalar.begin(), scalar.begin() + kept, wide.begin()));
  }
}

}  // namespace

// Layout: width, lo (8 bytes), hi (8 bytes), start (2), count (2), packed bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 1 + 8 + 8 + 2 + 2;
  if (size < kHeader) return 0;
  uint8_t width = data[0];
  uint64_t lo = read_u64(data + 1);
  uint64_t hi = read_u64(data + 9);
  uint32_t start = data[17] | uint32_t{data[18]} << 8;
  // The mask caps the count at 1023, which bounds the work per input.
  uint32_t count = (data[19] | uint32_t{data[20]} << 8) & 0x3FF;
  std::span<const uint8_t> packed(data + kHeader, size - kHeader);

  auto unpacker = BitUnpacker::try_new(width);
  FUZZ_CHECK(unpacker.has_value() == (width <= 56 || width == 64));
  if (unpacker) check_unpacker(*unpacker, packed, lo, hi, start, count);
  // Blocks take widths 0 to 32, so the remainder maps any byte into that range: 56 becomes 23.
  check_blocks(packed, width % 33, static_cast<uint32_t>(lo));
  check_range_filter(packed, start << 16, static_cast<uint32_t>(lo), static_cast<uint32_t>(hi));

  // Written by our packer, read back by index.
  if (unpacker) {
    std::vector<uint8_t> stream;
    BitPacker packer;
    std::vector<uint64_t> values;
    for (size_t at = 0; at + 8 <= packed.size() && values.size() < 256; at += 8) {
      // Masking makes each value fit the width; without it the high bits would be lost and the
      // read-back below would fail.
      values.push_back(read_u64(packed.data() + at) & unpacker->mask());
      packer.write(values.back(), width, stream);
    }
    packer.flush(stream);
    // The bit total is rounded up to whole bytes: 3 values of width 13 take (39 + 7) / 8 = 5. This
    // holds only after flush has written the last partial bits.
    FUZZ_CHECK(stream.size() == (values.size() * width + 7) / 8 || values.empty());
    for (uint32_t i = 0; i < values.size(); ++i) FUZZ_CHECK(unpacker->get(i, stream) == values[i]);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::vector<std::string> seeds;
  for (uint8_t width : {uint8_t{0}, uint8_t{1}, uint8_t{7}, uint8_t{13}, uint8_t{32}, uint8_t{56}, uint8_t{64}}) {
    std::vector<uint8_t> stream;
    BitPacker packer;
    // Shifting a 64-bit one by 64 is undefined, so width 64 gets its mask separately.
    uint64_t mask = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    for (uint64_t i = 0; i < 200; ++i) packer.write((i * 0x9E3779B97F4A7C15ull) & mask, width, stream);
    packer.flush(stream);
    std::string seed(1, static_cast<char>(width));
    uint64_t lo = 3, hi = mask / 2;
    seed.append(reinterpret_cast<const char*>(&lo), 8);
    seed.append(reinterpret_cast<const char*>(&hi), 8);
    // Start 5 and count 200, low byte first, so the range ends at 205, past the 200 values
    // written. The explicit length keeps the zero bytes in the string.
    seed += std::string("\x05\x00\xc8\x00", 4);
    seed.append(stream.begin(), stream.end());
    seeds.push_back(seed);
  }
  return seeds;
}
