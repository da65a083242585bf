/*
 * Checks that a bounded top-N collector returns the same entries as a full sort would. Each test
 * pushes key and document pairs, then consumes the collector with into_sorted_vec, which is called
 * on an rvalue and so comes last. The float results mostly go through hits_of and expect_same,
 * where NaN gets its own comparison. Some tests also read buffer_len and threshold between pushes,
 * to pin down when the buffer is cut back and which keys are turned away.
 */
#include "engine/src/collector/top_n_computer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "common/src/number_text.h"
#include "engine/src/core/doc_address.h"

namespace korvane {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using ScoreTopN = TopNComputer<float, uint32_t>;

struct Hit {
  float score;
  uint32_t doc;
};

std::vector<Hit> hits_of(std::vector<ScoreTopN::Entry> entries) {
  std::vector<Hit> hits;
  for (const auto& e : entries) hits.push_back({e.feature, e.doc});
  return hits;
}

// The reference: every entry sorted by score (NaN last), then doc.
std::vector<Hit> oracle(std::vector<Hit> all, size_t top_n) {
  std::sort(all.begin(), all.end(), [](const Hit& a, const Hit& b) {
    const bool a_nan = std::isnan(a.score), b_nan = std::isnan(b.score);
    // When exactly one score is NaN, a goes first only if b is the NaN. Settling this before the
    // numeric comparison keeps the ordering strict and weak, which std::sort requires and which
    // plain float comparison with NaN would break.
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.score != b.score) return a.score > b.score;
    return a.doc < b.doc;
  });
  if (all.size() > top_n) all.resize(top_n);
  return all;
}

// Returns void because gtest's ASSERT macros return from the enclosing function. A size mismatch
// ends this helper before the loop can index past want, but the calling test carries on.
void expect_same(const std::vector<Hit>& got, const std::vector<Hit>& want, const std::string& where) {
  ASSERT_EQ(got.size(), want.size()) << where;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].doc, want[i].doc) << where << " rank " << i;
    // NaN is unequal to itself, so a NaN score matches only through isnan on both sides.
    EXPECT_TRUE(std::isnan(got[i].score) ? std::isnan(want[i].score) : got[i].score == want[i].score)
        << where << " rank " << i;
  }
}

TEST(TopNComputerTest, BestFirstWithTiesByDoc) {
  ScoreTopN top(2);
  top.push(3.0f, 0);
  top.push(1.0f, 1);
  top.push(2.0f, 3);
  // Arrives after doc 3 with the same score and must still win the second place, because ties go
  // to the lower doc and not to the earlier push.
  top.push(2.0f, 2);
  expect_same(hits_of(std::move(top).into_sorted_vec()), {{3.0f, 0}, {2.0f, 2}}, "limit 2");
}

TEST(TopNComputerTest, OneTruncationAfterTwiceTopNPushes) {
  ScoreTopN top(3);
  for (uint32_t i = 0; i < 6; ++i) top.push(static_cast<float>(i), i);
  EXPECT_EQ(top.buffer_len(), 6u);
  EXPECT_FALSE(top.threshold().has_value());
  // This push finds 2 * 3 entries buffered, so the best three (5, 4, 3) stay, the best dropped
  // score 2 becomes the threshold, and 10 is appended, which makes four entries.
  top.push(10.0f, 6);
  EXPECT_EQ(top.buffer_len(), 4u);
  ASSERT_TRUE(top.threshold().has_value());
  EXPECT_EQ(*top.threshold(), 2.0f);
  // Below the threshold: rejected with one comparison; equal: kept.
  top.push(1.0f, 7);
  EXPECT_EQ(top.buffer_len(), 4u);
  top.push(2.0f, 8);
  EXPECT_EQ(top.buffer_len(), 5u);
  EXPECT_EQ(top.debug_text([](const float& f) { return f32_debug_text(f); }),
            "TopNComputer { buffer_len: 5, top_n: 3, current_threshold: Some(2.0) }");
  EXPECT_EQ(ScoreTopN(4).debug_text([](const float& f) { return f32_debug_text(f); }),
            "TopNComputer { buffer_len: 0, top_n: 4, current_threshold: None }");
}

TEST(TopNComputerTest, NaNIsNeverRejectedAndRanksBelowNumbers) {
  ScoreTopN top(1);
  top.push(5.0f, 0);
  top.push(6.0f, 1);
  top.push(7.0f, 2);  // truncation: threshold 5.0
  top.push(kNaN, 3);
  EXPECT_EQ(top.buffer_len(), 2u);
  top.push(kNaN, 4);  // truncation keeps 7.0, threshold NaN: rejects nothing
  top.push(-1.0f, 5);
  expect_same(hits_of(std::move(top).into_sorted_vec()), {{7.0f, 2}}, "nan");

  ScoreTopN only_nans(2);
  for (uint32_t d : {9u, 3u, 5u}) only_nans.push(kNaN, d);
  expect_same(hits_of(std::move(only_nans).into_sorted_vec()), {{kNaN, 3}, {kNaN, 5}}, "nans tie by doc");
}

TEST(TopNComputerTest, MatchesAFullSortOnRandomStreams) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    // The range starts at 0, so a collector that may keep nothing is compared with the reference
    // too.
    const size_t top_n = std::uniform_int_distribution<size_t>(0, 40)(rng);
    const size_t num = std::uniform_int_distribution<size_t>(0, 400)(rng);
    const int distinct = std::uniform_int_distribution<int>(1, 20)(rng);
    std::vector<Hit> all;
    std::vector<uint32_t> docs(num);
    for (size_t i = 0; i < num; ++i) docs[i] = static_cast<uint32_t>(i);
    // Shuffled so that arrival order differs from doc order; otherwise a tie broken by arrival
    // would go unnoticed.
    std::shuffle(docs.begin(), docs.end(), rng);
    ScoreTopN top(top_n, num);
    for (size_t i = 0; i < num; ++i) {
      // With at most 20 distinct numbers plus NaN over up to 400 pushes, ties are frequent.
      // Multiples of 0.25 are exact in a float, so equal picks give equal scores.
      const int pick = std::uniform_int_distribution<int>(0, distinct)(rng);
      const float score = pick == 0 ? kNaN : static_cast<float>(pick) * 0.25f;
      all.push_back({score, docs[i]});
      top.push(score, docs[i]);
    }
    expect_same(hits_of(std::move(top).into_sorted_vec()), oracle(all, top_n), "round " + std::to_string(round));
  }
}

TEST(TopNComputerTest, AddressesTieBySegmentThenDoc) {
  TopNComputer<float, DocAddress> top(3);
  top.push(1.0f, DocAddress{1, 0});
  top.push(1.0f, DocAddress{0, 9});
  top.push(2.0f, DocAddress{2, 5});
  top.push(1.0f, DocAddress{0, 2});
  auto sorted = std::move(top).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].doc, (DocAddress{2, 5}));
  EXPECT_EQ(sorted[1].doc, (DocAddress{0, 2}));
  EXPECT_EQ(sorted[2].doc, (DocAddress{0, 9}));
}

TEST(TopNComputerTest, U64KeysRejectOnlySmallerKeys) {
  TopNComputer<uint64_t, uint32_t> top(1);
  top.push(5, 0);
  top.push(9, 1);
  top.push(7, 2);  // truncation: threshold 5
  top.push(4, 3);
  EXPECT_EQ(top.buffer_len(), 2u);
  top.push(5, 4);  // equal to the threshold: kept, after a truncation to 9
  EXPECT_EQ(top.buffer_len(), 2u);
  // The full buffer held 9 and 7. Cutting it to one entry dropped 7, which became the threshold,
  // and then 5 was appended next to 9.
  EXPECT_EQ(*top.threshold(), 7u);
  auto sorted = std::move(top).into_sorted_vec();
  ASSERT_EQ(sorted.size(), 1u);
  EXPECT_EQ(sorted[0].feature, 9u);
}

TEST(TopNComputerTest, HugeTopNReservesOnlyWhatCanArrive) {
  // Twice this limit does not fit in a size_t, so the buffer has to be sized by the second
  // argument, the number of entries that will arrive.
  TopNComputer<float, uint32_t> top(std::numeric_limits<size_t>::max(), 3);
  top.push(1.0f, 0);
  top.push(2.0f, 1);
  EXPECT_EQ(std::move(top).into_sorted_vec().size(), 2u);
}

}  // namespace
}  // namespace korvane
