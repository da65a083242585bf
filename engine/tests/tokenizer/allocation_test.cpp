// The replaced operator new and delete below pair malloc with free; GCC
// cannot see that through inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "engine/src/tokenizer/ascii_fold_filter.h"
#include "engine/src/tokenizer/lowercase_filter.h"
#include "engine/src/tokenizer/ngram_tokenizer.h"
#include "engine/src/tokenizer/remove_long_filter.h"
#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/split_compound_words.h"
#include "engine/src/tokenizer/stopword_filter.h"
#include "engine/src/tokenizer/tokenizer_manager.h"

// Counts the allocations made through operator new on this thread while
// counting is on, so tests can see what a stream allocates per token.
namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (counting) ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace korvane {
namespace {

// Allocations made while streaming `text` once, after a first run on it has
// grown every buffer; `reused` streams through the analyzer's kept stream.
size_t stream_allocations(TextAnalyzer& analyzer, const std::string& text, bool reused, size_t* token_count) {
  auto run = [&] {
    size_t tokens = 0;
    if (reused) {
      analyzer.reused_token_stream(text).process([&](const Token&) { ++tokens; });
    } else {
      analyzer.token_stream(text)->process([&](const Token&) { ++tokens; });
    }
    return tokens;
  };
  run();
  allocations = 0;
  counting = true;
  *token_count = run();
  counting = false;
  return allocations;
}

std::vector<Token> all_tokens(TokenStream& stream) {
  std::vector<Token> tokens;
  stream.process([&](const Token& token) { tokens.push_back(token); });
  return tokens;
}

std::vector<TextAnalyzer> analyzers_under_test() {
  const std::vector<std::string> dictionary = {"dampf", "schiff"};
  std::vector<TextAnalyzer> analyzers;
  analyzers.push_back(default_analyzer());
  analyzers.push_back(stemming_analyzer(Language::English));
  analyzers.push_back(TextAnalyzerBuilder(SimpleTokenizer())
                          .filter(RemoveLongFilter(40))
                          .filter(LowercaseFilter{})
                          .filter(AsciiFoldFilter{})
                          .filter(*SplitCompoundWords::from_dictionary(dictionary))
                          .filter(*StopwordFilter::for_language(Language::English))
                          .build());
  return analyzers;
}

// A boxed stream costs one allocation, its outermost stage: stages below a
// run-time composed chain's box reuse their streams. A reused stream costs none.
TEST(AllocationTest, BoxedStreamsAllocateOnceReusedStreamsNever) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The ÉCOLE dampfschiff straße Running İ ΟΔΟΣ jumps " + std::to_string(i) + " ";
  const char* names[] = {"default", "en_stem", "dynamic"};
  std::vector<TextAnalyzer> analyzers = analyzers_under_test();
  for (size_t i = 0; i < analyzers.size(); ++i) {
    size_t tokens = 0;
    EXPECT_EQ(stream_allocations(analyzers[i], text, false, &tokens), 1u) << names[i];
    EXPECT_GT(tokens, 1000u) << names[i];
    EXPECT_EQ(stream_allocations(analyzers[i], text, true, &tokens), 0u) << names[i];
    EXPECT_GT(tokens, 1000u) << names[i];
  }
}

// A reused stream starts afresh on every text: positions, offsets and the
// filters' state of the text before do not carry over, also into a shorter
// text or an empty one.
TEST(AllocationTest, ReusedStreamGivesTheTokensOfAFreshOne) {
  const std::vector<std::string> texts = {"Dampfschiff ÉCOLE the jumps Running straße", "ΟΔΟΣ İ", "",
                                          "x dampfschiffe", "Running RUNNING running"};
  std::vector<TextAnalyzer> analyzers = analyzers_under_test();
  for (TextAnalyzer& analyzer : analyzers) {
    TextAnalyzer fresh = analyzer;
    for (const std::string& text : texts) {
      const std::vector<Token> expected = all_tokens(*fresh.token_stream(text));
      EXPECT_EQ(all_tokens(analyzer.reused_token_stream(text)), expected) << text;
    }
  }
}

}  // namespace
}  // namespace korvane
