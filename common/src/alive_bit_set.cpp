#include "common/src/alive_bit_set.h"

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "common/src/fixed_width.h"

namespace korvane {

namespace {

// Word bytes must cover exactly this many bytes; the mask keeps the bits of
// the last word below max_value.
uint64_t last_word_mask(uint32_t max_value) {
  uint32_t tail_bits = max_value % 64;
  return tail_bits == 0 ? ~uint64_t{0} : (uint64_t{1} << tail_bits) - 1;
}

}  // namespace

// Delete file body (the file footer follows it):
//
//   offset 0   u32 LE   max_value (the segment's max_doc)
//   offset 4   u64 LE × ceil(max_value / 64)   words; bit v mod 64 of word
//              v div 64 set = document v alive
//
// The words are the BitSet's, so bits at or above max_value are clear.
IoResult<void> write_alive_bit_set(const BitSet& alive, Write& out) {
  std::vector<uint8_t> bytes(4 + 8 * alive.num_words());
  uint32_t max_value = alive.max_value();
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(max_value >> (8 * i));
  for (size_t i = 0; i < alive.num_words(); ++i) store_u64_le(alive.word(i), bytes.data() + 4 + 8 * i);
  return out.write_all(bytes);
}

IoResult<AliveBitSet> AliveBitSet::open(OwnedBytes bytes) {
  if (bytes.len() < 4) {
    return make_error(IoError::invalid_data("delete file of " + std::to_string(bytes.len()) +
                                            " bytes is shorter than its 4-byte header"));
  }
  auto [header, words] = std::move(bytes).split(4);
  uint32_t max_value = static_cast<uint32_t>(header[0]) | static_cast<uint32_t>(header[1]) << 8 |
                       static_cast<uint32_t>(header[2]) << 16 | static_cast<uint32_t>(header[3]) << 24;
  size_t expected = 8 * bit_set_num_words(max_value);
  if (words.len() != expected) {
    return make_error(IoError::invalid_data("delete file holds " + std::to_string(words.len()) +
                                            " bytes of words, but max_value " + std::to_string(max_value) +
                                            " needs " + std::to_string(expected)));
  }
  return AliveBitSet(std::move(words), max_value);
}

IoResult<AliveBitSet> AliveBitSet::open(const FileSlice& slice) {
  OwnedBytes bytes = KV_TRY(slice.read_bytes());
  return open(std::move(bytes));
}

AliveBitSet AliveBitSet::from_bit_set(const BitSet& alive) {
  std::vector<uint8_t> bytes(8 * alive.num_words());
  for (size_t i = 0; i < alive.num_words(); ++i) store_u64_le(alive.word(i), bytes.data() + 8 * i);
  return AliveBitSet(OwnedBytes(std::move(bytes)), alive.max_value());
}

AliveBitSet::AliveBitSet(OwnedBytes words, uint32_t max_value)
    : words_(std::move(words)), max_value_(max_value), num_alive_(0) {
  // Bits past max_value in the last word are not documents: a file that
  // carries some must not count more alive documents than it iterates.
  size_t num_words = words_.len() / 8;
  uint64_t count = 0;
  for (size_t i = 0; i < num_words; ++i) {
    uint64_t word = load_u64_le(words_.data() + 8 * i);
    if (i + 1 == num_words) word &= last_word_mask(max_value_);
    count += static_cast<uint64_t>(std::popcount(word));
  }
  num_alive_ = static_cast<uint32_t>(count);
}

uint64_t AliveBitSet::word(size_t index) const {
  KV_ASSERT(index < num_words(), "assertion failed: index < alive set word count");
  return load_u64_le(words_.data() + 8 * index);
}

IoResult<AliveBitSet> AliveBitSet::intersect(const AliveBitSet& left, const AliveBitSet& right) {
  if (left.max_value_ != right.max_value_ || left.words_.len() != right.words_.len()) {
    return make_error(IoError::invalid_data("alive sets of max_value " + std::to_string(left.max_value_) + " and " +
                                            std::to_string(right.max_value_) + " cannot be intersected"));
  }
  std::vector<uint8_t> bytes(left.words_.len());
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = left.words_[i] & right.words_[i];
  return AliveBitSet(OwnedBytes(std::move(bytes)), left.max_value_);
}

AliveBitSet::Iterator::Iterator(const AliveBitSet& set)
    : words_(set.words_), max_value_(set.max_value_), num_words_(set.num_words()) {
  if (num_words_ == 0) {
    done_ = true;
    return;
  }
  current_.bits = load_u64_le(words_.data());
  advance();
}

void AliveBitSet::Iterator::advance() {
  while (!done_) {
    if (std::optional<uint32_t> bit = current_.pop_lowest()) {
      uint64_t doc = 64 * static_cast<uint64_t>(word_index_) + *bit;
      if (doc >= max_value_) {
        done_ = true;
        return;
      }
      doc_ = static_cast<uint32_t>(doc);
      return;
    }
    if (++word_index_ >= num_words_) {
      done_ = true;
      return;
    }
    current_.bits = load_u64_le(words_.data() + 8 * word_index_);
  }
}

}  // namespace korvane
