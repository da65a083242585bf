#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/query/query.h"

namespace korvane {

enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };

std::string_view occur_name(Occur occur);

// Sub-queries each tagged with how they take part. Immutable; copies share
// the sub-queries.
class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, QueryPtr>;
  using SharedClause = std::pair<Occur, SharedQuery>;

  // minimum_number_should_match is 1 when every clause (at least one) is
  // Should, 0 otherwise.
  explicit BooleanQuery(std::vector<Clause> subqueries);
  explicit BooleanQuery(std::vector<SharedClause> subqueries);
  BooleanQuery(const BooleanQuery&) = default;
  ~BooleanQuery() override;

  QueryPtr box_clone() const override;
  std::string debug_text() const override;
  // InvalidArgument past kMaxQueryDepth levels.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  // Visits nothing past kMaxQueryDepth levels.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;
  size_t depth() const override { return depth_; }

  const std::vector<SharedClause>& subqueries() const { return subqueries_; }
  size_t minimum_number_should_match() const { return minimum_number_should_match_; }

 private:
  std::vector<SharedClause> subqueries_;
  size_t minimum_number_should_match_;
  size_t depth_;
};

// Scores a document by its best sub-query plus tie_breaker times the others.
// Immutable; copies share the sub-queries.
class DisjunctionMaxQuery final : public Query {
 public:
  DisjunctionMaxQuery(std::vector<QueryPtr> disjuncts, float tie_breaker);
  DisjunctionMaxQuery(std::vector<SharedQuery> disjuncts, float tie_breaker);
  DisjunctionMaxQuery(const DisjunctionMaxQuery&) = default;
  ~DisjunctionMaxQuery() override;

  QueryPtr box_clone() const override;
  std::string debug_text() const override;
  // InvalidArgument past kMaxQueryDepth levels.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  // Visits nothing past kMaxQueryDepth levels.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;
  size_t depth() const override { return depth_; }

  const std::vector<SharedQuery>& disjuncts() const { return disjuncts_; }
  float tie_breaker() const { return tie_breaker_; }

 private:
  std::vector<SharedQuery> disjuncts_;
  float tie_breaker_;
  size_t depth_;
};

}  // namespace korvane
