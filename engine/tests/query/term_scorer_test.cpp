/*
 * Checks a term scorer against answers worked out directly from the postings that were indexed.
 * The fixture writes six terms with 5 to 2900 postings into one segment, and the tests open fresh
 * scorers over it, because walking a scorer moves it forward. Plain scores are compared with the
 * BM25 weight, the pruned walk with a full walk replayed through a top-k oracle, and block bounds
 * with the scores they have to cover.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <vector>

#include "engine/src/query/term_scorer.h"
#include "engine/tests/postings/postings_test_util.h"
#include "engine/tests/query/top_k_oracle.h"

namespace korvane {
namespace {

using test_support::Delivery;
using test_support::DocPostings;
using test_support::FieldInput;
using test_support::full_collection;
using test_support::kFreqField;
using test_support::SerializedSegment;
using test_support::sample_docs;
using test_support::term_over;
using test_support::TermInput;
using test_support::TopK;

// A term over `num_docs` documents with gaps and frequencies from `seed`.
TermInput random_term(std::string name, uint32_t num_docs, uint32_t seed, DocId max_doc) {
  std::mt19937 rng(seed);
  // The generator is shared: the documents are drawn first, then term_over calls the lambda once
  // per document, so the seed fixes the frequencies too. About one document in ten gets 1 to 400,
  // the others 1 to 3, and none gets zero.
  return term_over(std::move(name), sample_docs(rng, num_docs, max_doc),
                   [&](DocId) { return rng() % 10 == 0 ? 1 + rng() % 400 : 1 + rng() % 3; });
}

FieldNormReader random_fieldnorms(DocId max_doc, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> ids(max_doc);
  for (auto& id : ids) id = static_cast<uint8_t>(rng() % 70);
  return *FieldNormReader::from_bytes(OwnedBytes(std::move(ids)));
}

class TermScorerFixture : public ::testing::Test {
 protected:
  static constexpr DocId kMaxDoc = 3000;
  void SetUp() override {
    fieldnorms_ = random_fieldnorms(kMaxDoc, 11);
    std::vector<TermInput> terms;
    terms.push_back(random_term("a", 5, 1, kMaxDoc));
    terms.push_back(random_term("b", 127, 2, kMaxDoc));
    terms.push_back(random_term("c", 128, 3, kMaxDoc));
    terms.push_back(random_term("d", 129, 4, kMaxDoc));
    terms.push_back(random_term("e", 1000, 5, kMaxDoc));
    terms.push_back(random_term("f", 2900, 6, kMaxDoc));
    // Kept as the expected answer. Tests index this list by position, 3 for "d" and 5 for "f", so
    // a new term belongs at the end.
    terms_ = terms;
    segment_.emplace(std::vector<FieldInput>{FieldInput{kFreqField, kTotalTokens, fieldnorms_, terms}});
    // 31000 / 3000 gives about 10.33 tokens per document, from the same total the segment was
    // written with; the stored block maxima go with this average.
    average_ = static_cast<float>(kTotalTokens) / static_cast<float>(kMaxDoc);
  }

  TermScorer scorer(const std::string& term, bool exact_bounds, float average) const {
    // ScoresEveryPostingWithBm25 builds its own weight with the same 1.7 and compares floats for
    // equality, so the two have to change together.
    Bm25Weight weight(Explanation("idf", 1.7f), average);
    return TermScorer(segment_->postings(kFreqField, term, IndexOption::WithFreqs), *fieldnorms_, weight, exact_bounds);
  }

  static constexpr uint64_t kTotalTokens = 31000;
  std::optional<FieldNormReader> fieldnorms_;
  std::vector<TermInput> terms_;
  std::optional<SerializedSegment> segment_;
  float average_ = 0.0f;
};

TEST_F(TermScorerFixture, ScoresEveryPostingWithBm25) {
  Bm25Weight weight(Explanation("idf", 1.7f), average_);
  for (const TermInput& input : terms_) {
    TermScorer term_scorer = scorer(input.term, true, average_);
    EXPECT_EQ(term_scorer.size_hint(), input.docs.size());
    for (const DocPostings& posting : input.docs) {
      ASSERT_EQ(term_scorer.doc(), posting.doc);
      EXPECT_EQ(term_scorer.term_freq(), posting.term_freq);
      EXPECT_EQ(term_scorer.score(), weight.score(fieldnorms_->fieldnorm_id(posting.doc), posting.term_freq));
      EXPECT_EQ(term_scorer.explain().value(), term_scorer.score());
      term_scorer.advance();
    }
    EXPECT_EQ(term_scorer.doc(), TERMINATED);
  }
}

TEST_F(TermScorerFixture, PruningDeliversExactlyWhatScoringEveryDocumentDoes) {
  for (const TermInput& input : terms_) {
    for (size_t k : {1u, 3u, 10u, 100u}) {
      // Stored maxima with the writer's average; the weight's factor as the
      // bound of every block under another average.
      for (bool exact : {true, false}) {
        for (float average : exact ? std::vector<float>{average_} : std::vector<float>{average_, average_ * 1.5f}) {
          std::vector<Delivery> all;
          TermScorer full = scorer(input.term, exact, average);
          for (DocId doc = full.doc(); doc != TERMINATED; doc = full.advance()) all.push_back({doc, full.score()});
          TermScorer pruned = scorer(input.term, exact, average);
          TopK pruned_threshold{k, {}, {}};
          for_each_pruning_term(-std::numeric_limits<float>::infinity(), pruned,
                                [&](DocId doc, float score) { return pruned_threshold(doc, score); });
          // Deliveries are compared, not final winners. With k = 1 and scores 2, 1, 3 the oracle
          // delivers 2 and 3: the threshold is 2 when 1 arrives, and a tie would be dropped too.
          // So a block may be skipped only if nothing in it could beat the threshold of that
          // moment.
          EXPECT_EQ(pruned_threshold.delivered, full_collection(all, k))
              << input.term << " k=" << k << " exact=" << exact << " average=" << average;
        }
      }
    }
  }
}

TEST_F(TermScorerFixture, PruningThresholds) {
  TermScorer above = scorer("e", true, average_);
  int calls = 0;
  // The added 100 keeps the threshold above the maximum even if that maximum were zero, so no
  // document may reach the callback.
  for_each_pruning_term(above.max_score() * 10.0f + 100.0f, above, [&](DocId, float) {
    ++calls;
    return 0.0f;
  });
  EXPECT_EQ(calls, 0);
  // A threshold that never rises: every document scoring above it, in order.
  TermScorer fixed = scorer("d", true, average_);
  std::vector<DocId> docs;
  // With a positive idf and frequencies of at least 1, each score is above 0, so the whole posting
  // list is expected back.
  for_each_pruning_term(0.0f, fixed, [&](DocId doc, float) {
    docs.push_back(doc);
    return 0.0f;
  });
  std::vector<DocId> want;
  for (const DocPostings& posting : terms_[3].docs) want.push_back(posting.doc);
  EXPECT_EQ(docs, want);
}

TEST_F(TermScorerFixture, SeekAndBlockBounds) {
  TermScorer term_scorer = scorer("f", true, average_);
  const DocId target = terms_[5].docs[700].doc;
  EXPECT_EQ(term_scorer.seek(target), target);
  // Seeking backwards leaves the scorer where it stands.
  EXPECT_EQ(term_scorer.seek(target - 1), target);
  EXPECT_EQ(term_scorer.seek(TERMINATED), TERMINATED);
  EXPECT_EQ(term_scorer.seek(4000000000u), TERMINATED);
  // Every score of a block lies at or below its bound.
  TermScorer walk = scorer("f", true, average_);
  for (DocId doc = walk.doc(); doc != TERMINATED; doc = walk.advance()) {
    EXPECT_LE(walk.score(), walk.block_max_score()) << doc;
  }
}

}  // namespace
}  // namespace korvane
