/*
 * Tests the building blocks that combine document streams: score combiners, buffered union,
 * intersection, exclusion, required-optional and minimum-should-match. The children are in-memory
 * lists with a score computable from base and document id, so each result can be checked against a
 * brute-force set operation. Scorers stand on their first document as soon as they are built and
 * move only forward, so a test reads doc() before advancing and builds a new scorer for each pass.
 * Counters in the children show when a combinator moves or scores them needlessly.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "engine/src/query/all_scorer.h"
#include "engine/src/query/buffered_union.h"
#include "engine/src/query/disjunction.h"
#include "engine/src/query/exclude.h"
#include "engine/src/query/intersection.h"
#include "engine/src/query/required_optional_scorer.h"

namespace korvane {
namespace {

// Documents with a score each, counting how often it was moved.
class VecScorer final : public Scorer {
 public:
  // The ids must be rising and free of duplicates, since seek scans forward and nothing here sorts
  // them.
  VecScorer(std::vector<DocId> docs, float score_base = 1.0f) : docs_(std::move(docs)), base_(score_base) {}
  DocId advance() override {
    ++moves;
    // The position stops at the end of the list, so advancing an exhausted scorer keeps returning
    // TERMINATED.
    if (pos_ < docs_.size()) ++pos_;
    return doc();
  }
  // Counts as one move however far it goes. It never steps back: a target at or below the current
  // document returns the current one.
  DocId seek(DocId target) override {
    ++moves;
    while (pos_ < docs_.size() && docs_[pos_] < target) ++pos_;
    return doc();
  }
  DocId doc() const override { return pos_ < docs_.size() ? docs_[pos_] : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  float score() override {
    ++scored;
    return score_of(base_, doc());
  }
  // Static so that tests can compute expectations without a scorer. The steps of 0.125 are exact
  // in binary, which keeps sums with small whole bases exact: base 1 and document 4 give 1.5.
  static float score_of(float base, DocId doc) { return base + static_cast<float>(doc % 7) * 0.125f; }

  // Public because tests read the counters through raw pointers after ownership has passed to a
  // combinator.
  int moves = 0;
  int scored = 0;

 private:
  std::vector<DocId> docs_;
  size_t pos_ = 0;
  float base_;
};

ScorerPtr vec(std::vector<DocId> docs, float base = 1.0f) { return std::make_unique<VecScorer>(std::move(docs), base); }

// Takes the current document first and only then advances; calling advance() at the start would
// lose the first hit.
std::vector<std::pair<DocId, float>> drain(Scorer& scorer) {
  std::vector<std::pair<DocId, float>> out;
  for (DocId doc = scorer.doc(); doc != TERMINATED; doc = scorer.advance()) out.emplace_back(doc, scorer.score());
  return out;
}

std::vector<DocId> drain_docs(DocSet& doc_set) {
  std::vector<DocId> out;
  for (DocId doc = doc_set.doc(); doc != TERMINATED; doc = doc_set.advance()) out.push_back(doc);
  return out;
}

// Rising ids, each kept with a chance of one in one_in; 1 keeps them all.
std::vector<DocId> random_docs(std::mt19937& rng, DocId max_doc, uint32_t one_in) {
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < max_doc; ++doc) {
    if (rng() % one_in == 0) docs.push_back(doc);
  }
  return docs;
}

using SumUnion = BufferedUnionScorer<ScorerPtr, SumScoreCombiner>;

TEST(ScoreCombiners, Kinds) {
  VecScorer minus_one({0}, -1.0f), minus_two({0}, -2.0f);
  DisMaxScoreCombiner dis_max(0.5f);
  dis_max.update(minus_one);
  dis_max.update(minus_two);
  // The maximum starts at 0 and not at the first score. For -1 and -2 the sum is -3 and the
  // maximum 0, giving (-3 - 0) * 0.5 + 0 = -1.5.
  EXPECT_EQ(dis_max.score(), -1.5f);
  // Without clearing, the sum of -3 would carry over into the next case.
  dis_max.clear();
  VecScorer three({0}, 3.0f);
  dis_max.update(three);
  dis_max.update(minus_one);
  EXPECT_EQ(dis_max.score(), ((2.0f - 3.0f) * 0.5f) + 3.0f);

  NoScoreCombiner none;
  none.update(three);
  EXPECT_EQ(none.score(), 1.0f);
  // Shows that NoScoreCombiner does not even ask the child for its score.
  EXPECT_EQ(three.scored, 1);  // only the dis-max update above
}

TEST(BufferedUnion, WindowBoundaries) {
  std::vector<ScorerPtr> children;
  children.push_back(vec({1, 5000}));
  children.push_back(vec({2, 4097}));
  SumUnion in_windows(std::move(children), SumScoreCombiner());
  // The ids of the two children interleave and lie thousands apart, so order must hold from one
  // buffered stretch to the next.
  EXPECT_EQ(drain_docs(in_windows), (std::vector<DocId>{1, 2, 4097, 5000}));

  std::vector<ScorerPtr> exhausted;
  // Both children are at their end from the start, so the union has to be finished on
  // construction.
  exhausted.push_back(vec({}));
  exhausted.push_back(vec({}));
  SumUnion empty(std::move(exhausted), SumScoreCombiner());
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.size_hint(), 0u);

  std::vector<ScorerPtr> one;
  one.push_back(vec({3, 9, 70000}));
  SumUnion single(std::move(one), SumScoreCombiner());
  EXPECT_EQ(drain_docs(single), (std::vector<DocId>{3, 9, 70000}));
}

TEST(BufferedUnion, ScoresPerCombiner) {
  // Builds new children on each call, because a union takes ownership of them and uses them up.
  auto children = [] {
    std::vector<ScorerPtr> out;
    out.push_back(vec({4, 8}, 1.0f));
    out.push_back(vec({4}, 2.0f));
    out.push_back(vec({4, 9}, 3.0f));
    return out;
  };
  SumUnion sum(children(), SumScoreCombiner());
  const float s = VecScorer::score_of(1.0f, 4);
  // Adds in child order starting from 0. For document 4 the scores are 1.5, 2.5 and 3.5, together
  // 7.5.
  const float want = VecScorer::score_of(3.0f, 4) + (VecScorer::score_of(2.0f, 4) + (s + 0.0f));
  EXPECT_EQ(sum.doc(), 4u);
  EXPECT_EQ(sum.score(), want);
  BufferedUnionScorer<ScorerPtr, NoScoreCombiner> none(children(), NoScoreCombiner());
  // Document 4 is in all three children but appears once.
  EXPECT_EQ(drain(none), (std::vector<std::pair<DocId, float>>{{4, 1.0f}, {8, 1.0f}, {9, 1.0f}}));
  BufferedUnionScorer<ScorerPtr, DisMaxScoreCombiner> dis_max(children(), DisMaxScoreCombiner(0.25f));
  const float a = VecScorer::score_of(1.0f, 4), b = VecScorer::score_of(2.0f, 4), c = VecScorer::score_of(3.0f, 4);
  // The sum is 7.5 and the maximum 3.5, so the score is (7.5 - 3.5) * 0.25 + 3.5 = 4.5.
  EXPECT_EQ(dis_max.score(), (((c + (b + (a + 0.0f))) - c) * 0.25f) + c);
}

// Random children, checked against a set union, with seeks of every reach.
TEST(BufferedUnion, MatchesSetUnionWithNearAndFarSeeks) {
  std::mt19937 rng(7);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::vector<DocId>> lists;
    const size_t num = 1 + rng() % 5;
    // Density runs from one document in 2 to one in 401, so both crowded and nearly empty
    // stretches occur.
    for (size_t i = 0; i < num; ++i) lists.push_back(random_docs(rng, 40000, 2 + rng() % 400));
    std::map<DocId, float> want;
    for (size_t i = 0; i < num; ++i) {
      // The map supplies 0 for a document seen for the first time, and later lists add to it in
      // child order.
      for (DocId doc : lists[i]) want[doc] = VecScorer::score_of(static_cast<float>(i), doc) + want[doc];
    }
    auto make = [&] {
      std::vector<ScorerPtr> children;
      for (size_t i = 0; i < num; ++i) children.push_back(vec(lists[i], static_cast<float>(i)));
      return std::make_unique<SumUnion>(std::move(children), SumScoreCombiner());
    };
    std::vector<DocId> want_docs;
    for (auto& [doc, score] : want) want_docs.push_back(doc);
    EXPECT_EQ(drain_docs(*make()), want_docs);
    EXPECT_EQ(make()->count_including_deleted(), want.size());

    auto seeking = make();
    DocId target = 0;
    while (true) {
      // About a third of the seeks jump 4096 documents or more; the others move by 0 to 299,
      // including a seek to the current document.
      const uint32_t reach = rng() % 3 == 0 ? 4096 + rng() % 9000 : rng() % 300;
      target = seeking->doc() == TERMINATED ? TERMINATED : seeking->doc() + reach;
      if (target >= 40000) break;
      const DocId got = seeking->seek(target);
      // The right answer is the first wanted document at or after the target, which is what
      // lower_bound finds.
      auto it = want.lower_bound(target);
      ASSERT_EQ(got, it == want.end() ? TERMINATED : it->first) << round << " target " << target;
      if (got == TERMINATED) break;
      EXPECT_FLOAT_EQ(seeking->score(), it->second);
    }
  }
}

TEST(BufferedUnion, NearSeekLeavesChildrenAlone) {
  std::vector<ScorerPtr> children;
  children.push_back(vec({1, 10, 20, 9000}));
  // Taken before the move; moving the unique_ptr leaves the scorer at the same address, so the
  // pointer stays valid while the union lives.
  auto* child = static_cast<VecScorer*>(children[0].get());
  SumUnion union_scorer(std::move(children), SumScoreCombiner());
  // Read after construction, because filling the first buffer already moves the child.
  const int moves = child->moves;
  EXPECT_EQ(union_scorer.seek(15), 20u);
  // 20 was already buffered, so the seek is answered without touching the child.
  EXPECT_EQ(child->moves, moves);
  EXPECT_EQ(union_scorer.seek(8999), 9000u);
}

TEST(Intersection, OfScorers) {
  std::vector<ScorerPtr> none;
  // No children yield an empty result, not a match on all documents.
  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersection_of_scorers(std::move(none)).get()), nullptr);
  std::vector<ScorerPtr> with_empty;
  with_empty.push_back(vec({1, 2}));
  with_empty.push_back(vec({}));
  // One exhausted child settles the result, so no real intersection is built.
  EXPECT_NE(dynamic_cast<EmptyScorer*>(intersection_of_scorers(std::move(with_empty)).get()), nullptr);
  std::vector<ScorerPtr> same;
  same.push_back(vec({1, 5, 9}));
  same.push_back(vec({1, 5, 9}));
  auto both = intersection_of_scorers(std::move(same));
  EXPECT_EQ(drain_docs(*both), (std::vector<DocId>{1, 5, 9}));
}

TEST(Intersection, LedByRarestAndMatchesBruteForce) {
  std::mt19937 rng(3);
  for (int round = 0; round < 40; ++round) {
    const size_t num = 2 + rng() % 4;
    std::vector<std::vector<DocId>> lists;
    for (size_t i = 0; i < num; ++i) lists.push_back(random_docs(rng, 5000, 1 + rng() % 6));
    std::vector<ScorerPtr> scorers;
    for (size_t i = 0; i < num; ++i) scorers.push_back(vec(lists[i], static_cast<float>(i)));
    size_t rarest = 0;
    // The strict comparison keeps the first list on a tie; only its length is used below.
    for (size_t i = 0; i < num; ++i) rarest = lists[i].size() < lists[rarest].size() ? i : rarest;
    auto intersection = intersection_of_scorers(std::move(scorers));
    std::vector<std::pair<DocId, float>> want;
    // Going through one list is enough, since a common document must be in each of them.
    for (DocId doc : lists[0]) {
      bool all = true;
      for (auto& list : lists) all = all && std::binary_search(list.begin(), list.end(), doc);
      if (all) want.emplace_back(doc, 0.0f);
    }
    // With no match, an EmptyScorer may stand in for the intersection, and its hint need not be
    // the length of the rarest list.
    if (!want.empty()) {
      EXPECT_EQ(intersection->size_hint(), lists[rarest].size());
    }
    auto got = drain(*intersection);
    ASSERT_EQ(got.size(), want.size()) << round;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, want[i].first);
  }
}

TEST(Intersection, ScoreOrderAndSeek) {
  std::vector<ScorerPtr> scorers;
  scorers.push_back(vec({2, 4, 6, 8, 10, 12}, 3.0f));
  scorers.push_back(vec({4, 8, 12}, 1.0f));
  scorers.push_back(vec({2, 4, 8, 12}, 2.0f));
  auto intersection = intersection_of_scorers(std::move(scorers));
  EXPECT_EQ(intersection->doc(), 4u);
  // Rarest first: left is the 1.0 list, right the 2.0 one, the 3.0 one other.
  const float want = (VecScorer::score_of(1.0f, 4) + VecScorer::score_of(2.0f, 4)) + (-0.0f + VecScorer::score_of(3.0f, 4));
  // The numbers are (1.5 + 2.5) + 3.5 = 7.5. Starting the others from -0.0 leaves the first addend
  // unchanged, even its sign when it is zero.
  EXPECT_EQ(intersection->score(), want);
  // 10 is only in the longest list, so the seek has to go on to 12.
  EXPECT_EQ(intersection->seek(9), 12u);
  EXPECT_EQ(intersection->advance(), TERMINATED);
}

TEST(Exclude, SkipsExcludedDocuments) {
  Exclude<> exclude(vec({1, 2, 3, 5, 7, 8, 9}), vec({1, 2, 5, 8}));
  // 1 and 2 are excluded, so the constructor must already have skipped to 3.
  EXPECT_EQ(exclude.doc(), 3u);
  // The seek lands on 5, which is excluded, and must move on to 7.
  EXPECT_EQ(exclude.seek(4), 7u);
  EXPECT_EQ(exclude.seek(8), 9u);
  EXPECT_EQ(exclude.advance(), TERMINATED);
  // The excluding list may hold documents the other lacks, such as 0 here.
  Exclude<> all_gone(vec({1, 2}), vec({0, 1, 2}));
  EXPECT_EQ(all_gone.doc(), TERMINATED);
}

TEST(RequiredOptional, AddsOptionalScoreOnce) {
  auto optional = std::make_unique<VecScorer>(std::vector<DocId>{2}, 5.0f);
  VecScorer* optional_raw = optional.get();
  auto required = std::make_unique<VecScorer>(std::vector<DocId>{1, 2}, 1.0f);
  VecScorer* required_raw = required.get();
  RequiredOptionalScorer<SumScoreCombiner> scorer(std::move(required), std::move(optional));
  EXPECT_EQ(scorer.doc(), 1u);
  EXPECT_EQ(scorer.score(), VecScorer::score_of(1.0f, 1) + 0.0f);
  EXPECT_EQ(scorer.score(), VecScorer::score_of(1.0f, 1) + 0.0f);
  // The second call must return the remembered score; asking the child again would repeat the
  // work.
  EXPECT_EQ(required_raw->scored, 1);
  // Document 1 is not in the optional list, so its scorer is not asked.
  EXPECT_EQ(optional_raw->scored, 0);
  EXPECT_EQ(scorer.advance(), 2u);
  // Advancing must drop the remembered score. Both children hold document 2, so the result is 5.25
  // + 1.25 = 6.5.
  EXPECT_EQ(scorer.score(), VecScorer::score_of(5.0f, 2) + (VecScorer::score_of(1.0f, 2) + 0.0f));
  EXPECT_EQ(scorer.advance(), TERMINATED);

  RequiredOptionalScorer<NoScoreCombiner> unscored(vec({1, 2}), vec({2}));
  unscored.advance();
  EXPECT_EQ(unscored.score(), 1.0f);
}

// Brute force: documents held by at least n lists, summed in any order.
TEST(Disjunction, MinimumShouldMatchAgainstBruteForce) {
  std::mt19937 rng(11);
  for (int round = 0; round < 60; ++round) {
    const size_t num = 2 + rng() % 5;
    // Runs from 1 to num + 1, so a minimum that cannot be met is covered as well.
    const size_t n = 1 + rng() % (num + 1);
    std::vector<std::vector<DocId>> lists;
    for (size_t i = 0; i < num; ++i) lists.push_back(random_docs(rng, 3000, 1 + rng() % 5));
    std::map<DocId, std::pair<size_t, double>> counts;
    for (size_t i = 0; i < num; ++i) {
      for (DocId doc : lists[i]) {
        counts[doc].first++;
        counts[doc].second += VecScorer::score_of(static_cast<float>(i), doc);
      }
    }
    std::vector<std::pair<DocId, double>> want;
    for (auto& [doc, entry] : counts) {
      if (entry.first >= n) want.emplace_back(doc, entry.second);
    }
    std::vector<ScorerPtr> scorers;
    for (size_t i = 0; i < num; ++i) scorers.push_back(vec(lists[i], static_cast<float>(i)));
    Disjunction<SumScoreCombiner> disjunction(std::move(scorers), SumScoreCombiner(), n);
    if (rng() % 2 == 0 && !want.empty()) {
      // Seek into the middle first.
      const DocId target = want[want.size() / 2].first - (rng() % 3);
      const DocId got = disjunction.seek(target);
      // The very low second value sorts before any real score, so a document equal to the target
      // is found and not skipped.
      auto it = std::lower_bound(want.begin(), want.end(), std::make_pair(target, -1e300));
      // The scorer cannot go back, so the documents before the target are no longer expected.
      want.erase(want.begin(), it);
      ASSERT_EQ(got, want.empty() ? TERMINATED : want[0].first);
    }
    auto got = drain(disjunction);
    ASSERT_EQ(got.size(), want.size()) << round << " n=" << n;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first);
      // Children may be added in any order and the reference sums in double, so only closeness can
      // be asked for.
      EXPECT_NEAR(got[i].second, want[i].second, 1e-4);
    }
  }
}

TEST(Disjunction, Cases) {
  auto three = [] {
    std::vector<ScorerPtr> scorers;
    scorers.push_back(vec({1, 2, 3}, 1.0f));
    scorers.push_back(vec({2, 3}, 2.0f));
    scorers.push_back(vec({3}, 3.0f));
    return scorers;
  };
  Disjunction<SumScoreCombiner> two_of_three(three(), SumScoreCombiner(), 2);
  auto got = drain(two_of_three);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, 2u);
  EXPECT_EQ(got[1].first, 3u);
  // Document 3 is in all three lists: 1.375 + 2.375 + 3.375 = 7.125. Document 1 is in one list
  // only and is missing from the result.
  EXPECT_NEAR(got[1].second, VecScorer::score_of(1, 3) + VecScorer::score_of(2, 3) + VecScorer::score_of(3, 3), 1e-5);
  Disjunction<NoScoreCombiner> too_few(three(), NoScoreCombiner(), 4);
  // Three children can never supply four matches, so the scorer is finished from the start.
  EXPECT_EQ(too_few.doc(), TERMINATED);
  std::vector<ScorerPtr> apart;
  apart.push_back(vec({1, 3}));
  apart.push_back(vec({2, 4}));
  Disjunction<NoScoreCombiner> none(std::move(apart), NoScoreCombiner(), 2);
  // The lists alternate but share no document, so none reaches the minimum of 2.
  EXPECT_EQ(none.doc(), TERMINATED);
}

}  // namespace
}  // namespace korvane
