/*
 * Writes integers of a fixed bit width into a dense byte stream, reads them back by index, and
 * finds the indexes whose values lie in a range. The writer gathers bits in a 64-bit word and
 * sends out each word as it fills, so a final flush is needed for the remainder. Reads take a fast
 * path of one 8-byte load and come here only near the end of the data. Range searches up to 32
 * bits decode in bulk and then filter in place, while wider ones compare value by value.
 */
#include "bitpacker/src/bitpacker.h"

#include <algorithm>
#include <string>

#include "bitpacker/src/block32_decoder.h"
#include "bitpacker/src/range_filter.h"
#include "common/src/assert.h"

namespace korvane {

namespace {

// A view of the caller's word, not a copy, so the word must outlive the span. It must already be
// in little-endian order.
std::span<const uint8_t> word_bytes(const uint64_t& word) {
  return {reinterpret_cast<const uint8_t*>(&word), 8};
}

uint64_t to_le(uint64_t word) {
  if constexpr (std::endian::native == std::endian::big) return __builtin_bswap64(word);
  return word;
}

// A value starts at most 7 bits into its first byte, so 56 bits still fit one 8-byte load. At
// width 64 every value starts on a byte, and the shift is 0.
bool is_valid_width(uint8_t num_bits) { return num_bits <= 56 || num_bits == 64; }

}  // namespace

// With 60 bits pending, a 7-bit value makes 67: the full word goes out and the value's top 3 bits
// start the next one. If the write fails, the buffer already holds part of the value while the
// count is still the old one, so the packer can't go on.
IoResult<void> BitPacker::write(uint64_t value, uint8_t num_bits, Write& output) {
  uint32_t written = mini_buffer_written_;
  uint32_t new_count = written + num_bits;
  mini_buffer_ |= value << written;
  if (new_count < 64) {
    mini_buffer_written_ = new_count;
    return {};
  }
  uint64_t word = to_le(mini_buffer_);
  KV_CHECK(output.write_all(word_bytes(word)));
  take_overflow(value, written, new_count);
  return {};
}

void BitPacker::flush(std::vector<uint8_t>& output) {
  if (mini_buffer_written_ == 0) return;
  uint64_t word = to_le(mini_buffer_);
  // Rounds up to whole bytes: 13 pending bits take 2. The word is little-endian by now, so its
  // first bytes hold the lowest bits.
  size_t num_bytes = (mini_buffer_written_ + 7) / 8;
  std::span<const uint8_t> bytes = word_bytes(word).first(num_bytes);
  output.insert(output.end(), bytes.begin(), bytes.end());
  mini_buffer_ = 0;
  mini_buffer_written_ = 0;
}

IoResult<void> BitPacker::flush(Write& output) {
  if (mini_buffer_written_ == 0) return {};
  uint64_t word = to_le(mini_buffer_);
  size_t num_bytes = (mini_buffer_written_ + 7) / 8;
  KV_CHECK(output.write_all(word_bytes(word).first(num_bytes)));
  mini_buffer_ = 0;
  mini_buffer_written_ = 0;
  return {};
}

BitUnpacker::BitUnpacker(uint8_t num_bits)
    : num_bits_(num_bits), mask_(num_bits == 64 ? ~uint64_t{0} : (uint64_t{1} << num_bits) - 1) {
  KV_ASSERT(is_valid_width(num_bits), "assertion failed: num_bits <= 7 * 8 || num_bits == 64");
}

IoResult<BitUnpacker> BitUnpacker::try_new(uint8_t num_bits) {
  if (!is_valid_width(num_bits)) {
    return make_error(IoError::invalid_data("invalid bit width " + std::to_string(num_bits) +
                                            ": packed values are 0 to 56 or 64 bits wide"));
  }
  return BitUnpacker(num_bits);
}

// Requires that fewer than 8 bytes remain from the address on, as get() checks; more would overrun
// the buffer. With 13 bytes of data and address 10, three bytes are copied and the other five read
// as zero.
uint64_t BitUnpacker::get_near_end(uint64_t byte_address, uint32_t shift, std::span<const uint8_t> data) const {
  // Also the path of width 0 over short data, and of indexes past the end.
  if (byte_address >= data.size()) return 0;
  uint8_t buffer[8] = {};
  std::memcpy(buffer, data.data() + byte_address, data.size() - byte_address);
  uint64_t word;
  std::memcpy(&word, buffer, 8);
  return (to_le(word) >> shift) & mask_;
}

void BitUnpacker::decode_range(uint32_t start, uint32_t count, std::span<const uint8_t> data, uint32_t* out) const {
  // Index start + j is byte-aligned when it is a multiple of 8; from there
  // 32 values are one standard 32-value block of 4 × num_bits bytes.
  uint32_t head = (8 - start % 8) % 8;
  uint32_t j = 0;
  // From start 3 the head is 5 values, so blocks pay off only from a count of 37; shorter ranges
  // go through get() alone.
  if (count >= head + 32) {
    for (; j < head; ++j) out[j] = static_cast<uint32_t>(get(start + j, data));
    // Only blocks that lie wholly inside the data; get() covers the rest.
    uint64_t values_in_data = num_bits_ == 0 ? UINT64_MAX : uint64_t{data.size()} * 8 / num_bits_;
    // The sum is taken in 64 bits because a start near the top of the 32-bit range would wrap. For
    // example, 100 bytes at width 5 hold 160 values, so no block may end beyond index 160.
    while (j + 32 <= count && uint64_t{start} + j + 32 <= values_in_data) {
      // The division is exact, since the index is a multiple of 8 here: index 8 at width 5 is byte
      // 5.
      const uint8_t* block = data.data() + (uint64_t{start} + j) * num_bits_ / 8;
      decode_block32(block, static_cast<uint32_t>(num_bits_), out + j);
      j += 32;
    }
  }
  for (; j < count; ++j) out[j] = static_cast<uint32_t>(get(start + j, data));
}

void BitUnpacker::get_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                          std::span<const uint8_t> data, std::vector<uint32_t>& positions) const {
  positions.clear();
  append_ids_for_value_range(lo, hi, start, end, data, positions);
}

void BitUnpacker::append_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                             std::span<const uint8_t> data, std::vector<uint32_t>& positions) const {
  // An empty range adds nothing and leaves the existing entries alone.
  if (lo > hi || end <= start) return;
  uint32_t count = end - start;
  size_t base = positions.size();
  if (num_bits_ > 32) {
    // Branch-free like the 32-bit filter: store every index, keep matches.
    positions.resize(base + count);
    size_t kept = base;
    for (uint32_t idx = start; idx < end; ++idx) {
      uint64_t value = get(idx, data);
      positions[kept] = idx;
      // Advances by 1 on a match and by 0 otherwise, so the next index overwrites a miss. It can't
      // pass the number of indexes visited, which keeps the store inside the resized vector.
      kept += static_cast<size_t>(lo <= value) & static_cast<size_t>(value <= hi);
    }
    positions.resize(kept);
    return;
  }
  // Every value fits in 32 bits.
  if (lo > UINT32_MAX) return;
  uint32_t lo32 = static_cast<uint32_t>(lo);
  // Lowering the upper bound loses no match, as no value here exceeds 32 bits.
  uint32_t hi32 = static_cast<uint32_t>(std::min<uint64_t>(hi, UINT32_MAX));
  positions.resize(base + count);
  // The new tail of the vector first serves as scratch space for the decoded values; the filter
  // then replaces them with matching indexes, and the resize drops the rest.
  decode_range(start, count, data, positions.data() + base);
  size_t kept = filter_value_range(positions.data() + base, count, start, lo32, hi32);
  positions.resize(base + kept);
}

}  // namespace korvane
