#pragma once

#include <algorithm>
#include <cassert>
#include <span>
#include <utility>
#include <vector>

#include "engine/src/query/score_combiner.h"
#include "engine/src/query/scorer.h"

namespace korvane {

// Positions every doc set on their first common document and returns it
// (TERMINATED when one runs out).
// Requires: `doc_sets` is not empty.
DocId align_to_common_doc(std::span<DocSet* const> doc_sets);

// The documents every one of several doc sets holds, driven by the two
// rarest ones (`left` and `right`, smallest size hints). `Driver` is the
// type of those two: a concrete scorer held by value (no virtual calls on
// the doc sets touched most) or a ScorerPtr; `Other` that of the rest.
// Every doc set stands on the current document, or all are exhausted.
// One thread, one segment.
template <class Driver, class Other = ScorerPtr>
class Intersection final : public Scorer {
 public:
  // Requires: `others` sorted by increasing size hint, every hint at least
  // those of left and right.
  Intersection(Driver left, Driver right, std::vector<Other> others)
      : left_(std::move(left)), right_(std::move(right)), others_(std::move(others)) {
    align();
  }

  // Requires: at least two doc sets. Orders them by size hint (stable).
  static Intersection make(std::vector<Driver> doc_sets)
    requires std::is_same_v<Driver, Other>
  {
    assert(doc_sets.size() >= 2 && "num_docsets >= 2");
    std::stable_sort(doc_sets.begin(), doc_sets.end(), [](const Driver& a, const Driver& b) {
      return child_ref(a).size_hint() < child_ref(b).size_hint();
    });
    std::vector<Other> others;
    for (size_t i = 2; i < doc_sets.size(); ++i) others.push_back(std::move(doc_sets[i]));
    return Intersection(std::move(doc_sets[0]), std::move(doc_sets[1]), std::move(others));
  }

  Intersection(Intersection&&) = default;

  DocId advance() override {
    auto& left = child_ref(left_);
    auto& right = child_ref(right_);
    DocId candidate = left.advance();
    for (;;) {
      for (;;) {
        const DocId on_right = right.seek(candidate);
        candidate = left.seek(on_right);
        if (on_right == candidate) break;
      }
      bool all_on = true;
      for (Other& other_child : others_) {
        const DocId doc = child_ref(other_child).seek(candidate);
        if (doc > candidate) {
          candidate = left.seek(doc);
          all_on = false;
          break;
        }
      }
      if (all_on) return candidate;
    }
  }

  DocId seek(DocId target) override {
    child_ref(left_).seek(target);
    return align();
  }

  DocId doc() const override { return child_ref(left_).doc(); }
  uint32_t size_hint() const override { return child_ref(left_).size_hint(); }

  // Doc sets that do not score (postings cursors) score 1.0.
  float score() override {
    if constexpr (!requires(Driver& d) { child_ref(d).score(); }) {
      return 1.0f;
    } else {
      return sum_of_scores();
    }
  }

 private:
  float sum_of_scores() {
    float others = -0.0f;
    for (Other& other_child : others_) others = others + child_ref(other_child).score();
    return (child_ref(left_).score() + child_ref(right_).score()) + others;
  }

 public:
  Driver& left() { return left_; }
  Driver& right() { return right_; }
  std::vector<Other>& others() { return others_; }

 private:
  // The generic form over the three parts, so the drivers keep their type.
  DocId align() {
    DocId candidate = std::max(child_ref(left_).doc(), child_ref(right_).doc());
    for (const Other& other_child : others_) candidate = std::max(candidate, child_ref(other_child).doc());
    for (;;) {
      DocId doc = child_ref(left_).seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        continue;
      }
      doc = child_ref(right_).seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        continue;
      }
      bool overshoot = false;
      for (Other& other_child : others_) {
        doc = child_ref(other_child).seek(candidate);
        if (doc > candidate) {
          candidate = doc;
          overshoot = true;
          break;
        }
      }
      if (!overshoot) return candidate;
    }
  }

  Driver left_;
  Driver right_;
  std::vector<Other> others_;
};

// The boolean weight's intersection: EmptyScorer without scorers or when
// they share no document, the scorer itself when alone, the term form when
// the two rarest are term scorers, the general form otherwise.
ScorerPtr intersection_of_scorers(std::vector<ScorerPtr> scorers);

}  // namespace korvane
