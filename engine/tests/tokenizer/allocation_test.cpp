// The replaced operator new and delete below pair malloc with free; GCC
// cannot see that through inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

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
// grown every buffer.
size_t stream_allocations(TextAnalyzer& analyzer, const std::string& text, size_t* token_count) {
  auto run = [&] {
    size_t tokens = 0;
    auto stream = analyzer.token_stream(text);
    stream->process([&](const Token&) { ++tokens; });
    return tokens;
  };
  run();
  allocations = 0;
  counting = true;
  *token_count = run();
  counting = false;
  return allocations;
}

TEST(AllocationTest, StreamsAllocateOncePerStageNotPerToken) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "The ÉCOLE dampfschiff straße Running İ ΟΔΟΣ jumps " + std::to_string(i) + " ";
  const std::vector<std::string> dictionary = {"dampf", "schiff"};

  struct Case {
    const char* name;
    TextAnalyzer analyzer;
    size_t stream_levels;
  };
  std::vector<Case> cases;
  cases.push_back({"default", default_analyzer(), 1});
  cases.push_back({"en_stem", stemming_analyzer(Language::English), 1});
  cases.push_back({"dynamic", TextAnalyzerBuilder(SimpleTokenizer())
                                  .filter(RemoveLongFilter(40))
                                  .filter(LowercaseFilter{})
                                  .filter(AsciiFoldFilter{})
                                  .filter(*SplitCompoundWords::from_dictionary(dictionary))
                                  .filter(*StopwordFilter::for_language(Language::English))
                                  .build(),
                   6});
  for (auto& c : cases) {
    size_t tokens = 0;
    EXPECT_EQ(stream_allocations(c.analyzer, text, &tokens), c.stream_levels) << c.name;
    EXPECT_GT(tokens, 1000u) << c.name;
  }
}

}  // namespace
}  // namespace korvane
