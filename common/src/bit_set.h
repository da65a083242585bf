#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/src/assert.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

class AliveBitSet;

// One u64 word used as a set of the 64 values 0..63.
struct BitSetWord {
  uint64_t bits = 0;

  // Removes and returns the lowest member, or nothing when the word is empty.
  std::optional<uint32_t> pop_lowest() {
    if (bits == 0) return std::nullopt;
    uint32_t lowest = static_cast<uint32_t>(std::countr_zero(bits));
    bits &= bits - 1;
    return lowest;
  }
};

// A set of u32 values below a fixed max_value, held as u64 words with its
// member count. Owned by one user; a copy is a full, independent copy. Not
// safe to mutate from two threads.
//
// Bits of the last word at or above max_value are always clear, so counting
// bits counts members.
class BitSet {
 public:
  // The empty set of values below `max_value`.
  static BitSet with_max_value(uint32_t max_value);
  // The set of every value below `max_value`.
  static BitSet with_max_value_and_full(uint32_t max_value);

  uint32_t max_value() const { return max_value_; }
  // Number of members.
  uint32_t len() const { return len_; }
  size_t num_words() const { return words_.size(); }
  std::span<const uint64_t> words() const { return words_; }

  // Requires: index < num_words().
  uint64_t word(size_t index) const {
    KV_ASSERT(index < words_.size(), "assertion failed: index < bitset word count");
    return words_[index];
  }

  // Requires: value < max_value().
  bool contains(uint32_t value) const {
    check_value(value);
    return (words_[value >> 6] >> (value & 63)) & 1;
  }
  // Adds `value`; counts it only when it was absent. Requires: value < max_value().
  void insert(uint32_t value) {
    check_value(value);
    uint64_t& word = words_[value >> 6];
    uint64_t bit = uint64_t{1} << (value & 63);
    len_ += (word & bit) == 0;
    word |= bit;
  }
  // Removes `value`; uncounts it only when it was present. Requires: value < max_value().
  void remove(uint32_t value) {
    check_value(value);
    uint64_t& word = words_[value >> 6];
    uint64_t bit = uint64_t{1} << (value & 63);
    len_ -= (word & bit) != 0;
    word &= ~bit;
  }

  // Keeps only the members that `other` also holds. Fails with an invalid
  // data error, leaving the set unchanged, when `other` has another word
  // count (a delete file that does not match its segment).
  IoResult<void> intersect_update(const AliveBitSet& other);

  // Writes the delete-file form (see alive_bit_set.h).
  IoResult<void> serialize(Write& out) const;

  bool operator==(const BitSet&) const = default;

 private:
  BitSet(uint32_t max_value, std::vector<uint64_t> words, uint32_t len)
      : max_value_(max_value), len_(len), words_(std::move(words)) {}
  void check_value(uint32_t value) const {
    KV_ASSERT(value < max_value_, "assertion failed: value < bitset max_value");
  }
  void recount();

  uint32_t max_value_;
  uint32_t len_;
  std::vector<uint64_t> words_;
};

// Number of u64 words that hold the values below `max_value`.
constexpr size_t bit_set_num_words(uint32_t max_value) { return (static_cast<size_t>(max_value) + 63) / 64; }

}  // namespace korvane
