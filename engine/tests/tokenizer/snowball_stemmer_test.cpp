/*
 * Compares a long-lived stemmer with a fresh one for each word, over some 3,600 generated words in
 * English and German. The second pass asks for the same words again, and at the end the used
 * stemmer is moved and its new owner must still stem.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/tokenizer/snowball_stemmer.h"

namespace korvane {
namespace {

// A stemmer that has seen many words, colliding ones included, stems each
// exactly as a fresh one does: its cache changes nothing but the time.
TEST(SnowballStemmer, CachedStemsEqualFreshOnes) {
  const std::vector<std::string> endings = {"", "s", "ing", "ed", "ly", "ness", "ations", "ement", "ungen"};
  std::vector<std::string> words;
  for (int stem = 0; stem < 400; ++stem) {
    std::string base;
    // Writes stem in base 26, lowest digit first, so 28 gives "cb". The base.empty() test lets 0
    // give "a" instead of nothing.
    for (int n = stem; n > 0 || base.empty(); n /= 26) base.push_back(static_cast<char>('a' + n % 26));
    for (const std::string& ending : endings) words.push_back(base + "r" + ending);
  }
  words.push_back(std::string(22, 'x') + "ing");
  words.push_back("caféing");
  for (Language language : {Language::English, Language::German}) {
    SnowballStemmer shared(language);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& word : words) {
        SnowballStemmer fresh(language);
        const std::optional<std::string_view> expected = fresh.stem(word);
        ASSERT_TRUE(expected.has_value());
        // stem returns a view, so the expected text is copied before the next stem call.
        const std::string expected_text(*expected);
        const std::optional<std::string_view> got = shared.stem(word);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, expected_text) << word << " pass " << pass;
      }
    }
    SnowballStemmer moved(std::move(shared));
    EXPECT_EQ(moved.stem("running").value(), language == Language::English ? "run" : "running");
  }
}

}  // namespace
}  // namespace korvane
