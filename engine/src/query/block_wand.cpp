#include "engine/src/query/block_wand.h"

#include <algorithm>
#include <cmath>

#include "engine/src/query/block_max_intersection.h"

namespace korvane {
namespace {

struct WandEntry {
  TermScorer* scorer;
  float upper_bound;
  DocId doc() const { return scorer->doc(); }
};

// A NaN bound counts as beating the threshold, so it is never skipped.
bool beats(float bound, float threshold) { return !(bound <= threshold); }

void restore_order(std::vector<WandEntry>& entries, size_t i) {
  while (i + 1 < entries.size() && entries[i + 1].doc() < entries[i].doc()) {
    std::swap(entries[i], entries[i + 1]);
    ++i;
  }
}

// Stable insertion sort: the lists are short and mostly in order, and
// std::stable_sort would allocate a buffer at every scored document.
void sort_by_doc(std::vector<WandEntry>& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    const WandEntry entry = entries[i];
    const DocId doc = entry.doc();
    size_t at = i;
    for (; at > 0 && entries[at - 1].doc() > doc; --at) entries[at] = entries[at - 1];
    entries[at] = entry;
  }
}

void remove_entry(std::vector<WandEntry>& entries, size_t i) {
  entries[i] = entries.back();
  entries.pop_back();
}

// Moves the group member with the largest bound past the earliest block end
// of the group (or to the first later entry's doc, when that comes first).
void skip_weak_blocks(std::vector<WandEntry>& entries, size_t pivot_len, DocId pivot_doc) {
  const size_t last = pivot_len - 1;
  size_t chosen = last;
  float best = entries[last].upper_bound;
  DocId target = entries[last].scorer->last_doc_in_block();
  for (size_t i = last; i-- > 0;) {
    target = std::min(target, entries[i].scorer->last_doc_in_block());
    if (entries[i].upper_bound > best) {
      best = entries[i].upper_bound;
      chosen = i;
    }
  }
  if (target != TERMINATED) target += 1;
  // Damaged skip data could put a block end before the pivot; never stand still.
  if (target <= pivot_doc) target = pivot_doc + 1;
  for (size_t i = pivot_len; i < entries.size(); ++i) {
    if (entries[i].doc() <= target) target = entries[i].doc();
  }
  entries[chosen].scorer->seek(target);
  restore_order(entries, chosen);
}

// The bound of every score of the term. The score at the longest field with
// the largest frequency is not one: a short field with a high frequency
// scores above it. tf / (cache + tf) stays below 1, so the factor bounds
// every score (and 0.0 a negative factor's).
float upper_bound(const TermScorer& scorer) {
  const float factor = scorer.bm25_weight().weight();
  return factor > 0.0f ? factor : 0.0f;
}

}  // namespace

void block_wand(std::vector<TermScorer> scorers, float threshold, FunctionRef<float(DocId, float)> callback) {
  std::vector<WandEntry> entries;
  entries.reserve(scorers.size());
  for (TermScorer& scorer : scorers) entries.push_back(WandEntry{&scorer, upper_bound(scorer)});
  sort_by_doc(entries);
  for (;;) {
    // Once neither of two terms alone can beat the threshold, only their
    // common documents can: the rest is their intersection, whose sum is
    // the same (two scores add alike in either order). Every document
    // before a term's current one is settled, so it starts from there.
    if (entries.size() == 2 && !beats(entries[0].upper_bound, threshold) &&
        !beats(entries[1].upper_bound, threshold)) {
      std::vector<TermScorer> both;
      both.push_back(std::move(*entries[0].scorer));
      both.push_back(std::move(*entries[1].scorer));
      TermIntersection intersection = TermIntersection::make(std::move(both));
      block_max_intersection(intersection, threshold, callback);
      return;
    }
    float bound_sum = 0.0f;
    size_t pivot = entries.size();
    for (size_t i = 0; i < entries.size(); ++i) {
      bound_sum = bound_sum + entries[i].upper_bound;
      if (bound_sum > threshold) {
        pivot = i;
        break;
      }
    }
    if (pivot == entries.size()) return;
    const DocId pivot_doc = entries[pivot].doc();
    if (pivot_doc == TERMINATED) return;
    size_t pivot_len = pivot + 1;
    while (pivot_len < entries.size() && entries[pivot_len].doc() == pivot_doc) ++pivot_len;

    float block_bound = -0.0f;
    for (size_t i = 0; i < pivot_len; ++i) {
      entries[i].scorer->shallow_seek(pivot_doc);
      block_bound = block_bound + entries[i].scorer->block_max_score();
    }
    if (!beats(block_bound, threshold)) {
      skip_weak_blocks(entries, pivot_len, pivot_doc);
      continue;
    }
    // Two terms, the pivot on its document and the other before it: the
    // pivot's own score in place of its block bound often rules the
    // document out before the other term is moved. Two scores add alike in
    // either order, so this bound stays above the document's score.
    if (entries.size() == 2 && pivot == 1 && pivot_len == 2 && entries[0].doc() < pivot_doc) {
      const float pivot_bound = (-0.0f + entries[0].scorer->block_max_score()) + entries[1].scorer->score();
      if (!beats(pivot_bound, threshold)) {
        entries[1].scorer->advance();
        continue;
      }
    }

    bool aligned = true;
    for (size_t i = pivot; i-- > 0;) {
      if (entries[i].scorer->seek(pivot_doc) == pivot_doc) continue;
      if (entries[i].doc() == TERMINATED) remove_entry(entries, i);
      if (i < entries.size()) restore_order(entries, i);
      aligned = false;
      break;
    }
    if (!aligned) continue;

    float score = -0.0f;
    for (size_t i = 0; i < pivot_len; ++i) score = score + entries[i].scorer->score();
    if (score > threshold) threshold = callback(pivot_doc, score);

    for (size_t i = 0; i < pivot_len; ++i) entries[i].scorer->advance();
    for (size_t i = 0; i < entries.size();) {
      if (entries[i].doc() == TERMINATED) {
        remove_entry(entries, i);
      } else {
        ++i;
      }
    }
    sort_by_doc(entries);
  }
}

}  // namespace korvane
