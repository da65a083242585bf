/*
 * Pins down both grammars and the tree operations by comparing debug text. Small helpers flatten a
 * parse result, errors included, into one string, so a table row is just a query and its expected
 * text. The nesting tests feed very deep input to show that recursion stops at the cap. The tree
 * tests either parse a query or build a tree by hand, then change it and print it again.
 */
#include "query-grammar/src/query_grammar.h"

#include <gtest/gtest.h>

namespace korvane::query_grammar {
namespace {

// The tree's debug form, or "error" for the strict syntax error.
std::string strict(std::string_view query) {
  auto parsed = parse_query(query);
  if (!parsed) {
    // Checked on each failing row, although the table itself only says "error".
    EXPECT_EQ(parsed.error().query, query);
    return "error";
  }
  return parsed->debug_text();
}

std::string repeat(std::string_view text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The expected text is the debug form and not an echo of the query. AND binds tighter than OR, so
// "a AND b OR c" gives (?(+a +b) ?c). A plain neighbour of an OR chain keeps no mark, as in "a b
// OR c", while one of an AND group makes that group a ? item, as in "a AND b c".
TEST(StrictGrammarTest, QueriesAndTheirTrees) {
  struct Case {
    std::string query;
    std::string tree;
  };
  // Several rows come in pairs that sit on either side of a limit. A boost of 1.0000000000000002
  // is dropped as equal to 1 while 1.0000000000000004 is kept, so the cut lies near the spacing of
  // doubles just above 1. A slop of 4294967295 is the largest that fits in uint32_t, and one more
  // is a syntax error. A tab is accepted after NOT but not after AND.
  const std::vector<Case> cases = {
      {"", "()"},
      {" \t\r\n ", "()"},
      {"a", "a"},
      {"a b", "(a b)"},
      {"a AND b", "(+a +b)"},
      {"a OR b", "(?a ?b)"},
      {"a AND b OR c", "(?(+a +b) ?c)"},
      {"a OR b AND c", "(?a ?(+b +c))"},
      {"a b OR c", "(a ?b ?c)"},
      {"a AND b c", "(?(+a +b) c)"},
      {"-a OR b", "(?(-a) ?b)"},
      {"a AND -b", "(+a -b)"},
      {"a OR NOT b", "(?a ?(-b))"},
      {"+a", "a"},
      {"-a", "(-a)"},
      {"NOT a", "(-a)"},
      {"NOT\ta", "(-a)"},
      {"a NOT b", "(a -b)"},
      {"a (NOT b)", "(a -b)"},
      {"a AND\tb", "error"},
      {"a AND  b", "(+a +b)"},
      {"a OR", "error"},
      {"x a(b)", "(x a b)"},
      {"a(b)", "error"},
      {"(a)", "a"},
      {"( a  b )", "(a b)"},
      {"(a b", "error"},
      {"()", "error"},
      // Fields and term groups.
      {"title:x", "title:x"},
      {"title : x", "title:x"},
      {"title:(a b)", "(title:a title:b)"},
      {"title:(a body:b)", "(title:a body:b)"},
      {"title:(*)", "exists(title)"},
      {"title\\:x:y", "title:x:y"},
      {"a\tb:c", "a\tb:c"},
      {"a:b:c", "error"},
      {"\\a:b", "error"},
      {"\\+a:b", "+a:b"},
      {"a\\.b:c", "a\\.b:c"},
      // Boosts.
      {"a^2", "a^2"},
      {"a^2.5", "a^2.5"},
      {"a^1.0", "a"},
      {"a^1.0000000000000002", "a"},
      {"a^1.0000000000000004", "a^1.0000000000000004"},
      {"a^0.9999999999999999", "a"},
      {"a^0.9999999999999997", "a^0.9999999999999997"},
      {"a^", "error"},
      {"a^-2", "error"},
      {"a^2.", "error"},
      {"-a^2", "(-a^2)"},
      {"(a b)^3", "(a b)^3"},
      // Quoting, slop and prefix.
      {"\"a b\"~2", "\"a b\"~2"},
      {"'a b'*", "'a b'*"},
      {"'it\\'s'", "'it\\'s'"},
      {"\"a\\\\b\"", "\"a\\\\b\""},
      {"\"a b", "error"},
      {"'a b'~4294967295", "'a b'~4294967295"},
      {"'a b'~4294967296", "error"},
      {"'a b'~", "error"},
      {"dog~2", "dog~2"},
      {"dog*", "dog*"},
      {"-12*", "(-12*)"},  // an occur mark, then the word 12*
      {"x:-12*", "x:-12*"},
      {"x:-1.5~3", "x:-1.5~3"},
      // Ranges.
      {"x:[1 TO 5}", "x:[1 TO 5}"},
      {"x:{1 TO 5]", "x:{1 TO 5]"},
      {"x:[* TO 5]", "x:{* TO 5]"},
      {"x:[1 TO *]", "x:[1 TO *}"},
      {"x:[ 1  TO  5 ]", "x:[1 TO 5]"},
      {"x:>=5", "x:[5 TO *}"},
      {"x: >= 5", "x:[5 TO *}"},
      {"x:<=5", "x:{* TO 5]"},
      {"x:<5", "x:{* TO 5}"},
      {"x:>5", "x:{5 TO *}"},
      {"x:>*", "x:{* TO *}"},
      {"x:>=-5", "x:[-5 TO *}"},
      {"x:[-5abc TO 3]", "error"},
      {"x:[a:b TO 2020-01-01T00:00:00Z]", "x:[a:b TO 2020-01-01T00:00:00Z]"},
      {"x: [1 TO 5]", "x:[1 TO 5]"},
      {"[1 TO 5]x", "error"},
      {"x:[1TO 5]", "error"},
      {"x:[1 TO 5", "error"},
      {"[1 TO 5]", "[1 TO 5]"},
      // Sets.
      {"x: IN [a 'b c' -1]", "x:IN [\"a\" \"b c\" \"-1\"]"},
      {"x: IN [ a]", "x:IN [\"a\"]"},
      {"x: IN []", "x:IN []"},
      {"x: IN [ ]", "x:IN []"},
      {"x: IN [a ]", "error"},
      {"x: IN[a]", "error"},
      {"IN [a]", "IN [\"a\"]"},
      // All and exists.
      {"*", "*"},
      {"x:*", "exists(x)"},
      {"(x:*)", "exists(x)"},
      {"x:* y", "(exists(x) y)"},
      {"title:*x", "title:*x"},
      {"*foo", "error"},
      {"+ *", "error"},
      {"- *", "error"},
      {"+*", "*"},
      // Reserved words and words.
      {"IN", "error"},
      {"NOT", "error"},
      {"AND", "error"},
      {"OR", "error"},
      {"in", "in"},
      {"Not", "Not"},
      {"NOTE", "NOTE"},
      {"ORANGE AND", "error"},
      {"a\\ b", "a b"},
      {"a\\:b", "a:b"},
      {"a\\.b", "a\\.b"},
      {"a+b*c~d!e", "a+b*c~d!e"},
      {"!a", "!a"},
      {"x:-abc", "error"},
      {"x:-12", "x:-12"},
      {"x:\\-abc", "x:-abc"},
      {"-5", "(-5)"},
      {"x:-5abc", "error"},
      {"x:'2020-01-01T10:00:00.700Z'", "x:'2020-01-01T10:00:00.700Z'"},
      {"caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "(caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC)"},
      // White characters that are not blanks end a word but separate nothing.
      {"a\xC2\xA0" "b", "error"},
      {"a \xE3\x80\x80" "b", "error"},
      {"\xE3\x80\x80", "error"},
      {"\xFF\xFE", "\xFF\xFE"},
  };
  // A failed expectation does not stop the loop, and the streamed query tells which row it was.
  for (const auto& c : cases) EXPECT_EQ(strict(c.query), c.tree) << c.query;
}

// The limit is tested from both sides: kMaxNesting levels parse and one more is the syntax error,
// for parentheses and NOT alike. Term groups are tried just above it.
TEST(StrictGrammarTest, NestingIsCappedWithoutExhaustingTheStack) {
  EXPECT_EQ(strict(repeat("(", kMaxNesting) + "a" + repeat(")", kMaxNesting)), "a");
  EXPECT_EQ(strict(repeat("(", kMaxNesting + 1) + "a" + repeat(")", kMaxNesting + 1)), "error");
  // Each NOT adds a nested clause to the output, so only the start of the long chain is compared.
  EXPECT_EQ(strict(repeat("NOT ", kMaxNesting) + "a").substr(0, 4), "(-(-");
  EXPECT_EQ(strict(repeat("NOT ", kMaxNesting + 1) + "a"), "error");
  EXPECT_EQ(strict(repeat("x:(", kMaxNesting + 1) + "a" + repeat(")", kMaxNesting + 1)), "error");
  // These unfinished queries would be errors at any depth. What they show is that the reader
  // returns at all, instead of recursing once for each of 100000 openings.
  EXPECT_EQ(strict(repeat("(", 100000)), "error");
  EXPECT_EQ(strict(repeat("NOT ", 100000)), "error");
  EXPECT_EQ(strict(repeat("(a OR ", 100000)), "error");
}

// Prints the tree, then each error as " | message @offset" in list order, so a row also fixes the
// order and the byte position of the errors.
std::string lenient(std::string_view query) {
  LenientParse parsed = parse_query_lenient(query);
  std::string out = parsed.ast.debug_text();
  for (const auto& error : parsed.errors) out += " | " + error.message + " @" + std::to_string(error.position);
  return out;
}

// Unlike the strict grammar, this one takes the no-break and ideographic spaces as blanks when the
// query holds nothing else. Repairs are visible in the tree: "x:[1 5]" still becomes a range, with
// the missing TO reported at offset 5, where the second bound starts. In "(x:>=5)" the bound
// swallows the closing parenthesis and becomes "5)", so the group is reported unclosed at offset
// 7, the end of the text. A trailing OR or AND turns into a plain word without an error.
TEST(LenientGrammarTest, QueriesTreesAndErrors) {
  struct Case {
    std::string query;
    std::string result;
  };
  const std::vector<Case> cases = {
      {"", "()"},
      {" \xC2\xA0\xE3\x80\x80\t", "()"},
      {"a b", "(a b)"},
      {"a AND b OR c", "(?(+a +b) ?c)"},
      {"title:(a b)", "(title:a title:b)"},
      {"-a", "(-a)"},
      {"a)", "a | unparsed end of query @1"},
      {"a^b", "a | unparsed end of query @1"},
      {"a^2", "a^2"},
      {"a^1.0000000000000002", "a"},
      {"(a b", "(a b) | expected ')' @4"},
      {"x:(a b", "(x:a x:b) | expected ')' @6"},
      {"\"abc", "\"abc\" | missing delimiter \\\" @4"},
      {"'ab\\", "'ab' | missing delimiter \\' @4"},
      {"x:[1 TO", "x:[1 TO *} | expected word @7 | missing range delimiter @7"},
      {"x:[1 5]", "x:[1 TO 5] | missing keyword TO @5"},
      {"x:[TO 5]", "x:{* TO 5] | missing keyword TO @6"},
      {"x:[1 TO 5}", "x:[1 TO 5}"},
      {"x:{* TO *]", "x:{* TO *}"},
      {"x:[1 TO", "x:[1 TO *} | expected word @7 | missing range delimiter @7"},
      {"x:[1TO 5]", "x:[1TO TO 5] | missing keyword TO @7"},
      {"x:[1 TO5]", "x:[1 TO TO5] | missing keyword TO @5"},
      {"x: IN [a b", "x:IN [\"a\" \"b\"] | missing ] @10"},
      {"x: IN [a b]", "x:IN [\"a\" \"b\"]"},
      {"x:IN[a'b c']", "x:IN [\"a'b\" \"c'\"]"},
      {"x:IN[a 'b c']", "x:IN [\"a\" \"b c\"]"},
      {"*foo", "(* foo) | missing space @1"},
      {"NOT", "NOT | parsed keyword NOT as term. It should be quoted @0"},
      {"a NOT", "(a NOT) | parsed keyword NOT as term. It should be quoted @2"},
      {"title:NOT", "title:NOT"},
      {"\"NOT\"", "\"NOT\""},
      {"NOT a", "(-a)"},
      {"NOT ", "() | expected word @4"},
      {"a:b:c", "a:b:c | parsed possible invalid field as term @2"},
      {":a", ":a | parsed possible invalid field as term @0"},
      {"a\\:b", "a:b"},
      {"AND a", "a | Found unexpected boolean operator before term @5"},
      {"a OR", "(a OR)"},
      {"a AND", "(a AND)"},
      {"x:>=", "x:{* TO *} | expected word @4"},
      {"x:>=5", "x:[5 TO *}"},
      {"x:<5", "x:{* TO 5}"},
      {"(x:>=5)", "x:[5) TO *} | expected ')' @7"},
      {"x:-abc", "x:-abc"},
      {"a(b", "a(b"},
      {"a\xC2\xA0" "b", "a | unparsed end of query @1"},
      {"x:* y", "(exists(x) y)"},
      {"x:*y", "x:*y"},
      {"'a b'~2", "'a b'~2"},
      {"+ *", "*"},
      {")", "() | expected word @0 | unparsed end of query @0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lenient(c.query), c.result) << c.query;
}

// The no-break space starts at byte 9. It is neither an element nor a separator here, so the
// missing word, the missing bracket and the unparsed rest are all reported at that one offset.
TEST(LenientGrammarTest, AStrayWhiteCharacterEndsASet) {
  EXPECT_EQ(lenient("x: IN [a \xC2\xA0] b"),
            "x:IN [\"a\"] | expected word @9 | missing ] @9 | unparsed end of query @9");
}

TEST(LenientGrammarTest, NestingStopsAtTheCapAndLeavesTheRestUnparsed) {
  LenientParse parens = parse_query_lenient(repeat("(", 100000));
  EXPECT_EQ(parens.ast.debug_text(), "()");
  // Each of the 250 opened groups reports its missing parenthesis, and the unparsed rest adds one
  // more, which makes 251.
  ASSERT_EQ(parens.errors.size(), kMaxNesting + 1);
  // An opening parenthesis is one byte, so the reader stands at offset kMaxNesting when it gives
  // up, and the errors carry that position.
  EXPECT_EQ(parens.errors.front(), (LenientError{"expected ')'", kMaxNesting}));
  EXPECT_EQ(parens.errors.back(), (LenientError{"unparsed end of query", kMaxNesting}));

  LenientParse nots = parse_query_lenient(repeat("NOT ", 100000));
  EXPECT_EQ(nots.ast.debug_text(), "()");
  // NOT has no closing mark to miss, so the unparsed rest is the only error.
  ASSERT_EQ(nots.errors.size(), 1u);
  // Each "NOT " takes four bytes, so 250 of them end at offset 1000.
  EXPECT_EQ(nots.errors.back(), (LenientError{"unparsed end of query", 4 * kMaxNesting}));

  LenientParse within = parse_query_lenient(repeat("(", kMaxNesting) + "a" + repeat(")", kMaxNesting));
  EXPECT_EQ(within.ast.debug_text(), "a");
  EXPECT_TRUE(within.errors.empty());
}

// An unquoted leaf without a field, made without the parser; slop and prefix keep their defaults.
UserInputAst literal(std::string text) {
  return UserInputAst::leaf({UserInputLiteral{std::nullopt, std::move(text), Delimiter::Unquoted}});
}

// Pairs let the tests write nested trees as braces. The binding is by reference so that each
// subtree can be moved out of the parameter.
UserInputAst clause(std::vector<std::pair<std::optional<Occur>, UserInputAst>> items) {
  std::vector<UserInputClauseItem> out;
  for (auto& [occur, ast] : items) out.push_back({occur, std::move(ast)});
  return UserInputAst::clause(std::move(out));
}

TEST(UserInputAstTest, DefaultFieldReachesUnfieldedLeavesOnly) {
  // One query holds all the leaf kinds that can lack a field, plus body:x, whose own field must
  // win. The result of parse_query is dereferenced unchecked, so the query has to be valid.
  UserInputAst tree = *parse_query("* body:x y [1 TO 2] IN [a]");
  tree.set_default_field("title");
  EXPECT_EQ(tree.debug_text(), "(exists(title) body:x title:y title:[1 TO 2] title:IN [\"a\"])");

  // A boost has no field itself; the call must pass through it to the clause inside.
  UserInputAst boosted = *parse_query("(a b)^2");
  boosted.set_default_field("t");
  EXPECT_EQ(boosted.debug_text(), "(t:a t:b)^2");

  UserInputAst exists = *parse_query("x:*");
  exists.set_default_field("t");
  EXPECT_EQ(exists.debug_text(), "exists(x)");
}

// The trees are built by hand because the parsers already apply this step to what they return.
TEST(UserInputAstTest, SimplifySingleClausesActsOnTheRootItemsWithoutOccur) {
  struct Case {
    UserInputAst tree;
    std::string simplified;
  };
  std::vector<Case> cases;
  cases.push_back({clause({{std::nullopt, literal("a")},
                           {std::nullopt, UserInputAst::negate(literal("b"))}}),
                   "(a -b)"});
  // The inner clause contains an item that would be unwrapped at the root, but nothing below the
  // root's own items is touched.
  cases.push_back({clause({{Occur::Must, literal("x")},
                           {Occur::Must, clause({{std::nullopt, literal("a")},
                                                 {std::nullopt, UserInputAst::negate(literal("b"))}})}}),
                   "(+x +(a (-b)))"});
  // The item has an occur mark, so its single-item clause stays.
  cases.push_back({clause({{Occur::Must, UserInputAst::negate(literal("b"))}}), "(+(-b))"});
  cases.push_back({literal("a"), "a"});
  // The root is a boost, so the clause beneath it is left alone.
  cases.push_back({UserInputAst::boost(clause({{std::nullopt, UserInputAst::negate(literal("b"))}}), 2), "((-b))^2"});
  cases.push_back({UserInputAst::empty_query(), "()"});
  // The nested clause has two items, and one slot cannot take both.
  cases.push_back({clause({{std::nullopt, clause({{std::nullopt, literal("a")}, {std::nullopt, literal("b")}})}}),
                   "((a b))"});
  // Each tree is moved into the call, so the cases are neither const nor usable afterwards.
  for (auto& c : cases) EXPECT_EQ(simplify_single_clauses(std::move(c.tree)).debug_text(), c.simplified);
}

// The boost matters here: its child sits behind a Box, where a shared child would let the change
// to the copy show up in the original.
TEST(UserInputAstTest, CopiesAreDeep) {
  UserInputAst original = *parse_query("(a b)^2");
  UserInputAst copy = original;
  copy.set_default_field("t");
  EXPECT_EQ(original.debug_text(), "(a b)^2");
  EXPECT_EQ(copy.debug_text(), "(t:a t:b)^2");
}

}  // namespace
}  // namespace korvane::query_grammar
