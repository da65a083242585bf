/*
 * Runs phrase-prefix queries, whose last term matches as a prefix while the earlier ones must
 * match whole, and compares the documents found, their scores and the printed texts. One index,
 * built from JSON once for the suite and only read by the tests, backs the cases. The query helper
 * turns offset and word pairs into body terms and then a query, which goes to the index for
 * documents and scores, or to a weight for explanations. Document ids follow the order of the JSON
 * list, so a document added in the middle shifts the expected ids.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/src/query/phrase_prefix_query.h"
#include "engine/tests/query/json_test_index.h"

namespace korvane {
namespace {

using test_support::JsonIndex;
using test_support::make_json_index;

// Only body records positions; tag stops at frequencies, which lets one test show when positions
// are needed.
constexpr std::string_view kSchema =
    R"([{"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"tag","type":"text","options":{"indexing":{"record":"freq","fieldnorms":false,"tokenizer":"default"},"stored":false,"fast":false}}])";

class PhrasePrefixQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string all_p;
    for (int i = 0; i < 60; ++i) {
      // Each word takes four characters and a terminator, as in "p07 ", so eight bytes are enough
      // for the values 0 to 59.
      char word[8];
      std::snprintf(word, sizeof word, "p%02d ", i);
      all_p += word;
    }
    // The suite holds the index through a raw static pointer, so ownership is given up here and
    // ends with the delete in TearDownTestSuite.
    index_ = make_json_index(kSchema, {{
                                          R"({"body":"a b cat","tag":"cat"})",    // 0
                                          R"({"body":"a b x cat","tag":"dog"})",  // 1
                                          R"({"body":"b cat"})",                  // 2
                                          R"({"body":"a b car c"})",              // 3
                                          R"({"body":"a b p54"})",                // 4
                                          R"({"body":"a b p07"})",                // 5
                                          "{\"body\":\"" + all_p + "\"}",         // 6
                                      }})
                 .release();
  }
  static void TearDownTestSuite() { delete index_; }

  static Term body(std::string_view word) { return Term::from_field_text(index_->field("body"), word); }
  // Offsets are given by the caller, not counted, so a row can leave a gap between two words.
  static PhrasePrefixQuery query(std::vector<std::pair<size_t, std::string>> words) {
    std::vector<PhrasePrefixQuery::PhraseTerm> terms;
    for (auto& [offset, word] : words) terms.emplace_back(offset, body(word));
    return PhrasePrefixQuery::new_with_offset(std::move(terms)).value();
  }

  static JsonIndex* index_;
};
JsonIndex* PhrasePrefixQueryTest::index_ = nullptr;

TEST_F(PhrasePrefixQueryTest, MatchesBothFormsAndPhrasesWithGaps) {
  struct Row {
    std::vector<std::pair<size_t, std::string>> words;
    std::vector<DocId> want;
  };
  // Document 1 is a b x cat, with b at position 1 and cat at 3. The offsets 0 and 2 fit that
  // distance of 2, while documents 0 and 2 have cat right after b and drop out.
  const Row rows[] = {
      {{{0, "a"}, {1, "b"}, {2, "c"}}, {0, 3}},   // cat, car
      {{{0, "a"}, {1, "b"}, {2, "ca"}}, {0, 3}},
      {{{0, "b"}, {1, "ca"}}, {0, 2, 3}},         // single-term form
      {{{0, "b"}, {2, "ca"}}, {1}},               // b x cat: the gap is kept
      {{{0, "a"}, {1, "b"}, {3, "ca"}}, {1}},
      {{{0, "a"}, {1, "b"}, {2, "p"}}, {5}},      // p54 lies past the first 50 expansions
      {{{0, "a"}, {1, "zz"}, {2, "c"}}, {}},      // a missing word
      {{{0, "a"}, {1, "b"}, {2, "q"}}, {}},       // no expansion
  };
  for (const Row& row : rows) {
    PhrasePrefixQuery q = query(row.words);
    SCOPED_TRACE(q.debug_text());
    EXPECT_EQ(index_->docs(q), row.want);
  }
}

TEST_F(PhrasePrefixQueryTest, ScoresExplainsAndVisitsOnlyThePhraseWords) {
  // With a single whole word before the prefix, each match scores a flat 1.0; two whole words give
  // a computed score, tested below.
  for (const auto& [address, score] : index_->matches(query({{0, "b"}, {1, "ca"}}))) EXPECT_EQ(score, 1.0f);
  PhrasePrefixQuery two = query({{0, "a"}, {1, "b"}, {2, "c"}});
  auto scores = index_->matches(two);
  ASSERT_EQ(scores.size(), 2u);
  for (const auto& [address, score] : scores) {
    EXPECT_GT(score, 0.0f);
    EXPECT_NE(score, 1.0f);
  }
  WeightPtr weight = two.weight(index_->scoring(true)).value();
  const SegmentReader& segment = *index_->searcher->segment_readers()[0];
  Explanation explanation = weight->explain(segment, 3).value();
  EXPECT_EQ(explanation.description(), "Phrase Prefix Scorer");
  EXPECT_EQ(explanation.value(), scores.at({0, 3}));
  ASSERT_TRUE(explanation.details().has_value());
  EXPECT_EQ(explanation.details()->size(), 1u);
  // In document 1 an x stands where the prefix should be, so explain fails with an error instead
  // of giving a zero score.
  EXPECT_EQ(*weight->explain(segment, 1).error().text(), "Document #(1) does not match");

  std::vector<std::string> visited;
  two.query_terms([&](const Term& term, bool positions) {
    EXPECT_TRUE(positions);
    visited.push_back(std::string(*term.value().as_str()));
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(two.debug_text(),
            "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, Term(field=0, type=Str, \"a\")), (1, "
            "Term(field=0, type=Str, \"b\"))], prefix: (2, Term(field=0, type=Str, \"c\")), max_expansions: 50 }");
}

TEST_F(PhrasePrefixQueryTest, APrefixAloneTakesTheFirstTermsOfTheDictionary) {
  PhrasePrefixQuery alone = query({{0, "p"}});
  auto matches = index_->matches(alone);
  // The p words run from p00 to p59 and the expansion stops at 50 terms, that is at p49. Document
  // 5 holds p07 and is found; document 4 holds only p54 and is missed.
  EXPECT_EQ(index_->docs(alone), (std::vector<DocId>{5, 6}));
  // The tag field has no positions, yet a lone prefix needs none.
  auto tag = PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(index_->field("tag"), "ca")}}).value();
  EXPECT_EQ(index_->docs(tag), (std::vector<DocId>{0}));
  // Both terms share one field, so construction succeeds and the lack of positions is reported
  // only when the weight is built.
  auto refused = PhrasePrefixQuery::new_with_offset({{0, Term::from_field_text(index_->field("tag"), "a")},
                                                     {1, Term::from_field_text(index_->field("tag"), "c")}})
                     .value()
                     .weight(index_->scoring(true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*refused.error().text(), "Applied phrase query on field \"tag\", which does not have positions indexed");
}

TEST_F(PhrasePrefixQueryTest, ConstructionRefusals) {
  EXPECT_EQ(*PhrasePrefixQuery::new_with_offset({}).error().text(),
            "A phrase prefix query is required to have at least one term.");
  EXPECT_EQ(*PhrasePrefixQuery::new_with_offset({{0, body("a")}, {1, Term::from_field_text(index_->field("tag"), "b")}})
                 .error()
                 .text(),
            "All terms from a phrase query must belong to the same field");
  // Sorted by offset: the last offset is the prefix.
  PhrasePrefixQuery q = PhrasePrefixQuery::new_with_offset({{2, body("c")}, {0, body("a")}, {1, body("b")}}).value();
  EXPECT_EQ(q.prefix().first, 2u);
  // The prefix is kept apart, so three given terms leave two here.
  EXPECT_EQ(q.phrase_terms().size(), 2u);
}

}  // namespace
}  // namespace korvane
