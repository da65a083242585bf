#pragma once

#include <cmath>
#include <memory>

#include "engine/src/query/scorer.h"

namespace korvane {

// A child held by value or through an owning pointer, seen as itself. Lets
// the combinators take concrete scorers (no virtual call, the type being
// final) and boxed ones through one code path.
template <class T>
T& child_ref(T& child) {
  return child;
}
template <class T>
T& child_ref(std::unique_ptr<T>& child) {
  return *child;
}
template <class T>
T& child_ref(const std::unique_ptr<T>& child) {
  return *child;
}

// Accumulators of the scores of the children that match one document.
// Plain values, copied into every slot that needs one.

// The sum of the children's scores, from 0.0.
class SumScoreCombiner {
 public:
  template <class S>
  void update(S& scorer) {
    sum_ = child_ref(scorer).score() + sum_;
  }
  void clear() { sum_ = 0.0f; }
  float score() const { return sum_; }

 private:
  float sum_ = 0.0f;
};

// No scoring: the children's scores are never computed.
class NoScoreCombiner {
 public:
  template <class S>
  void update(S&) {}
  void clear() {}
  float score() const { return 1.0f; }
};

// The best child's score plus tie_breaker times the others'. The maximum
// starts at 0.0, so a negative score never becomes it.
class DisMaxScoreCombiner {
 public:
  explicit DisMaxScoreCombiner(float tie_breaker) : tie_breaker_(tie_breaker) {}

  template <class S>
  void update(S& scorer) {
    const float score = child_ref(scorer).score();
    max_ = std::fmax(score, max_);
    sum_ = score + sum_;
  }
  void clear() {
    max_ = 0.0f;
    sum_ = 0.0f;
  }
  float score() const { return ((sum_ - max_) * tie_breaker_) + max_; }
  float tie_breaker() const { return tie_breaker_; }

 private:
  float max_ = 0.0f;
  float sum_ = 0.0f;
  float tie_breaker_;
};

}  // namespace korvane
