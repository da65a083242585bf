/*
 * Checks exact and sloppy phrase matching on one nine-document segment that is rebuilt for each
 * test. SetUp splits the texts into words, adds and commits them, and only then opens the
 * searcher. The matching tests go through phrase, which numbers the words of a string as offsets,
 * and matches, which walks the scorer by hand and collects phrase counts. The others work on the
 * weight directly for scores, explanations and refusals. Expected document ids are indexes into
 * the text list.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/src/query/phrase_query.h"
#include "engine/tests/query/test_segments.h"
#include "engine/tests/support/search_support.h"

namespace korvane {
namespace {

using test_support::body_term;
using test_support::kBody;
using test_support::kRank;
using test_support::manual_searcher;
using test_support::scoring_of;
using test_support::TestDoc;
using test_support::TestIndex;

std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::string repeated(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += word + " ";
  return out;
}

class PhraseQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> texts = {
        "a b c",      // 0
        "b a",        // 1
        "a b a b",    // 2
        "a b x c",    // 3
        "a x b",      // 4
        "x y z",      // 5
        "a a a",      // 6
        // 7: spends 280 moves before b, then 100 more before c.
        "a " + repeated("x", 280) + "b " + repeated("x", 99) + "c",
        // 8: spends 280 moves before b, c right after.
        "a " + repeated("x", 280) + "b c",
    };
    std::vector<TestDoc> docs;
    for (const std::string& text : texts) docs.push_back(TestDoc{words(text), std::nullopt});
    index_.add_segment(docs);
    index_.commit();
    searcher_ = manual_searcher(index_.index());
  }

  const SegmentReader& segment() const { return *searcher_->segment_readers()[0]; }
  EnableScoring scoring(bool enabled) const { return scoring_of(*searcher_, enabled); }
  static PhraseQuery phrase(const std::string& text, uint32_t slop) {
    std::vector<PhraseQuery::PhraseTerm> terms;
    // The size is read before the element is added, which gives the offsets 0, 1, 2 and so on.
    for (const std::string& word : words(text)) terms.emplace_back(terms.size(), body_term(word));
    return PhraseQuery::new_with_offset_and_slop(std::move(terms), slop).value();
  }
  // Matching documents with their phrase counts (scoring) or 0 (not).
  std::map<DocId, uint32_t> matches(const PhraseQuery& query, bool scoring_on) const {
    WeightPtr weight = query.weight(scoring(scoring_on)).value();
    ScorerPtr scorer = weight->scorer(segment(), 1.0f).value();
    std::map<DocId, uint32_t> out;
    // phrase_count belongs to the concrete scorer. The cast gives null for a different kind of
    // scorer, so the pointer is used only where scoring is on and a match exists.
    auto* phrase_scorer = dynamic_cast<PhraseScorer*>(scorer.get());
    // A new scorer already stands on its first match, or on TERMINATED if it has none, so doc is
    // read before the first advance.
    for (DocId doc = scorer->doc(); doc != TERMINATED; doc = scorer->advance()) {
      out[doc] = scoring_on ? phrase_scorer->phrase_count() : 0;
    }
    return out;
  }

  TestIndex index_;
  // Declared after the index, so it is destroyed first; optional because it can only be opened
  // once SetUp has committed.
  std::optional<Searcher> searcher_;
};

TEST_F(PhraseQueryTest, Matching) {
  struct Row {
    std::string phrase;
    uint32_t slop;
    std::map<DocId, uint32_t> want;  // doc -> phrase count
  };
  // Slop counts moves away from the exact phrase. In a x b the b is one place late, so slop 1 is
  // enough; b a needs 2. Overlapping matches count: a a fits a a a at 0 and at 1. In document 8, b
  // sits at position 281 where 1 is exact, hence 280 moves, within 300; document 7 spends further
  // moves before c and first appears at 380.
  const std::vector<Row> rows = {
      {"a b", 0, {{0, 1}, {2, 2}, {3, 1}}},
      {"a b", 1, {{0, 1}, {2, 2}, {3, 1}, {4, 1}}},
      {"a b", 2, {{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}}},
      {"b a", 0, {{1, 1}, {2, 1}}},
      {"a b c", 0, {{0, 1}}},
      {"a b c", 1, {{0, 1}, {3, 1}}},
      {"a b a", 0, {{2, 1}}},
      {"a a", 0, {{6, 2}}},
      {"a x b", 0, {{4, 1}}},
      // Spent moves add up past a byte: 280 + 100 is beyond 300.
      {"a b c", 300, {{0, 1}, {3, 1}, {8, 1}}},
      {"a b c", 380, {{0, 1}, {3, 1}, {7, 1}, {8, 1}}},
  };
  for (const Row& row : rows) {
    const PhraseQuery query = phrase(row.phrase, row.slop);
    EXPECT_EQ(matches(query, true), row.want) << row.phrase << " slop " << row.slop;
    std::map<DocId, uint32_t> unscored_want;
    for (const auto& [doc, count] : row.want) unscored_want[doc] = 0;
    // With three or more terms and a slop, unscored matching follows a rule of its own, so the two
    // results are compared only for slop 0 or two terms.
    if (row.slop == 0 || words(row.phrase).size() == 2) {
      EXPECT_EQ(matches(query, false), unscored_want) << row.phrase << " slop " << row.slop << " unscored";
    }
  }
  // Without scores, three terms with a slop accept a document once the last
  // term lies within the slop of a remaining candidate.
  EXPECT_EQ(matches(phrase("a b c", 1), false), (std::map<DocId, uint32_t>{{0, 0}, {3, 0}}));
}

TEST_F(PhraseQueryTest, SameOffsetMeansSamePosition) {
  std::vector<PhraseQuery::PhraseTerm> terms{{0, body_term("a")}, {0, body_term("a")}};
  const PhraseQuery query = PhraseQuery::new_with_offset_and_slop(std::move(terms), 0).value();
  // With both terms at offset 0, each a matches itself, so the count is the number of times a
  // occurs: 3 in a a a, no match in x y z.
  EXPECT_EQ(matches(query, true), (std::map<DocId, uint32_t>{{0, 1}, {1, 1}, {2, 2}, {3, 1}, {4, 1}, {6, 3}, {7, 1}, {8, 1}}));
}

TEST_F(PhraseQueryTest, ScoresAndExplanations) {
  const PhraseQuery query = phrase("a b", 0);
  WeightPtr weight = query.weight(scoring(true)).value();
  const std::vector<Term> terms = query.phrase_terms();
  // The expected score is computed apart from the scorer; the boost of 2.0 must equal the one
  // passed to scorer below.
  const Bm25Weight bm25 = Bm25Weight::for_terms(*searcher_, terms).value().boost_by(2.0f);
  const FieldNormReader fieldnorms = segment().fieldnorm_readers().get_field(kBody).value().value();
  ScorerPtr scorer = weight->scorer(segment(), 2.0f).value();
  for (auto [doc, count] : std::vector<std::pair<DocId, uint32_t>>{{0, 1}, {2, 2}, {3, 1}}) {
    ASSERT_EQ(scorer->doc(), doc);
    EXPECT_EQ(scorer->score(), bm25.score(fieldnorms.fieldnorm_id(doc), count));
    scorer->advance();
  }
  Explanation explanation = weight->explain(segment(), 2).value();
  EXPECT_EQ(explanation.description(), "Phrase Scorer");
  // explain applies no boost, so its value is compared with an unboosted weight at frequency 2,
  // for the two a b phrases in document 2.
  EXPECT_EQ(explanation.value(), Bm25Weight::for_terms(*searcher_, terms).value().score(fieldnorms.fieldnorm_id(2), 2));
  ASSERT_TRUE(explanation.details().has_value());
  EXPECT_EQ((*explanation.details())[0].value(), explanation.value());
  EXPECT_EQ(weight->explain(segment(), 1).error().message(),
            KorvaneError::invalid_argument("Document #(1) does not match").message());
  // Without scoring every match scores 1.0.
  ScorerPtr unscored = query.weight(scoring(false)).value()->scorer(segment(), 1.0f).value();
  EXPECT_EQ(unscored->score(), 1.0f);
}

TEST_F(PhraseQueryTest, AbsentTermAndFieldWithoutPositions) {
  const PhraseQuery absent = phrase("a nothere", 0);
  WeightPtr weight = absent.weight(scoring(true)).value();
  // A word missing from the index still gives a scorer, one that is at its end from the start, not
  // an error.
  EXPECT_EQ(weight->scorer(segment(), 1.0f).value()->doc(), TERMINATED);
  EXPECT_EQ(weight->explain(segment(), 5).error().message(),
            KorvaneError::invalid_argument("Document #(5) does not match").message());

  std::vector<PhraseQuery::PhraseTerm> terms{{0, Term::from_field_u64(kRank, 1)}, {1, Term::from_field_u64(kRank, 2)}};
  const PhraseQuery on_rank = PhraseQuery::new_with_offset_and_slop(std::move(terms), 0).value();
  // Terms on rank form a query without complaint; the lack of positions shows up only when the
  // weight is made, even with scoring off.
  EXPECT_EQ(on_rank.weight(scoring(false)).error().message(),
            KorvaneError::schema_error("Applied phrase query on field \"rank\", which does not have positions indexed")
                .message());

  std::vector<PhraseQuery::PhraseTerm> one{{0, body_term("a")}};
  // A phrase needs at least two terms, and all of them from one field.
  EXPECT_FALSE(PhraseQuery::new_with_offset_and_slop(std::move(one), 0).has_value());
  std::vector<PhraseQuery::PhraseTerm> mixed{{0, body_term("a")}, {1, Term::from_field_u64(kRank, 2)}};
  EXPECT_FALSE(PhraseQuery::new_with_offset_and_slop(std::move(mixed), 0).has_value());
}

TEST_F(PhraseQueryTest, DebugTextAndTerms) {
  // The terms come in with offsets 2 and 0 and are printed sorted by offset, with the gap kept.
  std::vector<PhraseQuery::PhraseTerm> terms{{2, body_term("b")}, {0, body_term("a")}};
  const PhraseQuery query = PhraseQuery::new_with_offset_and_slop(std::move(terms), 3).value();
  EXPECT_EQ(query.debug_text(), "PhraseQuery { field: Field(0), phrase_terms: [(0, " + body_term("a").debug_text() +
                                    "), (2, " + body_term("b").debug_text() + ")], slop: 3 }");
  std::vector<bool> with_positions;
  query.query_terms([&](const Term&, bool positions) { with_positions.push_back(positions); });
  EXPECT_EQ(with_positions, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace korvane
