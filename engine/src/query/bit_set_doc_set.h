#pragma once

#include "common/src/bit_set.h"
#include "engine/src/query/doc_set.h"

namespace korvane {

// The members of a BitSet in increasing order. Owns its bit set; pops set
// bits word by word and jumps over empty words.
class BitSetDocSet final : public DocSet {
 public:
  explicit BitSetDocSet(BitSet docs);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  // The members of the whole set, not only the remaining ones.
  uint32_t size_hint() const override { return docs_.len(); }

 private:
  BitSet docs_;
  uint32_t cursor_bucket_ = 0;
  uint64_t cursor_word_ = 0;
  DocId doc_ = 0;
};

}  // namespace korvane
