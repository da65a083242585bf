/*
 * Merges scorers by repeatedly taking the one with the smallest document off a heap, feeding it to
 * the combiner, advancing it and putting it back. A document is complete once the top of the heap
 * shows a different one; only then is it known whether enough scorers matched. The scorers
 * therefore already stand past current_doc_ when advance returns, and the score is kept in
 * current_score_.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "engine/src/query/score_combiner.h"
#include "engine/src/query/scorer.h"

namespace korvane {

// The documents at least `minimum_number_should_match` of its scorers hold,
// merged through a min-heap on the scorers' documents. Scorers on one
// document are combined in heap order. One thread, one segment.
template <class Combiner>
class Disjunction final : public Scorer {
 public:
  // Requires: minimum_number_should_match >= 1.
  Disjunction(std::vector<ScorerPtr> scorers, Combiner combiner, size_t minimum_number_should_match)
      : combiner_(combiner), minimum_number_should_match_(minimum_number_should_match) {
    heap_.reserve(scorers.size());
    for (ScorerPtr& scorer : scorers) {
      const DocId doc = scorer->doc();
      heap_.push_back(HeapEntry{std::move(scorer), doc});
    }
    std::make_heap(heap_.begin(), heap_.end(), later);
    // With fewer scorers than required matches nothing can match, and current_doc_ stays
    // TERMINATED.
    if (heap_.size() >= minimum_number_should_match_) advance();
  }

  DocId advance() override {
    size_t matches = 0;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      HeapEntry& entry = heap_.back();
      if (entry.doc == TERMINATED) {
        heap_.pop_back();
        continue;
      }
      if (entry.doc != current_doc_) {
        if (matches >= minimum_number_should_match_) {
          // The popped entry belongs to a later document, so it goes back untouched. With a
          // minimum of 2 and scorers on {3, 7}, {7} and {9}, document 3 is passed over, and
          // popping 9 completes 7.
          std::push_heap(heap_.begin(), heap_.end(), later);
          current_score_ = combiner_.score();
          return current_doc_;
        }
        current_doc_ = entry.doc;
        matches = 0;
        combiner_.clear();
      }
      combiner_.update(entry.scorer);
      // The entry is outside the heap order after pop_heap, so its key may change before push_heap
      // sorts it in again.
      entry.doc = entry.scorer->advance();
      std::push_heap(heap_.begin(), heap_.end(), later);
      ++matches;
    }
    if (matches < minimum_number_should_match_) current_doc_ = TERMINATED;
    current_score_ = combiner_.score();
    return current_doc_;
  }

  // Goes document by document, because matches have to be counted on each; the scorers themselves
  // are not sought.
  DocId seek(DocId target) override {
    while (current_doc_ < target) advance();
    return current_doc_;
  }

  DocId doc() const override { return current_doc_; }
  float score() override { return current_score_; }
  uint32_t size_hint() const override {
    uint32_t hint = 0;
    for (const HeapEntry& entry : heap_) hint = std::max(hint, entry.scorer->size_hint());
    return hint;
  }

 private:
  struct HeapEntry {
    ScorerPtr scorer;
    DocId doc;
  };
  // The standard heap is a max-heap: "later" puts the smallest doc on top.
  static bool later(const HeapEntry& a, const HeapEntry& b) { return a.doc > b.doc; }

  std::vector<HeapEntry> heap_;
  Combiner combiner_;
  size_t minimum_number_should_match_;
  DocId current_doc_ = TERMINATED;
  float current_score_ = 0.0f;
};

}  // namespace korvane
