#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Packed stream: value i of width b takes stream bits [i*b, i*b + b), least
// significant first; stream bit k is bit k mod 8 of byte k div 8.
//
//   values 1, 2, 3 at b = 2:   byte 0 = 0b00'11'10'01 = 0x39
//
// n values take exactly ceil(n*b / 8) bytes, unused high bits of the last
// byte zero, nothing after it. b is 0..56 or 64, so every value lies inside
// the 8 bytes starting at its first byte.

// The width that `value` needs: its significant bits, with anything above 56
// widened to 64.
constexpr uint8_t bit_width_for(uint64_t value) {
  uint8_t width = static_cast<uint8_t>(64 - std::countl_zero(value));
  return width > 56 ? 64 : width;
}

// Writes a packed stream value by value. Owned by one writer; not safe to
// share between threads. After a failed write to a sink the packer must be
// dropped.
class BitPacker {
 public:
  BitPacker() = default;

  // Requires: num_bits <= 64 and value < 2^num_bits (high bits are not
  // masked: they would corrupt the next values); one width per stream.
  void write(uint64_t value, uint8_t num_bits, std::vector<uint8_t>& output) {
    uint32_t written = mini_buffer_written_;
    uint32_t new_count = written + num_bits;
    mini_buffer_ |= value << written;
    if (new_count < 64) {
      mini_buffer_written_ = new_count;
      return;
    }
    append_word(mini_buffer_, output);
    take_overflow(value, written, new_count);
  }
  IoResult<void> write(uint64_t value, uint8_t num_bits, Write& output);

  // Writes the pending bits (1 to 8 bytes, none when nothing is pending)
  // and empties the packer; the last call on a stream.
  void flush(std::vector<uint8_t>& output);
  // The packer is emptied only when the write succeeds.
  IoResult<void> flush(Write& output);

 private:
  static void append_word(uint64_t word, std::vector<uint8_t>& output) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    size_t at = output.size();
    output.resize(at + 8);
    std::memcpy(output.data() + at, &word, 8);
  }
  // After a full word went out: keep the high bits of `value` that did not fit.
  void take_overflow(uint64_t value, uint32_t written, uint32_t new_count) {
    if (new_count == 64) {
      mini_buffer_ = 0;
      mini_buffer_written_ = 0;
    } else {
      // new_count > 64 implies written >= 1, so the shift is below 64.
      mini_buffer_ = value >> (64 - written);
      mini_buffer_written_ = new_count - 64;
    }
  }

  uint64_t mini_buffer_ = 0;
  uint32_t mini_buffer_written_ = 0;
};

// Reads values of one width back by index. A plain value: immutable, cheap
// to copy, safe to share; the packed bytes are handed to every read.
class BitUnpacker {
 public:
  // Requires: num_bits <= 56 or num_bits == 64.
  explicit BitUnpacker(uint8_t num_bits);
  // For widths read from a file: anything the constructor refuses is an
  // invalid data error.
  static IoResult<BitUnpacker> try_new(uint8_t num_bits);

  uint8_t num_bits() const { return static_cast<uint8_t>(num_bits_); }
  uint64_t mask() const { return mask_; }

  // Value number `idx`. An index whose first byte lies beyond `data` reads as
  // 0, so a short or damaged stream never causes a read outside it.
  uint64_t get(uint32_t idx, std::span<const uint8_t> data) const {
    uint64_t bit_address = static_cast<uint64_t>(idx) * num_bits_;
    uint64_t byte_address = bit_address >> 3;
    uint32_t shift = static_cast<uint32_t>(bit_address & 7);
    if (byte_address + 8 <= data.size()) [[likely]] {
      uint64_t word;
      std::memcpy(&word, data.data() + byte_address, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      return (word >> shift) & mask_;
    }
    return get_near_end(byte_address, shift, data);
  }
  uint64_t get(uint32_t idx, const OwnedBytes& data) const { return get(idx, data.as_span()); }

  // Replaces `positions` with every index in [start, end), ascending, whose
  // value lies in [lo, hi]. Agrees with get() on every index, including
  // those beyond the data.
  void get_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end, std::span<const uint8_t> data,
                               std::vector<uint32_t>& positions) const;
  void get_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end, const OwnedBytes& data,
                               std::vector<uint32_t>& positions) const {
    get_ids_for_value_range(lo, hi, start, end, data.as_span(), positions);
  }
  // The same search, appending the matches after the entries `positions`
  // already holds.
  void append_ids_for_value_range(uint64_t lo, uint64_t hi, uint32_t start, uint32_t end,
                                  std::span<const uint8_t> data, std::vector<uint32_t>& positions) const;

  // out[j] := value of index start + j, for j < count, in whole 32-value
  // blocks wherever they lie inside `data`.
  // Requires: num_bits() <= 32.
  void decode_range(uint32_t start, uint32_t count, std::span<const uint8_t> data, uint32_t* out) const;

 private:
  // The stream has no padding: the last values are copied out byte by byte.
  [[gnu::noinline, gnu::cold]] uint64_t get_near_end(uint64_t byte_address, uint32_t shift,
                                                     std::span<const uint8_t> data) const;
  uint64_t num_bits_;
  uint64_t mask_;
};

}  // namespace korvane
