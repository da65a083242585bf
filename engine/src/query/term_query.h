#pragma once

#include <optional>

#include "engine/src/query/bm25.h"
#include "engine/src/query/query.h"
#include "engine/src/query/term_scorer.h"
#include "engine/src/schema/index_option.h"
#include "engine/src/schema/term.h"

namespace korvane {

// The documents whose postings hold one term, scored with BM25.
class TermQuery final : public Query {
 public:
  TermQuery(Term term, IndexOption index_option) : term_(std::move(term)), index_option_(index_option) {}

  QueryPtr box_clone() const override { return std::make_unique<TermQuery>(term_, index_option_); }
  // "TermQuery(Term(field=0, type=Str, \"a\"))".
  std::string debug_text() const override { return "TermQuery(" + term_.debug_text() + ")"; }
  // SchemaError "Field \"name\" is not indexed." for a field without postings.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override { visitor(term_, false); }

  const Term& term() const { return term_; }
  IndexOption index_option() const { return index_option_; }

 private:
  Term term_;
  IndexOption index_option_;
};

class TermWeight final : public Weight {
 public:
  // The weight is taken by reference: it holds a 1 KiB table, copied once here.
  TermWeight(Term term, IndexOption index_option, Bm25Weight&& similarity_weight, bool scoring_enabled)
      : term_(std::move(term)),
        index_option_(index_option),
        similarity_weight_(std::move(similarity_weight)),
        scoring_enabled_(scoring_enabled) {}

  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // The concrete scorer, for callers that drive it themselves.
  Result<TermScorer> term_scorer(const SegmentReader& segment, float boost) const;

  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  // Without deletes: the term's document frequency, no postings read.
  Result<uint32_t> count(const SegmentReader& segment) const override;
  Result<void> for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const override;
  Result<void> for_each_no_score(const SegmentReader& segment,
                                 FunctionRef<void(std::span<const DocId>)> callback) const override;
  // Skips every block whose bound is below the threshold without decoding it.
  Result<void> for_each_pruning(float threshold, const SegmentReader& segment,
                                FunctionRef<float(DocId, float)> callback) const override;

  const Term& term() const { return term_; }
  bool scoring_enabled() const { return scoring_enabled_; }
  // Whether every score is a finite number (no NaN can come out), which
  // top-score collection needs before it lets blocks be skipped.
  bool scores_are_finite() const;
  bool scores_are_numbers() const override { return scores_are_finite(); }

 private:
  // None when the segment's dictionary lacks the term.
  Result<std::optional<TermScorer>> present_term_scorer(const SegmentReader& segment, float boost) const;

  Term term_;
  IndexOption index_option_;
  Bm25Weight similarity_weight_;
  bool scoring_enabled_;
};

}  // namespace korvane
