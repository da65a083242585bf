/*
 * Supplies the default ways to consume a segment through a weight: counting, visiting with scores,
 * visiting in blocks and visiting above a rising threshold. Each method builds a scorer at boost
 * 1.0, and the visiting ones pass it to a free function that drives it to the end.
 */
#include "engine/src/query/weight.h"

#include "engine/src/segment/segment_reader.h"

namespace korvane {

// The scorer arrives already standing on its first document, so doc() is read before the first
// advance().
void for_each_scorer(Scorer& scorer, FunctionRef<void(DocId, float)> callback) {
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) callback(doc, scorer.score());
}

void for_each_no_score_scorer(DocSet& doc_set, FunctionRef<void(std::span<const DocId>)> callback) {
  DocBlock block;
  size_t filled;
  do {
    filled = doc_set.fill_buffer(block);
    // A block that is not full ends the loop, so callbacks must accept an empty span: it comes
    // when nothing matches or after exactly kDocBlockLen matches.
    callback(std::span<const DocId>(block.data(), filled));
  } while (filled == kDocBlockLen);
}

void for_each_pruning_scorer(float threshold, Scorer& scorer, FunctionRef<float(DocId, float)> callback) {
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) {
    const float score = scorer.score();
    // The comparison is strict and the callback's return value becomes the new threshold: at 2.0,
    // a score of 2.0 is dropped.
    if (score > threshold) threshold = callback(doc, score);
  }
}

Result<uint32_t> Weight::count(const SegmentReader& segment) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  if (const auto& alive = segment.alive_bitset()) return scorer->count(*alive);
  return scorer->count_including_deleted();
}

Result<void> Weight::for_each(const SegmentReader& segment, FunctionRef<void(DocId, float)> callback) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  for_each_scorer(*scorer, callback);
  return {};
}

Result<void> Weight::for_each_no_score(const SegmentReader& segment,
                                       FunctionRef<void(std::span<const DocId>)> callback) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  for_each_no_score_scorer(*scorer, callback);
  return {};
}

Result<void> Weight::for_each_pruning(float threshold, const SegmentReader& segment,
                                      FunctionRef<float(DocId, float)> callback) const {
  ScorerPtr scorer = KV_TRY(this->scorer(segment, 1.0f));
  for_each_pruning_scorer(threshold, *scorer, callback);
  return {};
}

}  // namespace korvane
