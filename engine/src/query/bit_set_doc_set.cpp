/*
 * Iterates a bit set in id order by consuming a copy of one 64-bit word at a time. Between calls,
 * cursor_word_ holds the members of word cursor_bucket_ that come after doc_. The constructor
 * steps to the first member, so doc() is valid from the start, or TERMINATED for an empty set.
 */
#include "engine/src/query/bit_set_doc_set.h"

#include <bit>

namespace korvane {

BitSetDocSet::BitSetDocSet(BitSet docs) : docs_(std::move(docs)) {
  cursor_word_ = docs_.num_words() == 0 ? 0 : docs_.word(0);
  advance();
}

DocId BitSetDocSet::advance() {
  if (cursor_word_ == 0) {
    size_t bucket = static_cast<size_t>(cursor_bucket_) + 1;
    const size_t num_words = docs_.num_words();
    while (bucket < num_words && docs_.word(bucket) == 0) ++bucket;
    if (bucket >= num_words) {
      // Parks the cursor past the last word, so later calls stay terminated.
      cursor_bucket_ = static_cast<uint32_t>(num_words);
      doc_ = TERMINATED;
      return doc_;
    }
    cursor_bucket_ = static_cast<uint32_t>(bucket);
    cursor_word_ = docs_.word(bucket);
  }
  const uint32_t lowest = static_cast<uint32_t>(std::countr_zero(cursor_word_));
  // Clears the lowest set bit. For bucket 2 and word 0b1010 the document is 129, and 0b1000
  // remains for 131.
  cursor_word_ &= cursor_word_ - 1;
  doc_ = cursor_bucket_ * 64 + lowest;
  return doc_;
}

DocId BitSetDocSet::seek(DocId target) {
  if (target >= docs_.max_value()) {
    cursor_bucket_ = static_cast<uint32_t>(docs_.num_words());
    cursor_word_ = 0;
    doc_ = TERMINATED;
    return doc_;
  }
  const uint32_t target_bucket = target / 64;
  if (target_bucket > cursor_bucket_) {
    cursor_bucket_ = target_bucket;
    const uint32_t shift = target % 64;
    // For target 130 the shift is 2, which drops 128 and 129; if nothing is left, advance() goes
    // on to later words.
    cursor_word_ = docs_.word(target_bucket) & (~uint64_t{0} << shift);
    return advance();
  }
  while (doc_ < target) advance();
  return doc_;
}

}  // namespace korvane
