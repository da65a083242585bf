#pragma once

#include <memory>
#include <utility>

#include "engine/src/query/scorer.h"

namespace korvane {

// A doc set held by an owned scorer, so that ConstScorer can wrap any scorer
// behind one virtual call per operation. Counting uses the generic loops.
class OwnedDocSet {
 public:
  explicit OwnedDocSet(ScorerPtr scorer) : scorer_(std::move(scorer)) {}
  DocId advance() { return scorer_->advance(); }
  DocId seek(DocId target) { return scorer_->seek(target); }
  size_t fill_buffer(DocBlock& buffer) { return scorer_->fill_buffer(buffer); }
  DocId doc() const { return scorer_->doc(); }
  uint32_t size_hint() const { return scorer_->size_hint(); }
  uint32_t count(const AliveBitSet& alive) { return default_count(*scorer_, alive); }
  uint32_t count_including_deleted() { return default_count_including_deleted(*scorer_); }

 private:
  ScorerPtr scorer_;
};

// Every document of a doc set, scored with one constant. `Inner` is a
// concrete doc set (AllScorer, BitSetDocSet) or OwnedDocSet; calls go to it
// directly, without another virtual hop.
template <class Inner>
class ConstScorer final : public Scorer {
 public:
  ConstScorer(Inner inner, float score) : inner_(std::move(inner)), score_(score) {}

  DocId advance() override { return inner_.advance(); }
  DocId seek(DocId target) override { return inner_.seek(target); }
  size_t fill_buffer(DocBlock& buffer) override { return inner_.fill_buffer(buffer); }
  DocId doc() const override { return inner_.doc(); }
  uint32_t size_hint() const override { return inner_.size_hint(); }
  uint32_t count(const AliveBitSet& alive) override { return inner_.count(alive); }
  uint32_t count_including_deleted() override { return inner_.count_including_deleted(); }
  float score() override { return score_; }

 private:
  Inner inner_;
  float score_;
};

template <class Inner>
ScorerPtr make_const_scorer(Inner inner, float score) {
  return std::make_unique<ConstScorer<Inner>>(std::move(inner), score);
}

}  // namespace korvane
