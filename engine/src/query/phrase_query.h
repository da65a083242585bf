#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/query/bm25.h"
#include "engine/src/query/intersection.h"
#include "engine/src/query/query.h"
#include "engine/src/schema/term.h"

namespace korvane {

// The documents where the terms of one field occur at the given relative
// offsets, exactly or within `slop` moves, scored with BM25 over the number
// of occurrences. Immutable.
class PhraseQuery final : public Query {
 public:
  using PhraseTerm = std::pair<size_t, Term>;

  // InvalidArgument for fewer than two terms or terms of several fields.
  // Orders the terms by offset (stable).
  static Result<PhraseQuery> new_with_offset_and_slop(std::vector<PhraseTerm> terms, uint32_t slop);

  QueryPtr box_clone() const override { return std::make_unique<PhraseQuery>(*this); }
  std::string debug_text() const override;
  // SchemaError for a field without positions.
  Result<WeightPtr> weight(const EnableScoring& enable_scoring) const override;
  void query_terms(FunctionRef<void(const Term&, bool)> visitor) const override;

  Field field() const { return field_; }
  std::vector<Term> phrase_terms() const;
  const std::vector<PhraseTerm>& phrase_terms_with_offsets() const { return phrase_terms_; }
  uint32_t slop() const { return slop_; }

 private:
  PhraseQuery(Field field, std::vector<PhraseTerm> terms, uint32_t slop)
      : field_(field), phrase_terms_(std::move(terms)), slop_(slop) {}

  Field field_;
  std::vector<PhraseTerm> phrase_terms_;
  uint32_t slop_;
};

// A term's postings whose positions read shifted by a fixed offset, so
// that one phrase occurrence reads as one position in every term's list.
class OffsetPostings {
 public:
  OffsetPostings(SegmentPostings postings, uint32_t offset) : postings_(std::move(postings)), offset_(offset) {}
  DocId advance() { return postings_.advance(); }
  DocId seek(DocId target) { return postings_.seek(target); }
  DocId doc() const { return postings_.doc(); }
  uint32_t size_hint() const { return postings_.doc_freq(); }
  uint32_t term_freq() const { return postings_.term_freq(); }
  IoResult<void> positions(std::vector<uint32_t>& output) { return postings_.positions_with_offset(offset_, output); }

 private:
  SegmentPostings postings_;
  uint32_t offset_;
};

// Walks the rarest-first intersection of the phrase terms and keeps the
// documents whose positions hold the phrase. One thread, one segment.
class PhraseScorer final : public Scorer {
 public:
  // Requires: at least two terms. Stands on the first match.
  PhraseScorer(std::vector<std::pair<size_t, SegmentPostings>> term_postings, std::optional<Bm25Weight> weight,
               FieldNormReader fieldnorm_reader, uint32_t slop, uint32_t extra_offset);

  DocId advance() override;
  DocId seek(DocId target) override;
  DocId doc() const override { return intersection_->doc(); }
  uint32_t size_hint() const override { return intersection_->size_hint(); }
  float score() override;

  uint32_t phrase_count() const { return phrase_count_; }
  uint8_t fieldnorm_id(DocId doc) const { return fieldnorm_reader_.fieldnorm_id(doc); }

  // Calls back every match scoring strictly above the threshold (which the
  // callback raises), in order. An exact phrase occurs at most as often as
  // each of its terms, so a document whose score at a term's frequency
  // cannot beat the threshold is passed over without reading positions.
  // Consumes the scorer.
  void for_each_pruning(float threshold, FunctionRef<float(DocId, float)> callback);

 private:
  // Whether the score at `term_freq` occurrences, which bounds the score of
  // the document's phrase, may beat the threshold.
  bool may_beat(DocId doc, uint32_t term_freq, float threshold) const;

  OffsetPostings& cursor(size_t i);
  bool phrase_match();
  uint32_t carried_slop_step(bool keep);
  void record(uint32_t position, uint32_t spent);

  std::optional<Intersection<OffsetPostings, OffsetPostings>> intersection_;
  std::vector<uint32_t> left_;
  std::vector<uint32_t> right_;
  // Held in 32 bits: a byte would wrap for slops past 255.
  std::vector<uint32_t> spent_slop_;
  std::vector<uint32_t> scratch_positions_;
  std::vector<uint32_t> scratch_spent_;
  std::optional<Bm25Weight> weight_;
  FieldNormReader fieldnorm_reader_;
  size_t num_terms_;
  uint32_t phrase_count_ = 0;
  uint32_t slop_;
};

// The BM25 weight of a phrase's words when scoring is enabled. SchemaError
// for a field that does not record positions.
Result<std::optional<Bm25Weight>> phrase_words_weight(const EnableScoring& enable_scoring, Field field,
                                                      std::span<const Term> terms);
// The field norms a phrase scorer reads: the field's own when scoring, all
// 1 otherwise.
Result<FieldNormReader> phrase_fieldnorms(const SegmentReader& segment, Field field, bool scoring);

class PhraseWeight final : public Weight {
 public:
  PhraseWeight(std::vector<PhraseQuery::PhraseTerm> terms, std::optional<Bm25Weight> weight, uint32_t slop)
      : phrase_terms_(std::move(terms)), weight_(std::move(weight)), slop_(slop) {}

  // None when the segment lacks one of the terms.
  Result<std::optional<PhraseScorer>> phrase_scorer(const SegmentReader& segment, float boost) const;
  Result<ScorerPtr> scorer(const SegmentReader& segment, float boost) const override;
  Result<Explanation> explain(const SegmentReader& segment, DocId doc) const override;
  Result<void> for_each_pruning(float threshold, const SegmentReader& segment,
                                FunctionRef<float(DocId, float)> callback) const override;
  bool scores_are_numbers() const override { return weight_ && weight_->scores_are_finite(); }

 private:
  std::vector<PhraseQuery::PhraseTerm> phrase_terms_;
  std::optional<Bm25Weight> weight_;
  uint32_t slop_;
};

}  // namespace korvane
