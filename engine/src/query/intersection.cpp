/*
 * Joins scorers into one that stands only on documents they all hold. The scorers are sorted by
 * size hint, moved to their first common document, and then handed to an Intersection whose two
 * drivers are the rarest ones.
 */
#include "engine/src/query/intersection.h"

#include "engine/src/query/all_scorer.h"
#include "engine/src/query/term_scorer.h"

namespace korvane {

// Example: sets on 3, 5 and 4 give candidate 5; if the first then seeks to 7, the round restarts
// with 7. The candidate only grows, and an exhausted set raises it to TERMINATED, which ends the
// search.
DocId align_to_common_doc(std::span<DocSet* const> doc_sets) {
  assert(!doc_sets.empty() && "!docsets.is_empty()");
  DocId candidate = 0;
  for (const DocSet* doc_set : doc_sets) candidate = std::max(candidate, doc_set->doc());
  for (;;) {
    bool overshoot = false;
    for (DocSet* doc_set : doc_sets) {
      const DocId doc = doc_set->seek(candidate);
      if (doc > candidate) {
        candidate = doc;
        overshoot = true;
        break;
      }
    }
    if (!overshoot) return candidate;
  }
}

ScorerPtr intersection_of_scorers(std::vector<ScorerPtr> scorers) {
  if (scorers.empty()) return std::make_unique<EmptyScorer>();
  if (scorers.size() == 1) return std::move(scorers[0]);
  std::stable_sort(scorers.begin(), scorers.end(),
                   [](const ScorerPtr& a, const ScorerPtr& b) { return a->size_hint() < b->size_hint(); });
  std::vector<DocSet*> doc_sets;
  for (const ScorerPtr& scorer : scorers) doc_sets.push_back(scorer.get());
  // Runs while `scorers` still owns every set, as the entries are moved out below.
  if (align_to_common_doc(doc_sets) == TERMINATED) return std::make_unique<EmptyScorer>();
  std::vector<ScorerPtr> others;
  for (size_t i = 2; i < scorers.size(); ++i) others.push_back(std::move(scorers[i]));
  // Both types are tested before either scorer is given up, so the general form below still finds
  // both in place.
  if (dynamic_cast<TermScorer*>(scorers[0].get()) != nullptr &&
      dynamic_cast<TermScorer*>(scorers[1].get()) != nullptr) {
    std::unique_ptr<TermScorer> left = downcast_scorer<TermScorer>(scorers[0]);
    std::unique_ptr<TermScorer> right = downcast_scorer<TermScorer>(scorers[1]);
    return std::make_unique<Intersection<TermScorer>>(std::move(*left), std::move(*right), std::move(others));
  }
  return std::make_unique<Intersection<ScorerPtr>>(std::move(scorers[0]), std::move(scorers[1]), std::move(others));
}

}  // namespace korvane
