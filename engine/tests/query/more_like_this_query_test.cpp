/*
 * Checks the query that looks for documents resembling a stored document or a set of field values:
 * which terms it picks, how it boosts them, what it refuses and what it finds. One index is built
 * for the whole suite and only read by the tests. Its ten main documents share their words except
 * for one marker word each, and those document frequencies decide which terms pass the thresholds.
 * Most tests open the built Boolean query to see its terms, while the last one runs a real search.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/more_like_this_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/facet.h"
#include "engine/tests/query/json_test_index.h"

namespace korvane {
namespace {

using test_support::JsonIndex;
using test_support::make_json_index;

// The field named plain is neither indexed nor stored, so a document that holds nothing else
// offers no values to work from.
constexpr std::string_view kSchema =
    R"([{"name":"body","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"tags","type":"facet","options":{"stored":true}},)"
    R"({"name":"year","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},)"
    R"({"name":"flag","type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":true}},)"
    R"({"name":"ip","type":"ip_addr","options":{"fast":false,"stored":true,"indexed":true,"fieldnorms":false}},)"
    R"({"name":"plain","type":"u64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":false}}])";

// w00 .. w39 each in documents 0 .. 9; document i also holds u<i> twice.
std::string words_text(int doc) {
  std::string text;
  // Counting from 100 gives all forty words the same length, w100 to w139, so no length limit can
  // tell them apart.
  for (int w = 0; w < 40; ++w) text += "w" + std::to_string(100 + w) + " ";
  return text + "u" + std::to_string(doc) + " u" + std::to_string(doc);
}

class MoreLikeThisTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> docs;
    for (int i = 0; i < 10; ++i) {
      // Even documents get 2000 and odd ones 2001, so each year occurs in five documents.
      docs.push_back(R"({"body":")" + words_text(i) + R"(","tags":"/a/b","year":)" + std::to_string(2000 + i % 2) +
                     R"(,"flag":true,"ip":"::1"})");
    }
    // Added last so that the documents before it have their loop number as doc id.
    docs.push_back(R"({"plain":3})");  // 10: nothing stored
    // A single batch makes a single segment, which the DocAddress{0, n} targets below rely on.
    // release() hands the index to the raw static pointer, and TearDownTestSuite deletes it.
    index_ = make_json_index(kSchema, {docs}).release();
  }
  static void TearDownTestSuite() { delete index_; }

  static Field f(std::string_view name) { return index_->field(name); }
  // Builds the query without running it and lists (term text, boost) in clause order. The
  // reference casts throw std::bad_cast on an unexpected clause kind, which fails the test.
  static std::vector<std::pair<std::string, float>> clauses(const MoreLikeThisQuery& query) {
    QueryPtr built = query.similar_terms_query(*index_->searcher).value();
    std::vector<std::pair<std::string, float>> out;
    for (const auto& [occur, clause] : dynamic_cast<const BooleanQuery&>(*built).subqueries()) {
      EXPECT_EQ(occur, Occur::Should);
      if (const auto* boost = dynamic_cast<const BoostQuery*>(clause.get())) {
        out.emplace_back(dynamic_cast<const TermQuery&>(boost->query()).term().debug_text(), boost->boost());
      } else {
        // A bare term query carries no factor, so it is reported as 1.
        out.emplace_back(dynamic_cast<const TermQuery&>(*clause).term().debug_text(), 1.0f);
      }
    }
    return out;
  }
  static JsonIndex* index_;
};
JsonIndex* MoreLikeThisTest::index_ = nullptr;

TEST_F(MoreLikeThisTest, NoiseWords) {
  MoreLikeThis mlt;
  mlt.min_word_length = 3;
  mlt.stop_words = {"the"};
  EXPECT_TRUE(mlt.is_noise_word(""));
  EXPECT_TRUE(mlt.is_noise_word("ab"));
  // "the" has exactly the minimum length, so the stop list alone makes it noise. "then" becomes
  // noise only when the maximum drops to 3, below its four letters.
  EXPECT_TRUE(mlt.is_noise_word("the"));
  EXPECT_FALSE(mlt.is_noise_word("then"));
  mlt.max_word_length = 3;
  EXPECT_TRUE(mlt.is_noise_word("then"));
}

TEST_F(MoreLikeThisTest, DefaultsKeepTwentySixOfFortyCandidates) {
  // A stored document: 40 words once each (below min_term_frequency 2)
  // and u0 twice (in one document only, below min_doc_frequency 5): nothing.
  EXPECT_TRUE(clauses(MoreLikeThisQuery(MoreLikeThis{}, DocAddress{0, 0})).empty());
  // Given values: every word twice, each in ten documents.
  std::string twice = words_text(0) + " " + words_text(0);
  // The space between the two copies keeps u0 and w100 from fusing into one word. u0 now occurs
  // four times but still in one indexed document, so min_doc_frequency drops it and the forty
  // shared words remain as candidates.
  MoreLikeThisQuery query(MoreLikeThis{}, MoreLikeThisFields{{f("body"), {OwnedValue::str(twice)}}});
  auto kept = clauses(query);
  EXPECT_EQ(kept.size(), 26u);
  for (const auto& [term, boost] : kept) EXPECT_EQ(boost, 1.0f) << term;  // equal scores: all at the best
}

TEST_F(MoreLikeThisTest, TermFrequenciesAndBoosts) {
  MoreLikeThis mlt;
  // Lets in words found in a single document, such as u3; min_term_frequency keeps its default of
  // 2 for the first query.
  mlt.min_doc_frequency = 1;
  mlt.boost_factor = 2.0f;
  // "w100" three times, "w101" once: only w100 reaches min_term_frequency 2.
  auto kept = clauses(MoreLikeThisQuery(mlt, MoreLikeThisFields{{f("body"), {OwnedValue::str("w100 w100 w100 w101")}}}));
  ASSERT_EQ(kept.size(), 1u);
  // The only term is also the best one, so it gets the whole factor.
  EXPECT_EQ(kept[0], (std::pair<std::string, float>{Term::from_field_text(f("body"), "w100").debug_text(), 2.0f}));
  // u3 is in one document (high idf), w100 in ten: u3 first with the full boost.
  mlt.min_term_frequency = 1;
  kept = clauses(MoreLikeThisQuery(mlt, MoreLikeThisFields{{f("body"), {OwnedValue::str("u3 w100")}}}));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].first, Term::from_field_text(f("body"), "u3").debug_text());
  EXPECT_EQ(kept[0].second, 2.0f);
  // Boosts scale with a term's score relative to the best, so the common word ends up below 2.
  EXPECT_LT(kept[1].second, 2.0f);
  // With no factor set, the selection stays the same but the terms are not wrapped in boosts.
  mlt.boost_factor.reset();
  kept = clauses(MoreLikeThisQuery(mlt, MoreLikeThisFields{{f("body"), {OwnedValue::str("u3 w100")}}}));
  EXPECT_EQ(kept[1].second, 1.0f);  // unboosted term queries
}

TEST_F(MoreLikeThisTest, FieldKindsAndFacets) {
  MoreLikeThis mlt;
  mlt.min_doc_frequency = 1;
  mlt.min_term_frequency = 1;
  const std::string_view path[] = {"a", "b"};
  auto kept = clauses(MoreLikeThisQuery(
      mlt, MoreLikeThisFields{{f("tags"), {OwnedValue::facet(Facet::from_path(path))}},
                              {f("year"), {OwnedValue::u64(2001)}},
                              {f("flag"), {OwnedValue::boolean(true)}},
                              {f("ip"), {OwnedValue::ip_addr(Ipv6Addr::from_u128(1))}}}));
  std::set<std::string> terms;
  for (const auto& [term, boost] : kept) terms.insert(term);
  // The root is empty, hence noise; /a and /a/b count; bool and IP give nothing.
  EXPECT_EQ(terms.size(), 3u);
  EXPECT_TRUE(terms.count(Term::from_field_u64(f("year"), 2001).debug_text()));
  EXPECT_TRUE(terms.count(Term::from_facet(f("tags"), Facet::from_path(path)).debug_text()));

  // Returns the error text of a weight that must fail; it reads error() unchecked, so pass only
  // values that are meant to be refused.
  auto refuse = [&](MoreLikeThisFields fields) {
    return *MoreLikeThisQuery(mlt, std::move(fields)).weight(index_->scoring(true)).error().text();
  };
  EXPECT_EQ(refuse({{f("year"), {OwnedValue::str("x")}}}), "invalid value");
  EXPECT_EQ(refuse({{f("tags"), {OwnedValue::str("x")}}}), "invalid field value");
  EXPECT_EQ(refuse({}), "Cannot create more like this query on empty field values. The document may not have stored fields");
  // Document 10 stored nothing, so it ends in the same error as an empty field list.
  EXPECT_EQ(*MoreLikeThisQuery(mlt, DocAddress{0, 10}).weight(index_->scoring(true)).error().text(),
            "Cannot create more like this query on empty field values. The document may not have stored fields");
}

TEST_F(MoreLikeThisTest, NeedsScoringAndSearchesLikeItsTarget) {
  MoreLikeThis mlt;
  mlt.min_doc_frequency = 1;
  mlt.min_term_frequency = 1;
  MoreLikeThisQuery query(mlt, DocAddress{0, 3});
  EXPECT_EQ(*query.weight(index_->scoring(false)).error().text(), "MoreLikeThisQuery requires to enable scoring.");
  // count() takes no scoring setting and fails just like a weight built with scoring off.
  EXPECT_EQ(*query.count(*index_->searcher).error().text(), "MoreLikeThisQuery requires to enable scoring.");
  auto matches = index_->matches(query);
  // The shared words reach documents 0 to 9, while document 10 contains none of them.
  ASSERT_EQ(matches.size(), 10u);
  float best = 0.0f;
  DocId best_doc = 0;
  for (const auto& [address, score] : matches) {
    // Strictly greater keeps the first document on a tie, and the map runs in ascending order, so
    // document 3 must really score above 0, 1 and 2. Its marker word u3, found nowhere else, gives
    // it that lead.
    if (score > best) best = score, best_doc = address.second;
  }
  EXPECT_EQ(best_doc, 3u);
  // Pins the default settings, which the earlier tests depend on when they leave a threshold
  // unset.
  EXPECT_EQ(MoreLikeThisQuery(MoreLikeThis{}, DocAddress{0, 3}).debug_text(),
            "MoreLikeThisQuery { mlt: MoreLikeThis { min_doc_frequency: Some(5), max_doc_frequency: None, "
            "min_term_frequency: Some(2), max_query_terms: Some(25), min_word_length: None, max_word_length: None, "
            "boost_factor: Some(1.0), stop_words: [] }, target: DocumentAddress(DocAddress { segment_ord: 0, doc_id: 3 }) }");
}

}  // namespace
}  // namespace korvane
