#include "engine/src/query/block_max_intersection.h"

#include <algorithm>

namespace korvane {
namespace {

// A NaN bound counts as beating the threshold, so it is never skipped.
bool beats(float bound, float threshold) { return !(bound <= threshold); }

// Moves every term's block cursor to the block that may hold `target`
// (decoding nothing) and returns the last document all those blocks cover.
DocId shallow_seek_all(TermIntersection& intersection, DocId target) {
  intersection.left().shallow_seek(target);
  intersection.right().shallow_seek(target);
  DocId window_end = std::min(intersection.left().last_doc_in_block(), intersection.right().last_doc_in_block());
  for (TermScorer& other : intersection.others()) {
    other.shallow_seek(target);
    window_end = std::min(window_end, other.last_doc_in_block());
  }
  return window_end;
}

// The bounds of the terms' current blocks, added in the order the
// intersection adds the scores. Rounding is monotonic, so a sum of bounds
// stays at or above the sum of the scores they bound.
struct WindowBounds {
  float right;
  float others;
  // The bound when the left term scores `left`.
  float with_left(float left) const { return (left + right) + others; }
};

WindowBounds window_bounds(TermIntersection& intersection) {
  float others = -0.0f;
  for (TermScorer& other : intersection.others()) others = others + other.block_max_score();
  return {intersection.right().block_max_score(), others};
}

}  // namespace

void block_max_intersection(TermIntersection& intersection, float threshold,
                            FunctionRef<float(DocId, float)> callback) {
  TermScorer& left = intersection.left();
  TermScorer& right = intersection.right();
  DocId target = intersection.doc();
  while (target != TERMINATED) {
    const DocId window_end = shallow_seek_all(intersection, target);
    // Every common document in [target, window_end] lies in the current
    // block of every term, so these bounds hold for its score.
    const WindowBounds bounds = window_bounds(intersection);
    const float bound = bounds.with_left(left.block_max_score());
    if (beats(bound, threshold)) {
      // The left term's own score, with the others' block bounds, rules out
      // most of its documents before the others are moved at all.
      DocId candidate = left.seek(target);
      while (candidate <= window_end && candidate != TERMINATED) {
        if (!beats(bounds.with_left(left.score()), threshold)) {
          candidate = left.advance();
          continue;
        }
        const DocId on_right = right.seek(candidate);
        if (on_right != candidate) {
          candidate = left.seek(on_right);
          continue;
        }
        bool all_on = true;
        for (TermScorer& other : intersection.others()) {
          const DocId doc = other.seek(candidate);
          if (doc != candidate) {
            candidate = left.seek(doc);
            all_on = false;
            break;
          }
        }
        if (!all_on) continue;
        const float score = intersection.score();
        if (score > threshold) {
          threshold = callback(candidate, score);
          if (!beats(bound, threshold)) break;
        }
        candidate = left.advance();
      }
      if (candidate == TERMINATED) return;
      if (candidate > window_end) {
        target = candidate;
        continue;
      }
    }
    // Nothing more in the window can beat the threshold. Block ends past the
    // last document (tails), or ones that do not move forward (damaged skip
    // data), end the walk.
    if (window_end >= TERMINATED || window_end < target) return;
    target = window_end + 1;
  }
}

}  // namespace korvane
