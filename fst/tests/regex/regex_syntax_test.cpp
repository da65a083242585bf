/*
 * Tests parse_regex alone, without compiling anything. Accepted patterns are compared through the
 * text of regex_node_debug or, for large Unicode classes, by asking whether one character is a
 * member; refused ones are compared by their whole message, position included. The remaining tests
 * cover the limits on nesting and size, and the options that set the flags a pattern starts with.
 */
#include "fst/src/regex/regex_syntax.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A refusal becomes part of the returned text, so a row that should parse shows the parser's
// message in its mismatch.
std::string tree_of(const std::string& pattern) {
  auto tree = parse_regex(pattern);
  if (!tree) return "error: " + tree.error().message();
  return regex_node_debug(*tree);
}

// The whole pattern must parse to a single class node: \pL qualifies, while \pLa would be a
// concatenation and fail the kind check. The ranges are inclusive at both ends.
bool class_has(const std::string& pattern, char32_t c) {
  auto tree = parse_regex(pattern);
  EXPECT_TRUE(tree.has_value()) << pattern;
  if (!tree) return false;
  EXPECT_TRUE(tree->kind == RegexNode::Kind::Class) << pattern << ": " << regex_node_debug(*tree);
  for (const CharRange& r : tree->char_class.ranges()) {
    if (r.first <= c && c <= r.last) return true;
  }
  return false;
}

// Neighbouring characters merge into one literal, also across a non-capturing group, which leaves
// no node: (?:ab)c is lit("abc"). A repetition takes only the last character off that literal, not
// the last byte, so aéé+ repeats a whole é. Capturing groups are numbered by their opening
// parenthesis, named or not. A ? after the braces of rep marks a lazy repetition, and (?U) swaps
// which spelling gives it.
TEST(RegexSyntaxTest, TreesOfTheSyntax) {
  struct Row {
    std::string pattern;
    std::string tree;
  };
  // Class members are printed as hex code points, sorted and merged. Case folding comes before
  // negation: (?i)[^k] leaves out 4B, 6B and 212A, whereas negating first would keep K and fold k
  // back in. A flag set inside a group holds to the end of that group, across |, so in a(?i)b|c
  // both b and c fold but a does not. Without Unicode mode a class is a set of bytes and its
  // complement stops at FF; ASCII escapes and plain text still give literals.
  const std::vector<Row> rows = {
      {"", "empty"},
      {"abc", "lit(\"abc\")"},
      {"é日", "lit(\"é日\")"},
      {"a\\.\\*\\\\\\<", "lit(\"a.*\\\\<\")"},
      {"\\t\\n\\r\\x41\\x{1F600}\\u00e9\\U0001F600", "lit(\"\\t\\n\\rA😀é😀\")"},
      {".", "class[0-9 B-10FFFF]"},
      {"(?s).", "class[0-10FFFF]"},
      {"[a-c]", "class[61-63]"},
      {"[^a]", "class[0-60 62-10FFFF]"},
      {"[]a]", "class[5D 61]"},
      {"[^]a]", "class[0-5C 5E-60 62-10FFFF]"},
      {"[a-]", "class[2D 61]"},
      {"[-a]", "class[2D 61]"},
      {"[a\\-z]", "class[2D 61 7A]"},
      {"[[:digit:]x]", "class[30-39 78]"},
      {"[[:^alpha:]]", "class[0-40 5B-60 7B-10FFFF]"},
      {"[[a]", "class[5B 61]"},
      {"[\\x41-\\x43\\n]", "class[A 41-43]"},
      {"(?i)k", "class[4B 6B 212A]"},
      {"(?i)1", "lit(\"1\")"},
      {"(?i)[^k]", "class[0-4A 4C-6A 6C-2129 212B-10FFFF]"},
      {"a|b|", "alt(lit(\"a\"), lit(\"b\"), empty)"},
      {"ab|c", "alt(lit(\"ab\"), lit(\"c\"))"},
      {"(a)(?:b)(?P<n>c)(?<m>d)", "cat(group1(lit(\"a\")), lit(\"b\"), group2<n>(lit(\"c\")), group3<m>(lit(\"d\")))"},
      {"a*b+c?", "cat(rep{0,}(lit(\"a\")), rep{1,}(lit(\"b\")), rep{0,1}(lit(\"c\")))"},
      {"a{2}b{2,}c{2,5}", "cat(rep{2,2}(lit(\"a\")), rep{2,}(lit(\"b\")), rep{2,5}(lit(\"c\")))"},
      {"a+?b??c{2}?", "cat(rep{1,}?(lit(\"a\")), rep{0,1}?(lit(\"b\")), rep{2,2}?(lit(\"c\")))"},
      {"(?U)a+b+?", "cat(rep{1,}?(lit(\"a\")), rep{1,}(lit(\"b\")))"},
      {"ab+", "cat(lit(\"a\"), rep{1,}(lit(\"b\")))"},
      {"aéé+", "cat(lit(\"aé\"), rep{1,}(lit(\"é\")))"},
      {"(?:ab)*", "rep{0,}(lit(\"ab\"))"},
      {"(?:ab)c", "lit(\"abc\")"},
      {"a|bc*", "alt(lit(\"a\"), cat(lit(\"b\"), rep{0,}(lit(\"c\"))))"},
      {"a**", "rep{0,}(rep{0,}(lit(\"a\")))"},
      {"a(?i)b|c", "alt(cat(lit(\"a\"), class[42 62]), class[43 63])"},
      {"(?i:a)a", "cat(class[41 61], lit(\"a\"))"},
      {"((?i)a)a", "cat(group1(class[41 61]), lit(\"a\"))"},
      {"(?i)a(?-i)a", "cat(class[41 61], lit(\"a\"))"},
      {"^a$", "cat(look(start), lit(\"a\"), look(end))"},
      {"(?m)^$", "cat(look(start_line), look(end_line))"},
      {"\\Aa\\z\\b\\B", "cat(look(start), lit(\"a\"), look(end), look(word), look(not_word))"},
      {"(?-u:\\xFF)", "bytes[FF]"},
      {"(?-u:\\x41)", "lit(\"A\")"},
      {"(?-u)[a]", "bytes[61]"},
      {"(?-u)[^a]", "bytes[0-60 62-FF]"},
      {"(?-u).", "bytes[0-9 B-FF]"},
      {"(?-u)\\d", "bytes[30-39]"},
      {"(?-u)(?i)a", "bytes[41 61]"},
      {"(?-u)é", "lit(\"é\")"},
  };
  for (const Row& row : rows) EXPECT_EQ(tree_of(row.pattern), row.tree) << row.pattern;
}

// Each row probes one character instead of listing the class, since the full ranges are long and
// grow with the Unicode data.
TEST(RegexSyntaxTest, UnicodeClassesFromIcuData) {
  struct Row {
    std::string pattern;
    char32_t member;
    bool expected;
  };
  // Names match regardless of case and surrounding spaces, as in \p{ greek }, and a class can be
  // negated by \P, by ^ or by !=. Under (?i) a character brings in all its case variants, so σ
  // also takes in the final ς, and s takes in the long ſ. Folding applies to named classes as
  // well: \p{Lu} accepts a once (?i) is set.
  const std::vector<Row> rows = {
      {"\\pL", U'é', true},
      {"\\pL", U'1', false},
      {"\\p{L}", U'日', true},
      {"\\p{Letter}", U'ß', true},
      {"\\p{Lu}", U'A', true},
      {"\\p{Lu}", U'a', false},
      {"(?i)\\p{Lu}", U'a', true},
      {"\\p{gc=Lu}", U'Σ', true},
      {"\\p{Greek}", U'α', true},
      {"\\p{Greek}", U'a', false},
      {"\\p{sc=Greek}", U'ω', true},
      {"\\p{Script=Latin}", U'a', true},
      {"\\p{ greek }", U'α', true},
      {"\\P{Greek}", U'a', true},
      {"\\P{Greek}", U'α', false},
      {"\\p{^Greek}", U'α', false},
      {"\\p{sc!=Greek}", U'α', false},
      {"\\p{Alphabetic}", U'é', true},
      {"\\p{Any}", U'\U0010FFFF', true},
      {"\\p{ASCII}", U'é', false},
      {"\\d", U'٣', true},
      {"\\d", U'a', false},
      {"\\D", U'٣', false},
      {"\\s", U'\u00A0', true},
      {"\\s", U'a', false},
      {"\\w", U'é', true},
      {"\\w", U'_', true},
      {"\\w", U'-', false},
      {"\\W", U'-', true},
      {"[\\w-]", U'-', true},
      {"[^\\d]", U'٣', false},
      {"(?i)σ", U'ς', true},
      {"(?i)σ", U'Σ', true},
      {"(?i)s", U'ſ', true},
  };
  for (const Row& row : rows) {
    // The cast makes the character print as a number, in hex to match the U+ prefix.
    EXPECT_EQ(class_has(row.pattern, row.member), row.expected) << row.pattern << " U+" << std::hex << static_cast<uint32_t>(row.member);
  }
}

// What the position points at depends on the error. An unclosed construct reports its opening, so
// a(b(c) gives 1, the group left open, and not the end of the text. A bad escape reports its
// backslash, a bad repetition its operator or opening brace, and a reversed range its first
// character, 2 in x[z-a]. Errors in a group name point into the name: in (?P<n>a)(?<n>b) the
// second n stands at 11.
TEST(RegexSyntaxTest, ErrorsNameWhatAndWhere) {
  struct Row {
    std::string pattern;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"(ab", "regex syntax error at position 0: unclosed group"},
      {"a(b(c)", "regex syntax error at position 1: unclosed group"},
      {"ab)", "regex syntax error at position 2: unopened group"},
      {"[ab", "regex syntax error at position 0: unclosed character class"},
      {"[]", "regex syntax error at position 0: unclosed character class"},
      {"x[z-a]", "regex syntax error at position 2: invalid character class range"},
      {"[a-\\d]", "regex syntax error at position 1: a class cannot end a range"},
      {"[[:nope:]]", "regex syntax error at position 1: unknown POSIX class"},
      {"[\\b]", "regex syntax error at position 1: assertions are not allowed in a character class"},
      {"*a", "regex syntax error at position 0: repetition operator missing expression"},
      {"a|+", "regex syntax error at position 2: repetition operator missing expression"},
      {"(?i)*", "regex syntax error at position 4: repetition operator missing expression"},
      {"a{2,1}", "regex syntax error at position 1: invalid repetition range: the minimum exceeds the maximum"},
      {"a{4294967296}", "regex syntax error at position 1: repetition count too large"},
      {"a{x}", "regex syntax error at position 1: malformed counted repetition"},
      {"a{,3}", "regex syntax error at position 1: malformed counted repetition"},
      {"a{2", "regex syntax error at position 1: unclosed counted repetition"},
      {"a\\", "regex syntax error at position 1: incomplete escape sequence"},
      {"\\q", "regex syntax error at position 0: unrecognized escape sequence"},
      {"\\é", "regex syntax error at position 0: unrecognized escape sequence"},
      {"(a)\\1", "regex syntax error at position 3: backreferences are not supported"},
      {"\\xZ", "regex syntax error at position 0: hexadecimal escape needs 2 digits"},
      {"\\x{}", "regex syntax error at position 0: empty hexadecimal escape"},
      {"\\x{12", "regex syntax error at position 0: unclosed hexadecimal escape"},
      {"\\x{12g}", "regex syntax error at position 0: invalid hexadecimal digit"},
      {"\\x{123456789}", "regex syntax error at position 0: hexadecimal escape is too long"},
      {"\\x{110000}", "regex syntax error at position 0: escape is not a Unicode scalar value"},
      {"\\u{D800}", "regex syntax error at position 0: escape is not a Unicode scalar value"},
      {"\\p{Nope}", "regex syntax error at position 0: unknown Unicode class"},
      {"\\p{Greek", "regex syntax error at position 0: unclosed Unicode class"},
      {"\\p", "regex syntax error at position 0: incomplete escape sequence"},
      {"(?-u:\\pL)", "regex syntax error at position 5: Unicode classes need Unicode mode"},
      {"(?-u:[é])", "regex syntax error at position 6: a byte class cannot hold non-ASCII characters; use \\x escapes"},
      {"(?-u:[\\x{100}])", "regex syntax error at position 5: a byte class cannot hold characters above \\xFF"},
      {"(?=a)", "regex syntax error at position 0: look-around is not supported"},
      {"(?<!a)", "regex syntax error at position 0: look-around is not supported"},
      {"(?x)a", "regex syntax error at position 2: unrecognized flag"},
      {"(?)", "regex syntax error at position 2: empty flag group"},
      {"(?i-)", "regex syntax error at position 4: flag negation without a flag"},
      {"(?i--s)", "regex syntax error at position 4: repeated flag negation"},
      {"(?i", "regex syntax error at position 0: unclosed group"},
      {"(?P<1a>x)", "regex syntax error at position 4: invalid character in a group name"},
      {"(?P<>x)", "regex syntax error at position 4: empty group name"},
      {"(?P<a", "regex syntax error at position 0: unclosed group name"},
      {"(?P<n>a)(?<n>b)", "regex syntax error at position 11: duplicate group name"},
      // Positions count characters, not bytes.
      {"éé(", "regex syntax error at position 2: unclosed group"},
      {std::string("a\xFF"), "regex syntax error at position 1: the pattern is not valid UTF-8"},
  };
  for (const Row& row : rows) {
    auto tree = parse_regex(row.pattern);
    // The message reads *tree only when the assertion fails, which is when a tree exists. Being
    // fatal, it also guards the read of the error below.
    ASSERT_FALSE(tree.has_value()) << row.pattern << " gave " << regex_node_debug(*tree);
    EXPECT_EQ(tree.error().message(), row.message) << row.pattern;
  }
}

// Groups and repetitions draw on one shared nesting limit, and exactly 250 levels are still
// accepted.
TEST(RegexSyntaxTest, NestingBeyondTheLimitIsRefused) {
  // A depth of 2 gives ((a)).
  auto nested = [](size_t depth) { return std::string(depth, '(') + "a" + std::string(depth, ')'); };
  EXPECT_TRUE(parse_regex(nested(250)).has_value());
  auto deeper = parse_regex(nested(251));
  ASSERT_FALSE(deeper.has_value());
  // Positions count from zero, so 250 is the 251st opening parenthesis, the first one over the
  // limit.
  EXPECT_EQ(deeper.error().message(), "regex syntax error at position 250: exceeds the nesting limit of 250");

  // Repetitions nest too: stacked ones, and those around groups.
  EXPECT_TRUE(parse_regex("a" + std::string(250, '*')).has_value());
  EXPECT_FALSE(parse_regex("a" + std::string(251, '*')).has_value());
  // 249 groups and the star around them make exactly 250 levels.
  EXPECT_TRUE(parse_regex(std::string(249, '(') + "a" + std::string(249, ')') + "*").has_value());
  auto repeated = parse_regex(std::string(250, '(') + "a" + std::string(250, ')') + "*");
  ASSERT_FALSE(repeated.has_value());
  // The star adds its level around a tree that is already 250 deep, so the error is at the star:
  // 250 + 1 + 250 characters come before it.
  EXPECT_EQ(repeated.error().message(), "regex syntax error at position 501: exceeds the nesting limit of 250");
  // The levels add up from both sides of the groups: 1 for the inner star, 100 groups and 151
  // outer repetitions make 252.
  EXPECT_FALSE(parse_regex(std::string(100, '(') + "a*" + std::string(100, ')') + std::string(151, '+')).has_value());

  RegexSyntaxOptions options;
  options.nest_limit = 2;
  // Two groups fit a limit of 2. A star between them makes three levels, and non-capturing groups
  // count as well, although they leave no node in the tree.
  EXPECT_TRUE(parse_regex("((a))", options).has_value());
  EXPECT_FALSE(parse_regex("((a)*)", options).has_value());
  EXPECT_FALSE(parse_regex("(?:(?:(?:a)))", options).has_value());
}

TEST(RegexSyntaxTest, HugePatternsAreRefusedBeforeTheyExhaustMemory) {
  // Plain text stays one node however long it is.
  auto text = parse_regex(std::string(1 << 20, 'a'));
  // Fatal, since the next line reads the node.
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->kind, RegexNode::Kind::Literal);

  std::string classes;
  // Each \w is only two characters of pattern but stands for a long list of Unicode ranges, so the
  // tree grows far faster than the text.
  for (int i = 0; i < 20000; ++i) classes += "\\w";
  auto tree = parse_regex(classes);
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().what, "the pattern is too large");
  // The exact position depends on how large the class is, so the test asks only that parsing
  // stopped before the end of the 40000 characters.
  EXPECT_LT(tree.error().position, classes.size());
}

TEST(RegexSyntaxTest, OptionsAreTheStartingFlags) {
  RegexSyntaxOptions options;
  options.case_insensitive = true;
  options.dot_matches_new_line = true;
  auto tree = parse_regex("a.", options);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(regex_node_debug(*tree), "cat(class[41 61], class[0-10FFFF])");
  // Starting again from the defaults keeps each check to the one option it sets.
  options = {};
  options.swap_greed = true;
  // With greed swapped, *? is the greedy form, so no ? follows the braces.
  EXPECT_EQ(regex_node_debug(*parse_regex("a*?", options)), "rep{0,}(lit(\"a\"))");
  options = {};
  options.unicode = false;
  // Without Unicode mode \w is the ASCII set: digits, both letter cases and 5F, the underscore.
  EXPECT_EQ(regex_node_debug(*parse_regex("\\w", options)), "bytes[30-39 41-5A 5F 61-7A]");
}

}  // namespace
}  // namespace korvane
