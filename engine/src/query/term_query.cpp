/*
 * Turns a single term into per-segment matching, BM25 scoring, counting and explanation. Building
 * the weight checks the field against the schema and settles whether scores are wanted.
 * Per-segment calls then look the term up in the segment's dictionary, and present_term_scorer is
 * the shared path that joins postings, field norms and the boosted BM25 weight into one scorer.
 * Damaged postings show up as a flag rather than as a failed call, so the walks here test that
 * flag once they have stopped.
 */
#include "engine/src/query/term_query.h"

#include <bit>
#include <cmath>

#include "engine/src/segment/segment_reader.h"

namespace korvane {

namespace {

KorvaneError damaged_postings(const Term& term) {
  return IoError::custom(IoErrorKind::InvalidData, "The postings of " + term.debug_text() + " are damaged.");
}

}  // namespace

Result<WeightPtr> TermQuery::weight(const EnableScoring& enable_scoring) const {
  const Schema& schema = enable_scoring.schema();
  const FieldEntry* entry = schema.find_field_entry(term_.field());
  if (entry == nullptr) {
    return make_error(KorvaneError::schema_error("Field " + term_.field().debug_text() + " is not in the schema."));
  }
  if (!entry->field_type().is_indexed()) {
    return make_error(KorvaneError::schema_error("Field " + debug_quote(entry->name()) + " is not indexed."));
  }
  if (const Bm25StatisticsProvider* statistics = enable_scoring.statistics()) {
    Result<Bm25Weight> weight = Bm25Weight::for_terms(*statistics, std::span<const Term>(&term_, 1));
    if (!weight) return make_error(std::move(weight.error()));
    return std::make_unique<TermWeight>(term_, index_option_, std::move(*weight), true);
  }
  // Without statistics the query is unscored: the index option drops to Basic whatever the caller
  // asked for, and a placeholder BM25 weight fills the slot the scorer needs.
  return std::make_unique<TermWeight>(term_, IndexOption::Basic, Bm25Weight(Explanation("<no score>", 1.0f), 1.0f),
                                      false);
}

Result<std::optional<TermScorer>> TermWeight::present_term_scorer(const SegmentReader& segment, float boost) const {
  const Field field = term_.field();
  auto inverted_index = KV_TRY(segment.inverted_index_view(field));
  // A term the segment's dictionary lacks matches nothing there: no field
  // norms or postings are read for it.
  std::optional<TermInfo> term_info = KV_TRY(inverted_index->terms().get(term_.serialized_value_bytes()));
  if (!term_info) return std::optional<TermScorer>();
  std::optional<FieldNormReader> fieldnorms;
  if (scoring_enabled_) fieldnorms = KV_TRY(segment.fieldnorm_readers().get_field(field));
  // The postings writer chose each block's maximum with the segment's own
  // average length and field norms, and frequencies; only then do those
  // maxima bound this weight's scores.
  bool exact_block_bounds = false;
  // The document count guards the division below, and frequencies must be both requested by this
  // weight and stored in the index for the maxima to apply.
  if (fieldnorms && fieldnorms->num_docs() > 0 && index_option_has_freq(index_option_) &&
      index_option_has_freq(inverted_index->index_option())) {
    const float segment_average =
        static_cast<float>(inverted_index->total_num_tokens()) / static_cast<float>(fieldnorms->num_docs());
    // With 1000 tokens over 250 documents the segment average is 4.0. A weight built on 4.0 keeps
    // the stored maxima, while one built on 4.1, say from statistics over several segments, makes
    // block_max_score fall back to the weight's factor. The comparison is bit for bit because a
    // merely close average would give different scores.
    exact_block_bounds = std::bit_cast<uint32_t>(segment_average) ==
                         std::bit_cast<uint32_t>(similarity_weight_.average_fieldnorm());
  }
  // Reached when scoring is off: the constant reader spares loading real norms yet still gives the
  // scorer one to hold.
  if (!fieldnorms) fieldnorms = FieldNormReader::constant(segment.max_doc(), 1);
  SegmentPostings postings = KV_TRY(inverted_index->read_postings(*term_info, index_option_));
  return std::optional<TermScorer>(TermScorer(std::move(postings), std::move(*fieldnorms),
                                              similarity_weight_.boost_by(boost), exact_block_bounds));
}

// A term absent from the segment becomes a scorer over default-constructed postings instead of an
// error, so scorer and explain need no separate case for it.
Result<TermScorer> TermWeight::term_scorer(const SegmentReader& segment, float boost) const {
  std::optional<TermScorer> scorer = KV_TRY(present_term_scorer(segment, boost));
  if (scorer) return std::move(*scorer);
  return TermScorer(SegmentPostings(), FieldNormReader::constant(segment.max_doc(), 1), similarity_weight_.boost_by(boost),
                    false);
}

Result<ScorerPtr> TermWeight::scorer(const SegmentReader& segment, float boost) const {
  TermScorer scorer = KV_TRY(term_scorer(segment, boost));
  return std::make_unique<TermScorer>(std::move(scorer));
}

Result<Explanation> TermWeight::explain(const SegmentReader& segment, DocId doc) const {
  TermScorer scorer = KV_TRY(term_scorer(segment, 1.0f));
  // The tests run in this order on purpose. TERMINATED is refused first, since an exhausted scorer
  // would otherwise compare equal to it, and a document before the scorer's first one is turned
  // away without seeking. If the first posting is 5, document 3 stops at the second test, while
  // document 7 is looked up by seek.
  if (doc >= TERMINATED || doc < scorer.doc() || scorer.seek(doc) != doc) {
    // A miss can also come from postings that broke off early, so damage is reported ahead of the
    // plain mismatch.
    if (scorer.postings().corrupted()) return make_error(damaged_postings(term_));
    return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  }
  Explanation explanation = scorer.explain();
  explanation.add_context("Term=" + term_.debug_text());
  return explanation;
}

Result<uint32_t> TermWeight::count(const SegmentReader& segment) const {
  // The dictionary's document frequency takes no account of deletes, so once the segment has an
  // alive bitset the postings must be walked and filtered against it.
  if (const auto& alive = segment.alive_bitset()) {
    std::optional<TermScorer> present = KV_TRY(present_term_scorer(segment, 1.0f));
    if (!present) return 0u;
    TermScorer& scorer = *present;
    const uint32_t count = scorer.count(*alive);
    if (scorer.postings().corrupted()) return make_error(damaged_postings(term_));
    return count;
  }
  auto inverted_index = KV_TRY(segment.inverted_index_view(term_.field()));
  auto term_info = KV_TRY(inverted_index->terms().get(term_.serialized_value_bytes()));
  return term_info ? term_info->doc_freq : 0u;
}

Result<void> TermWeight::for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const {
  std::optional<TermScorer> present = KV_TRY(present_term_scorer(segment, 1.0f));
  if (!present) return {};
  TermScorer& scorer = *present;
  SegmentPostings& postings = scorer.postings();
  // Advancing the postings also moves the scorer, because `postings` refers to the scorer's own
  // cursor and score() reads the document it stands on.
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) callback(doc, scorer.score());
  // Known only after the walk, so on this error the callback has already received some documents
  // and the caller must discard them.
  if (postings.corrupted()) return make_error(damaged_postings(term_));
  return {};
}

Result<void> TermWeight::for_each_no_score(const SegmentReader& segment,
                                           FunctionRef<void(std::span<const DocId>)> callback) const {
  std::optional<TermScorer> present = KV_TRY(present_term_scorer(segment, 1.0f));
  if (!present) return {};
  TermScorer& scorer = *present;
  for_each_no_score_scorer(scorer, callback);
  if (scorer.postings().corrupted()) return make_error(damaged_postings(term_));
  return {};
}

bool TermWeight::scores_are_finite() const { return similarity_weight_.scores_are_finite(); }

Result<void> TermWeight::for_each_pruning(float threshold, const SegmentReader& segment,
                                          FunctionRef<float(DocId, float)> callback) const {
  std::optional<TermScorer> present = KV_TRY(present_term_scorer(segment, 1.0f));
  if (!present) return {};
  TermScorer& scorer = *present;
  for_each_pruning_term(threshold, scorer, callback);
  // Damaged skip data can end the pruned walk early, which without this test would pass for a
  // complete result.
  if (scorer.postings().corrupted()) return make_error(damaged_postings(term_));
  return {};
}

}  // namespace korvane
