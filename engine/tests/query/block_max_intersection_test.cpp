#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <random>
#include <vector>

#include "engine/src/query/block_max_intersection.h"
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

constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// `num_docs` random documents of [0, max_doc), or, with `runs`, stretches of
// consecutive ones, so that some blocks of two terms cover the same ids.
TermInput random_term(std::string name, uint32_t num_docs, uint32_t seed, DocId max_doc, bool runs) {
  std::mt19937 rng(seed);
  std::vector<DocId> docs;
  if (runs) {
    while (docs.size() < num_docs) {
      const DocId start = rng() % max_doc;
      for (DocId d = start; d < std::min<DocId>(max_doc, start + 1 + rng() % 300); ++d) docs.push_back(d);
      std::sort(docs.begin(), docs.end());
      docs.erase(std::unique(docs.begin(), docs.end()), docs.end());
    }
  } else {
    docs = sample_docs(rng, num_docs, max_doc);
  }
  // Few frequencies, so that equal scores are common; large ones only in
  // some stretches, so that block bounds differ and blocks get skipped.
  return term_over(std::move(name), docs, [&](DocId doc) {
    const bool high = (doc / 1024) % 3 == 0 && rng() % 10 == 0;
    return high ? 1 + rng() % 50 : 1 + rng() % 2;
  });
}

class BlockMaxIntersectionTest : public ::testing::Test {
 protected:
  static constexpr DocId kMaxDoc = 6000;
  static constexpr uint64_t kTotalTokens = 60000;

  void SetUp() override {
    std::mt19937 rng(7);
    std::vector<uint8_t> ids(kMaxDoc);
    // Short documents in stretches that start on block boundaries of the
    // dense terms, so that skipped blocks are followed by winning documents.
    for (DocId doc = 0; doc < kMaxDoc; ++doc) ids[doc] = static_cast<uint8_t>((doc / 512) % 4 == 1 ? 2 + rng() % 3 : 10 + rng() % 4);
    fieldnorms_ = *FieldNormReader::from_bytes(OwnedBytes(std::move(ids)));
    // The last two hold every document.
    const uint32_t sizes[] = {3, 130, 600, 2000, 5000, 300, 1500, 2500, kMaxDoc, kMaxDoc};
    for (uint32_t i = 0; i < 10; ++i) {
      terms_.push_back(random_term(std::string(1, char('a' + i)), sizes[i], 40 + i, kMaxDoc, i == 6 || i == 7));
    }
    segment_.emplace(std::vector<FieldInput>{FieldInput{kFreqField, kTotalTokens, *fieldnorms_, terms_}});
  }

  TermIntersection intersection(const std::vector<size_t>& terms, bool exact) const {
    const float idfs[] = {3.1f, 1.9f, 1.4f, 0.8f, 0.3f, 1.9f, 1.1f, 0.9f, 0.2f, 0.25f};
    std::vector<TermScorer> scorers;
    for (size_t term : terms) {
      Bm25Weight weight(Explanation("idf", idfs[term]), static_cast<float>(kTotalTokens) / kMaxDoc);
      scorers.push_back(TermScorer(segment_->postings(kFreqField, terms_[term].term, IndexOption::WithFreqs),
                                   *fieldnorms_, weight, exact));
    }
    return TermIntersection::make(std::move(scorers));
  }

  // Every common document with the intersection's own score, in order.
  std::vector<Delivery> full(const std::vector<size_t>& terms) const {
    TermIntersection walk = intersection(terms, true);
    std::vector<Delivery> out;
    for (DocId doc = walk.doc(); doc != TERMINATED; doc = walk.advance()) out.push_back({doc, walk.score()});
    return out;
  }

  std::optional<FieldNormReader> fieldnorms_;
  std::vector<TermInput> terms_;
  std::optional<SerializedSegment> segment_;
};

const std::vector<std::vector<size_t>> kQueries = {{3, 4}, {2, 3}, {1, 5}, {0, 4}, {6, 7}, {6, 4},
                                                  {2, 3, 4}, {7, 3, 6, 4}, {1, 6}, {8, 9}, {9, 4}, {8, 9, 3}};

TEST_F(BlockMaxIntersectionTest, TopKMatchesFullCollectionExactly) {
  for (bool exact : {true, false}) {
    for (const auto& terms : kQueries) {
      const std::vector<Delivery> all = full(terms);
      for (size_t k : {1u, 3u, 10u, 50u, 100000u}) {
        TopK got{k, {}, {}};
        TermIntersection pruned = intersection(terms, exact);
        block_max_intersection(pruned, kNegInf, [&](DocId doc, float score) { return got(doc, score); });
        EXPECT_EQ(got.delivered, full_collection(all, k)) << "terms " << terms.size() << " first " << terms[0] << " k=" << k
                                                 << " exact=" << exact;
      }
    }
  }
}

TEST_F(BlockMaxIntersectionTest, Thresholds) {
  for (const auto& terms : kQueries) {
    const std::vector<Delivery> all = full(terms);
    // Fixed thresholds: exactly the documents strictly above them, ties out.
    std::vector<float> sorted;
    for (const Delivery& entry : all) sorted.push_back(entry.score);
    std::sort(sorted.begin(), sorted.end());
    std::vector<float> fixed_thresholds{kNegInf};
    for (size_t percent : {50u, 80u, 95u, 99u}) {
      if (!sorted.empty()) fixed_thresholds.push_back(sorted[sorted.size() * percent / 100]);
    }
    for (float fixed : fixed_thresholds) {
      std::vector<Delivery> got;
      TermIntersection pruned = intersection(terms, true);
      block_max_intersection(pruned, fixed, [&](DocId doc, float score) {
        got.push_back({doc, score});
        return fixed;
      });
      EXPECT_EQ(got, above(all, fixed)) << terms[0] << " fixed " << fixed;
    }
    // A threshold above every bound ends the run after the first call.
    int calls = 0;
    TermIntersection pruned = intersection(terms, true);
    block_max_intersection(pruned, kNegInf, [&](DocId, float) {
      ++calls;
      return std::numeric_limits<float>::max();
    });
    EXPECT_EQ(calls, all.empty() ? 0 : 1);
  }
}

}  // namespace
}  // namespace korvane
