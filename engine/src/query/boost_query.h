#pragma once

#include "engine/src/query/query.h"

namespace korvane {

// A query over one inner query, immutable; copies share the inner query.
// Without scoring it is exactly its inner query; with scoring, the weight
// `wrap` makes of the inner query's. Past kMaxQueryDepth levels its weight is
// InvalidArgument and it visits no terms.
class WrappingQuery : public Query {
 public:
  ~WrappingQuery() override { release_subquery(std::move(query_)); }

  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const final;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const final {
    if (depth_ <= kMaxQueryDepth) query_->query_terms(visitor);
  }
  size_t depth() const final { return depth_; }

  const Query& query() const { return *query_; }

 protected:
  explicit WrappingQuery(SharedQuery query) : query_(std::move(query)), depth_(depth_above(query_->depth())) {}
  WrappingQuery(const WrappingQuery&) = default;

  virtual WeightPtr wrap(WeightPtr inner) const = 0;

  SharedQuery query_;
  size_t depth_;
};

// The inner query's scores multiplied by a factor.
class BoostQuery final : public WrappingQuery {
 public:
  // Takes a QueryPtr as well (it converts).
  BoostQuery(SharedQuery query, float boost) : WrappingQuery(std::move(query)), boost_(boost) {}
  BoostQuery(const BoostQuery&) = default;

  QueryPtr box_clone() const override { return std::make_unique<BoostQuery>(*this); }
  // "Boost(query=AllQuery, boost=2)".
  std::string debug_text() const override;

  float boost() const { return boost_; }

 private:
  WeightPtr wrap(WeightPtr inner) const override;

  float boost_;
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
// the scorer is built with).
class ConstScoreQuery final : public WrappingQuery {
 public:
  // Takes a QueryPtr as well (it converts).
  ConstScoreQuery(SharedQuery query, float score) : WrappingQuery(std::move(query)), score_(score) {}
  ConstScoreQuery(const ConstScoreQuery&) = default;

  QueryPtr box_clone() const override { return std::make_unique<ConstScoreQuery>(*this); }
  // "Const(score=3.5, query=AllQuery)".
  std::string debug_text() const override;

  float score() const { return score_; }

 private:
  WeightPtr wrap(WeightPtr inner) const override;

  float score_;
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
