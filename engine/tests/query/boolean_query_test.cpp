/*
 * Runs boolean and disjunction-max queries over one segment of seeded random documents and checks
 * them against a plain record of the words in each document. Scores of mixed queries are predicted
 * from the scores of the single terms, so the tests concern how clauses are combined and not BM25
 * itself. A query becomes a weight, with scoring on or off, and the weight yields a scorer or
 * drives a callback over the segment. Several tests also pin which concrete scorer is picked,
 * since counting, scoring and pruning take different routes depending on it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/src/query/all_scorer.h"
#include "engine/src/query/boolean_weight.h"
#include "engine/src/query/buffered_union.h"
#include "engine/src/query/disjunction.h"
#include "engine/src/query/exclude.h"
#include "engine/src/query/intersection.h"
#include "engine/src/query/required_optional_scorer.h"
#include "engine/src/query/term_query.h"
#include "engine/tests/query/test_segments.h"
#include "engine/tests/support/search_support.h"

namespace korvane {
namespace {

using test_support::body_term;
using test_support::manual_searcher;
using test_support::scoring_of;
using test_support::TestDoc;
using test_support::TestIndex;

// A starting threshold below any finite score, so nothing is pruned until enough hits have been
// collected.
constexpr float kNegInf = -std::numeric_limits<float>::infinity();

// One segment of random documents over the words "a" to "e", with "a"
// common and "e" rare, and a searcher over it.
class BooleanQueryTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kNumDocs = 3000;

  // Runs before each test, so each starts from its own freshly built index. The seed is fixed, but
  // std::shuffle may draw differently in another standard library, so tests derive their
  // expectations from words_ and not from fixed document ids.
  void SetUp() override {
    std::mt19937 rng(9);
    // Word w goes into about one document in one_in[w]: "a" into some 1500 of the 3000, "e" into
    // some 75.
    const uint32_t one_in[] = {2, 3, 5, 9, 40};
    std::vector<TestDoc> docs;
    for (uint32_t doc = 0; doc < kNumDocs; ++doc) {
      TestDoc test_doc{{}, std::nullopt};
      for (int w = 0; w < 5; ++w) {
        if (rng() % one_in[w] == 0) {
          // Usually one occurrence; one time in six 0 to 3 more are added, so a present word
          // occurs 1 to 4 times and term frequencies vary.
          const uint32_t times = 1 + (rng() % 6 == 0 ? rng() % 4 : 0);
          for (uint32_t t = 0; t < times; ++t) test_doc.body.push_back(std::string(1, char('a' + w)));
        }
      }
      // The padding keeps each document non-empty, and the optional second one varies the length
      // and with it the length normalisation.
      test_doc.body.push_back("pad");
      if (rng() % 2) test_doc.body.push_back("pad");
      std::shuffle(test_doc.body.begin(), test_doc.body.end(), rng);
      // Recorded before the document is moved away below. The loop counter serves as document id,
      // which holds because all documents go into one segment in this order.
      for (const std::string& word : test_doc.body) words_[doc].insert(word);
      docs.push_back(std::move(test_doc));
    }
    // The segment has to be added and committed before the searcher is opened, or the searcher
    // would not see it.
    index_.add_segment(docs);
    index_.commit();
    searcher_ = manual_searcher(index_.index());
  }

  const SegmentReader& segment() const { return *searcher_->segment_readers()[0]; }
  EnableScoring scoring(bool enabled) const { return scoring_of(*searcher_, enabled); }
  static QueryPtr term(const std::string& word) {
    return std::make_unique<TermQuery>(body_term(word), IndexOption::WithFreqs);
  }
  static BooleanQuery boolean(const std::vector<std::pair<Occur, std::string>>& clauses) {
    std::vector<BooleanQuery::Clause> subqueries;
    for (const auto& [occur, word] : clauses) subqueries.emplace_back(occur, term(word));
    return BooleanQuery(std::move(subqueries));
  }
  // The term's score on every document it holds.
  std::map<DocId, float> term_scores(const std::string& word) const {
    std::map<DocId, float> out;
    WeightPtr weight = term(word)->weight(scoring(true)).value();
    EXPECT_TRUE(weight->for_each(segment(), [&](DocId doc, float score) { out[doc] = score; }));
    return out;
  }
  // Keeps the order of delivery, unlike the map in term_scores, so callers can also check that
  // documents arrive in rising order.
  std::vector<std::pair<DocId, float>> collect(const Weight& weight) const {
    std::vector<std::pair<DocId, float>> out;
    EXPECT_TRUE(weight.for_each(segment(), [&](DocId doc, float score) { out.emplace_back(doc, score); }));
    return out;
  }
  // at() throws for an unknown document, but the padding word gives each id below kNumDocs an
  // entry.
  bool has(DocId doc, const std::string& word) const { return words_.at(doc).count(word) > 0; }

  TestIndex index_;
  // Optional because a searcher can only be opened once SetUp has committed the index.
  std::optional<Searcher> searcher_;
  std::map<DocId, std::set<std::string>> words_;
};

// Names the concrete scorer by dynamic_cast. Template arguments are part of the type, so a union
// with scores and one without are told apart, as are term-only scorers and those over boxed
// children.
std::string scorer_kind(Scorer& scorer) {
  if (dynamic_cast<EmptyScorer*>(&scorer)) return "empty";
  if (dynamic_cast<TermScorer*>(&scorer)) return "term";
  if (dynamic_cast<BufferedUnionScorer<TermScorer, SumScoreCombiner>*>(&scorer)) return "term union";
  if (dynamic_cast<BufferedUnionScorer<TermScorer, NoScoreCombiner>*>(&scorer)) return "term union, no score";
  if (dynamic_cast<BufferedUnionScorer<ScorerPtr, NoScoreCombiner>*>(&scorer)) return "union, no score";
  if (dynamic_cast<BufferedUnionScorer<ScorerPtr, SumScoreCombiner>*>(&scorer)) return "union";
  if (dynamic_cast<Intersection<TermScorer>*>(&scorer)) return "term intersection";
  if (dynamic_cast<Intersection<ScorerPtr>*>(&scorer)) return "intersection";
  if (dynamic_cast<RequiredOptionalScorer<SumScoreCombiner>*>(&scorer)) return "required-optional";
  if (dynamic_cast<Exclude<>*>(&scorer)) return "exclude";
  if (dynamic_cast<Disjunction<SumScoreCombiner>*>(&scorer)) return "disjunction";
  if (dynamic_cast<Disjunction<NoScoreCombiner>*>(&scorer)) return "disjunction, no score";
  return "other";
}

TEST_F(BooleanQueryTest, CombinationTable) {
  using enum Occur;
  struct Row {
    std::vector<std::pair<Occur, std::string>> clauses;
    bool scoring;
    std::string kind;
  };
  // Exclusions alone match nothing, and a single clause collapses to its term scorer. Without
  // scoring, a Should next to a Must is dropped because it cannot change the matches. No document
  // holds "zzz": as a Must it empties the result, as a Should it adds nothing.
  const std::vector<Row> rows = {
      {{}, true, "empty"},
      {{{MustNot, "a"}}, true, "empty"},
      {{{Must, "a"}}, true, "term"},
      {{{Should, "a"}}, false, "term"},
      {{{Should, "a"}, {Should, "b"}}, true, "term union"},
      {{{Should, "a"}, {Should, "b"}}, false, "term union, no score"},
      {{{Must, "a"}, {Must, "b"}}, true, "term intersection"},
      {{{Must, "a"}, {Must, "b"}, {Must, "c"}}, false, "term intersection"},
      {{{Must, "a"}, {Should, "b"}}, true, "required-optional"},
      {{{Must, "a"}, {Should, "b"}}, false, "term"},
      {{{Must, "a"}, {Should, "b"}, {Should, "c"}}, true, "required-optional"},
      {{{Should, "a"}, {MustNot, "b"}}, true, "exclude"},
      {{{Must, "a"}, {MustNot, "b"}}, false, "exclude"},
      {{{MustNot, "a"}, {MustNot, "b"}}, true, "empty"},
      {{{Should, "zzz"}, {Should, "a"}}, true, "term union"},
      {{{Must, "zzz"}, {Must, "a"}}, true, "empty"},
  };
  for (const Row& row : rows) {
    WeightPtr weight = boolean(row.clauses).weight(scoring(row.scoring)).value();
    ScorerPtr scorer = weight->scorer(segment(), 1.0f).value();
    EXPECT_EQ(scorer_kind(*scorer), row.kind) << boolean(row.clauses).debug_text() << " scoring " << row.scoring;
  }
  // Minimum-should-match between 2 and the number of Should clauses, and at
  // that number, straight from the weight.
  auto weight_with = [&](size_t n, bool scoring_on) {
    std::vector<BooleanWeight::Clause> clauses;
    // The same scoring flag goes to the clause weights and to the BooleanWeight, so parent and
    // children agree on whether scores are wanted.
    for (const char* word : {"a", "b", "c"}) clauses.emplace_back(Should, term(word)->weight(scoring(scoring_on)).value());
    return BooleanWeight(std::move(clauses), CombinerKind::sum(), n, scoring_on);
  };
  // Two of three needs counting per document. Three of three means that all must match, which is
  // an intersection, and four of three cannot be met, so the result is empty.
  EXPECT_EQ(scorer_kind(*weight_with(2, true).scorer(segment(), 1.0f).value()), "disjunction");
  EXPECT_EQ(scorer_kind(*weight_with(2, false).scorer(segment(), 1.0f).value()), "disjunction, no score");
  EXPECT_EQ(scorer_kind(*weight_with(3, true).scorer(segment(), 1.0f).value()), "term intersection");
  EXPECT_EQ(scorer_kind(*weight_with(4, true).scorer(segment(), 1.0f).value()), "empty");
  // A plain union of term scorers stays a list for block WAND.
  CombinedScorer combined = weight_with(1, true).build_combined_scorer(segment(), 1.0f, CombinerKind::sum()).value();
  // Block WAND needs the term scorers one by one, so they must not yet be wrapped in a union; the
  // boxed scorer stays null.
  EXPECT_EQ(combined.term_scorers.size(), 3u);
  EXPECT_EQ(combined.boxed, nullptr);
}

// Documents and scores of each mix against the words of every document and
// the scores of the single terms.
TEST_F(BooleanQueryTest, MatchesAndScoresLikeTheClauses) {
  using enum Occur;
  const auto a = term_scores("a"), b = term_scores("b"), c = term_scores("c");
  // A term that is missing from a document contributes 0, as it does in a union.
  auto score_of = [](const std::map<DocId, float>& scores, DocId doc) {
    auto it = scores.find(doc);
    return it == scores.end() ? 0.0f : it->second;
  };
  struct Row {
    std::vector<std::pair<Occur, std::string>> clauses;
    std::function<bool(DocId)> matches;
    std::function<float(DocId)> score;
  };
  // Each row pairs the clauses with a predicate on the words and with the expected sum. Exclusions
  // add nothing to the score. Scores can be compared with == because adding 0 is exact for these
  // values and the sum of two terms is rounded only once.
  const std::vector<Row> rows = {
      {{{Should, "a"}, {Should, "b"}},
       [&](DocId d) { return has(d, "a") || has(d, "b"); },
       [&](DocId d) { return score_of(b, d) + (score_of(a, d) + 0.0f); }},
      {{{Must, "a"}, {Must, "b"}},
       [&](DocId d) { return has(d, "a") && has(d, "b"); },
       [&](DocId d) { return score_of(b, d) + score_of(a, d); }},
      {{{Must, "a"}, {Should, "b"}},
       [&](DocId d) { return has(d, "a"); },
       [&](DocId d) { return has(d, "b") ? score_of(b, d) + (score_of(a, d) + 0.0f) : score_of(a, d) + 0.0f; }},
      {{{Should, "a"}, {Should, "b"}, {MustNot, "c"}},
       [&](DocId d) { return (has(d, "a") || has(d, "b")) && !has(d, "c"); },
       [&](DocId d) { return score_of(b, d) + (score_of(a, d) + 0.0f); }},
      {{{Must, "c"}, {MustNot, "a"}},
       [&](DocId d) { return has(d, "c") && !has(d, "a"); },
       [&](DocId d) { return score_of(c, d); }},
  };
  for (const Row& row : rows) {
    WeightPtr weight = boolean(row.clauses).weight(scoring(true)).value();
    auto got = collect(*weight);
    std::vector<DocId> want;
    // Walking the ids upwards makes the expected list sorted and free of duplicates, so the
    // comparison by position checks the order too.
    for (DocId doc = 0; doc < kNumDocs; ++doc) {
      if (row.matches(doc)) want.push_back(doc);
    }
    ASSERT_EQ(got.size(), want.size()) << boolean(row.clauses).debug_text();
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].first, want[i]);
      EXPECT_EQ(got[i].second, row.score(want[i])) << want[i];
    }
    EXPECT_EQ(weight->count(segment()).value(), want.size());
    // Without scoring another scorer may be chosen, for example the Must term alone for a Must and
    // a Should, so the count is checked again.
    WeightPtr unscored = boolean(row.clauses).weight(scoring(false)).value();
    EXPECT_EQ(unscored->count(segment()).value(), want.size());
    size_t blocks_total = 0;
    // Documents arrive here in blocks, and only the total of the block sizes is compared, not the
    // ids.
    EXPECT_TRUE(unscored->for_each_no_score(segment(), [&](std::span<const DocId> docs) { blocks_total += docs.size(); }));
    EXPECT_EQ(blocks_total, want.size());
  }
}

TEST_F(BooleanQueryTest, OneClauseScoresLikeItsQuery) {
  const auto a = term_scores("a");
  for (Occur occur : {Occur::Must, Occur::Should}) {
    WeightPtr weight = boolean({{occur, "a"}}).weight(scoring(true)).value();
    auto got = collect(*weight);
    ASSERT_EQ(got.size(), a.size());
    // The score must pass through unchanged, whether the single clause is Must or Should.
    for (auto& [doc, score] : got) EXPECT_EQ(score, a.at(doc));
  }
}

TEST_F(BooleanQueryTest, DisjunctionMax) {
  const auto a = term_scores("a"), b = term_scores("b");
  // 0 leaves the best score alone, 1 gives practically the sum, and 0.5 lies between: scores 2 and
  // 1 give (3 - 2) * 0.5 + 2 = 2.5.
  for (float tie_breaker : {0.0f, 0.5f, 1.0f}) {
    std::vector<QueryPtr> disjuncts;
    disjuncts.push_back(term("a"));
    disjuncts.push_back(term("b"));
    DisjunctionMaxQuery query(std::move(disjuncts), tie_breaker);
    for (auto& [doc, score] : collect(*query.weight(scoring(true)).value())) {
      // The maximum starts at 0, which is harmless because BM25 term scores are not negative.
      float max = 0.0f, sum = 0.0f;
      for (const auto* scores : {&a, &b}) {
        auto it = scores->find(doc);
        if (it == scores->end()) continue;
        max = std::fmax(it->second, max);
        sum = it->second + sum;
      }
      EXPECT_EQ(score, ((sum - max) * tie_breaker) + max) << doc;
    }
  }
  std::vector<QueryPtr> one;
  one.push_back(term("b"));
  DisjunctionMaxQuery single(std::move(one), 0.3f);
  // With one disjunct the sum equals the maximum, so the tie breaker multiplies 0 and the plain
  // term score remains.
  for (auto& [doc, score] : collect(*single.weight(scoring(true)).value())) EXPECT_EQ(score, b.at(doc));
  EXPECT_EQ(single.debug_text(),
            "DisjunctionMaxQuery { disjuncts: [TermQuery(" + body_term("b").debug_text() + ")], tie_breaker: 0.3 }");
}

TEST_F(BooleanQueryTest, Explanations) {
  using enum Occur;
  const BooleanQuery query = boolean({{Must, "a"}, {Should, "b"}, {MustNot, "c"}});
  WeightPtr weight = query.weight(scoring(true)).value();
  // TERMINATED lies above the ids searched here, so it works as the starting value for taking the
  // minimum.
  DocId with_b = TERMINATED, without_b = TERMINATED, excluded = TERMINATED;
  for (DocId doc = 0; doc < kNumDocs; ++doc) {
    if (!has(doc, "a")) continue;
    // Tested before "b", so an excluded document may also hold "b" without being taken for a
    // match.
    if (has(doc, "c")) {
      excluded = std::min(excluded, doc);
    } else if (has(doc, "b")) {
      with_b = std::min(with_b, doc);
    } else {
      without_b = std::min(without_b, doc);
    }
  }
  ScorerPtr scorer = weight->scorer(segment(), 1.0f).value();
  // The second value is the number of details expected: one for each matching scoring clause. "a"
  // and "b" give 2, "a" alone gives 1, and the exclusion is not listed.
  for (auto [doc, details] : {std::pair{with_b, 2u}, std::pair{without_b, 1u}}) {
    Explanation explanation = weight->explain(segment(), doc).value();
    EXPECT_EQ(explanation.description(), "BooleanClause. sum of ...");
    ASSERT_EQ(scorer->seek(doc), doc);
    // Explaining and scoring are separate routes to the same number and have to agree exactly.
    EXPECT_EQ(explanation.value(), scorer->score());
    ASSERT_TRUE(explanation.details().has_value());
    EXPECT_EQ(explanation.details()->size(), details);
  }
  // Explaining a document that the query rejects is an error naming the document, not an
  // explanation with value 0.
  EXPECT_EQ(weight->explain(segment(), excluded).error().message(),
            KorvaneError::invalid_argument("Document #(" + std::to_string(excluded) + ") does not match").message());
  EXPECT_FALSE(weight->explain(segment(), TERMINATED).has_value());
  // Without scoring, a match is explained as a constant 1 with no breakdown.
  Explanation unscored = query.weight(scoring(false)).value()->explain(segment(), with_b).value();
  EXPECT_EQ(unscored.description(), "BooleanQuery with no scoring");
  EXPECT_EQ(unscored.value(), 1.0f);
  EXPECT_FALSE(unscored.details().has_value());
  // A query with no clauses matches nothing, so even the first document cannot be explained.
  EXPECT_FALSE(boolean({}).weight(scoring(true)).value()->explain(segment(), 0).has_value());
}

// Top-k over Should term clauses goes through block WAND; it must deliver
// what the full collection delivers under the same rising threshold.
TEST_F(BooleanQueryTest, PruningDeliversTheFullCollection) {
  using enum Occur;
  for (const auto& words : std::vector<std::vector<std::string>>{{"a", "b"}, {"c", "e"}, {"b", "d"}}) {
    for (size_t k : {1u, 10u, 100u}) {
      std::vector<std::pair<Occur, std::string>> clauses;
      for (const std::string& word : words) clauses.emplace_back(Should, word);
      WeightPtr weight = boolean(clauses).weight(scoring(true)).value();
      // Runs one way of driving the collector and returns what it was handed. The callback answers
      // each hit with the new threshold: minus infinity until k scores are held, then the k-th
      // best. With k = 2, scores 3, 1, 2 return minus infinity, 1 and 2.
      auto run = [k](auto&& drive) {
        // std::greater makes this a min-heap, so top() is the weakest score still among the best
        // k.
        std::priority_queue<float, std::vector<float>, std::greater<float>> best;
        std::vector<std::pair<DocId, float>> delivered;
        drive([&](DocId doc, float score) {
          delivered.emplace_back(doc, score);
          best.push(score);
          if (best.size() > k) best.pop();
          return best.size() == k ? best.top() : kNegInf;
        });
        return delivered;
      };
      auto pruned = run([&](auto callback) { EXPECT_TRUE(weight->for_each_pruning(kNegInf, segment(), callback)); });
      auto full = run([&](auto callback) {
        float threshold = kNegInf;
        for (auto& [doc, score] : collect(*weight)) {
          // The comparison is strict, so a document that only ties with the threshold is dropped;
          // block WAND must treat ties the same way for the lists to match.
          if (score > threshold) threshold = callback(doc, score);
        }
      });
      // Compares documents, scores and order, so pruning may neither lose a hit nor hand over one
      // that the threshold excludes.
      EXPECT_EQ(pruned, full) << words[0] << words[1] << " k=" << k;
    }
  }
}

TEST_F(BooleanQueryTest, DebugTextAndTerms) {
  using enum Occur;
  const BooleanQuery query = boolean({{Must, "a"}, {MustNot, "b"}});
  // The default is 0 as soon as a Must is present, 1 for Should clauses alone, and 0 for no
  // clauses.
  EXPECT_EQ(query.minimum_number_should_match(), 0u);
  EXPECT_EQ(boolean({{Should, "a"}}).minimum_number_should_match(), 1u);
  EXPECT_EQ(boolean({}).minimum_number_should_match(), 0u);
  const std::string a = body_term("a").debug_text(), b = body_term("b").debug_text();
  EXPECT_EQ(query.debug_text(), "BooleanQuery { subqueries: [(Must, TermQuery(" + a + ")), (MustNot, TermQuery(" + b +
                                    "))], minimum_number_should_match: 0 }");
  EXPECT_EQ(query.box_clone()->debug_text(), query.debug_text());
  std::vector<std::string> visited;
  // Terms are visited in clause order, and those under MustNot are visited too.
  query.query_terms([&](const Term& t, bool) { visited.push_back(t.debug_text()); });
  EXPECT_EQ(visited, (std::vector<std::string>{a, b}));
}

}  // namespace
}  // namespace korvane
