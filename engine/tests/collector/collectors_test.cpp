/*
 * Runs the count, top-score and multi collectors over small segments whose matches are set by
 * hand. ListWeight holds the postings of each segment and hands them out through a ListScorer; run
 * collects every segment into a fruit and merges the fruits into the typed result.
 * RecordingCollector shows which calls a segment collector receives, blocks or single documents.
 * Deletes belong to the segment and not to the postings, so a deleted document may be listed and
 * must still be left out of the results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "engine/src/collector/count_collector.h"
#include "engine/src/collector/multi_collector.h"
#include "engine/src/collector/top_score_collector.h"
#include "engine/src/query/weight.h"
#include "engine/tests/query/test_segments.h"

namespace korvane {
namespace {

using test_support::make_segment;
using Segment = std::shared_ptr<const SegmentReader>;

struct Posting {
  DocId doc;
  float score;
};

// A weight with fixed matches per segment.
class ListScorer final : public Scorer {
 public:
  explicit ListScorer(std::vector<Posting> postings) : postings_(std::move(postings)) {}
  DocId advance() override {
    // The position stops at the end of the list, so further calls keep returning TERMINATED.
    if (pos_ < postings_.size()) ++pos_;
    return doc();
  }
  DocId doc() const override { return pos_ < postings_.size() ? postings_[pos_].doc : TERMINATED; }
  uint32_t size_hint() const override { return static_cast<uint32_t>(postings_.size()); }
  // Valid only while doc() is not TERMINATED, since the position is used as an index without a
  // check.
  float score() override { return postings_[pos_].score; }

 private:
  // Given out in the order stored, so the lists must be in ascending document order.
  std::vector<Posting> postings_;
  size_t pos_ = 0;
};

class ListWeight final : public Weight {
 public:
  // The address of the segment is the key, so the segment has to stay alive while the weight is in
  // use. A second call for the same segment replaces its list.
  void set(const SegmentReader& segment, std::vector<Posting> postings) { postings_[&segment] = std::move(postings); }
  Result<ScorerPtr> scorer(const SegmentReader& segment, float) const override {
    auto it = postings_.find(&segment);
    // The list is copied into the scorer, which lets one weight be run several times. A segment
    // that was never set gets an empty list and matches nothing.
    return std::make_unique<ListScorer>(it == postings_.end() ? std::vector<Posting>{} : it->second);
  }
  Result<Explanation> explain(const SegmentReader&, DocId) const override { return Explanation("list", 0.0f); }

 private:
  std::map<const SegmentReader*, std::vector<Posting>> postings_;
};

// Records what a segment collector receives.
struct Calls {
  // Filled by collect, one entry per document with the score passed along.
  std::vector<std::pair<DocId, float>> docs;
  // The length of each block passed to collect_block; the documents in it are not kept.
  std::vector<size_t> blocks;
};

class RecordingCollector final : public Collector {
 public:
  using FruitType = Calls;
  explicit RecordingCollector(bool scoring) : scoring_(scoring) {}
  Result<SegmentCollectorPtr> for_segment(uint32_t, const SegmentReader&) const override {
    // Inside this function the name hides the alias Segment for a shared segment reader.
    struct Segment final : SegmentCollector {
      Calls calls;
      void collect(DocId doc, float score) override { calls.docs.emplace_back(doc, score); }
      void collect_block(std::span<const DocId> docs) override { calls.blocks.push_back(docs.size()); }
      FruitPtr harvest() override { return make_fruit(std::move(calls)); }
    };
    return std::make_unique<Segment>();
  }
  bool requires_scoring() const override { return scoring_; }
  Result<FruitPtr> merge_fruits(std::vector<FruitPtr> fruits) const override {
    Calls all;
    // The fruits are joined in the order given, which run makes the order of the segments.
    for (auto& calls : KV_TRY(fruits_cast<Calls>(std::move(fruits)))) {
      all.docs.insert(all.docs.end(), calls.docs.begin(), calls.docs.end());
      all.blocks.insert(all.blocks.end(), calls.blocks.begin(), calls.blocks.end());
    }
    return make_fruit(std::move(all));
  }

 private:
  bool scoring_;
};

std::vector<Posting> every_doc(DocId num, float score = 1.0f) {
  std::vector<Posting> out;
  for (DocId d = 0; d < num; ++d) out.push_back({d, score});
  return out;
}

// Runs a collector over segments the way a search does.
template <class T>
Result<T> run(const Collector& collector, const Weight& weight, const std::vector<Segment>& segments) {
  std::vector<FruitPtr> fruits;
  // The ordinal is the position in `segments`; it ends up in the addresses of the hits.
  for (uint32_t ord = 0; ord < segments.size(); ++ord) {
    fruits.push_back(KV_TRY(collector.collect_segment(weight, ord, *segments[ord])));
  }
  FruitPtr merged = KV_TRY(collector.merge_fruits(std::move(fruits)));
  return fruit_cast<T>(std::move(merged));
}

// Without scoring and without deletes the matches arrive in blocks; deletes switch to single
// documents so that each can be checked for being alive.
TEST(CollectSegmentTest, BlocksWithoutDeletesDocumentsWithThem) {
  ListWeight weight;
  auto clean = make_segment(130);
  auto deleted = make_segment(130, {1, 64});
  weight.set(*clean, every_doc(130));
  weight.set(*deleted, every_doc(130));
  RecordingCollector no_score(false);
  Calls blocks = run<Calls>(no_score, weight, {clean}).value();
  // 130 matches fill two blocks of 64 and leave a last one of 2.
  EXPECT_EQ(blocks.blocks, (std::vector<size_t>{64, 64, 2}));
  EXPECT_TRUE(blocks.docs.empty());
  Calls docs = run<Calls>(no_score, weight, {deleted}).value();
  EXPECT_TRUE(docs.blocks.empty());
  // 130 matches less the deleted 1 and 64. With 1 gone the second entry is document 2, and its
  // score is 0 instead of the posting's 1.0 because the collector asks for no scoring.
  EXPECT_EQ(docs.docs.size(), 128u);
  EXPECT_EQ(docs.docs[1], (std::pair<DocId, float>{2, 0.0f}));

  RecordingCollector scoring(true);
  // Document 1 is deleted, so only document 2 may come through, now with its real score.
  weight.set(*deleted, {{1, 5.0f}, {2, 6.0f}});
  Calls scored = run<Calls>(scoring, weight, {deleted}).value();
  EXPECT_EQ(scored.docs, (std::vector<std::pair<DocId, float>>{{2, 6.0f}}));
}

TEST(CountCollectorTest, CountsAliveMatches) {
  ListWeight weight;
  auto a = make_segment(200);
  auto b = make_segment(10, {0, 3});
  weight.set(*a, every_doc(200));
  weight.set(*b, {{0, 1}, {1, 1}, {3, 1}, {9, 1}});
  // 200 from the first segment and 2 from the second, where 0 and 3 of the four matches are
  // deleted.
  EXPECT_EQ(run<size_t>(CountCollector(), weight, {a, b}).value(), 202u);
  EXPECT_EQ(run<size_t>(CountCollector(), weight, {}).value(), 0u);
}

TEST(TopScoreCollectorTest, LimitOffsetAndTies) {
  ListWeight weight;
  auto segment = make_segment(4);
  // Documents 2 and 3 tie at 2.0; the lower document must come first.
  weight.set(*segment, {{0, 3.0f}, {1, 1.0f}, {2, 2.0f}, {3, 2.0f}});
  auto top = [&](size_t limit, size_t offset) {
    const TopScoreCollector collector = TopScoreCollector::create(limit, offset).value();
    std::vector<ScoredHit> hits = run<std::vector<ScoredHit>>(collector, weight, {segment}).value();
    const Segment segments[] = {segment};
    // top_hits is a second way to the same result, so each limit and offset is checked on both.
    EXPECT_EQ(collector.top_hits(weight, segments).value(), hits) << limit << " " << offset;
    return hits;
  };
  // The ranking is 0, 2, 3, 1. The offset skips from its front: limit 2 at offset 1 gives
  // documents 2 and 3.
  EXPECT_EQ(top(2, 0), (std::vector<ScoredHit>{{3.0f, {0, 0}}, {2.0f, {0, 2}}}));
  EXPECT_EQ(top(2, 1), (std::vector<ScoredHit>{{2.0f, {0, 2}}, {2.0f, {0, 3}}}));
  EXPECT_TRUE(top(3, 4).empty());
  EXPECT_TRUE(top(1, 100).empty());
  // Limits this large must neither reserve that much room nor wrap when the offset is added: the
  // maximum plus itself would wrap to the maximum less one.
  EXPECT_EQ(top(std::numeric_limits<size_t>::max(), 0).size(), 4u);
  EXPECT_EQ(top(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max()).size(), 0u);
}

TEST(TopScoreCollectorTest, LimitZeroIsRefused) {
  Result<TopScoreCollector> refused = TopScoreCollector::create(0);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*refused.error().text(), "Limit must be strictly greater than 0.");
}

// Ordinals follow the list passed to run, not the order of creation: `second` comes first there
// and gets ordinal 0.
TEST(TopScoreCollectorTest, EqualScoresInTwoSegmentsGoByOrdinal) {
  ListWeight weight;
  auto first = make_segment(5);
  auto second = make_segment(5);
  weight.set(*first, {{4, 1.0f}});
  weight.set(*second, {{0, 1.0f}});
  auto hits = run<std::vector<ScoredHit>>(TopScoreCollector::create(5).value(), weight, {second, first});
  EXPECT_EQ(hits.value(), (std::vector<ScoredHit>{{1.0f, {0, 0}}, {1.0f, {1, 4}}}));
}

// Compares both ways of collecting with a plain sort of every living match, over 100 random rounds
// from a fixed seed. A round may have no segments at all, and an offset may lie beyond the last
// hit.
TEST(TopScoreCollectorTest, MatchesAFullSortAcrossSegments) {
  std::mt19937 rng(7);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int round = 0; round < 100; ++round) {
    ListWeight weight;
    std::vector<Segment> segments;
    std::vector<ScoredHit> all;
    const int num_segments = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int s = 0; s < num_segments; ++s) {
      const DocId max_doc = std::uniform_int_distribution<DocId>(1, 200)(rng);
      std::vector<DocId> deleted;
      std::vector<Posting> postings;
      for (DocId d = 0; d < max_doc; ++d) {
        if (rng() % 3 == 0) continue;
        // Only 13 outcomes, so that ties are frequent; 0 stands for a NaN score.
        const int pick = std::uniform_int_distribution<int>(0, 12)(rng);
        postings.push_back({d, pick == 0 ? nan : static_cast<float>(pick)});
        if (rng() % 10 == 0) {
          // The posting stays in the weight although the document is deleted; it is only kept out
          // of the expected hits.
          deleted.push_back(d);
        } else {
          all.push_back({postings.back().score, {static_cast<uint32_t>(s), d}});
        }
      }
      segments.push_back(make_segment(max_doc, deleted));
      weight.set(*segments.back(), postings);
    }
    const size_t limit = std::uniform_int_distribution<size_t>(1, 30)(rng);
    const size_t offset = std::uniform_int_distribution<size_t>(0, 10)(rng);
    // NaN goes after every number, and equal scores, two NaNs included, go by address. Comparing
    // NaN with > alone would not be a strict weak order, which std::sort requires.
    std::sort(all.begin(), all.end(), [](const ScoredHit& a, const ScoredHit& b) {
      const bool a_nan = std::isnan(a.feature), b_nan = std::isnan(b.feature);
      if (a_nan != b_nan) return b_nan;
      if (!a_nan && a.feature != b.feature) return a.feature > b.feature;
      return a.address < b.address;
    });
    std::vector<ScoredHit> want;
    for (size_t i = offset; i < all.size() && i < offset + limit; ++i) want.push_back(all[i]);
    const TopScoreCollector collector = TopScoreCollector::create(limit, offset).value();
    auto got = run<std::vector<ScoredHit>>(collector, weight, segments).value();
    ASSERT_EQ(got.size(), want.size()) << round;
    // Only addresses are compared here, because a NaN score is not equal to itself.
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].address, want[i].address) << round << " " << i;
    }
    // Without fruits: the same hits, scores bit for bit.
    auto direct = collector.top_hits(weight, segments).value();
    ASSERT_EQ(direct.size(), got.size()) << round;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(direct[i].address, got[i].address) << round << " " << i;
      // Comparing the bits lets a NaN match the same NaN.
      EXPECT_EQ(std::bit_cast<uint32_t>(direct[i].feature), std::bit_cast<uint32_t>(got[i].feature)) << round << " " << i;
    }
  }
}

// On its own the recorder would get these 70 documents as blocks; below a MultiCollector it gets
// each through collect.
TEST(MultiCollectorTest, ChildrenGetDocumentsOneByOneAndTheirOwnFruits) {
  ListWeight weight;
  auto segment = make_segment(70);
  weight.set(*segment, every_doc(70, 4.0f));
  MultiCollector multi;
  auto count = multi.add_collector(std::make_unique<CountCollector>());
  auto recorder = multi.add_collector(std::make_unique<RecordingCollector>(false));
  // Neither child needs scores, so the recorder sees 0 although the postings carry 4.0.
  EXPECT_FALSE(multi.requires_scoring());
  MultiFruit fruit = run<MultiFruit>(multi, weight, {segment}).value();
  EXPECT_EQ(count.extract(fruit).value(), 70u);
  Calls calls = recorder.extract(fruit).value();
  EXPECT_TRUE(calls.blocks.empty());
  ASSERT_EQ(calls.docs.size(), 70u);
  EXPECT_EQ(calls.docs[69], (std::pair<DocId, float>{69, 0.0f}));
  // A slot is emptied by extraction.
  EXPECT_EQ(*count.extract(fruit).error().text(), "Failed to downcast collector fruit.");

  MultiCollector scoring;
  auto top = scoring.add_collector(std::make_unique<TopScoreCollector>(TopScoreCollector::create(1).value()));
  scoring.add_collector(std::make_unique<CountCollector>());
  // One child that needs scores is enough to turn scoring on for the whole collector.
  EXPECT_TRUE(scoring.requires_scoring());
  // The second segment has no postings set and adds nothing. All 70 matches tie at 4.0, so the
  // single hit is document 0.
  MultiFruit scored = run<MultiFruit>(scoring, weight, {segment, make_segment(3)}).value();
  EXPECT_EQ(top.extract(scored).value(), (std::vector<ScoredHit>{{4.0f, {0, 0}}}));
}

TEST(MergeTest, AFruitOfAnotherTypeIsRefused) {
  std::vector<FruitPtr> fruits;
  fruits.push_back(make_fruit<int>(3));
  EXPECT_EQ(*CountCollector().merge_fruits(std::move(fruits)).error().text(), "Failed to cast child fruit.");
  std::vector<FruitPtr> more;
  // A size_t is what CountCollector merges, but not the list of hits needed here.
  more.push_back(make_fruit<size_t>(3));
  EXPECT_EQ(*TopScoreCollector::create(1)->merge_fruits(std::move(more)).error().text(),
            "Failed to cast child fruit.");
}

}  // namespace
}  // namespace korvane
