#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "engine/src/query/block_max_intersection.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/term_scorer.h"
#include "engine/src/query/weight.h"

namespace korvane {

// How a boolean weight merges the scores of its clauses.
struct CombinerKind {
  enum class Kind : uint8_t { Sum, DisMax, NoScore };
  Kind kind = Kind::Sum;
  float tie_breaker = 0.0f;

  static CombinerKind sum() { return {Kind::Sum, 0.0f}; }
  static CombinerKind dis_max(float tie_breaker) { return {Kind::DisMax, tie_breaker}; }
  static CombinerKind no_score() { return {Kind::NoScore, 0.0f}; }
};

// The clause scorers of one segment once combined: a plain union of term
// scorers that all read frequencies stays a list (so top-k collection can
// run block WAND over it), anything else is one scorer.
struct CombinedScorer {
  std::vector<TermScorer> term_scorers;
  ScorerPtr boxed;
};

// Combines the scorers of its clause weights per segment by fixed rules.
// Immutable; shared between threads.
class BooleanWeight final : public Weight {
 public:
  using Clause = std::pair<Occur, WeightPtr>;

  BooleanWeight(std::vector<Clause> clauses, CombinerKind combiner, size_t minimum_number_should_match,
                bool scoring_enabled)
      : clauses_(std::move(clauses)),
        combiner_(combiner),
        minimum_number_should_match_(minimum_number_should_match),
        scoring_enabled_(scoring_enabled) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  Result<void> for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const override;
  Result<void> for_each_no_score(const SegmentReader& segment,
                                 FunctionRef<void(std::span<const DocId>)> callback) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& segment,
                                FunctionRef<float(DocId, float)> callback) const override;
  // Summed scores of term clauses whose scores are finite: never NaN.
  bool scores_are_numbers() const override;

  Result<CombinedScorer> build_combined_scorer(const SegmentReader& segment, float boost, CombinerKind combiner) const;

 private:
  // The intersection of the clauses' term scorers when every clause is a
  // Must term clause; nullopt otherwise.
  Result<std::optional<TermIntersection>> term_intersection(const SegmentReader& segment) const;

  std::vector<Clause> clauses_;
  CombinerKind combiner_;
  size_t minimum_number_should_match_;
  bool scoring_enabled_;
};

// A union over the combined scorer with the given combiner.
ScorerPtr box_combined_scorer(CombinedScorer combined, CombinerKind combiner);

}  // namespace korvane
