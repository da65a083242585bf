/*
 * Runs term set, fuzzy and regex queries against a small in-memory index and compares the matching
 * documents, scores, debug texts and error messages with fixed expectations. The query tests share
 * a fixture that rebuilds the same five documents for each test, so the expected ids are simply
 * row positions. Most failures are provoked when a query is turned into a weight against the
 * index; a bad regex fails earlier, while the query is built. The last tests need no index: they
 * drive the Levenshtein automaton directly and compare it with a plain dynamic-programming
 * distance on random strings.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "common/src/utf8.h"
#include "engine/src/query/automaton_weight.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/fuzzy_term_query.h"
#include "engine/src/query/levenshtein_automaton.h"
#include "engine/src/query/regex_query.h"
#include "engine/src/query/term_set_query.h"
#include "engine/tests/query/json_test_index.h"

namespace korvane {
namespace {

using test_support::JsonIndex;
using test_support::make_json_index;

// Field ids follow the order of this array, which is why debug texts below expect title as 0 and
// tag as 1. The raw tokenizer keeps "Red" and "red" apart as two terms. The field hidden is stored
// but not indexed, so a query on it must be refused.
constexpr std::string_view kSchema =
    R"([{"name":"title","type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}},)"
    R"({"name":"tag","type":"text","options":{"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"stored":false,"fast":false}},)"
    R"({"name":"count","type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":false}},)"
    R"({"name":"hidden","type":"u64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":true}},)"
    R"({"name":"attrs","type":"json_object","options":{"stored":false,"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"fast":false,"expand_dots_enabled":false}}])";

class AutomatonQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A row's position is its document id, 0 to 4, and the tests hard-code these ids, so new rows
    // belong at the end. Document 3 has a number at attrs.a and document 4 has no attrs, so
    // neither may turn up in the string searches on JSON paths.
    index_ = make_json_index(kSchema, {{
                                          R"({"title":"hello world","tag":"red","count":1,"attrs":{"a":"hello","b":"hello"}})",
                                          R"({"title":"help me","tag":"blue","count":2,"attrs":{"a":"hallo"}})",
                                          R"({"title":"hel","tag":"green","count":3,"attrs":{"b":"helo"}})",
                                          R"({"title":"yellow","tag":"red","count":4,"attrs":{"a":5}})",
                                          R"({"title":"water watch","tag":"Red","count":5})",
                                      }});
  }
  Field f(std::string_view name) const { return index_->field(name); }
  Term text(std::string_view field, std::string_view value) const { return Term::from_field_text(f(field), value); }
  // Assembles a JSON term by hand in the order path, zero byte, type, value. For path "a" and
  // value "hello" the bytes after the field and type are 'a', 0, the string type and then "hello".
  Term json_text(std::string_view path, std::string_view value) const {
    Term term = Term::with_capacity(16);
    term.set_field_and_type(f("attrs"), TermType::Json);
    std::string path_bytes(path);
    term.append_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(path_bytes.data()), path_bytes.size()));
    // The zero byte marks where the path stops, so what follows is read as type and value and not
    // as more path.
    const uint8_t end_of_path = 0;
    term.append_bytes(std::span<const uint8_t>(&end_of_path, 1));
    term.append_type_and_str(value);
    return term;
  }
  std::unique_ptr<JsonIndex> index_;
};

// The end of a prefix is the smallest byte string above every key that starts with it. Trailing
// 0xFF bytes cannot be raised, so they are dropped and the last remaining byte goes up by one: 61
// FF FF becomes 62. If no byte is left, as with FF FF or an empty prefix, there is no upper bound.
TEST_F(AutomatonQueriesTest, PrefixEnd) {
  using Bytes = std::vector<uint8_t>;
  EXPECT_EQ(prefix_end(Bytes{0x61, 0xFF, 0xFF}), Bytes{0x62});
  EXPECT_EQ(prefix_end(Bytes{0x61, 0x62}), (Bytes{0x61, 0x63}));
  EXPECT_EQ(prefix_end(Bytes{0xFF, 0xFF}), std::nullopt);
  EXPECT_EQ(prefix_end(Bytes{}), std::nullopt);
}

TEST_F(AutomatonQueriesTest, TermSetsGroupSortAndMatchAcrossFields) {
  TermSetQuery query({text("tag", "red"), text("title", "help"), text("tag", "blue"), text("tag", "red")});
  ASSERT_EQ(query.terms_map().size(), 2u);
  EXPECT_EQ(query.terms_map().at(f("tag").id).size(), 2u);  // the duplicate is held once
  // Fields come out by id and terms in byte order, whatever order they were passed in: "help"
  // leads although it was given second, and "blue" precedes "red".
  EXPECT_EQ(query.debug_text(),
            "TermSetQuery { terms_map: {Field(0): [Term(field=0, type=Str, \"help\")], Field(1): [Term(field=1, "
            "type=Str, \"blue\"), Term(field=1, type=Str, \"red\")]} }");
  EXPECT_EQ(index_->docs(query), (std::vector<DocId>{0, 1, 3}));
  // Non-scoring boolean of constant clauses: every match scores 1 whatever the boost.
  for (const auto& [address, score] : index_->matches(query)) EXPECT_EQ(score, 1.0f);
  std::vector<std::string> visited;
  // Visits the three distinct terms, help, blue and red, and asks for positions on none of them.
  query.query_terms([&](const Term& term, bool positions) {
    EXPECT_FALSE(positions);
    visited.push_back(term.debug_text());
  });
  EXPECT_EQ(visited.size(), 3u);

  EXPECT_TRUE(index_->docs(TermSetQuery({})).empty());
  // Numeric terms go through the same set: counts 2 and 4 sit in documents 1 and 3.
  EXPECT_EQ(index_->docs(TermSetQuery({Term::from_field_u64(f("count"), 2), Term::from_field_u64(f("count"), 4)})),
            (std::vector<DocId>{1, 3}));
  // Constructing the query succeeds even though the field is not indexed; the schema is consulted
  // only when the weight is built.
  auto refused = TermSetQuery({Term::from_field_u64(f("hidden"), 1)}).weight(index_->scoring(false));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*refused.error().text(), "Field \"hidden\" is not indexed.");
}

TEST_F(AutomatonQueriesTest, AutomatonWeightExplainsAndStaysEmptyWithoutKeys) {
  WeightPtr weight = TermSetQuery({text("tag", "green")}).weight(index_->scoring(true)).value();
  const SegmentReader& segment = *index_->searcher->segment_readers()[0];
  // The boolean over one clause explains through its clause.
  auto automaton = std::make_shared<const Fst>(term_value_set({text("tag", "green")}).value());
  // Built without a query around it, so that explanation and boost can be checked on the automaton
  // weight itself.
  AutomatonWeight<Fst> direct(f("tag"), automaton);
  Explanation explanation = direct.explain(segment, 2).value();
  EXPECT_EQ(explanation.description(), "AutomatonScorer");
  EXPECT_EQ(explanation.value(), 1.0f);
  EXPECT_EQ(*direct.explain(segment, 1).error().text(), "Document does not exist");
  // No tag equals "zzz", yet a scorer is still returned instead of an error; it just starts out
  // exhausted.
  AutomatonWeight<Fst> none(f("tag"), std::make_shared<const Fst>(term_value_set({text("tag", "zzz")}).value()));
  EXPECT_EQ(none.scorer(segment, 1.0f).value()->doc(), TERMINATED);
  // The boost given to the scorer becomes the constant score of its matches.
  EXPECT_EQ(direct.scorer(segment, 2.5f).value()->score(), 2.5f);
  EXPECT_EQ(weight->count(segment).value(), 1u);
}

TEST_F(AutomatonQueriesTest, FuzzyMatchesDistancesTranspositionsAndPrefixes) {
  struct Row {
    const char* text;
    uint8_t distance;
    bool transposition;
    bool prefix;
    std::vector<DocId> want;
  };
  // Expected ids come from single title tokens, not whole titles. For "helo" at distance 1,
  // "hello" adds an l, "help" replaces the o and "hel" drops it. In prefix mode the rest of a
  // token is free, so "hel" at distance 0 also accepts "hello" and "help".
  const Row rows[] = {
      {"helo", 1, true, false, {0, 1, 2}},   // hello, help, hel
      {"hlelo", 1, true, false, {0}},        // one transposition
      {"hlelo", 1, false, false, {}},        // two edits without it
      {"hlelo", 2, false, false, {0, 1, 2}},  // hello, help, hel: two edits each
      {"hel", 0, false, true, {0, 1, 2}},    // hello, help, hel
      {"hel", 0, false, false, {2}},
      {"wat", 0, true, true, {4}},           // water, watch
      {"yelow", 1, true, false, {3}},
      {"xyz", 0, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + std::string(" d") + std::to_string(row.distance));
    FuzzyTermQuery query(text("title", row.text), row.distance, row.transposition, row.prefix);
    EXPECT_EQ(index_->docs(query), row.want);
  }
  FuzzyTermQuery query(text("title", "helo"), 1, true);
  EXPECT_EQ(query.debug_text(),
            "FuzzyTermQuery { term: Term(field=0, type=Str, \"helo\"), distance: 1, transposition_cost_one: true, "
            "prefix: false }");
  // The score does not depend on the number of edits: each match gets 1, and only a surrounding
  // boost changes it.
  for (const auto& [address, score] : index_->matches(query)) EXPECT_EQ(score, 1.0f);
  for (const auto& [address, score] : index_->matches(BoostQuery(query.box_clone(), 3.0f))) EXPECT_EQ(score, 3.0f);
  int visited = 0;
  query.query_terms([&](const Term&, bool) { ++visited; });
  EXPECT_EQ(visited, 0);
}

TEST_F(AutomatonQueriesTest, FuzzyOnJsonStaysOnItsPath) {
  // attrs.a holds hello, hallo; attrs.b holds hello, helo.
  EXPECT_EQ(index_->docs(FuzzyTermQuery(json_text("a", "hello"), 1, true)), (std::vector<DocId>{0, 1}));
  // "hallo" is also one edit from "hello" but is stored under path a, so document 1 must stay out.
  // "helo" in document 2 is one deletion away.
  EXPECT_EQ(index_->docs(FuzzyTermQuery(json_text("b", "hello"), 1, true)), (std::vector<DocId>{0, 2}));
  EXPECT_EQ(index_->docs(FuzzyTermQuery(json_text("b", "hel"), 0, true, true)), (std::vector<DocId>{0, 2}));
}

TEST_F(AutomatonQueriesTest, FuzzyErrorTexts) {
  // Returns the error text of a query that must fail when its weight is built. EXPECT_FALSE does
  // not stop the test, so the conditionals below keep error() from being called on a successful
  // result.
  auto message = [&](const FuzzyTermQuery& query) {
    auto weight = query.weight(index_->scoring(false));
    EXPECT_FALSE(weight.has_value());
    EXPECT_EQ(weight ? KorvaneError::Kind::InternalError : weight.error().kind(), KorvaneError::Kind::InvalidArgument);
    return weight ? std::string() : *weight.error().text();
  };
  EXPECT_EQ(message(FuzzyTermQuery(text("title", "a"), 3, true)),
            "Levenshtein distance of 3 is not allowed. Choose a value less than 3");
  EXPECT_EQ(message(FuzzyTermQuery(Term::from_field_u64(f("count"), 3), 1, true)),
            "The fuzzy term query requires a string term.");
  Term json_number = Term::with_capacity(16);
  json_number.set_field_and_type(f("attrs"), TermType::Json);
  // Same layout as json_text, path then zero byte, but followed by an i64 value, so the type check
  // has something other than a string to reject.
  const uint8_t path[] = {'a', 0};
  json_number.append_bytes(path);
  json_number.append_type_and_i64(5);
  EXPECT_EQ(message(FuzzyTermQuery(json_number, 1, true)),
            "The fuzzy term query requires a string path type for a json term. Found I64");
  Term bad_utf8 = json_text("a", "x");
  // 0xFF cannot occur in UTF-8. Appended last, it becomes part of the value and leaves path and
  // type intact.
  const uint8_t invalid = 0xFF;
  bad_utf8.append_bytes(std::span<const uint8_t>(&invalid, 1));
  EXPECT_EQ(message(FuzzyTermQuery(bad_utf8, 1, true)), "Failed to convert json term value bytes to utf8 string.");
}

// A pattern has to cover the whole term: "h.l+o" takes "hello" but not "help" or "hel", which lack
// the final o. On the raw tag field "[rR]ed" finds both spellings.
TEST_F(AutomatonQueriesTest, RegexMatchesWholeTermsAndFailsOnlyAtConstruction) {
  RegexQuery query = RegexQuery::from_pattern("wat.*", f("title")).value();
  EXPECT_EQ(index_->docs(query), (std::vector<DocId>{4}));
  EXPECT_EQ(index_->docs(RegexQuery::from_pattern("h.l+o", f("title")).value()), (std::vector<DocId>{0}));
  EXPECT_EQ(index_->docs(RegexQuery::from_pattern("[rR]ed", f("tag")).value()), (std::vector<DocId>{0, 3, 4}));
  // Only the two ends of the text are pinned down, since a dump of the automaton lies between
  // them.
  EXPECT_TRUE(query.debug_text().starts_with("RegexQuery { regex: Regex(\"wat.*\")\n000 "));
  EXPECT_TRUE(query.debug_text().ends_with(", field: Field(0) }"));
  auto lazy = RegexQuery::from_pattern("a+?", f("title"));
  ASSERT_FALSE(lazy.has_value());
  EXPECT_EQ(lazy.error().message(),
            "An invalid argument was passed: 'RegexQueryError: Lazy reptition operators such as '+?' are not allowed.'");
  // Copies share the automaton.
  QueryPtr copy = query.box_clone();
  // Comparing addresses, not contents, shows that a clone reuses the compiled automaton.
  EXPECT_EQ(&dynamic_cast<const RegexQuery&>(*copy).regex().dfa(), &query.regex().dfa());
}

// Optimal string alignment distance over code points.
size_t osa_distance(const std::u32string& a, const std::u32string& b, bool transposition) {
  // d[i][j] is the distance between the first i code points of a and the first j of b. Row and
  // column 0 stand for an empty side, where the cost is the other side's length.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one edit on top of the prefixes before both: "ab" to "ba" is
      // d[0][0] + 1 = 1, against 2 without this rule.
      if (transposition && i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

TEST(LevenshteinDfaTest, AgreesWithTheDistanceOnRandomStrings) {
  // These characters take one, two and three bytes in UTF-8, so the byte-driven automaton must
  // still count edits in code points.
  const std::u32string alphabet = U"abc\u00e9\u4e2d";
  // The fixed seed makes every run draw the same words, so a failure can be reproduced.
  std::mt19937 random(7);
  auto word = [&](size_t max_len) {
    std::u32string out;
    const size_t len = random() % (max_len + 1);
    for (size_t i = 0; i < len; ++i) out.push_back(alphabet[random() % alphabet.size()]);
    return out;
  };
  for (uint8_t distance = 0; distance <= 2; ++distance) {
    for (bool transposition : {false, true}) {
      const LevenshteinBuilder& builder = LevenshteinBuilder::get(distance, transposition);
      // Asking twice for the same settings must yield the same builder object, not a new one.
      EXPECT_EQ(&builder, &LevenshteinBuilder::get(distance, transposition));
      for (int round = 0; round < 60; ++round) {
        const std::u32string text = word(5);
        const LevenshteinDfa dfa = builder.build_dfa(utf8(text), false).value();
        const LevenshteinDfa prefix_dfa = builder.build_dfa(utf8(text), true).value();
        for (int k = 0; k < 40; ++k) {
          const std::u32string key = word(7);
          const size_t full = osa_distance(text, key, transposition);
          size_t best_prefix = full;
          // A prefix automaton accepts a key if any of its prefixes is close enough, including the
          // empty one and the whole key. For text "ab" and key "abccc" the full distance is 3 but
          // the best prefix distance is 0.
          for (size_t len = 0; len <= key.size(); ++len) {
            best_prefix = std::min(best_prefix, osa_distance(text, key.substr(0, len), transposition));
          }
          ASSERT_EQ(dfa.matches(utf8(key)), full <= distance) << utf8(text) << " / " << utf8(key);
          ASSERT_EQ(prefix_dfa.matches(utf8(key)), best_prefix <= distance) << utf8(text) << " / " << utf8(key);
          if (full <= distance) {
            // Walks the bytes by hand to read the final state, which must hold the exact distance
            // and not just acceptance.
            LevenshteinDfa::State state = dfa.start();
            for (char byte : utf8(key)) state = dfa.accept(state, static_cast<uint8_t>(byte));
            EXPECT_EQ(dfa.distance(state), (LevenshteinDistance{true, static_cast<uint8_t>(full)}));
          }
        }
      }
    }
  }
}

TEST(LevenshteinDfaTest, InvalidUtf8LeadsToTheDeadState) {
  const LevenshteinDfa dfa = LevenshteinBuilder::get(2, true).build_dfa("abc", false).value();
  // The keys hold an impossible byte, an overlong encoding, a surrogate and a cut-off sequence.
  // "ab" alone is within two edits of "abc", so in the first key it is the encoding that must
  // cause the rejection.
  for (std::string key : {std::string("ab\xFF"), std::string("a\xC0\x80"), std::string("a\xED\xA0\x80"),
                          std::string("\xE2\x82")}) {
    EXPECT_FALSE(dfa.matches(key));
  }
  LevenshteinDfa::State state = dfa.start();
  // After a bad byte no continuation may lead back to a match, which can_match has to report at
  // once.
  state = dfa.accept(state, 0xFF);
  EXPECT_FALSE(dfa.can_match(state));
  // A valid multi-byte code point counts as one edit.
  EXPECT_TRUE(LevenshteinBuilder::get(1, true).build_dfa("abc", false).value().matches("a\xE4\xB8\xAD" "c"));
}

}  // namespace
}  // namespace korvane
