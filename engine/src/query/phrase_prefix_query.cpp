/*
 * Matches a phrase whose last term is only a prefix. The query sorts its terms and splits off the
 * last as the prefix; its weight is a capped term range when the prefix stands alone, otherwise
 * one that opens postings per segment for the phrase words and for the prefix's expansions. The
 * scorer aligns the phrase words on a document, then prefix_match intersects their shifted
 * positions in ends_ and looks for expansions there. The score and the phrase count come from
 * counters the last prefix_match left, so they hold for the current document only.
 */
#include "engine/src/query/phrase_prefix_query.h"

#include <algorithm>

#include "engine/src/query/all_scorer.h"
#include "engine/src/query/automaton_weight.h"
#include "engine/src/query/range_query.h"
#include "engine/src/schema/debug_struct.h"
#include "engine/src/schema/schema.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

namespace {

std::string pair_text(const PhrasePrefixQuery::PhraseTerm& term) {
  return "(" + std::to_string(term.first) + ", " + term.second.debug_text() + ")";
}

// Keeps the values of `ends` that `other` also holds; both ascending.
void intersect_in_place(std::vector<uint32_t>& ends, const std::vector<uint32_t>& other) {
  size_t kept = 0, j = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    while (j < other.size() && other[j] < ends[i]) ++j;
    // The write index never passes the read index, so no unread value is lost. {3, 7, 9} against
    // {7, 9, 12} becomes {7, 9}.
    if (j < other.size() && other[j] == ends[i]) ends[kept++] = ends[i];
  }
  ends.resize(kept);
}

// Merges two ascending lists and consumes a common value on both sides at once, so {4, 9} and {2,
// 9} give 1.
uint32_t count_common(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  uint32_t count = 0;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] < b[j]) {
      ++i;
    } else if (b[j] < a[i]) {
      ++j;
    } else {
      ++count;
      ++i;
      ++j;
    }
  }
  return count;
}

}  // namespace

Result<PhrasePrefixQuery> PhrasePrefixQuery::new_with_offset(std::vector<PhraseTerm> terms) {
  if (terms.empty()) {
    return make_error(KorvaneError::invalid_argument("A phrase prefix query is required to have at least one term."));
  }
  // Among terms with the same largest offset, the one given last becomes the prefix, because the
  // sort keeps their order.
  std::stable_sort(terms.begin(), terms.end(), [](const PhraseTerm& a, const PhraseTerm& b) { return a.first < b.first; });
  const Field field = terms[0].second.field();
  for (const PhraseTerm& term : terms) {
    if (term.second.field() != field) {
      return make_error(KorvaneError::invalid_argument("All terms from a phrase query must belong to the same field"));
    }
  }
  PhraseTerm prefix = std::move(terms.back());
  terms.pop_back();
  return PhrasePrefixQuery(field, std::move(terms), std::move(prefix));
}

Result<PhrasePrefixQuery> PhrasePrefixQuery::new_from_terms(std::vector<Term> terms) {
  std::vector<PhraseTerm> with_offsets;
  // The size is read before the element is added, which numbers the terms from 0. An empty list
  // passes through and is refused by new_with_offset.
  for (Term& term : terms) with_offsets.emplace_back(with_offsets.size(), std::move(term));
  return new_with_offset(std::move(with_offsets));
}

std::string PhrasePrefixQuery::debug_text() const {
  std::string list = "[";
  for (size_t i = 0; i < phrase_terms_.size(); ++i) {
    if (i > 0) list += ", ";
    list += pair_text(phrase_terms_[i]);
  }
  list += "]";
  return DebugStruct("PhrasePrefixQuery")
      .field("field", field_.debug_text())
      .field("phrase_terms", list)
      .field("prefix", pair_text(prefix_))
      .field("max_expansions", std::to_string(max_expansions_))
      .finish();
}

void PhrasePrefixQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  for (const PhraseTerm& term : phrase_terms_) visitor(term.second, true);
}

Result<WeightPtr> PhrasePrefixQuery::weight(const EnableScoring& enable_scoring) const {
  // This path returns before the schema is read: a lone prefix compares no positions, so the field
  // need not have them.
  if (phrase_terms_.empty()) {
    // The prefix alone: its first terms in the dictionary.
    const Term& prefix = prefix_.second;
    RangeBound<Term> upper = RangeBound<Term>::unbounded();
    // When prefix_end gives no end, the range keeps no upper bound.
    if (std::optional<std::vector<uint8_t>> end = prefix_end(prefix.value().value_bytes())) {
      Term end_term = Term::with_capacity(5 + end->size());
      // The end term takes the prefix's field and type, so that both bounds differ only in their
      // value bytes; Str stands in when the prefix has no type.
      end_term.set_field_and_type(prefix.field(), prefix.typ().value_or(TermType::Str));
      end_term.append_bytes(*end);
      upper = RangeBound<Term>::excluded(std::move(end_term));
    }
    return std::make_unique<InvertedIndexRangeWeight>(prefix.field(), RangeBound<Term>::included(prefix), upper,
                                                      max_expansions_);
  }
  const Schema& schema = enable_scoring.schema();
  const FieldEntry* entry = schema.find_field_entry(field_);
  if (entry == nullptr) {
    return make_error(KorvaneError::schema_error("Field " + field_.debug_text() + " is not in the schema."));
  }
  const std::optional<IndexOption> option = entry->field_type().index_record_option();
  if (!option || *option != IndexOption::WithFreqsAndPositions) {
    return make_error(KorvaneError::schema_error("Applied phrase query on field " + debug_quote(entry->name()) +
                                                 ", which does not have positions indexed"));
  }
  // Stays empty without statistics, and the scorer then gives 1.0. The statistics cover the phrase
  // words alone, not the prefix.
  std::optional<Bm25Weight> weight;
  if (const Bm25StatisticsProvider* statistics = enable_scoring.statistics()) {
    std::vector<Term> terms;
    for (const PhraseTerm& term : phrase_terms_) terms.push_back(term.second);
    weight = KV_TRY(Bm25Weight::for_terms(*statistics, terms));
  }
  return std::make_unique<PhrasePrefixWeight>(phrase_terms_, prefix_, std::move(weight), max_expansions_);
}

PhrasePrefixScorer::PhrasePrefixScorer(std::vector<ShiftedPostings> phrase, std::vector<ShiftedPostings> suffixes,
                                       std::optional<Bm25Weight> weight, FieldNormReader fieldnorms)
    : phrase_(std::move(phrase)),
      suffixes_(std::move(suffixes)),
      weight_(std::move(weight)),
      fieldnorms_(std::move(fieldnorms)) {
  ends_.reserve(100);
  scratch_.reserve(100);
  // doc_ must be set before prefix_match, which moves the expansion cursors up to it.
  doc_ = next_candidate(0);
  if (doc_ != TERMINATED && !prefix_match()) advance();
}

// Leapfrogs the phrase cursors: when one lands beyond the candidate, its document becomes the new
// candidate and the round restarts. With candidate 5 and a cursor landing on 8, all are checked
// again for 8. One exhausted cursor ends the search, since every word is required.
DocId PhrasePrefixScorer::next_candidate(DocId target) {
  DocId candidate = phrase_[0].postings.seek(target);
  for (;;) {
    if (candidate == TERMINATED) return TERMINATED;
    bool aligned = true;
    for (ShiftedPostings& cursor : phrase_) {
      const DocId doc = cursor.postings.seek(candidate);
      if (doc != candidate) {
        candidate = doc;
        aligned = false;
        break;
      }
    }
    if (aligned) return candidate;
  }
}

DocId PhrasePrefixScorer::advance() {
  for (;;) {
    // Keeps doc_ + 1 from stepping past the end marker when called again after the end.
    if (doc_ == TERMINATED) return TERMINATED;
    doc_ = next_candidate(doc_ + 1);
    if (doc_ == TERMINATED || prefix_match()) return doc_;
  }
}

DocId PhrasePrefixScorer::seek(DocId target) {
  // Cursors only go forward, so an earlier target leaves the scorer and its counters as they are.
  if (doc_ >= target) return doc_;
  doc_ = next_candidate(target);
  if (doc_ == TERMINATED || prefix_match()) return doc_;
  return advance();
}

// A match needs every phrase word, so the shortest list bounds the result; the expansions are not
// considered.
uint32_t PhrasePrefixScorer::size_hint() const {
  uint32_t hint = UINT32_MAX;
  for (const ShiftedPostings& cursor : phrase_) hint = std::min(hint, cursor.postings.size_hint());
  return hint;
}

float PhrasePrefixScorer::score() {
  if (phrase_.size() == 1 || !weight_) return 1.0f;
  // Counts the words' own occurrences: with the words in three places and an expansion after just
  // one of them, the frequency is 3 while phrase_count_ is 1.
  return weight_->score(fieldnorms_.fieldnorm_id(doc_), words_count_);
}

// Resets both counters first, so a failed match leaves no count of the previous document. A phrase
// word whose positions cannot be had rejects the document; an expansion in that state is merely
// passed over.
bool PhrasePrefixScorer::prefix_match() {
  phrase_count_ = 0;
  words_count_ = 0;
  ends_.clear();
  if (!phrase_[0].postings.positions_with_offset(phrase_[0].shift, ends_)) return false;
  for (size_t i = 1; i < phrase_.size() && !ends_.empty(); ++i) {
    scratch_.clear();
    if (!phrase_[i].postings.positions_with_offset(phrase_[i].shift, scratch_)) return false;
    intersect_in_place(ends_, scratch_);
  }
  words_count_ = static_cast<uint32_t>(ends_.size());
  if (ends_.empty()) return false;
  uint32_t count = 0;
  for (ShiftedPostings& suffix : suffixes_) {
    // An expansion cursor may already stand beyond doc_ from an earlier candidate, and is then
    // left there until the phrase words catch up.
    if (suffix.postings.doc() < doc_) suffix.postings.seek(doc_);
    if (suffix.postings.doc() != doc_) continue;
    scratch_.clear();
    if (!suffix.postings.positions_with_offset(suffix.shift, scratch_)) continue;
    // Sums over the expansions without stopping at the first hit, as phrase_count_ needs the
    // total: ends {12, 20} with one expansion at 12 and another at 20 give 2.
    count += count_common(ends_, scratch_);
  }
  phrase_count_ = count;
  return count > 0;
}

Result<std::optional<PhrasePrefixScorer>> PhrasePrefixWeight::phrase_prefix_scorer(const SegmentReader& segment,
                                                                                  float boost) const {
  std::optional<Bm25Weight> weight;
  if (weight_) weight = weight_->boost_by(boost);
  const Field field = phrase_terms_[0].second.field();
  std::optional<FieldNormReader> fieldnorms;
  if (weight) fieldnorms = KV_TRY(segment.fieldnorm_readers().get_field(field));
  // Without scoring, or for a field without norms, each document gets the same constant norm.
  if (!fieldnorms) fieldnorms = FieldNormReader::constant(segment.max_doc(), 1);

  // The shifts bring all positions to the largest offset. With words at offsets 0 and 1 and the
  // prefix at 2, the shifts are 2, 1 and 0, so a phrase starting at position 10 reads 12 from each
  // cursor.
  size_t max_offset = prefix_.first;
  for (const auto& term : phrase_terms_) max_offset = std::max(max_offset, term.first);
  std::vector<ShiftedPostings> phrase;
  for (const auto& [offset, term] : phrase_terms_) {
    auto inverted_index = KV_TRY(segment.inverted_index(term.field()));
    std::optional<SegmentPostings> postings =
        KV_TRY(inverted_index->read_postings_of_term(term, IndexOption::WithFreqsAndPositions));
    // A phrase word the segment lacks rules out all its documents, so no prefix expansion is
    // attempted.
    if (!postings) return std::optional<PhrasePrefixScorer>();
    phrase.push_back(ShiftedPostings{std::move(*postings), static_cast<uint32_t>(max_offset - offset)});
  }

  const Term& prefix = prefix_.second;
  auto inverted_index = KV_TRY(segment.inverted_index(prefix.field()));
  const std::span<const uint8_t> prefix_bytes = prefix.value().value_bytes();
  auto builder = inverted_index->terms().range();
  builder.ge(prefix_bytes);
  const std::optional<std::vector<uint8_t>> end = prefix_end(prefix_bytes);
  if (end) builder.lt(std::span<const uint8_t>(*end));
  auto stream = builder.into_stream();
  std::vector<ShiftedPostings> suffixes;
  suffixes.reserve(max_expansions_);
  const uint32_t suffix_shift = static_cast<uint32_t>(max_offset - prefix_.first);
  // The cap is applied per segment, so two segments may expand the prefix to different terms.
  // Terms with no documents do not use it up.
  while (suffixes.size() < max_expansions_ && stream.advance()) {
    if (stream.value().doc_freq == 0) continue;
    SegmentPostings postings = KV_TRY(inverted_index->read_postings(stream.value(), IndexOption::WithFreqsAndPositions));
    suffixes.push_back(ShiftedPostings{std::move(postings), suffix_shift});
  }
  // The loop may also have stopped on a read failure, which must not pass for the end of the
  // terms.
  if (stream.error()) return make_error(*stream.error());
  // With no expansions the scorer is still built; it finds a count of 0 for each candidate and
  // runs to the end.
  return std::optional<PhrasePrefixScorer>(
      PhrasePrefixScorer(std::move(phrase), std::move(suffixes), std::move(weight), std::move(*fieldnorms)));
}

Result<ScorerPtr> PhrasePrefixWeight::scorer(const SegmentReader& segment, float boost) const {
  std::optional<PhrasePrefixScorer> scorer = KV_TRY(phrase_prefix_scorer(segment, boost));
  if (!scorer) return ScorerPtr(std::make_unique<EmptyScorer>());
  return ScorerPtr(std::make_unique<PhrasePrefixScorer>(std::move(*scorer)));
}

Result<Explanation> PhrasePrefixWeight::explain(const SegmentReader& segment, DocId doc) const {
  std::optional<PhrasePrefixScorer> scorer = KV_TRY(phrase_prefix_scorer(segment, 1.0f));
  // A scorer whose first match is 7 answers seek(3) with 7, so a returned document other than the
  // one asked for means no match.
  if (!scorer || doc >= TERMINATED || scorer->seek(doc) != doc) {
    return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  }
  Explanation explanation("Phrase Prefix Scorer", scorer->score());
  if (weight_) explanation.add_detail(weight_->explain(scorer->fieldnorm_id(doc), scorer->phrase_count()));
  return explanation;
}

}  // namespace korvane
