/*
 * Checks that block WAND, which may skip documents unable to beat a threshold, still reports what
 * scoring the whole union would. Each test hands fresh scorers to block_wand with a callback that
 * receives a document and its score and returns the next threshold. The reference results come
 * from walking every posting list and summing scores per document. Pairs of terms are compared
 * exactly, larger sets within a small tolerance because float sums depend on order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <vector>

#include "engine/src/query/block_wand.h"
#include "engine/tests/postings/postings_test_util.h"
#include "engine/tests/query/top_k_oracle.h"

namespace korvane {
namespace {

using test_support::above;
using test_support::Delivery;
using test_support::FieldInput;
using test_support::full_collection;
using test_support::kFreqField;
using test_support::SerializedSegment;
using test_support::sample_docs;
using test_support::term_over;
using test_support::TermInput;
using test_support::TopK;

// Lies below every finite score, so as a starting threshold it excludes nothing.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

TermInput random_term(std::string name, uint32_t num_docs, uint32_t seed, DocId max_doc) {
  // One generator serves both the document sample and then the frequencies, so the seed alone
  // fixes the term. About one document in twenty draws a frequency of 1 to 50, the others 1 or 2.
  std::mt19937 rng(seed);
  // Few frequencies and lengths, so that equal scores are common.
  return term_over(std::move(name), sample_docs(rng, num_docs, max_doc),
                   [&](DocId) { return rng() % 20 == 0 ? 1 + rng() % 50 : 1 + rng() % 2; });
}

class BlockWandTest : public ::testing::Test {
 protected:
  static constexpr DocId kMaxDoc = 6000;
  static constexpr uint64_t kTotalTokens = 60000;

  void SetUp() override {
    std::mt19937 rng(5);
    std::vector<uint8_t> ids(kMaxDoc);
    for (auto& id : ids) id = static_cast<uint8_t>(10 + rng() % 4);
    fieldnorms_ = *FieldNormReader::from_bytes(OwnedBytes(std::move(ids)));
    // The position in this array is the term number the tests use, and the idf table in scorer()
    // follows the same order. Terms 1 and 5 share an idf, which helps produce ties between
    // different terms.
    const uint32_t sizes[] = {3, 130, 600, 2000, 5000, 300};
    for (uint32_t i = 0; i < 6; ++i) terms_.push_back(random_term(std::string(1, char('a' + i)), sizes[i], 20 + i, kMaxDoc));
    segment_.emplace(std::vector<FieldInput>{FieldInput{kFreqField, kTotalTokens, *fieldnorms_, terms_}});
  }

  TermScorer scorer(size_t term, bool exact = true, float boost = 1.0f) const {
    const float idfs[] = {3.1f, 1.9f, 1.4f, 0.8f, 0.3f, 1.9f};
    Bm25Weight weight(Explanation("idf", idfs[term]), static_cast<float>(kTotalTokens) / kMaxDoc);
    return TermScorer(segment_->postings(kFreqField, terms_[term].term, IndexOption::WithFreqs), *fieldnorms_,
                      weight.boost_by(boost), exact);
  }
  // A walk uses up its scorers, so each run and each reference needs a new set.
  std::vector<TermScorer> scorers(const std::vector<size_t>& terms, bool exact = true) const {
    std::vector<TermScorer> out;
    for (size_t term : terms) out.push_back(scorer(term, exact));
    return out;
  }

  // Every document of the union with its summed score, in increasing order.
  static std::vector<Delivery> brute_force(std::vector<TermScorer> walks) {
    std::map<DocId, float> scores;
    for (TermScorer& walk : walks) {
      for (DocId doc = walk.doc(); doc != TERMINATED; doc = walk.advance()) {
        // Adding to negative zero returns the other operand unchanged, its sign included, so a
        // document found in one list keeps its score bit for bit.
        auto [it, fresh] = scores.try_emplace(doc, -0.0f);
        it->second = it->second + walk.score();
      }
    }
    std::vector<Delivery> out;
    for (auto& [doc, score] : scores) out.push_back({doc, score});
    return out;
  }
  std::vector<Delivery> brute_force(const std::vector<size_t>& terms) const { return brute_force(scorers(terms)); }

  std::optional<FieldNormReader> fieldnorms_;
  std::vector<TermInput> terms_;
  std::optional<SerializedSegment> segment_;
};

TEST_F(BlockWandTest, NoThresholdReportsTheWholeUnion) {
  for (const auto& terms : std::vector<std::vector<size_t>>{{0, 1}, {1, 2, 3}, {3, 4}, {0, 1, 2, 3, 4, 5}}) {
    std::vector<Delivery> got;
    // The threshold never rises, so no document may be skipped.
    block_wand(scorers(terms), kNegInf, [&](DocId doc, float score) {
      got.push_back({doc, score});
      return kNegInf;
    });
    const std::vector<Delivery> want = brute_force(terms);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].doc, want[i].doc);
      EXPECT_NEAR(got[i].score, want[i].score, 1e-5f);
    }
  }
}

// Two terms sum alike in any order, so block WAND must deliver exactly what
// scoring every document under the same rising threshold delivers.
TEST_F(BlockWandTest, TopKMatchesFullCollectionExactly) {
  for (bool exact : {true, false}) {
    for (const auto& terms : std::vector<std::vector<size_t>>{{0, 1}, {1, 5}, {2, 3}, {3, 4}, {1, 4}, {4, 2}}) {
      for (size_t k : {1u, 5u, 10u, 50u}) {
        TopK pruned{k, {}, {}};
        // The threshold rises as better documents arrive. The whole sequence of deliveries is
        // compared, not just the final k, and the reference uses exact scorers even when the
        // pruned run does not.
        block_wand(scorers(terms, exact), kNegInf, [&](DocId doc, float score) { return pruned(doc, score); });
        EXPECT_EQ(pruned.delivered, full_collection(brute_force(terms), k))
            << terms[0] << terms[1] << " k=" << k << " exact=" << exact;
      }
    }
  }
}

// A negative boost makes a term lower every score it adds to: its blocks
// are bounded by 0, not by the score of their stored maximum (the lowest).
TEST_F(BlockWandTest, NegativelyBoostedTermMatchesFullCollection) {
  // Built anew for each call, because both the pruned run and the reference consume their walks.
  const auto walks = [&] {
    std::vector<TermScorer> walks;
    walks.push_back(scorer(2));
    walks.push_back(scorer(3, true, -0.5f));
    return walks;
  };
  for (size_t k : {1u, 10u, 50u}) {
    TopK pruned{k, {}, {}};
    block_wand(walks(), kNegInf, [&](DocId doc, float score) { return pruned(doc, score); });
    EXPECT_EQ(pruned.delivered, full_collection(brute_force(walks()), k)) << " k=" << k;
  }
}

// With six terms, rounding can reorder nearly equal documents, so only the sorted scores are
// compared and not the ids.
TEST_F(BlockWandTest, TopKOfManyTermsMatchesBruteForceScores) {
  for (size_t k : {1u, 10u, 40u}) {
    const std::vector<size_t> terms{0, 1, 2, 3, 4, 5};
    std::vector<float> want;
    for (const Delivery& entry : brute_force(terms)) want.push_back(entry.score);
    std::sort(want.rbegin(), want.rend());
    want.resize(k);
    TopK pruned{k, {}, {}};
    block_wand(scorers(terms), kNegInf, [&](DocId doc, float score) { return pruned(doc, score); });
    std::vector<float> got;
    while (!pruned.best.empty()) {
      got.push_back(pruned.best.top());
      pruned.best.pop();
    }
    // The queue gives up its lowest kept score first, while the wanted scores run from high to
    // low.
    std::reverse(got.begin(), got.end());
    ASSERT_EQ(got.size(), k);
    for (size_t i = 0; i < k; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f);
  }
}

TEST_F(BlockWandTest, Thresholds) {
  const std::vector<size_t> terms{1, 2};
  const std::vector<Delivery> all = brute_force(terms);
  // A fixed threshold: exactly the documents strictly above it.
  const float fixed = all[all.size() / 2].score;
  std::vector<Delivery> got;
  block_wand(scorers(terms), fixed, [&](DocId doc, float score) {
    got.push_back({doc, score});
    return fixed;
  });
  EXPECT_EQ(got, above(all, fixed));
  // A threshold above every bound ends the run after the first call.
  int calls = 0;
  block_wand(scorers(terms), kNegInf, [&](DocId, float) {
    ++calls;
    return std::numeric_limits<float>::max();
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvane
