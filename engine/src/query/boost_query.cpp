/*
 * Wraps the weight of one inner query to change its scores while its matches stay the same. The
 * shared weight() builds the inner weight and calls the subclass's wrap() only when scoring is on;
 * the resulting weight then adjusts the scorers and explanations of the inner one.
 */
#include "engine/src/query/boost_query.h"

#include "common/src/number_text.h"
#include "engine/src/query/const_scorer.h"

namespace korvane {

Result<WeightPtr> WrappingQuery::weight(const EnableScoring& enable_scoring) const {
  if (depth_ > kMaxQueryDepth) return make_error(query_too_deep_error(depth_));
  WeightPtr inner = KV_TRY(query_->weight(enable_scoring));
  // Wrapping affects scores alone, so without scoring the bare inner weight is enough.
  if (!enable_scoring.is_scoring_enabled()) return inner;
  return wrap(std::move(inner));
}

std::string BoostQuery::debug_text() const {
  if (depth_ > kMaxQueryDepth) return query_too_deep_debug_text("Boost", depth_);
  return "Boost(query=" + query_->debug_text() + ", boost=" + f32_plain_text(boost_) + ")";
}

WeightPtr BoostQuery::wrap(WeightPtr inner) const { return std::make_unique<BoostWeight>(std::move(inner), boost_); }

Result<Explanation> BoostWeight::explain(const SegmentReader& segment, DocId doc) const {
  Explanation inner = KV_TRY(weight_->explain(segment, doc));
  // An inner value of 1.5 with boost 2 gives 3. The value is read before `inner` is moved into the
  // details.
  Explanation boosted("Boost x" + f32_plain_text(boost_) + " of ...", inner.value() * boost_);
  boosted.add_detail(std::move(inner));
  return boosted;
}

std::string ConstScoreQuery::debug_text() const {
  if (depth_ > kMaxQueryDepth) return query_too_deep_debug_text("Const", depth_);
  return "Const(score=" + f32_plain_text(score_) + ", query=" + query_->debug_text() + ")";
}

WeightPtr ConstScoreQuery::wrap(WeightPtr inner) const { return std::make_unique<ConstWeight>(std::move(inner), score_); }

Result<ScorerPtr> ConstWeight::scorer(const SegmentReader& segment, float boost) const {
  ScorerPtr inner = KV_TRY(weight_->scorer(segment, boost));
  // The inner scorer serves only as a set of documents. A score of 3.5 under a boost of 2 gives 7
  // for every match.
  return make_const_scorer(OwnedDocSet(std::move(inner)), boost * score_);
}

Result<Explanation> ConstWeight::explain(const SegmentReader& segment, DocId doc) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  // The match is checked first, so a document outside the set gives InvalidArgument before the
  // inner weight is asked to explain it.
  if (doc >= TERMINATED || scorer->seek(doc) != doc) return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  Explanation inner = KV_TRY(weight_->explain(segment, doc));
  Explanation result("Const", score_);
  result.add_detail(std::move(inner));
  return result;
}

}  // namespace korvane
