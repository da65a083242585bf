#pragma once

#include <optional>
#include <utility>

#include "engine/src/query/score_combiner.h"
#include "engine/src/query/scorer.h"

namespace korvane {

// The documents of `required`, whose score is raised by `optional`'s when
// it holds the same document. The optional scorer only moves when a score
// is asked for. One thread, one segment.
template <class Combiner, class Required = ScorerPtr, class Optional = ScorerPtr>
class RequiredOptionalScorer final : public Scorer {
 public:
  // `combiner` in its initial state.
  RequiredOptionalScorer(Required required, Optional optional, Combiner combiner = Combiner())
      : required_(std::move(required)), optional_(std::move(optional)), combiner_(combiner) {}

  DocId advance() override {
    score_cache_.reset();
    return child_ref(required_).advance();
  }
  DocId seek(DocId target) override {
    score_cache_.reset();
    return child_ref(required_).seek(target);
  }
  DocId doc() const override { return child_ref(required_).doc(); }
  uint32_t size_hint() const override { return child_ref(required_).size_hint(); }

  float score() override {
    if (score_cache_) return *score_cache_;
    const DocId doc = child_ref(required_).doc();
    Combiner combiner = combiner_;
    combiner.update(required_);
    auto& optional = child_ref(optional_);
    if (optional.doc() <= doc && optional.seek(doc) == doc) combiner.update(optional);
    score_cache_ = combiner.score();
    return *score_cache_;
  }

 private:
  Required required_;
  Optional optional_;
  Combiner combiner_;
  std::optional<float> score_cache_;
};

}  // namespace korvane
