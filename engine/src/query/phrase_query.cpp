/*
 * Finds documents that hold several terms at given offsets from one another, exactly or within a
 * slop. The query checks and sorts the terms, its weight opens one postings list per term in a
 * segment, and the scorer intersects these lists first by document, then by position. phrase_match
 * does the second part: it narrows left_ term by term and, when scoring, leaves in phrase_count_
 * the frequency that the score is computed from. The pruning loop drives the cursors itself so
 * that it can drop documents by term frequency before their positions are read.
 */
#include "engine/src/query/phrase_query.h"

#include <algorithm>

#include "engine/src/query/all_scorer.h"
#include "engine/src/schema/debug_struct.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {
namespace {

// Subtracts the smaller from the larger, as the unsigned difference would otherwise wrap.
uint32_t distance(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Keeps in `left` the values `right` also holds, in place.
void intersect_exact(std::vector<uint32_t>& left, const std::vector<uint32_t>& right) {
  // Both lists must ascend. kept stays at or below i, so writing in place overwrites only values
  // already compared: {2, 5, 9} against {5, 9, 11} leaves {5, 9}.
  size_t i = 0, j = 0, kept = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] == right[j]) {
      left[kept++] = left[i];
      ++i;
      ++j;
    } else {
      ++j;
    }
  }
  left.resize(kept);
}

// With stop_at_first the result is 0 or 1, enough for a caller that only asks whether the phrase
// occurs.
uint32_t count_exact(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right, bool stop_at_first) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    if (left[i] < right[j]) {
      ++i;
    } else if (left[i] == right[j]) {
      ++count;
      if (stop_at_first) return count;
      ++i;
      ++j;
    } else {
      ++j;
    }
  }
  return count;
}

// Each right position counts at most once and uses up the left positions not beyond it: left {1,
// 2, 10}, right {3, 11} and slop 2 give 2. A left position beyond the right one stays and may
// count again, so left {5} and right {3, 4} with slop 2 also give 2.
uint32_t count_two_term_slop(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right, uint32_t slop) {
  size_t i = 0, j = 0;
  uint32_t count = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (distance(l, r) <= slop) {
      ++count;
      while (i < left.size() && left[i] <= r) ++i;
      ++j;
    } else if (r <= l) {
      ++j;
    } else {
      ++i;
    }
  }
  return count;
}

bool any_within_slop(const std::vector<uint32_t>& left, const std::vector<uint32_t>& right, uint32_t slop) {
  size_t i = 0, j = 0;
  while (i < left.size() && j < right.size()) {
    const uint32_t l = left[i], r = right[j];
    if (distance(l, r) <= slop) return true;
    // The smaller position can be dropped: everything still to come in the other list is farther
    // from it.
    if (l < r) {
      ++i;
    } else {
      ++j;
    }
  }
  return false;
}

}  // namespace

Result<PhraseQuery> PhraseQuery::new_with_offset_and_slop(std::vector<PhraseTerm> terms, uint32_t slop) {
  // phrase_match treats the first and the last cursor separately, so it needs two terms at least.
  if (terms.size() < 2) {
    return make_error(KorvaneError::invalid_argument("A phrase query is required to have strictly more than one term."));
  }
  // Stable, so terms sharing an offset keep the order they were given in.
  std::stable_sort(terms.begin(), terms.end(), [](const PhraseTerm& a, const PhraseTerm& b) { return a.first < b.first; });
  const Field field = terms[0].second.field();
  for (const PhraseTerm& term : terms) {
    if (term.second.field() != field) {
      return make_error(KorvaneError::invalid_argument("All terms from a phrase query must belong to the same field"));
    }
  }
  return PhraseQuery(field, std::move(terms), slop);
}

std::vector<Term> PhraseQuery::phrase_terms() const {
  std::vector<Term> terms;
  for (const PhraseTerm& term : phrase_terms_) terms.push_back(term.second);
  return terms;
}

std::string PhraseQuery::debug_text() const {
  std::string list = "[";
  for (size_t i = 0; i < phrase_terms_.size(); ++i) {
    if (i > 0) list += ", ";
    list += "(" + std::to_string(phrase_terms_[i].first) + ", " + phrase_terms_[i].second.debug_text() + ")";
  }
  list += "]";
  return DebugStruct("PhraseQuery")
      .field("field", field_.debug_text())
      .field("phrase_terms", list)
      .field("slop", std::to_string(slop_))
      .finish();
}

Result<WeightPtr> PhraseQuery::weight(const EnableScoring& enable_scoring) const {
  // A field that cannot serve phrases fails here, before a segment is opened.
  std::optional<Bm25Weight> weight = KV_TRY(phrase_words_weight(enable_scoring, field_, phrase_terms()));
  return std::make_unique<PhraseWeight>(phrase_terms_, std::move(weight), slop_);
}

// Checks the field before it looks for statistics, so an unsuitable field is an error even without
// scoring. The result is empty when there are no statistics, which the scorer takes as a constant
// score of 1.0.
Result<std::optional<Bm25Weight>> phrase_words_weight(const EnableScoring& enable_scoring, Field field,
                                                      std::span<const Term> terms) {
  const FieldEntry* entry = enable_scoring.schema().find_field_entry(field);
  if (entry == nullptr) {
    return make_error(KorvaneError::schema_error("Field " + field.debug_text() + " is not in the schema."));
  }
  const std::optional<IndexOption> option = entry->field_type().index_record_option();
  if (!option || *option != IndexOption::WithFreqsAndPositions) {
    return make_error(KorvaneError::schema_error("Applied phrase query on field " + debug_quote(entry->name()) +
                                                 ", which does not have positions indexed"));
  }
  std::optional<Bm25Weight> weight;
  if (const Bm25StatisticsProvider* statistics = enable_scoring.statistics()) {
    weight = KV_TRY(Bm25Weight::for_terms(*statistics, terms));
  }
  return weight;
}

// Falls back to a constant norm of 1 when nothing is scored or the field has no norms, so the
// scorer always has a reader.
Result<FieldNormReader> phrase_fieldnorms(const SegmentReader& segment, Field field, bool scoring) {
  if (scoring) {
    std::optional<FieldNormReader> fieldnorms = KV_TRY(segment.fieldnorm_readers().get_field(field));
    if (fieldnorms) return std::move(*fieldnorms);
  }
  return FieldNormReader::constant(segment.max_doc(), 1);
}

void PhraseQuery::query_terms(FunctionRef<void(const Term&, bool)> visitor) const {
  for (const PhraseTerm& term : phrase_terms_) visitor(term.second, true);
}

PhraseScorer::PhraseScorer(std::vector<std::pair<size_t, SegmentPostings>> term_postings,
                           std::optional<Bm25Weight> weight, FieldNormReader fieldnorm_reader, uint32_t slop,
                           uint32_t extra_offset)
    : weight_(std::move(weight)),
      fieldnorm_reader_(std::move(fieldnorm_reader)),
      num_terms_(term_postings.size()),
      slop_(slop) {
  size_t max_offset = 0;
  for (const auto& entry : term_postings) max_offset = std::max(max_offset, entry.first);
  // Raises every shift by the same amount, so the distances between terms stay the same.
  max_offset += extra_offset;
  std::vector<OffsetPostings> cursors;
  for (auto& [offset, postings] : term_postings) {
    // The shift makes the terms of an exact phrase meet at one value. For offsets 0 and 2 the
    // shifts are 2 and 0: a phrase starting at position 10 has its terms at 10 and 12, and both
    // are compared as 12.
    cursors.emplace_back(std::move(postings), static_cast<uint32_t>(max_offset - offset));
  }
  intersection_.emplace(Intersection<OffsetPostings, OffsetPostings>::make(std::move(cursors)));
  for (auto* list : {&left_, &right_, &spent_slop_, &scratch_positions_, &scratch_spent_}) list->reserve(100);
  // Leaves the new scorer on its first match or at the end; for_each_pruning counts on this and
  // scores the current document without matching it again.
  if (intersection_->doc() != TERMINATED && !phrase_match()) advance();
}

// Gives the cursors one numbering, with left and right as 0 and 1 and the others from 2 on; i must
// be below num_terms_.
OffsetPostings& PhraseScorer::cursor(size_t i) {
  if (i == 0) return intersection_->left();
  if (i == 1) return intersection_->right();
  return intersection_->others()[i - 2];
}

DocId PhraseScorer::advance() {
  for (;;) {
    const DocId doc = intersection_->advance();
    if (doc == TERMINATED || phrase_match()) return doc;
  }
}

// The lists may meet on a document where the positions do not fit, and the search then goes on to
// the next match.
DocId PhraseScorer::seek(DocId target) {
  const DocId doc = intersection_->seek(target);
  if (doc == TERMINATED || phrase_match()) return doc;
  return advance();
}

float PhraseScorer::score() {
  // Without a weight phrase_match only answers yes or no and does not set phrase_count_.
  if (!weight_) return 1.0f;
  return weight_->score(fieldnorm_reader_.fieldnorm_id(doc()), phrase_count_);
}

// Below this many occurrences, and with every length factor at least 0.25
// (the smallest is k1 x (1 - b) = 0.3), a score cannot drop as the count
// rises, rounding included: the count's own gain outweighs the rounding of
// the sum below it.
constexpr uint32_t kMonotoneFreqs = 1024;
constexpr float kMonotoneLengthFactor = 0.25f;

// Needs a weight, and a term_freq that is an upper bound of the phrase count. Beyond
// kMonotoneFreqs nothing is ruled out.
bool PhraseScorer::may_beat(DocId doc, uint32_t term_freq, float threshold) const {
  if (term_freq > kMonotoneFreqs) return true;
  // Negated so that a score that is not a number passes as a possible winner instead of being
  // dropped.
  return !(weight_->score(fieldnorm_id(doc), term_freq) <= threshold);
}

// Reports each match scoring strictly above the threshold; the callback returns the threshold for
// the matches after it.
void PhraseScorer::for_each_pruning(float threshold, FunctionRef<float(DocId, float)> callback) {
  // The bound holds only if more occurrences never lower the score, which a negative weight would
  // break. It also needs exact phrases: with slop one position can count several times, so a
  // term's frequency no longer limits the phrase count.
  bool bounded = weight_ && slop_ == 0 && weight_->weight() >= 0.0f && weight_->scores_are_finite();
  if (bounded) {
    for (float factor : weight_->tf_cache()) bounded = bounded && factor >= kMonotoneLengthFactor;
  }
  DocId doc = this->doc();
  if (!bounded) {
    for (; doc != TERMINATED; doc = advance()) {
      const float score = this->score();
      if (score > threshold) threshold = callback(doc, score);
    }
    return;
  }
  if (doc == TERMINATED) return;
  // The first match was found when the scorer was built.
  const float first = score();
  if (first > threshold) threshold = callback(doc, first);
  OffsetPostings& left = intersection_->left();
  OffsetPostings& right = intersection_->right();
  DocId candidate = left.advance();
  while (candidate != TERMINATED) {
    // Tests the left term's frequency alone first, which can drop a document without moving any
    // other cursor.
    if (!may_beat(candidate, left.term_freq(), threshold)) {
      candidate = left.advance();
      continue;
    }
    const DocId on_right = right.seek(candidate);
    if (on_right != candidate) {
      // No document before on_right can match, so left jumps there; at the end marker the loop
      // stops.
      candidate = left.seek(on_right);
      continue;
    }
    // An exact phrase occurs no more often than its rarest term: frequencies 7, 2 and 5 allow at
    // most 2 phrases.
    uint32_t fewest = std::min(left.term_freq(), right.term_freq());
    bool all_on = true;
    for (OffsetPostings& other : intersection_->others()) {
      const DocId on_other = other.seek(candidate);
      if (on_other != candidate) {
        candidate = left.seek(on_other);
        all_on = false;
        break;
      }
      fewest = std::min(fewest, other.term_freq());
    }
    // The break left only the inner loop. candidate has already moved, so advancing again would
    // skip a document.
    if (!all_on) continue;
    // The tighter bound comes first because phrase_match reads the positions of the terms, the
    // costlier step.
    if (may_beat(candidate, fewest, threshold) && phrase_match()) {
      const float score = this->score();
      // The bound may be higher than the real score, so the counted phrases are compared once
      // more.
      if (score > threshold) threshold = callback(candidate, score);
    }
    candidate = left.advance();
  }
}

// Damaged position data makes the document a non-match.
bool PhraseScorer::phrase_match() {
  if (!cursor(0).positions(left_)) return false;
  // An empty list means that no slop has been spent yet.
  if (slop_ > 0) spent_slop_.clear();
  // Handles the middle terms only; for two terms it does not run. The last term is held back
  // because its step has only to count, not to keep positions for a further term.
  for (size_t i = 1; i + 1 < num_terms_; ++i) {
    if (!cursor(i).positions(right_)) return false;
    if (slop_ == 0) {
      intersect_exact(left_, right_);
    } else {
      carried_slop_step(true);
    }
    if (left_.empty()) return false;
  }
  if (!cursor(num_terms_ - 1).positions(right_)) return false;
  // A score needs the full number of occurrences, so nothing stops early here.
  if (weight_) {
    if (slop_ == 0) {
      phrase_count_ = count_exact(left_, right_, false);
    } else if (num_terms_ == 2) {
      phrase_count_ = count_two_term_slop(left_, right_, slop_);
    } else {
      phrase_count_ = carried_slop_step(false);
    }
    return phrase_count_ > 0;
  }
  // Without a score the first common position settles the match.
  if (slop_ == 0) return count_exact(left_, right_, true) > 0;
  return any_within_slop(left_, right_, slop_);
}

// Keeps the two scratch lists parallel. A position equal to the last one is merged with the
// smaller cost: 12 with 3 spent, then 12 with 1, leaves one entry with 1.
void PhraseScorer::record(uint32_t position, uint32_t spent) {
  if (!scratch_positions_.empty() && scratch_positions_.back() == position) {
    scratch_spent_.back() = std::min(scratch_spent_.back(), spent);
  } else {
    scratch_positions_.push_back(position);
    scratch_spent_.push_back(spent);
  }
}

// Joins the next term to left_, where the slop spent so far is added to the new distance. With
// slop 3, left {10} with 1 spent and right {12}, the cost is 2 + 1 = 3 and the pair matches; with
// keep, 10 and 12 then go on with 3 spent each. Returns the number of pairs matched.
uint32_t PhraseScorer::carried_slop_step(bool keep) {
  std::vector<uint32_t>& left = left_;
  const std::vector<uint32_t>& right = right_;
  // The tail below reads the last element of each list, so neither may be empty there.
  if (left.empty() || right.empty()) {
    if (keep) {
      left.clear();
      spent_slop_.clear();
    }
    return 0;
  }
  // In the first step spent_slop_ is empty, and each position counts as having spent nothing.
  auto spent = [&](size_t k) -> uint32_t { return k < spent_slop_.size() ? spent_slop_[k] : 0; };
  auto add = [&](uint32_t position, uint32_t d) {
    if (keep) record(position, d);
  };
  size_t i = 0, j = 0;
  uint32_t matches = 0;
  while (i < left.size() && j < right.size()) {
    // Wide enough that the spent slop cannot wrap the sum.
    const uint64_t d = uint64_t{distance(left[i], right[j])} + spent(i);
    if (d <= slop_) {
      const bool right_small = right[j] <= left[i];
      const std::vector<uint32_t>& small_list = right_small ? right : left;
      size_t small_index = right_small ? j : i;
      const uint32_t big = right_small ? left[i] : right[j];
      // The narrowing loses nothing, as d has just been found to be within slop_.
      uint32_t last_d = static_cast<uint32_t>(d);
      add(small_list[small_index], last_d);
      for (++small_index; small_index < small_list.size() && small_list[small_index] <= big; ++small_index) {
        last_d = distance(small_list[small_index], big) + spent(i);
        add(small_list[small_index], last_d);
      }
      add(big, last_d);
      ++matches;
      ++i;
      ++j;
    } else if (right[j] <= left[i]) {
      ++j;
    } else {
      ++i;
    }
  }
  // One list has run out. What remains of the other is measured against its last position and, if
  // near enough, kept for the next term, but not counted as a match. Without keep this has no
  // effect.
  if (i < left.size()) {
    for (size_t k = i; k < left.size(); ++k) {
      const uint64_t d = uint64_t{distance(left[k], right.back())} + spent(k);
      if (d <= slop_) add(left[k], static_cast<uint32_t>(d));
    }
  } else {
    // The slop already spent belongs to left positions, so leftover right positions take over that
    // of the last left one.
    const uint32_t last_spent = spent_slop_.empty() ? 0 : spent_slop_.back();
    for (size_t k = j; k < right.size(); ++k) {
      const uint64_t d = uint64_t{distance(right[k], left.back())} + last_spent;
      if (d <= slop_) add(right[k], static_cast<uint32_t>(d));
    }
  }
  if (keep) {
    // Swapping hands over the result and keeps the buffers' memory for the next document; the
    // scratch lists must be empty again before the next step records into them.
    std::swap(left_, scratch_positions_);
    std::swap(spent_slop_, scratch_spent_);
    scratch_positions_.clear();
    scratch_spent_.clear();
  }
  return matches;
}

Result<std::optional<PhraseScorer>> PhraseWeight::phrase_scorer(const SegmentReader& segment, float boost) const {
  std::optional<Bm25Weight> weight;
  if (weight_) weight = weight_->boost_by(boost);
  // Norms are read only when there is a weight to use them.
  FieldNormReader fieldnorms = KV_TRY(phrase_fieldnorms(segment, phrase_terms_[0].second.field(), weight.has_value()));
  std::vector<std::pair<size_t, SegmentPostings>> term_postings;
  for (const auto& [offset, term] : phrase_terms_) {
    auto inverted_index = KV_TRY(segment.inverted_index(term.field()));
    std::optional<SegmentPostings> postings =
        KV_TRY(inverted_index->read_postings_of_term(term, IndexOption::WithFreqsAndPositions));
    // Every term is required, so one missing from the segment means that no document there can
    // match.
    if (!postings) return std::optional<PhraseScorer>();
    term_postings.emplace_back(offset, std::move(*postings));
  }
  return std::optional<PhraseScorer>(
      PhraseScorer(std::move(term_postings), std::move(weight), std::move(fieldnorms), slop_, 0));
}

Result<ScorerPtr> PhraseWeight::scorer(const SegmentReader& segment, float boost) const {
  std::optional<PhraseScorer> scorer = KV_TRY(phrase_scorer(segment, boost));
  // The absent scorer becomes an empty one, so callers get a valid scorer for every segment that
  // opens without error.
  if (!scorer) return ScorerPtr(std::make_unique<EmptyScorer>());
  return ScorerPtr(std::make_unique<PhraseScorer>(std::move(*scorer)));
}

Result<void> PhraseWeight::for_each_pruning(float threshold, const SegmentReader& segment,
                                            FunctionRef<float(DocId, float)> callback) const {
  std::optional<PhraseScorer> scorer = KV_TRY(phrase_scorer(segment, 1.0f));
  // A segment lacking a term makes no callbacks and still counts as success.
  if (scorer) scorer->for_each_pruning(threshold, callback);
  return {};
}

Result<Explanation> PhraseWeight::explain(const SegmentReader& segment, DocId doc) const {
  std::optional<PhraseScorer> scorer = KV_TRY(phrase_scorer(segment, 1.0f));
  // The end marker is refused before seeking, since an exhausted scorer would return it and seem
  // to match.
  if (!scorer || doc >= TERMINATED || scorer->seek(doc) != doc) {
    return make_error(KorvaneError::invalid_argument(does_not_match_text(doc)));
  }
  Explanation explanation("Phrase Scorer", scorer->score());
  if (weight_) explanation.add_detail(weight_->explain(scorer->fieldnorm_id(doc), scorer->phrase_count()));
  return explanation;
}

}  // namespace korvane
