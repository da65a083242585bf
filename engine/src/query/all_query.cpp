/*
 * Supplies the weights and scorers of two constant queries, one matching all ids below a segment's
 * max_doc and the other none. Neither weight holds state, so weight() ignores the scoring
 * settings. A document that does not match is reported by explain() as an invalid-argument error,
 * not as an explanation with value zero.
 */
#include "engine/src/query/all_query.h"

#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/all_scorer.h"
#include "engine/src/query/const_scorer.h"

namespace korvane {

Result<WeightPtr> AllQuery::weight(const EnableScoring&) const { return std::make_unique<AllWeight>(); }

Result<ScorerPtr> AllWeight::scorer(const SegmentReader& segment, float boost) const {
  return make_const_scorer(AllScorer(segment.max_doc()), boost);
}

Result<Explanation> AllWeight::explain(const SegmentReader& segment, DocId doc) const {
  // Ids start at 0, so with max_doc 10 document 9 is explained and 10 is refused.
  if (doc >= segment.max_doc()) return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  return Explanation("AllQuery", 1.0f);
}

Result<WeightPtr> EmptyQuery::weight(const EnableScoring&) const { return std::make_unique<EmptyWeight>(); }

Result<Explanation> EmptyQuery::explain(const Searcher&, DocAddress address) const {
  return make_error(KorvaneError::invalid_argument(does_not_match_text(address.doc_id)));
}

Result<ScorerPtr> EmptyWeight::scorer(const SegmentReader&, float) const { return std::make_unique<EmptyScorer>(); }

Result<Explanation> EmptyWeight::explain(const SegmentReader&, DocId doc) const {
  return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
}

}  // namespace korvane
