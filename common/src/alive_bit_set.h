#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "common/src/bit_set.h"
#include "common/src/file_slice.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// The alive documents of one segment: a read-only view over the words of
// its delete file, which stay where they are (often a memory map). Cheap to
// copy, copies share the words; safe to share between threads.
class AliveBitSet {
 public:
  // Opens the bytes of a delete file whose footer is already removed. The
  // word bytes must be exactly those that max_value needs; anything else is
  // an invalid data error. Copies no bytes.
  static IoResult<AliveBitSet> open(OwnedBytes bytes);
  static IoResult<AliveBitSet> open(const FileSlice& slice);
  // The alive set holding the members of `alive`.
  static AliveBitSet from_bit_set(const BitSet& alive);

  // Word-wise AND of two alive sets of one segment, with its own count.
  // Sets of different max_value fail with an invalid data error.
  static IoResult<AliveBitSet> intersect(const AliveBitSet& left, const AliveBitSet& right);

  // A document at or above max_value() is reported as not alive.
  bool is_alive(uint32_t doc) const {
    if (doc >= max_value_) [[unlikely]]
      return false;
    return (words_.data()[doc >> 3] >> (doc & 7)) & 1;
  }
  bool is_deleted(uint32_t doc) const { return !is_alive(doc); }

  uint32_t max_value() const { return max_value_; }
  uint32_t num_alive_docs() const { return num_alive_; }
  size_t num_words() const { return words_.len() / 8; }
  // Requires: index < num_words().
  uint64_t word(size_t index) const;
  // The word bytes, 8 per word, little-endian; valid while this set lives.
  const OwnedBytes& word_bytes() const { return words_; }

  // Input iterator over the alive documents, ascending. It shares the words,
  // so it stays valid on its own.
  class Iterator {
   public:
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    uint32_t operator*() const { return doc_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return done_; }

   private:
    friend class AliveBitSet;
    explicit Iterator(const AliveBitSet& set);
    void advance();

    OwnedBytes words_;
    uint32_t max_value_;
    size_t num_words_;
    size_t word_index_ = 0;
    BitSetWord current_;
    uint32_t doc_ = 0;
    bool done_ = false;
  };

  // The alive documents in increasing order; never a value at or above
  // max_value(), whatever bits the words hold there.
  class DocIds;
  DocIds iter_alive() const;

 private:
  AliveBitSet(OwnedBytes words, uint32_t max_value);

  OwnedBytes words_;
  uint32_t max_value_;
  uint32_t num_alive_;
};

// A range over the alive documents; holds a share of the words.
class AliveBitSet::DocIds {
 public:
  Iterator begin() const { return Iterator(set_); }
  std::default_sentinel_t end() const { return {}; }

 private:
  friend class AliveBitSet;
  explicit DocIds(const AliveBitSet& set) : set_(set) {}
  AliveBitSet set_;
};

inline AliveBitSet::DocIds AliveBitSet::iter_alive() const { return DocIds(*this); }

// Writes the delete-file body of `alive` (the footer is the file's writer's
// business). The layout is next to AliveBitSet::open in the source.
IoResult<void> write_alive_bit_set(const BitSet& alive, Write& out);

}  // namespace korvane
