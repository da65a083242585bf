#pragma once

#include "engine/src/query/scorer.h"

namespace korvane {

// Every document id below max_doc, each scored 1.0.
class AllScorer final : public Scorer {
 public:
  // Requires: max_doc >= 1 (a searchable segment is never empty).
  explicit AllScorer(uint32_t max_doc) : doc_(0), max_doc_(max_doc) {}

  DocId advance() override {
    doc_ = doc_ + 1 < max_doc_ ? doc_ + 1 : TERMINATED;
    return doc_;
  }
  size_t fill_buffer(DocBlock& buffer) override {
    if (doc_ == TERMINATED) return 0;
    if (static_cast<uint64_t>(doc_) + kDocBlockLen < max_doc_) {
      // A local first id: the buffer's stores could otherwise alias doc_,
      // which would keep the loop from vectorising.
      const DocId first = doc_;
#pragma GCC unroll 16
      for (DocId i = 0; i < kDocBlockLen; ++i) buffer[i] = first + i;
      doc_ = first + static_cast<DocId>(kDocBlockLen);
      return kDocBlockLen;
    }
    return default_fill_buffer(*this, buffer);
  }
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override { return max_doc_; }
  float score() override { return 1.0f; }

 private:
  DocId doc_;
  uint32_t max_doc_;
};

// Nothing at all.
class EmptyScorer final : public Scorer {
 public:
  DocId advance() override { return TERMINATED; }
  DocId seek(DocId) override { return TERMINATED; }
  size_t fill_buffer(DocBlock&) override { return 0; }
  DocId doc() const override { return TERMINATED; }
  uint32_t size_hint() const override { return 0; }
  uint32_t count(const AliveBitSet&) override { return 0; }
  uint32_t count_including_deleted() override { return 0; }
  float score() override { return 0.0f; }
};

}  // namespace korvane
