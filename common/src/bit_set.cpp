/*
 * Builds, counts and intersects bit sets whose stored member count must match their words. Bulk
 * changes to the words therefore end in a recount.
 */
#include "common/src/bit_set.h"

#include <bit>

#include "common/src/alive_bit_set.h"

namespace korvane {

BitSet BitSet::with_max_value(uint32_t max_value) {
  return BitSet(max_value, std::vector<uint64_t>(bit_set_num_words(max_value), 0), 0);
}

BitSet BitSet::with_max_value_and_full(uint32_t max_value) {
  std::vector<uint64_t> words(bit_set_num_words(max_value), ~uint64_t{0});
  // For max_value 70 the last of two words keeps 6 bits, 0x3F. With max_value 0 there are no
  // words, and this test keeps back() from being called.
  if (uint32_t tail_bits = max_value % 64; tail_bits != 0) words.back() = (uint64_t{1} << tail_bits) - 1;
  return BitSet(max_value, std::move(words), max_value);
}

void BitSet::recount() {
  uint64_t count = 0;
  for (uint64_t word : words_) count += static_cast<uint64_t>(std::popcount(word));
  len_ = static_cast<uint32_t>(count);
}

IoResult<void> BitSet::intersect_update(const AliveBitSet& other) {
  if (other.num_words() != words_.size()) {
    return make_error(IoError::invalid_data("alive set of " + std::to_string(other.num_words()) +
                                            " words cannot be intersected with a bit set of " +
                                            std::to_string(words_.size()) + " words"));
  }
  // ANDing only clears bits, so none can appear at or above max_value.
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= other.word(i);
  recount();
  return {};
}

IoResult<void> BitSet::serialize(Write& out) const { return write_alive_bit_set(*this, out); }

}  // namespace korvane
