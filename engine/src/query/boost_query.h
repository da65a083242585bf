#pragma once

#include "engine/src/query/query.h"

namespace korvane {

// The inner query's scores multiplied by a factor. Without scoring it is
// exactly its inner query. Immutable; copies share the inner query.
class BoostQuery final : public Query {
 public:
  // Takes a QueryPtr as well (it converts).
  BoostQuery(SharedQuery query, float boost)
      : query_(std::move(query)), boost_(boost), depth_(depth_above(query_->depth())) {}
  BoostQuery(const BoostQuery&) = default;
  ~BoostQuery() override { release_subquery(std::move(query_)); }

  QueryPtr box_clone() const override { return std::make_unique<BoostQuery>(*this); }
  // "Boost(query=AllQuery, boost=2)".
  std::string debug_text() const override;
  // InvalidArgument past kMaxQueryDepth levels.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  // Visits nothing past kMaxQueryDepth levels.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override {
    if (depth_ <= kMaxQueryDepth) query_->query_terms(visitor);
  }
  size_t depth() const override { return depth_; }

  const Query& query() const { return *query_; }
  float boost() const { return boost_; }

 private:
  SharedQuery query_;
  float boost_;
  size_t depth_;
};

class BoostWeight final : public Weight {
 public:
  BoostWeight(WeightPtr weight, float boost) : weight_(std::move(weight)), boost_(boost) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override {
    return weight_->scorer(segment, boost * boost_);
  }
  // "Boost x2 of ..." over the inner explanation.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& segment) const override { return weight_->count(segment); }

 private:
  WeightPtr weight_;
  float boost_;
};

// Every match of the inner query scored with one value (times the boost
// the scorer is built with). Without scoring it is exactly its inner query.
// Immutable; copies share the inner query.
class ConstScoreQuery final : public Query {
 public:
  // Takes a QueryPtr as well (it converts).
  ConstScoreQuery(SharedQuery query, float score)
      : query_(std::move(query)), score_(score), depth_(depth_above(query_->depth())) {}
  ConstScoreQuery(const ConstScoreQuery&) = default;
  ~ConstScoreQuery() override { release_subquery(std::move(query_)); }

  QueryPtr box_clone() const override { return std::make_unique<ConstScoreQuery>(*this); }
  // "Const(score=3.5, query=AllQuery)".
  std::string debug_text() const override;
  // InvalidArgument past kMaxQueryDepth levels.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  // Visits nothing past kMaxQueryDepth levels.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override {
    if (depth_ <= kMaxQueryDepth) query_->query_terms(visitor);
  }
  size_t depth() const override { return depth_; }

  const Query& query() const { return *query_; }
  float score() const { return score_; }

 private:
  SharedQuery query_;
  float score_;
  size_t depth_;
};

class ConstWeight final : public Weight {
 public:
  ConstWeight(WeightPtr weight, float score) : weight_(std::move(weight)), score_(score) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // "Const" with this score (not boosted) over the inner explanation.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  Result<uint32_t> count(const SegmentReader& segment) const override { return weight_->count(segment); }

 private:
  WeightPtr weight_;
  float score_;
};

}  // namespace korvane
