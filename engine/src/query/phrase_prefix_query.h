#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/query/bm25.h"
#include "engine/src/query/query.h"
#include "engine/src/schema/term.h"

namespace korvane {

// A phrase whose last word is only a prefix: the words at their offsets,
// then one of the field's first `max_expansions` terms starting with the
// prefix at the prefix's offset. A prefix alone matches the documents of
// those terms. Immutable.
class PhrasePrefixQuery final : public Query {
 public:
  using PhraseTerm = std::pair<size_t, Term>;
  static constexpr uint32_t kMaxExpansions = 50;

  // Sorts by offset (stable); the last term is the prefix. InvalidArgument
  // for no term, or terms of more than one field.
  static Result<PhrasePrefixQuery> new_with_offset(std::vector<PhraseTerm> terms);
  // The words at offsets 0, 1, 2, ... and the prefix last.
  static Result<PhrasePrefixQuery> new_from_terms(std::vector<Term> terms);

  QueryPtr box_clone() const override { return std::make_unique<PhrasePrefixQuery>(*this); }
  std::string debug_text() const override;
  // With phrase words: SchemaError for a field without positions.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  // The phrase words, positions needed; not the prefix.
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;

  Field field() const { return field_; }
  const std::vector<PhraseTerm>& phrase_terms() const { return phrase_terms_; }
  const PhraseTerm& prefix() const { return prefix_; }
  uint32_t max_expansions() const { return max_expansions_; }

 private:
  PhrasePrefixQuery(Field field, std::vector<PhraseTerm> phrase_terms, PhraseTerm prefix)
      : field_(field), phrase_terms_(std::move(phrase_terms)), prefix_(std::move(prefix)) {}

  Field field_;
  std::vector<PhraseTerm> phrase_terms_;
  PhraseTerm prefix_;
  uint32_t max_expansions_ = kMaxExpansions;
};

// A cursor with the shift that brings its positions to one common origin.
struct ShiftedPostings {
  SegmentPostings postings;
  uint32_t shift;
};

// Documents holding the phrase words at their offsets and an expansion of
// the prefix at the prefix's own offset. Every position is read shifted to
// q + M, q the phrase's start and M the largest offset, so phrases with gaps
// in their offsets (a removed stop word) match too. One segment, one thread.
class PhrasePrefixScorer final : public Scorer {
 public:
  // Requires: at least one phrase cursor. Stands on the first match.
  PhrasePrefixScorer(std::vector<ShiftedPostings> phrase, std::vector<ShiftedPostings> suffixes,
                     std::optional<Bm25Weight> weight, FieldNormReader fieldnorms);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return doc_; }
  uint32_t size_hint() const override;
  // One phrase word: 1.0. Several: BM25 over the words' own phrase count,
  // or 1.0 without scoring. The expansions do not count.
  float score() override;

  // (phrase end, expansion) position pairs of the current document.
  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id(DocId doc) const { return fieldnorms_.fieldnorm_id(doc); }

 private:
  // The next document at or after `target` that holds every phrase word.
  DocId next_candidate(DocId target);
  bool prefix_match();

  std::vector<ShiftedPostings> phrase_;
  std::vector<ShiftedPostings> suffixes_;
  std::optional<Bm25Weight> weight_;
  FieldNormReader fieldnorms_;
  std::vector<uint32_t> ends_;
  std::vector<uint32_t> scratch_;
  DocId doc_ = TERMINATED;
  uint32_t phrase_count_ = 0;
  uint32_t words_count_ = 0;
};

class PhrasePrefixWeight final : public Weight {
 public:
  PhrasePrefixWeight(std::vector<PhrasePrefixQuery::PhraseTerm> phrase_terms, PhrasePrefixQuery::PhraseTerm prefix,
                     std::optional<Bm25Weight> weight, uint32_t max_expansions)
      : phrase_terms_(std::move(phrase_terms)),
        prefix_(std::move(prefix)),
        weight_(std::move(weight)),
        max_expansions_(max_expansions) {}

  // None when a phrase word is missing from the segment.
  Result<std::optional<PhrasePrefixScorer>> phrase_prefix_scorer(const SegmentReader& segment, float boost) const;
  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  // "Phrase Prefix Scorer" with a BM25 detail when scoring.
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;

 private:
  std::vector<PhrasePrefixQuery::PhraseTerm> phrase_terms_;
  PhrasePrefixQuery::PhraseTerm prefix_;
  std::optional<Bm25Weight> weight_;
  uint32_t max_expansions_;
};

}  // namespace korvane
