#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/query/query.h"

namespace korvane {

enum class Occur : uint8_t { Should = 0, Must = 1, MustNot = 2 };

std::string_view occur_name(Occur occur);

// Sub-queries each tagged with how they take part. Immutable.
class BooleanQuery final : public Query {
 public:
  using Clause = std::pair<Occur, QueryPtr>;

  // minimum_number_should_match is 1 when every clause (at least one) is
  // Should, 0 otherwise.
  explicit BooleanQuery(std::vector<Clause> subqueries);

  QueryPtr box_clone() const override;
  std::string debug_text() const override;
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;

  const std::vector<Clause>& subqueries() const { return subqueries_; }
  size_t minimum_number_should_match() const { return minimum_number_should_match_; }

 private:
  std::vector<Clause> subqueries_;
  size_t minimum_number_should_match_;
};

// Scores a document by its best sub-query plus tie_breaker times the others.
class DisjunctionMaxQuery final : public Query {
 public:
  DisjunctionMaxQuery(std::vector<QueryPtr> disjuncts, float tie_breaker)
      : disjuncts_(std::move(disjuncts)), tie_breaker_(tie_breaker) {}

  QueryPtr box_clone() const override;
  std::string debug_text() const override;
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;

  const std::vector<QueryPtr>& disjuncts() const { return disjuncts_; }
  float tie_breaker() const { return tie_breaker_; }

 private:
  std::vector<QueryPtr> disjuncts_;
  float tie_breaker_;
};

}  // namespace korvane
