/*
 * Checks the token filters, alone and chained, by the exact tokens that come out. A filter's wrap
 * takes a tokenizer and returns another one, so a test builds a chain, runs text through tokens_of
 * and compares texts, or whole tokens where offsets and positions matter. Two rules run through
 * the expectations: a filter that drops tokens leaves gaps in the positions of those that remain,
 * and one that rewrites text leaves the offsets pointing at the source. Stop word lists and the
 * ASCII folding table are checked as data too, by size and content.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/src/tokenizer/alphanum_only_filter.h"
#include "engine/src/tokenizer/ascii_fold_filter.h"
#include "engine/src/tokenizer/ascii_fold_table.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/remove_long_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/split_compound_words.h"
#include "engine/src/tokenizer/stemmer_filter.h"
#include "engine/src/tokenizer/stop_word_lists.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"
#include "engine/tests/tokenizer/token_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Runs one token (the whole text, through the raw tokenizer) through a filter.
template <class Filter>
std::vector<std::string> filter_texts(const Filter& filter, std::string_view text) {
  auto tokenizer = filter.wrap(RawTokenizer());
  return texts_of(tokens_of(tokenizer, text));
}

struct RewriteCase {
  std::string input;
  std::string output;
};

TEST(LowercaseFilterTest, LowercasesEachCharacterWithoutContext) {
  // Characters are lowercased one at a time, so a capital sigma at the end of a word becomes σ and
  // not ς. A byte that is not UTF-8 passes through as it is, and the é after it must survive too.
  const std::vector<RewriteCase> cases = {
      {"HeLLo", "hello"},
      {"ÉCOLE", "école"},
      {"ΟΔΟΣ", "οδοσ"},  // no final sigma
      {"ΣΑΣ", "σασ"},
      {"İ", "i\u0307"},
      {"ÀB-ÇD 12", "àb-çd 12"},
      {"日本", "日本"},
      {"ⅫǅÅ", "ⅻǆå"},
      {"", ""},
      {std::string("A\xFF\xC3\xA9"), std::string("a\xFF\xC3\xA9")},
      // Longer than one 32-byte block, with the non-ASCII byte late.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNÉ", "abcdefghijklmnopqrstuvwxyzabcdefghijklmné"},
  };
  for (const auto& c : cases) EXPECT_THAT(filter_texts(LowercaseFilter{}, c.input), ElementsAre(c.output)) << c.input;
  // One character may grow: İ takes two bytes, i plus U+0307 takes 1 + 2 = 3.
  EXPECT_EQ(filter_texts(LowercaseFilter{}, "İ")[0].size(), 3u);
}

TEST(RemoveLongFilterTest, DropsTokensOfLimitBytesOrMore) {
  auto tokenizer = RemoveLongFilter(5).wrap(WhitespaceTokenizer());
  // The limit counts bytes, not characters: ééé has three characters but six bytes and goes, fiver
  // has exactly five and goes as well. ok keeps position 3, since dropped tokens still use up
  // theirs.
  EXPECT_EQ(tokens_of(tokenizer, "four fiver ééé ok"), (std::vector<Token>{tok("four", 0, 4, 0), tok("ok", 18, 20, 3)}));
  auto nothing = RemoveLongFilter(0).wrap(RawTokenizer());
  // The raw tokenizer gives one empty token here, and its 0 bytes already reach a limit of 0.
  EXPECT_THAT(tokens_of(nothing, ""), IsEmpty());
}

TEST(StopwordFilterTest, DropsExactWordsOnly) {
  auto english = StopwordFilter::for_language(Language::English);
  ASSERT_TRUE(english.has_value());
  auto tokenizer = english->wrap(SimpleTokenizer());
  // Matching is case-sensitive, so The stays. hat keeps position 5 because the, in and the are
  // dropped without renumbering.
  EXPECT_EQ(tokens_of(tokenizer, "the The cat in the hat"),
            (std::vector<Token>{tok("The", 4, 7, 1), tok("cat", 8, 11, 2), tok("hat", 19, 22, 5)}));

  // A language without a list gives no filter at all, not one that lets everything through.
  for (Language language : {Language::Arabic, Language::Greek, Language::Romanian, Language::Tamil, Language::Turkish}) {
    EXPECT_FALSE(StopwordFilter::for_language(language).has_value()) << language_name(language);
  }

  // The repeated foo collapses, while the empty string counts as a word: two remain, and the empty
  // token below is dropped.
  const std::vector<std::string> custom = {"foo", "foo", ""};
  auto filter = StopwordFilter::from_words(custom);
  EXPECT_EQ(filter.words().size(), 2u);
  auto custom_tokenizer = filter.wrap(WhitespaceTokenizer());
  EXPECT_THAT(texts_of(tokens_of(custom_tokenizer, "foo Foo food foo")), ElementsAre("Foo", "food"));
  EXPECT_THAT(filter_texts(filter, ""), IsEmpty());
}

TEST(StopwordListsTest, SizesAndEnds) {
  struct Case {
    Language language;
    size_t distinct;
    std::vector<std::string_view> words;  // some members
  };
  const std::vector<Case> cases = {
      {Language::Danish, 94, {"og", "sådan"}},
      {Language::Dutch, 101, {"de", "andere"}},
      {Language::English, 33, {"a", "with", "such", "into"}},
      {Language::Finnish, 229, {"olla", "itse", "minä", "kun"}},
      {Language::French, 154, {"au", "soi", "les", "sans"}},
      {Language::German, 231, {"aber", "zwischen"}},
      {Language::Hungarian, 198, {"a", "volna", "majd"}},
      {Language::Italian, 279, {"ad", "stando"}},
      {Language::Norwegian, 172, {"og", "vart"}},
      {Language::Portuguese, 203, {"de", "teríamos"}},
      {Language::Russian, 159, {"и", "между"}},
      {Language::Spanish, 308, {"de", "tened"}},
      {Language::Swedish, 114, {"och", "vilkas"}},
  };
  for (const auto& c : cases) {
    auto filter = StopwordFilter::for_language(c.language);
    ASSERT_TRUE(filter.has_value()) << language_name(c.language);
    EXPECT_EQ(filter->words().size(), c.distinct) << language_name(c.language);
    // The raw list has the same size as the set built from it, so a word listed twice would fail
    // here.
    EXPECT_EQ(stop_word_list(c.language)->size(), c.distinct) << language_name(c.language);
    for (std::string_view word : c.words) EXPECT_TRUE(filter->words().contains(word)) << word;
  }
  EXPECT_FALSE(StopwordFilter::for_language(Language::English)->words().contains("very"));
}

TEST(StemmerFilterTest, StemsAndKeepsOffsets) {
  auto tokenizer = StemmerFilter(Language::English).wrap(SimpleTokenizer());
  // Offsets still span the source word: run is three bytes long but covers 0 to 7.
  EXPECT_EQ(tokens_of(tokenizer, "running cats"), (std::vector<Token>{tok("run", 0, 7, 0), tok("cat", 8, 12, 1)}));
  // Every language has a stemmer.
  for (Language language : kAllLanguages) {
    auto stemmer = StemmerFilter(language).wrap(SimpleTokenizer());
    EXPECT_EQ(tokens_of(stemmer, "x").size(), 1u) << language_name(language);
  }
  EXPECT_THAT(filter_texts(StemmerFilter(Language::German), "häuser"), ElementsAre("haus"));
  EXPECT_THAT(filter_texts(StemmerFilter(Language::French), "continuellement"), ElementsAre("continuel"));
}

TEST(StemmerFilterTest, CopiesStemIndependently) {
  auto tokenizer = StemmerFilter(Language::English).wrap(SimpleTokenizer());
  // Both streams are open at once and advanced in turns, so stemming walked must not disturb the
  // token or the state of the first stream.
  auto copy = tokenizer.box_clone();
  auto first = tokenizer.box_token_stream("jumping horses");
  auto second = copy->box_token_stream("walked");
  ASSERT_TRUE(first->advance());
  ASSERT_TRUE(second->advance());
  EXPECT_EQ(first->token().text, "jump");
  EXPECT_EQ(second->token().text, "walk");
  ASSERT_TRUE(first->advance());
  EXPECT_EQ(first->token().text, "hors");
}

TEST(AsciiFoldFilterTest, FoldsWhatTheTableHolds) {
  // A folded character may become several, up to four as with ⒇ to "(20)", and one without an
  // entry stays as it is, like ж or ½.
  const std::vector<RewriteCase> cases = {
      {"Ærøskøbing", "AEroskobing"},
      {"straße", "strasse"},
      {"ﬃ", "ffi"},
      {"⑴", "(1)"},
      {"⒇", "(20)"},
      {"éжè", "eжe"},
      {"«Ⓐ»", "\"A\""},
      {"ＡＢＣ０！", "ABC0!"},
      {"ẞ", "SS"},
      {"Ǆǅ", "DZDz"},
      {"‼", "!!"},
      {"❮➓", "\"10"},
      {"ª½×", "ª½×"},
      {"ƕƏĸſꜨꟿ‸⓫⓿❨❬❲❴", "hvAqsTZM^110(<[{"},
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_THAT(filter_texts(AsciiFoldFilter{}, c.input), ElementsAre(c.output)) << c.input;
}

TEST(AsciiFoldTableTest, KeysAreExactlyTheListedRanges) {
  // Both ends are inclusive, and the ranges must stay in ascending order because the table's keys
  // are compared with them one by one in sequence. {0x00B2, 0x00B3} stands for two keys.
  const std::vector<std::pair<char32_t, char32_t>> ranges = {
      {0x00AB, 0x00AB}, {0x00B2, 0x00B3}, {0x00B9, 0x00B9}, {0x00BB, 0x00BB}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6},
      {0x00F8, 0x00FF}, {0x0100, 0x017F}, {0x0180, 0x0183}, {0x0186, 0x018C}, {0x018E, 0x0193}, {0x0195, 0x019A},
      {0x019C, 0x01A1}, {0x01A4, 0x01A5}, {0x01AB, 0x01B0}, {0x01B2, 0x01B6}, {0x01BF, 0x01BF}, {0x01C4, 0x01ED},
      {0x01F0, 0x0240}, {0x0243, 0x024F}, {0x0250, 0x0250}, {0x0253, 0x0262}, {0x0265, 0x0266}, {0x0268, 0x0268},
      {0x026A, 0x026D}, {0x026F, 0x0276}, {0x027C, 0x0282}, {0x0284, 0x0284}, {0x0287, 0x0289}, {0x028B, 0x0291},
      {0x0297, 0x0297}, {0x0299, 0x02A0}, {0x02A3, 0x02A3}, {0x02A5, 0x02A6}, {0x02A8, 0x02A8}, {0x02AA, 0x02AB},
      {0x02AE, 0x02AF}, {0x1D00, 0x1D10}, {0x1D14, 0x1D1C}, {0x1D20, 0x1D22}, {0x1D62, 0x1D65}, {0x1D6B, 0x1D77},
      {0x1D79, 0x1D7E}, {0x1D80, 0x1D8A}, {0x1D8C, 0x1D8F}, {0x1D91, 0x1D97}, {0x1D99, 0x1D99}, {0x1E00, 0x1E9E},
      {0x1EA0, 0x1EFC}, {0x1EFE, 0x1EFF}, {0x2010, 0x2014}, {0x2018, 0x201E}, {0x2032, 0x2033}, {0x2035, 0x2036},
      {0x2038, 0x203A}, {0x203C, 0x203C}, {0x2044, 0x2049}, {0x204E, 0x204F}, {0x2052, 0x2053}, {0x2070, 0x2071},
      {0x2074, 0x208E}, {0x2090, 0x2094}, {0x2184, 0x2184}, {0x2460, 0x24FF}, {0x275B, 0x275E}, {0x2768, 0x2793},
      {0x2C60, 0x2C6C}, {0x2C6E, 0x2C6F}, {0x2C71, 0x2C76}, {0x2C78, 0x2C78}, {0x2C7A, 0x2C7C}, {0x2E28, 0x2E29},
      {0xA728, 0xA729}, {0xA730, 0xA75B}, {0xA75E, 0xA763}, {0xA766, 0xA768}, {0xA779, 0xA786}, {0xA7FB, 0xA7FF},
      {0xFB00, 0xFB04}, {0xFB06, 0xFB06}, {0xFF01, 0xFF3F}, {0xFF41, 0xFF5B}, {0xFF5D, 0xFF5E},
  };
  std::vector<char32_t> expected;
  for (auto [first, last] : ranges) {
    for (char32_t cp = first; cp <= last; ++cp) expected.push_back(cp);
  }
  std::vector<char32_t> keys;
  // Indexed by replacement length, 1 to 4. The assertions on the size inside the loop keep the
  // index in bounds, so they have to come before the increment.
  size_t by_length[5] = {};
  for (const AsciiFoldEntry& entry : ascii_fold_entries()) {
    keys.push_back(entry.code_point);
    const std::string_view replacement = entry.replacement;
    ASSERT_GE(replacement.size(), 1u);
    ASSERT_LE(replacement.size(), 4u);
    // Printable ASCII only, space to tilde. A byte of a multi-byte character fails whether char is
    // signed or not.
    for (char c : replacement) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << std::hex << static_cast<uint32_t>(entry.code_point);
    by_length[replacement.size()] += 1;
  }
  EXPECT_EQ(expected.size(), 1242u);
  EXPECT_THAT(keys, ElementsAreArray(expected));
  // The four counts add up to the number of keys: 1072 + 111 + 48 + 11 = 1242.
  EXPECT_EQ(by_length[1], 1072u);
  EXPECT_EQ(by_length[2], 111u);
  EXPECT_EQ(by_length[3], 48u);
  EXPECT_EQ(by_length[4], 11u);
  // These lie just outside the ranges or in gaps between them; U+00D7, for instance, splits 0x00C0
  // to 0x00D6 from 0x00D8 to 0x00F6. U+1D400 lies beyond the last key.
  for (char32_t cp : {U'\u00AA', U'\u00BA', U'\u00BC', U'\u00BD', U'\u00BE', U'\u00D7', U'\u00F7', U'ж', U'\U0001D400'}) {
    EXPECT_FALSE(ascii_fold(cp).has_value()) << std::hex << static_cast<uint32_t>(cp);
  }
}

TEST(AlphanumOnlyFilterTest, KeepsOnlyAsciiLettersAndDigits) {
  auto tokenizer = AlphanumOnlyFilter{}.wrap(WhitespaceTokenizer());
  // One foreign character drops the whole token; nothing is cut out of it. café goes for its é,
  // and abc123 keeps position 3 after three dropped tokens.
  EXPECT_EQ(tokens_of(tokenizer, "e-mail café a_b abc123 ABC"),
            (std::vector<Token>{tok("abc123", 17, 23, 3), tok("ABC", 24, 27, 4)}));
  EXPECT_THAT(filter_texts(AlphanumOnlyFilter{}, ""), ElementsAre(""));
}

TEST(SplitCompoundWordsTest, SplitsCoveredCompoundsOnly) {
  struct Case {
    std::vector<std::string> dictionary;
    std::string text;
    std::vector<Token> expected;
  };
  // The parts of a split word share the offsets and the position of the whole, so schiff reports 0
  // to 16 as well. A word that the dictionary does not cover to its end stays in one piece:
  // dampfschiffx fails on the last x. Matching is case-sensitive.
  const std::vector<Case> cases = {
      {{"dampf", "schiff", "fahrt"},
       "dampfschifffahrt",
       {tok("dampf", 0, 16, 0), tok("schiff", 0, 16, 0), tok("fahrt", 0, 16, 0)}},
      {{"dampf", "schiff", "fahrt"}, "dampfschiffx", {tok("dampfschiffx", 0, 12, 0)}},
      {{"dampf", "schiff", "fahrt"},
       "x dampfschiff fahrt",
       {tok("x", 0, 1, 0), tok("dampf", 2, 13, 1), tok("schiff", 2, 13, 1), tok("fahrt", 14, 19, 2)}},
      {{}, "dampfschiff", {tok("dampfschiff", 0, 11, 0)}},
      {{"dampf", "schiff"}, "Dampfschiff", {tok("Dampfschiff", 0, 11, 0)}},
      // Greedy: abc is taken first and nothing follows it, so abcd stays whole.
      {{"ab", "abc", "cd"}, "abcd", {tok("abcd", 0, 4, 0)}},
      {{"ab", "abc", "d"}, "abcd", {tok("abc", 0, 4, 0), tok("d", 0, 4, 0)}},
  };
  for (const auto& c : cases) {
    auto filter = SplitCompoundWords::from_dictionary(c.dictionary);
    ASSERT_TRUE(filter.has_value());
    auto tokenizer = filter->wrap(WhitespaceTokenizer());
    EXPECT_EQ(tokens_of(tokenizer, c.text), c.expected) << c.text;
  }
  auto empty = SplitCompoundWords::from_dictionary(std::vector<std::string>{});
  EXPECT_THAT(filter_texts(*empty, ""), ElementsAre(""));
}

TEST(FilterChainTest, FiltersApplyInOrder) {
  auto english = *StopwordFilter::for_language(Language::English);
  // The outermost filter runs last. Here The becomes the before the stop word check and is
  // dropped; in the reverse order The passes the check and is lowercased afterwards, so it
  // survives as the.
  auto lower_first = english.wrap(LowercaseFilter{}.wrap(SimpleTokenizer()));
  EXPECT_THAT(texts_of(tokens_of(lower_first, "The Quick fox")), ElementsAre("quick", "fox"));
  auto stop_first = LowercaseFilter{}.wrap(english.wrap(SimpleTokenizer()));
  EXPECT_THAT(texts_of(tokens_of(stop_first, "The Quick fox")), ElementsAre("the", "quick", "fox"));
}

}  // namespace
}  // namespace korvane
