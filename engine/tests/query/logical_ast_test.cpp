/*
 * Follows a parsed query tree through its two later stages: simplification, which merges nested
 * clauses where the meaning allows it, and conversion into the queries the engine runs. Small
 * helpers build the trees, and results are compared as debug text in which the long form of each
 * field 0 term is cut down to its letter. Both stages consume the tree they are given.
 */
#include "engine/src/query/query_parser/logical_ast.h"

#include <gtest/gtest.h>

#include "engine/src/query/query_parser/logical_ast_conversion.h"

namespace korvane {
namespace {

Term term(std::string_view text) { return Term::from_field_text(Field(0), text); }
LogicalAst leaf(std::string_view text) { return LogicalAst::leaf({term(text)}); }
// Takes the items by value so their subtrees can be moved into the new clause.
LogicalAst clause(std::vector<std::pair<Occur, LogicalAst>> items) {
  std::vector<LogicalClauseItem> out;
  for (auto& [occur, ast] : items) out.push_back({occur, std::move(ast)});
  return LogicalAst::clause(std::move(out));
}
// Expected text of an exact term query once shown() has shortened the term.
std::string q(std::string_view word) { return "TermQuery(" + std::string(word) + ")"; }

// Short names for the test trees: a, b and c print as their terms.
std::string shown(std::string text) {
  for (std::string_view word : {"a", "b", "c"}) {
    const std::string full = term(word).debug_text();
    // The replacement is one letter long, so at + 1 is the first position after it; the search
    // goes on from there and finds further occurrences of the same term.
    for (size_t at = text.find(full); at != std::string::npos; at = text.find(full, at + 1)) {
      text.replace(at, full.size(), word);
    }
  }
  return text;
}

TEST(LogicalAstTest, SimplifyFlattensSameOccurSubclauses) {
  struct Case {
    LogicalAst tree;
    std::string simplified;
  };
  std::vector<Case> cases;
  // Must inside Must merges upward: requiring (a and b) and c equals requiring all three.
  cases.push_back({clause({{Occur::Must, clause({{Occur::Must, leaf("a")}, {Occur::Must, leaf("b")}})},
                           {Occur::Must, leaf("c")}}),
                   "(+a +b +c)"});
  // The occurs differ, so the group stays: "a and b, or c" would change its meaning if a and b
  // were lifted out.
  cases.push_back({clause({{Occur::Should, clause({{Occur::Must, leaf("a")}, {Occur::Must, leaf("b")}})},
                           {Occur::Should, leaf("c")}}),
                   "(?(+a +b) ?c)"});
  cases.push_back({clause({{Occur::Must, clause({{Occur::MustNot, leaf("a")}})}}), "(+(-a))"});
  cases.push_back({clause({{Occur::Should, LogicalAst::empty_clause()}, {Occur::Should, leaf("a")}}), "(?a)"});
  // Equal occurs, yet not merged: excluding "not a" is a different condition from excluding a.
  cases.push_back({clause({{Occur::MustNot, clause({{Occur::MustNot, leaf("a")}})}}), "(-(-a))"});
  // Merging goes through several levels, not just one.
  cases.push_back({clause({{Occur::Should, clause({{Occur::Should, clause({{Occur::Should, leaf("a")}})}})}}),
                   "(?a)"});
  // The boost stands between the two Must levels and blocks the merge, which would otherwise lose
  // the factor.
  cases.push_back(
      {clause({{Occur::Must, LogicalAst::boost(clause({{Occur::Must, leaf("a")}}), 2.0f)}}), "(+(+a)^2)"});
  cases.push_back({leaf("a"), "a"});
  for (auto& c : cases) EXPECT_EQ(shown(simplify(std::move(c.tree)).debug_text()), c.simplified);
}

TEST(LogicalAstTest, BoostsOfOneWithinTheFloatEpsilonAreDropped) {
  // The float step above 1 is 1.1920929e-7. Adding 5e-8, less than half of it, rounds back to
  // exactly 1, so the boost vanishes. The next line adds a whole step, and that nearest larger
  // float is already kept.
  EXPECT_EQ(shown(LogicalAst::boost(leaf("a"), 1.0f + 5e-8f).debug_text()), "a");
  EXPECT_EQ(shown(LogicalAst::boost(leaf("a"), 1.0f + 1.1920929e-7f).debug_text()), "a^1.0000001");
  // A factor of zero is a real boost and must not be dropped like a factor of one.
  EXPECT_EQ(shown(LogicalAst::boost(leaf("a"), 0.0f).debug_text()), "a^0");
}

std::string converted(LogicalAst tree, const FuzzySettings& fuzzy = {}) {
  return shown(logical_ast_to_query(std::move(tree), fuzzy)->debug_text());
}

TEST(LogicalAstConversionTest, EmptyClausesAreTrimmedButNotInsideBoosts) {
  EXPECT_EQ(converted(LogicalAst::empty_clause()), "EmptyQuery");
  // Once both members are trimmed the outer clause is empty too, so trimming works from the inside
  // out.
  EXPECT_EQ(converted(clause({{Occur::Should, LogicalAst::empty_clause()}, {Occur::MustNot, LogicalAst::empty_clause()}})),
            "EmptyQuery");
  // The wrapper survives around an empty query.
  EXPECT_EQ(converted(LogicalAst::boost(LogicalAst::empty_clause(), 2.0f)), "Boost(query=EmptyQuery, boost=2)");
  // The empty Should member disappears, but the inner clause stays although it holds nothing
  // except an exclusion.
  EXPECT_EQ(converted(clause({{Occur::Must, clause({{Occur::MustNot, leaf("a")}})}, {Occur::Should, clause({})}})),
            "BooleanQuery { subqueries: [(Must, BooleanQuery { subqueries: [(MustNot, " + q("a") +
                ")], minimum_number_should_match: 0 })], minimum_number_should_match: 0 }");
}

TEST(LogicalAstConversionTest, LeavesBecomeTheirEngineQueries) {
  Field other(1);
  // Only field 0 is fuzzy; the three values show up in the first expected text as prefix, distance
  // and transposition_cost_one.
  FuzzySettings fuzzy{{0, FuzzySetting{false, 1, true}}};
  EXPECT_EQ(converted(leaf("a"), fuzzy), "FuzzyTermQuery { term: a, distance: 1, transposition_cost_one: true, prefix: false }");
  EXPECT_EQ(converted(leaf("a")), q("a"));
  // Field 1 has no fuzzy entry, so its term stays exact. shown() shortens field 0 terms only,
  // hence the full debug text here.
  EXPECT_EQ(converted(LogicalAst::leaf({Term::from_field_text(other, "a")}), fuzzy),
            "TermQuery(" + Term::from_field_text(other, "a").debug_text() + ")");
  // Terms of a phrase stay exact on a fuzzy field.
  LogicalPhrase phrase{{{0, term("a")}, {1, term("b")}}, 2, false};
  EXPECT_EQ(converted(LogicalAst::leaf({phrase}), fuzzy),
            "PhraseQuery { field: Field(0), phrase_terms: [(0, a), (1, b)], slop: 2 }");
  // The terms are given out of order. Conversion sorts them by position, and the one at the
  // highest position, (1, b), becomes the prefix while the rest form the phrase.
  LogicalPhrase prefix{{{1, term("b")}, {0, term("a")}}, 0, true};
  EXPECT_EQ(converted(LogicalAst::leaf({prefix}), fuzzy),
            "PhrasePrefixQuery { field: Field(0), phrase_terms: [(0, a)], prefix: (1, b), max_expansions: 50 }");
  // The fuzzy settings are passed here and for the set below as well, and neither result changes.
  EXPECT_EQ(converted(LogicalAst::leaf({LogicalRange{TermBound::included(term("a")), TermBound::unbounded()}}), fuzzy),
            "RangeQuery { bounds: BoundsRange { lower_bound: Included(a), upper_bound: Unbounded } }");
  // Terms are grouped by field and come out sorted, although b was given first.
  EXPECT_EQ(converted(LogicalAst::leaf({LogicalSet{{term("b"), term("a")}}}), fuzzy),
            "TermSetQuery { terms_map: {Field(0): [a, b]} }");
  EXPECT_EQ(converted(LogicalAst::leaf({LogicalAll{}})), "AllQuery");
  EXPECT_EQ(converted(LogicalAst::boost(leaf("a"), 3.0f)), "Boost(query=" + q("a") + ", boost=3)");
}

}  // namespace
}  // namespace korvane
