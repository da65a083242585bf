/*
 * Checks what the tokenizers cut out of a text, with byte offsets, positions and order, and how
 * the streams behind them behave. Tables pair a text with the expected tokens, and in several
 * tests one tokenizer serves the whole table, so state left over from one text would show up in
 * the next. The later tests cover the stream interface itself: next and process carry on from
 * where advance stopped, and a pre-tokenized stream replays what it was given.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/tokenizer/facet_tokenizer.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "engine/src/tokenizer/pre_tokenized_stream.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/regex_tokenizer.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"
#include "engine/tests/tokenizer/token_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct TokenTableCase {
  std::string text;
  std::vector<Token> expected;
};

TEST(SimpleTokenizerTest, SplitsAtEverythingButLettersAndDigits) {
  // Offsets count bytes of the UTF-8 text, not characters: naïve has five characters but ends at
  // 6, and x٣Ⅻ½ takes 1 + 2 + 3 + 2 = 8. Positions count the tokens given out, so a run of
  // separators adds nothing to them.
  const std::vector<TokenTableCase> cases = {
      {"Hello, World!", {tok("Hello", 0, 5, 0), tok("World", 7, 12, 1)}},
      {"naïve café 42", {tok("naïve", 0, 6, 0), tok("café", 7, 12, 1), tok("42", 13, 15, 2)}},
      {"a_b", {tok("a", 0, 1, 0), tok("b", 2, 3, 1)}},
      {"", {}},
      {"!?, ...", {}},
      // Non-ASCII digits (Nd), letter numbers (Nl) and other numbers (No) join tokens.
      {"x٣Ⅻ½ y", {tok("x٣Ⅻ½", 0, 8, 0), tok("y", 9, 10, 1)}},
      // Symbols and a combining mark that is not Alphabetic separate tokens.
      {"a€b\u0301c", {tok("a", 0, 1, 0), tok("b", 4, 5, 1), tok("c", 7, 8, 2)}},
      {"日本語 テキスト", {tok("日本語", 0, 9, 0), tok("テキスト", 10, 22, 1)}},
      // A byte that is not UTF-8 separates tokens and keeps offsets in range.
      {std::string("ab\xFF" "cd"), {tok("ab", 0, 2, 0), tok("cd", 3, 5, 1)}},
  };
  SimpleTokenizer tokenizer;
  for (const auto& c : cases) EXPECT_EQ(tokens_of(tokenizer, c.text), c.expected) << c.text;
}

// Every byte below 0x80, and characters of each UTF-8 width, at every
// offset of a run longer than a scanning step, inside a word and inside a
// gap: the byte splits the word exactly when it is not a letter or digit.
TEST(SimpleTokenizerTest, EachCharacterAtEachOffsetOfLongRuns) {
  SimpleTokenizer tokenizer;
  std::vector<std::pair<std::string, bool>> chars;  // (character, alphanumeric)
  for (int byte = 0; byte < 0x80; ++byte) {
    const bool alphanumeric = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    chars.emplace_back(std::string(1, static_cast<char>(byte)), alphanumeric);
  }
  chars.emplace_back("é", true);
  chars.emplace_back("€", false);
  chars.emplace_back("語", true);
  chars.emplace_back("\U0001F600", false);
  chars.emplace_back("\xFF", false);
  for (const auto& [ch, alphanumeric] : chars) {
    for (size_t at = 0; at <= 19; ++at) {
      // The character sits at offset at between w's and x's, 19 of them in total. With at = 3 and
      // a separator, the expected tokens are www and sixteen x's.
      const std::string word = std::string(at, 'w') + ch + std::string(19 - at, 'x');
      std::vector<std::string> expected;
      if (alphanumeric) {
        expected = {word};
      } else {
        // At either end one side is empty, and an empty side must not give a token.
        if (at > 0) expected.push_back(std::string(at, 'w'));
        if (at < 19) expected.push_back(std::string(19 - at, 'x'));
      }
      EXPECT_EQ(texts_of(tokens_of(tokenizer, word)), expected) << at << " " << ch;
      // The gap has constant length apart from ch itself, with a separator on both sides of ch, so
      // an alphanumeric ch forms a token of its own and does not join a or b.
      const std::string gap = "a " + std::string(at, ' ') + ch + std::string(19 - at, '.') + ".b";
      expected = alphanumeric ? std::vector<std::string>{"a", ch, "b"} : std::vector<std::string>{"a", "b"};
      EXPECT_EQ(texts_of(tokens_of(tokenizer, gap)), expected) << at << " " << ch;
    }
  }
}

TEST(WhitespaceTokenizerTest, SplitsAtAsciiWhitespaceOnly) {
  // Space, tab, newline, form feed and carriage return split. The vertical tab does not, nor do
  // Unicode spaces such as U+00A0 or U+3000, which stay inside the token: foo, two bytes and bar
  // end at 8. Punctuation stays too.
  const std::vector<TokenTableCase> cases = {
      {"foo\u00A0bar baz", {tok("foo\u00A0bar", 0, 8, 0), tok("baz", 9, 12, 1)}},
      {"a\tb\nc\fd\re", {tok("a", 0, 1, 0), tok("b", 2, 3, 1), tok("c", 4, 5, 2), tok("d", 6, 7, 3),
                          tok("e", 8, 9, 4)}},
      {"a\vb", {tok("a\vb", 0, 3, 0)}},
      {"x\u3000y\u2003z", {tok("x\u3000y\u2003z", 0, 9, 0)}},
      {"  Hello,  World! ", {tok("Hello,", 2, 8, 0), tok("World!", 10, 16, 1)}},
      {"", {}},
      {" \t\n", {}},
  };
  WhitespaceTokenizer tokenizer;
  for (const auto& c : cases) EXPECT_EQ(tokens_of(tokenizer, c.text), c.expected) << c.text;
}

TEST(RawTokenizerTest, GivesTheWholeTextAsOneToken) {
  // An empty text still gives one empty token, where the simple and whitespace tokenizers give
  // none.
  const std::vector<TokenTableCase> cases = {
      {"", {tok("", 0, 0, 0)}},
      {"Hello, World!", {tok("Hello, World!", 0, 13, 0)}},
      {"  é ", {tok("  é ", 0, 5, 0)}},
  };
  RawTokenizer tokenizer;
  for (const auto& c : cases) EXPECT_EQ(tokens_of(tokenizer, c.text), c.expected) << c.text;
}

TEST(RegexTokenizerTest, GivesEachMatchOfTheRemainingText) {
  struct Case {
    std::string pattern;
    std::string text;
    std::vector<Token> expected;
  };
  // After a match the search goes on in the text behind it, while offsets still refer to the whole
  // text: in baaacaa the second match starts at 5. With a* on aab the match aa is given, then the
  // empty match before b ends the stream.
  const std::vector<Case> cases = {
      {"a+", "baaacaa", {tok("aaa", 1, 4, 0), tok("aa", 5, 7, 1)}},
      // The first match is empty, which ends the stream.
      {"a*", "baaa", {}},
      {"a*", "aab", {tok("aa", 0, 2, 0)}},
      // Each search starts a new text, so the anchor matches after every match.
      {"^a", "aaa", {tok("a", 0, 1, 0), tok("a", 1, 2, 1), tok("a", 2, 3, 2)}},
      {"^a", "aba", {tok("a", 0, 1, 0)}},
      {"\\pL+", "é é", {tok("é", 0, 2, 0), tok("é", 3, 5, 1)}},
      {"[a-z]+", "", {}},
      {"x", "abc", {}},
      // Leftmost-first: the first alternative wins even when a later one is longer.
      {"a|ab", "ab", {tok("a", 0, 1, 0)}},
  };
  for (const auto& c : cases) {
    auto tokenizer = RegexTokenizer::create(c.pattern);
    ASSERT_TRUE(tokenizer.has_value()) << c.pattern;
    EXPECT_EQ(tokens_of(*tokenizer, c.text), c.expected) << c.pattern << " on " << c.text;
  }
}

TEST(RegexTokenizerTest, InvalidPatternFailsWithThePattern) {
  for (std::string pattern : {"(", "a[", "*"}) {
    auto tokenizer = RegexTokenizer::create(pattern);
    ASSERT_FALSE(tokenizer.has_value()) << pattern;
    EXPECT_EQ(tokenizer.error().kind(), KorvaneError::Kind::InvalidArgument);
    // The error text is the pattern alone, without the reason it was refused.
    EXPECT_EQ(*tokenizer.error().text(), pattern);
  }
}

TEST(RegexTokenizerTest, CopiesShareTheExpressionAndStreamIndependently) {
  auto tokenizer = RegexTokenizer::create("[0-9]+");
  ASSERT_TRUE(tokenizer.has_value());
  auto copy = tokenizer->box_clone();
  // Both streams are open before either is read, so shared match state would mix their tokens.
  auto first = tokenizer->box_token_stream("1 22");
  auto second = copy->box_token_stream("333 4444 5");
  EXPECT_THAT(texts_of(collect(*first)), ElementsAre("1", "22"));
  EXPECT_THAT(texts_of(collect(*second)), ElementsAre("333", "4444", "5"));
}

TEST(NgramTokenizerTest, GivesGramsByStartThenLength) {
  struct Case {
    uint64_t min_gram;
    uint64_t max_gram;
    bool prefix_only;
    std::string text;
    std::vector<Token> expected;
  };
  // Lengths count characters and offsets count bytes, so éé is a gram of length 2 that ends at 4.
  // Position is 0 for every gram. With 2 to 3 on hello, start 3 has room for lo only and start 4
  // for nothing. UINT64_MAX as max_gram must not overflow when combined with a start. In the last
  // case the byte E2 announces three bytes but two are left, so the gram ends at 3, the end of the
  // text.
  const std::vector<Case> cases = {
      {2, 3, false, "hello",
       {tok("he", 0, 2, 0), tok("hel", 0, 3, 0), tok("el", 1, 3, 0), tok("ell", 1, 4, 0), tok("ll", 2, 4, 0),
        tok("llo", 2, 5, 0), tok("lo", 3, 5, 0)}},
      {2, 3, true, "hello", {tok("he", 0, 2, 0), tok("hel", 0, 3, 0)}},
      {2, 3, false, "abc", {tok("ab", 0, 2, 0), tok("abc", 0, 3, 0), tok("bc", 1, 3, 0)}},
      {1, 1, false, "ab", {tok("a", 0, 1, 0), tok("b", 1, 2, 0)}},
      {2, 3, false, "a", {}},
      {1, 3, false, "", {}},
      {1, 2, false, "ééé",
       {tok("é", 0, 2, 0), tok("éé", 0, 4, 0), tok("é", 2, 4, 0), tok("éé", 2, 6, 0), tok("é", 4, 6, 0)}},
      // max_gram beyond the text: lengths are cut short at its end.
      {1, 100, false, "abc",
       {tok("a", 0, 1, 0), tok("ab", 0, 2, 0), tok("abc", 0, 3, 0), tok("b", 1, 2, 0), tok("bc", 1, 3, 0),
        tok("c", 2, 3, 0)}},
      {2, UINT64_MAX, true, "abc", {tok("ab", 0, 2, 0), tok("abc", 0, 3, 0)}},
      {3, 3, false, "abc", {tok("abc", 0, 3, 0)}},
      // Truncated UTF-8 at the end stays within the text.
      {1, 1, false, std::string("a\xE2\x82"), {tok("a", 0, 1, 0), tok(std::string("\xE2\x82"), 1, 3, 0)}},
  };
  for (const auto& c : cases) {
    auto tokenizer = NgramTokenizer::create(c.min_gram, c.max_gram, c.prefix_only);
    ASSERT_TRUE(tokenizer.has_value());
    EXPECT_EQ(tokens_of(*tokenizer, c.text), c.expected)
        << c.min_gram << ".." << c.max_gram << (c.prefix_only ? " prefix " : " ") << c.text;
  }
}

TEST(NgramTokenizerTest, RejectsImpossibleRanges) {
  struct Case {
    uint64_t min_gram;
    uint64_t max_gram;
    const char* error;
  };
  // Equal bounds are valid, as 3 to 3 above shows; the failures are a zero minimum and a minimum
  // above the maximum.
  const std::vector<Case> cases = {
      {0, 2, "min_gram must be greater than 0"},
      {0, 0, "min_gram must be greater than 0"},
      {3, 2, "min_gram must not be greater than max_gram"},
  };
  for (const auto& c : cases) {
    auto tokenizer = NgramTokenizer::create(c.min_gram, c.max_gram, false);
    ASSERT_FALSE(tokenizer.has_value());
    EXPECT_EQ(tokenizer.error().kind(), KorvaneError::Kind::InvalidArgument);
    EXPECT_EQ(*tokenizer.error().text(), c.error);
  }
}

TEST(FacetTokenizerTest, GivesTheRootThenEachPrefix) {
  // The length is passed because the text contains zero bytes; without it the string would end
  // after a.
  const std::string abc("a\0b\0c", 5);
  // Zero bytes separate the steps of the path. A token is the text from the start up to such a
  // byte, and the whole text comes last, so abc gives four tokens with the root. Offsets and
  // position stay 0 throughout. The empty text is itself the root and appears once.
  const std::vector<TokenTableCase> cases = {
      {abc, {tok("", 0, 0, 0), tok("a", 0, 0, 0), tok(std::string("a\0b", 3), 0, 0, 0), tok(abc, 0, 0, 0)}},
      {"", {tok("", 0, 0, 0)}},
      {"top", {tok("", 0, 0, 0), tok("top", 0, 0, 0)}},
  };
  FacetTokenizer tokenizer;
  for (const auto& c : cases) EXPECT_EQ(tokens_of(tokenizer, c.text), c.expected);
}

TEST(TokenizerTest, EveryStreamStartsFromAFreshToken) {
  // A second text must not inherit positions or text from the first.
  SimpleTokenizer simple;
  // The result is thrown away; the call is there to leave state behind.
  tokens_of(simple, "one two three");
  EXPECT_EQ(tokens_of(simple, "four"), std::vector<Token>{tok("four", 0, 4, 0)});
  FacetTokenizer facet;
  tokens_of(facet, std::string("a\0b", 3));
  EXPECT_EQ(tokens_of(facet, "c"), (std::vector<Token>{tok("", 0, 0, 0), tok("c", 0, 0, 0)}));
  auto ngram = NgramTokenizer::create(1, 1, false);
  tokens_of(*ngram, "xyz");
  EXPECT_EQ(tokens_of(*ngram, "q"), std::vector<Token>{tok("q", 0, 1, 0)});
}

TEST(TokenStreamTest, NextAndProcessFollowAdvance) {
  SimpleTokenizer tokenizer;
  auto stream = tokenizer.box_token_stream("one two three four");
  // next advances and returns the new token, or null at the end.
  const Token* first = stream->next();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, tok("one", 0, 3, 0));
  // This steps onto two, and process then starts with the token after it, so two is not in rest.
  ASSERT_TRUE(stream->advance());
  std::vector<Token> rest;
  stream->process([&](const Token& token) { rest.push_back(token); });
  EXPECT_EQ(rest, (std::vector<Token>{tok("three", 8, 13, 2), tok("four", 14, 18, 3)}));

  auto empty = tokenizer.box_token_stream("");
  EXPECT_EQ(empty->next(), nullptr);
}

TEST(PreTokenizedStreamTest, ReplaysTokensAsSupplied) {
  // The offsets run backwards and past the five-byte text, and the positions go 5, 7, 0. The
  // stream is expected to pass such tokens on unchecked and in the given order.
  Token odd = tok("Zz", 100, 3, 7);
  odd.position_length = 4;
  PreTokenizedString value{"short", {tok("B", 0, 1, 5), odd, tok("a", 0, 1, 0)}};
  PreTokenizedStream stream(value);
  EXPECT_EQ(collect(stream), value.tokens);

  PreTokenizedStream partly(value);
  ASSERT_TRUE(partly.advance());
  std::vector<Token> rest;
  partly.process([&](const Token& token) { rest.push_back(token); });
  EXPECT_EQ(rest, (std::vector<Token>{odd, tok("a", 0, 1, 0)}));

  PreTokenizedStream empty(PreTokenizedString{"Hello world", {}});
  EXPECT_FALSE(empty.advance());
}

TEST(PreTokenizedStreamDeathTest, TokenBeforeAdvanceIsAContractViolation) {
  PreTokenizedStream stream(PreTokenizedString{"a", {tok("a", 0, 1, 0)}});
  // The last argument is a regular expression matched against the child process's error output,
  // hence the escaped parentheses.
  EXPECT_DEATH(stream.token(), "TokenStream not initialized. You should call advance\\(\\) at least once.");
}

}  // namespace
}  // namespace korvane
