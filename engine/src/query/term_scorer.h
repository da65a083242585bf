#pragma once

#include "common/src/function_ref.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/query/bm25.h"
#include "engine/src/query/scorer.h"

namespace korvane {

// One term's postings in one segment with their BM25 scores. Exposes the
// postings' block bounds for pruning (block WAND, for_each_pruning).
class TermScorer final : public Scorer {
 public:
  // `exact_block_bounds`: the postings' stored block maxima were chosen with
  // this weight's length table and these field norms, so they bound the
  // scores exactly; otherwise every block is bounded by the weight's factor.
  TermScorer(SegmentPostings postings, FieldNormReader fieldnorm_reader, Bm25Weight weight, bool exact_block_bounds)
      : postings_(std::move(postings)),
        fieldnorm_reader_(std::move(fieldnorm_reader)),
        weight_(std::move(weight)),
        exact_block_bounds_(exact_block_bounds) {}

  DocId advance() override { return postings_.advance(); }
  DocId seek(DocId target) override { return postings_.seek(target < TERMINATED ? target : TERMINATED); }
  // The postings cursor straight into the block, without a virtual call per id.
  size_t fill_buffer(DocBlock& buffer) override {
    DocId doc = postings_.doc();
    if (doc == TERMINATED) return 0;
    for (size_t i = 0; i < kDocBlockLen; ++i) {
      buffer[i] = doc;
      doc = postings_.advance();
      if (doc == TERMINATED) return i + 1;
    }
    return kDocBlockLen;
  }
  DocId doc() const override { return postings_.doc(); }
  uint32_t size_hint() const override { return postings_.doc_freq(); }
  float score() override { return weight_.score(fieldnorm_id(), term_freq()); }

  uint8_t fieldnorm_id() const { return fieldnorm_reader_.fieldnorm_id(postings_.doc()); }
  uint32_t term_freq() const { return postings_.term_freq(); }
  Explanation explain() const { return weight_.explain(fieldnorm_id(), term_freq()); }

  // A bound of every score in the current postings block. A BM25 score is
  // below the weight's factor, which bounds blocks whose stored maxima do
  // not apply (tails, blocks written without maxima, other statistics). A
  // negative factor (a negative boost) makes the stored maximum the lowest
  // score, so those blocks are bounded by 0.
  float block_max_score() {
    BlockSegmentPostings& blocks = postings_.block_postings();
    const BlockInfo& info = blocks.skip_reader().block_info();
    if (exact_block_bounds_ && weight_.weight() >= 0.0f && info.bit_packed && info.block_max_term_freq > 0) {
      return blocks.block_max_score(fieldnorm_reader_, weight_);
    }
    return weight_.weight() > 0.0f ? weight_.weight() : 0.0f;
  }
  // The last document of the current block; TERMINATED past the last block.
  DocId last_doc_in_block() const { return postings_.block_postings().skip_reader_last_doc_in_block(); }
  // Moves the block cursor to the block that may hold `target`, decoding nothing.
  void shallow_seek(DocId target) { postings_.block_postings().shallow_seek(target); }

  float max_score() const { return weight_.max_score(); }
  SegmentPostings& postings() { return postings_; }
  const Bm25Weight& bm25_weight() const { return weight_; }

 private:
  SegmentPostings postings_;
  FieldNormReader fieldnorm_reader_;
  Bm25Weight weight_;
  bool exact_block_bounds_;
};

// Calls back every document scoring strictly above the threshold (which the
// callback raises), skipping without decoding every block whose bound is
// below it. Delivers exactly what scoring every document would.
void for_each_pruning_term(float threshold, TermScorer& scorer, FunctionRef<float(DocId, float)> callback);

}  // namespace korvane
