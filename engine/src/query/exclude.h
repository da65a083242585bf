/*
 * Filters one scorer by another, moving both forward in step. The positive scorer always rests on
 * a document that passed the check or on TERMINATED, which lets doc() and score() read it
 * directly. The constructor establishes this, and advance and seek restore it.
 */
#pragma once

#include <utility>

#include "engine/src/query/score_combiner.h"
#include "engine/src/query/scorer.h"

namespace korvane {

// The documents of `positive` that `excluded` does not hold, scored by
// `positive`. One thread, one segment.
template <class Positive = ScorerPtr, class Excluded = ScorerPtr>
class Exclude final : public Scorer {
 public:
  Exclude(Positive positive, Excluded excluded) : positive_(std::move(positive)), excluded_(std::move(excluded)) {
    auto& scorer = child_ref(positive_);
    while (scorer.doc() != TERMINATED && is_excluded(scorer.doc())) scorer.advance();
  }

  DocId advance() override {
    auto& scorer = child_ref(positive_);
    for (;;) {
      const DocId doc = scorer.advance();
      if (doc == TERMINATED || !is_excluded(doc)) return doc;
    }
  }
  DocId seek(DocId target) override {
    const DocId doc = child_ref(positive_).seek(target);
    if (doc == TERMINATED || !is_excluded(doc)) return doc;
    return advance();
  }
  DocId doc() const override { return child_ref(positive_).doc(); }
  uint32_t size_hint() const override { return child_ref(positive_).size_hint(); }
  float score() override { return child_ref(positive_).score(); }

 private:
  // Needs ascending documents, as the excluded scorer only moves forward. If it already stands
  // past `doc`, it does not hold it and is left alone.
  bool is_excluded(DocId doc) {
    auto& excluded = child_ref(excluded_);
    return excluded.doc() <= doc && excluded.seek(doc) == doc;
  }

  Positive positive_;
  Excluded excluded_;
};

}  // namespace korvane
