// Combinators share their sub-queries, and refuse trees deeper than
// kMaxQueryDepth instead of recursing without bound.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/src/query/all_query.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/term_query.h"
#include "engine/tests/query/test_segments.h"

namespace korvane {
namespace {

using Wrap = std::function<SharedQuery(SharedQuery)>;

// One kind of wrapper query; name goes into the failure trace and wrap adds exactly one level
// around the query it is given.
struct Kind {
  const char* name;
  Wrap wrap;
};

const Kind kKinds[] = {
    {"BooleanQuery",
     [](SharedQuery inner) {
       // The shared clause keeps the inner query itself rather than a copy, which the leaf's use
       // count in a later test relies on.
       std::vector<BooleanQuery::SharedClause> clauses;
       clauses.emplace_back(Occur::Must, std::move(inner));
       return std::make_shared<BooleanQuery>(std::move(clauses));
     }},
    {"DisjunctionMaxQuery",
     [](SharedQuery inner) {
       return std::make_shared<DisjunctionMaxQuery>(std::vector<SharedQuery>{std::move(inner)}, 0.0f);
     }},
    {"BoostQuery", [](SharedQuery inner) { return std::make_shared<BoostQuery>(std::move(inner), 2.0f); }},
    {"ConstScoreQuery", [](SharedQuery inner) { return std::make_shared<ConstScoreQuery>(std::move(inner), 1.0f); }},
};

// `levels` levels: a term query for "x" under levels - 1 wrappers.
SharedQuery nested(const Kind& kind, size_t levels) {
  SharedQuery query = std::make_shared<TermQuery>(test_support::body_term("x"), IndexOption::Basic);
  // The leaf is level 1, so counting from 1 adds 999 wrappers for 1000 levels; levels of 0 or 1
  // both give the bare leaf.
  for (size_t level = 1; level < levels; ++level) query = kind.wrap(std::move(query));
  return query;
}

TEST(QueryDepthTest, TreesUpToTheLimitRunAndDeeperOnesAreRefusedByEveryRecursion) {
  auto segment = test_support::make_one_segment(3);
  const Searcher& searcher = *segment->searcher;
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    // The limit itself is still allowed: at 1000 levels, counting, explaining, printing and
    // visiting all reach the leaf.
    SharedQuery deepest = nested(kind, kMaxQueryDepth);
    EXPECT_EQ(deepest->depth(), kMaxQueryDepth);
    EXPECT_EQ(*deepest->count(searcher), 3u);
    EXPECT_TRUE(deepest->explain(searcher, DocAddress{0, 0}).has_value());
    EXPECT_NE(deepest->debug_text().find("TermQuery"), std::string::npos);
    size_t visited = 0;
    deepest->query_terms([&](const Term&, bool) { ++visited; });
    EXPECT_EQ(visited, 1u);

    // The wrapper goes around the same tree, so one extra level is the only difference between the
    // accepted and the refused query.
    SharedQuery too_deep = kind.wrap(deepest);
    EXPECT_EQ(too_deep->depth(), kMaxQueryDepth + 1);
    auto weight = too_deep->weight(EnableScoring::disabled_from_schema(searcher.schema()));
    ASSERT_FALSE(weight.has_value());
    EXPECT_EQ(weight.error().message(),
              "An invalid argument was passed: 'Query nested 1001 levels deep, more than the 1000 allowed'");
    EXPECT_FALSE(too_deep->count(searcher).has_value());
    EXPECT_FALSE(too_deep->explain(searcher, DocAddress{0, 0}).has_value());
    EXPECT_EQ(too_deep->debug_text().find("TermQuery"), std::string::npos);
    too_deep->query_terms([&](const Term&, bool) { ++visited; });
    // visited is not reset, so staying at 1 shows that the walk did not reach the leaf a second
    // time.
    EXPECT_EQ(visited, 1u);
    // The shared sub-tree is untouched by its parent's refusal.
    EXPECT_EQ(*deepest->count(searcher), 3u);
  }
}

TEST(QueryDepthTest, NestingSharesChildrenAndFreesAMillionLevelsWithoutRecursing) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    SharedQuery leaf = std::make_shared<TermQuery>(test_support::body_term("x"), IndexOption::Basic);
    SharedQuery query = leaf;
    // Building is not limited, only running is. With this many levels, a destructor that called
    // itself for each one would overflow the stack.
    for (int level = 0; level < 1'000'000; ++level) query = kind.wrap(std::move(query));
    EXPECT_EQ(query->depth(), 1'000'001u);
    QueryPtr copy = query->box_clone();
    EXPECT_EQ(copy->depth(), query->depth());
    // One count is the local leaf, the other its innermost wrapper; the clone adds none because it
    // shares the tree below its root.
    EXPECT_EQ(leaf.use_count(), 2);
    copy.reset();
    query.reset();
    // Back to 1: with both roots gone, the wrappers were freed all the way down to the leaf.
    EXPECT_EQ(leaf.use_count(), 1);
  }
}

TEST(QueryDepthTest, CopiesBehaveAsDeepCopies) {
  auto segment = test_support::make_one_segment(3, {1});
  const Searcher& searcher = *segment->searcher;
  std::vector<BooleanQuery::Clause> clauses;
  clauses.emplace_back(Occur::Should, std::make_unique<TermQuery>(test_support::body_term("x"), IndexOption::Basic));
  clauses.emplace_back(Occur::MustNot, std::make_unique<AllQuery>());
  auto original = std::make_unique<BooleanQuery>(std::move(clauses));
  // Taken before the original is destroyed, so the copy must stand alone to print the same text.
  const std::string text = original->debug_text();
  QueryPtr copy = original->box_clone();
  original.reset();
  EXPECT_EQ(copy->debug_text(), text);
  // The MustNot clause over all documents excludes every match of x, and the boost around the copy
  // leaves the count at 0.
  EXPECT_EQ(*copy->count(searcher), 0u);
  EXPECT_EQ(*BoostQuery(std::move(copy), 2.0f).count(searcher), 0u);
}

}  // namespace
}  // namespace korvane
