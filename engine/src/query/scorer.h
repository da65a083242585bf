#pragma once

#include <memory>

#include "engine/src/query/doc_set.h"

namespace korvane {

// A doc set that also scores its current document. Scorers are built per
// segment, carry nothing across segments, and are used by one thread at a
// time. A concrete kind is recognised with dynamic_cast (see downcast_scorer).
class Scorer : public DocSet {
 public:
  // Requires: doc() != TERMINATED.
  virtual float score() = 0;
};

// An owned scorer.
using ScorerPtr = std::unique_ptr<Scorer>;

// The held scorer as a T when it is one (ownership moves to the result and
// `scorer` is left empty); otherwise null and `scorer` unchanged.
template <class T>
std::unique_ptr<T> downcast_scorer(ScorerPtr& scorer) {
  if (T* typed = dynamic_cast<T*>(scorer.get())) {
    scorer.release();
    return std::unique_ptr<T>(typed);
  }
  return nullptr;
}

}  // namespace korvane
