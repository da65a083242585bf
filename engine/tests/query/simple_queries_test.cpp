/*
 * Checks the simplest queries (match all, match nothing, boost, constant score) through the
 * weights they create, on small segments with and without deletions. Most tests follow one path:
 * build a query, ask it for a weight with scoring on or off, then run that weight over a segment
 * to count, collect or explain. Since a matching document scores 1.0 by default, expected scores
 * follow directly from the wrappers' factors. The scoring contexts are backed by static objects
 * shared between tests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/query/all_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/tests/query/test_segments.h"

namespace korvane {
namespace {

using test_support::make_segment;

// Static storage keeps the returned reference valid for as long as the tests run, including for
// weights made from it.
const Schema& empty_schema() {
  static const Schema schema;
  return schema;
}

EnableScoring scoring_disabled() { return EnableScoring::disabled_from_schema(empty_schema()); }

// The index behind the searcher supplies only the scoring context; the segments under test are
// created separately. It is static so that the searcher passed by reference stays alive after this
// function returns.
EnableScoring scoring_enabled() {
  static const std::unique_ptr<test_support::OneSegment> index = test_support::make_one_segment(1);
  return EnableScoring::enabled(*index->searcher, *index->searcher, index->searcher->schema());
}

// Records empty blocks too, which lets tests tell a final block of size 0 from no block at all.
std::vector<size_t> no_score_blocks(const Weight& weight, const SegmentReader& segment) {
  std::vector<size_t> sizes;
  EXPECT_TRUE(weight.for_each_no_score(segment, [&](std::span<const DocId> docs) { sizes.push_back(docs.size()); }));
  return sizes;
}

std::vector<std::pair<DocId, float>> scored(const Weight& weight, const SegmentReader& segment) {
  std::vector<std::pair<DocId, float>> out;
  EXPECT_TRUE(weight.for_each(segment, [&](DocId doc, float score) { out.emplace_back(doc, score); }));
  return out;
}

TEST(AllQueryTest, CountsAndBlocks) {
  WeightPtr weight = AllQuery().weight(scoring_disabled()).value();
  auto segment = make_segment(130);
  EXPECT_EQ(weight->count(*segment).value(), 130u);
  // Documents arrive in blocks of 64, and the remainder follows as a last block: 130 is 64 + 64 +
  // 2. When the count divides evenly, as with 128, that last block is still delivered, with size
  // 0.
  EXPECT_EQ(no_score_blocks(*weight, *segment), (std::vector<size_t>{64, 64, 2}));
  EXPECT_EQ(no_score_blocks(*weight, *make_segment(128)), (std::vector<size_t>{64, 64, 0}));
  auto with_deletes = make_segment(130, {0, 5, 129});
  EXPECT_EQ(weight->count(*with_deletes).value(), 127u);
}

// Explaining checks only the upper limit of the id, so deleted document 3 still gets an
// explanation. With ten documents, id 10 is the first to be refused.
TEST(AllQueryTest, ExplainsEveryDocumentBelowMaxDoc) {
  WeightPtr weight = AllQuery().weight(scoring_enabled()).value();
  auto segment = make_segment(10, {3});
  Explanation deleted = weight->explain(*segment, 3).value();
  EXPECT_EQ(deleted.description(), "AllQuery");
  EXPECT_EQ(deleted.value(), 1.0f);
  EXPECT_EQ(weight->explain(*segment, 10).error().message(),
            KorvaneError::invalid_argument("Document #(10) does not match").message());
}

TEST(AllQueryTest, ScorerScoresTheBoost) {
  WeightPtr weight = AllQuery().weight(scoring_enabled()).value();
  auto segment = make_segment(3);
  // The boost is an argument of the scorer, not part of the weight, so the same weight still
  // yields 1.0 per document when collected below.
  ScorerPtr scorer = weight->scorer(*segment, 2.5f).value();
  EXPECT_EQ(scorer->score(), 2.5f);
  EXPECT_EQ(scored(*weight, *segment), (std::vector<std::pair<DocId, float>>{{0, 1.0f}, {1, 1.0f}, {2, 1.0f}}));
}

TEST(EmptyQueryTest, MatchesNothingButStillDeliversOneEmptyBlock) {
  EmptyQuery query;
  WeightPtr weight = query.weight(scoring_disabled()).value();
  auto segment = make_segment(50);
  EXPECT_EQ(weight->count(*segment).value(), 0u);
  EXPECT_EQ(no_score_blocks(*weight, *segment), (std::vector<size_t>{0}));
  EXPECT_TRUE(scored(*weight, *segment).empty());
  EXPECT_EQ(weight->explain(*segment, 4).error().kind(), KorvaneError::Kind::InvalidArgument);
}

// The callback's return value becomes the new threshold, and a score has to exceed it. With a
// start of 1.0 and scores of 1.0, nothing is delivered.
TEST(PruningTest, StrictlyAboveTheThresholdOnly) {
  WeightPtr weight = AllQuery().weight(scoring_enabled()).value();
  auto segment = make_segment(5);
  int delivered = 0;
  ASSERT_TRUE(weight->for_each_pruning(1.0f, *segment, [&](DocId, float) {
    ++delivered;
    return 0.0f;
  }));
  EXPECT_EQ(delivered, 0);
  std::vector<DocId> docs;
  ASSERT_TRUE(weight->for_each_pruning(0.5f, *segment, [&](DocId doc, float score) {
    docs.push_back(doc);
    // Documents 0 and 1 leave the threshold at 0.5. Document 2 raises it to 1.0, so documents 3
    // and 4 are no longer delivered.
    return doc == 2 ? score : 0.5f;  // from doc 2 on the threshold equals every score
  }));
  EXPECT_EQ(docs, (std::vector<DocId>{0, 1, 2}));
}

TEST(BoostQueryTest, ScoresAndExplanation) {
  BoostQuery query(std::make_unique<AllQuery>(), 2.0f);
  WeightPtr weight = query.weight(scoring_enabled()).value();
  auto segment = make_segment(2);
  EXPECT_EQ(scored(*weight, *segment), (std::vector<std::pair<DocId, float>>{{0, 2.0f}, {1, 2.0f}}));
  Explanation e = weight->explain(*segment, 1).value();
  EXPECT_EQ(e.description(), "Boost x2 of ...");
  EXPECT_EQ(e.value(), 2.0f);
  ASSERT_EQ(e.details()->size(), 1u);
  EXPECT_EQ((*e.details())[0].description(), "AllQuery");
  // Boosting leaves the count alone: seven documents less one deleted give six.
  EXPECT_EQ(weight->count(*make_segment(7, {1})).value(), 6u);
}

// Without scoring a factor has no effect, so both wrappers hand back the inner query's weight
// instead of wrapping it. The cast checks the concrete type.
TEST(BoostQueryTest, WithoutScoringTheWeightIsTheInnerOne) {
  BoostQuery boost(std::make_unique<AllQuery>(), 2.0f);
  WeightPtr weight = boost.weight(scoring_disabled()).value();
  EXPECT_NE(dynamic_cast<AllWeight*>(weight.get()), nullptr);
  ConstScoreQuery constant(std::make_unique<AllQuery>(), 3.0f);
  EXPECT_NE(dynamic_cast<AllWeight*>(constant.weight(scoring_disabled()).value().get()), nullptr);
}

TEST(ConstScoreQueryTest, InsideABoost) {
  // The constant replaces the inner score of 1.0 and the boost then multiplies it: 3.5 * 2 = 7.
  // The explanation nests in the same order, boost outside, constant within, matched query
  // innermost.
  BoostQuery query(std::make_unique<ConstScoreQuery>(std::make_unique<AllQuery>(), 3.5f), 2.0f);
  WeightPtr weight = query.weight(scoring_enabled()).value();
  auto segment = make_segment(3);
  for (const auto& [doc, score] : scored(*weight, *segment)) EXPECT_EQ(score, 7.0f) << doc;
  Explanation e = weight->explain(*segment, 2).value();
  EXPECT_EQ(e.value(), 7.0f);
  const Explanation& constant = (*e.details())[0];
  EXPECT_EQ(constant.description(), "Const");
  EXPECT_EQ(constant.value(), 3.5f);
  EXPECT_EQ((*constant.details())[0].description(), "AllQuery");
}

TEST(ConstScoreQueryTest, ExplainingAMissRefuses) {
  ConstScoreQuery query(std::make_unique<EmptyQuery>(), 1.0f);
  WeightPtr weight = query.weight(scoring_enabled()).value();
  auto segment = make_segment(5);
  EXPECT_EQ(*weight->explain(*segment, 2).error().text(), "Document #(2) does not match");
  ConstScoreQuery all(std::make_unique<AllQuery>(), 1.0f);
  WeightPtr all_weight = all.weight(scoring_enabled()).value();
  // This id does not fit a signed 32-bit integer, so the message also shows that ids are printed
  // as unsigned.
  EXPECT_EQ(*all_weight->explain(*segment, 4000000000u).error().text(), "Document #(4000000000) does not match");
}

// Each text is checked on the query and on its clone, so a clone that lost its factor or inner
// query would fail. Factors print without an exponent or a trailing ".0": 1e20 is written out in
// full and 2.0 becomes 2.
TEST(DebugFormTest, LeafAndWrapperQueries) {
  struct Case {
    QueryPtr query;
    const char* debug;
  };
  Case cases[] = {
      {std::make_unique<AllQuery>(), "AllQuery"},
      {std::make_unique<EmptyQuery>(), "EmptyQuery"},
      {std::make_unique<BoostQuery>(std::make_unique<AllQuery>(), 2.0f), "Boost(query=AllQuery, boost=2)"},
      {std::make_unique<BoostQuery>(std::make_unique<EmptyQuery>(), 0.5f), "Boost(query=EmptyQuery, boost=0.5)"},
      {std::make_unique<BoostQuery>(std::make_unique<AllQuery>(), 1e20f),
       "Boost(query=AllQuery, boost=100000000000000000000)"},
      {std::make_unique<ConstScoreQuery>(std::make_unique<AllQuery>(), 3.5f), "Const(score=3.5, query=AllQuery)"},
      {std::make_unique<ConstScoreQuery>(
           std::make_unique<BoostQuery>(std::make_unique<AllQuery>(), 1.0f), 0.0f),
       "Const(score=0, query=Boost(query=AllQuery, boost=1))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.query->debug_text(), c.debug);
    EXPECT_EQ(c.query->box_clone()->debug_text(), c.debug);
  }
}

}  // namespace
}  // namespace korvane
