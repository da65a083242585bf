/*
 * Checks tokenizer chains from start to end: the analyzers a TokenizerManager hands out by name,
 * chains put together at run time, and the one-stage default tokenizer. Most tests run a text
 * through an analyzer and compare complete tokens, or just their texts, with a fixed list or with
 * the output of a second chain that must agree. Token offsets are byte positions in the original
 * text, whatever the filters did to the token. Sharing is tested from both sides: managers share
 * one registry across copies, while analyzers must stay independent of theirs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/tokenizer/ascii_fold_filter.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/lowercase_simple_tokenizer.h"
#include "engine/src/tokenizer/raw_tokenizer.h"
#include "engine/src/tokenizer/remove_long_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/split_compound_words.h"
#include "engine/src/tokenizer/stemmer_filter.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "engine/src/tokenizer/text_analyzer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"
#include "engine/tests/tokenizer/token_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

TEST(TokenizerManagerTest, DefaultRegistryHoldsTheFourBuiltIns) {
  TokenizerManager manager;
  struct Case {
    const char* name;
    std::string text;
    std::vector<Token> expected;
  };
  // Offsets keep covering the source word after a filter shortens the token: "run" still spans 0
  // to 7. In the en_stem chain "the" and "were" survive, so it stems but removes no stop words.
  const std::vector<Case> cases = {
      {"default", "Hello, WORLD!", {tok("hello", 0, 5, 0), tok("world", 7, 12, 1)}},
      {"en_stem", "Running", {tok("run", 0, 7, 0)}},
      {"en_stem", "The CATS were Jumping", {tok("the", 0, 3, 0), tok("cat", 4, 8, 1), tok("were", 9, 13, 2),
                                             tok("jump", 14, 21, 3)}},
      {"raw", "Hello, WORLD!", {tok("Hello, WORLD!", 0, 13, 0)}},
      {"whitespace", "Hello, WORLD!", {tok("Hello,", 0, 6, 0), tok("WORLD!", 7, 13, 1)}},
  };
  for (const auto& c : cases) {
    auto analyzer = manager.get(c.name);
    ASSERT_TRUE(analyzer.has_value()) << c.name;
    EXPECT_EQ(tokens_of(*analyzer, c.text), c.expected) << c.name;
  }
  // Names are matched exactly, with case, and a manager made by empty() lacks even the built-ins.
  EXPECT_FALSE(manager.get("Default").has_value());
  EXPECT_FALSE(manager.get("").has_value());
  EXPECT_FALSE(TokenizerManager::empty().get("default").has_value());
}

TEST(TokenizerManagerTest, LongTokensAreDroppedBeforeLowercasing) {
  TokenizerManager manager;
  // The limit excludes its own value: 40 bytes are dropped and 39 are kept.
  const std::string forty(40, 'A');
  const std::string thirty_nine(39, 'B');
  // 20 two-byte characters are 40 bytes: dropped although only 20 characters long.
  std::string wide;
  for (int i = 0; i < 20; ++i) wide += "É";
  for (const char* name : {"default", "en_stem"}) {
    auto analyzer = *manager.get(name);
    EXPECT_THAT(texts_of(tokens_of(analyzer, forty + " " + thirty_nine + " " + wide + " x")),
                ElementsAre(std::string(39, 'b'), "x"))
        << name;
  }
}

TEST(TokenizerManagerTest, RegistrationIsSeenThroughEveryCopy) {
  TokenizerManager manager;
  const TokenizerManager copy = manager;
  // Registering works through a const copy because the registry is shared, and it replaces a name
  // already taken. The capitals and punctuation kept below show that the whitespace analyzer has
  // displaced the built-in one.
  copy.register_tokenizer("default", TextAnalyzer(WhitespaceTokenizer()));
  EXPECT_THAT(texts_of(tokens_of(*manager.get("default"), "Hello, WORLD!")), ElementsAre("Hello,", "WORLD!"));
  manager.register_tokenizer("", TextAnalyzer(RawTokenizer()));
  EXPECT_THAT(texts_of(tokens_of(*copy.get(""), "a b")), ElementsAre("a b"));
}

TEST(TokenizerManagerTest, AnalyzersFromTwoLookupsWorkOnTwoThreads) {
  TokenizerManager manager;
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "Jumping Foxes " + std::to_string(i) + " ";
  // Sized before the threads start, so the vector never reallocates under them and each thread
  // writes to its own slot without a lock.
  std::vector<std::vector<std::string>> results(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // t is captured by value because the loop changes it while the thread may still be starting.
    threads.emplace_back([&, t] {
      auto analyzer = *manager.get("en_stem");
      for (int round = 0; round < 5; ++round) results[t] = texts_of(tokens_of(analyzer, text));
    });
  }
  // Both threads are joined before any ASSERT: an early return with a joinable thread would end
  // the program. 2000 rounds of three words give the 6000 tokens expected.
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(results[0].size(), 6000u);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_THAT(std::vector<std::string>(results[0].begin(), results[0].begin() + 3), ElementsAre("jump", "fox", "0"));
}

TEST(TextAnalyzerTest, DynamicChainsGiveTheTokensOfStaticOnes) {
  const std::vector<std::string> texts = {
      "Hello, WORLD! Running RUNNING runs",
      "ÉCOLE İstanbul ΟΔΟΣ straße " + std::string(45, 'x') + " ok",
      "naïve café 42 a_b ﬃ ⑴ Ærøskøbing",
      "",
  };
  // These stages mirror the static chain in the same order. The length filter comes first because
  // lowercasing can change a character's byte length, so swapping the two could drop different
  // tokens near the limit. The run of 45 x's is there to be dropped.
  auto dynamic_default = TextAnalyzerBuilder(SimpleTokenizer())
                             .filter(RemoveLongFilter(40))
                             .filter(LowercaseFilter{})
                             .build();
  auto dynamic_stem = TextAnalyzerBuilder(SimpleTokenizer())
                          .filter(RemoveLongFilter(40))
                          .filter(LowercaseFilter{})
                          .filter(StemmerFilter(Language::English))
                          .build();
  auto static_default = default_analyzer();
  auto static_stem = stemming_analyzer(Language::English);
  for (const std::string& text : texts) {
    EXPECT_EQ(tokens_of(dynamic_default, text), tokens_of(static_default, text)) << text;
    EXPECT_EQ(tokens_of(dynamic_stem, text), tokens_of(static_stem, text)) << text;
  }
}

// The one-stage default chain against the chain of its three stages, over
// texts of runs of every kind of character, some longer than a scanning
// step and around the length limits, each limit on one reused analyzer.
TEST(TextAnalyzerTest, LowercaseSimpleTokenizerGivesTheTokensOfItsChain) {
  // "\xFF" and a lone "\xC3" are not valid UTF-8, and no piece starts with a continuation byte
  // that could complete them, so both tokenizers must also agree on malformed input.
  const std::vector<std::string> pieces = {"a", "Z", "Q", "m", "7", "0", " ", ", ", "-", "_", "\n", "É", "é", "İ", "ß",
                                           "Σ", "日", "ﬃ", "€", "\xFF", "\xC3", "A", "B", "x"};
  // The seed is fixed and values are drawn with %, not with a standard distribution, whose results
  // differ between libraries. A failing text therefore comes back on every run and platform.
  std::mt19937_64 rng(5);
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    for (int n = static_cast<int>(rng() % 40); n > 0; --n) {
      // Mostly letters, in runs of up to 50 bytes.
      const std::string& piece = pieces[rng() % pieces.size()];
      // One piece in four is repeated, 1 to 50 times; the others appear once.
      const size_t repeat = rng() % 4 == 0 ? 1 + rng() % 50 : 1;
      for (size_t r = 0; r < repeat; ++r) text += piece;
    }
    texts.push_back(std::move(text));
  }
  // A token as long as the limit is dropped, so limits 0 and 1 leave no tokens, while 1000 lets
  // long runs through.
  for (uint64_t limit : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{16}, uint64_t{40}, uint64_t{1000}}) {
    auto chain = TextAnalyzerBuilder(SimpleTokenizer()).filter(RemoveLongFilter(limit)).filter(LowercaseFilter{}).build();
    TextAnalyzer fused(LowercaseSimpleTokenizer{limit});
    for (const std::string& text : texts) {
      const std::vector<Token> expected = tokens_of(chain, text);
      EXPECT_EQ(collect(fused.reused_token_stream(text)), expected) << limit << " " << text;
    }
  }
}

TEST(TextAnalyzerTest, CopiesAreIndependentAndKeepEveryStage) {
  const std::vector<std::string> dictionary = {"dampf", "schiff"};
  // The order matters: the splitter's dictionary is lowercase, so DAMPFSCHIFF must be lowercased
  // before it can be split, and the stop word filter then sees "und" in lower case. Folding turns
  // "öl" into "ol".
  auto analyzer = TextAnalyzerBuilder(WhitespaceTokenizer())
                      .filter(LowercaseFilter{})
                      .filter(AsciiFoldFilter{})
                      .filter(*SplitCompoundWords::from_dictionary(dictionary))
                      .filter(*StopwordFilter::for_language(Language::German))
                      .build();
  TextAnalyzer copy = analyzer;
  auto original_stream = analyzer.token_stream("DAMPFSCHIFF und Öl");
  // The copy's stream is opened while the original's is still unread, so any buffer shared between
  // the two analyzers would mix up their tokens.
  auto copy_stream = copy.token_stream("Dampf");
  EXPECT_THAT(texts_of(collect(*original_stream)), ElementsAre("dampf", "schiff", "ol"));
  EXPECT_THAT(texts_of(collect(*copy_stream)), ElementsAre("dampf"));
}

TEST(TextAnalyzerTest, StemmingChainExistsForEveryLanguage) {
  auto german = stemming_analyzer(Language::German);
  EXPECT_THAT(texts_of(tokens_of(german, "HÄUSER")), ElementsAre("haus"));
  for (Language language : kAllLanguages) {
    auto analyzer = stemming_analyzer(language);
    // Stems differ by language, so only the count is checked: no chain may fail to build, lose a
    // word or split one.
    EXPECT_EQ(tokens_of(analyzer, "abc def").size(), 2u) << language_name(language);
  }
}

}  // namespace
}  // namespace korvane
