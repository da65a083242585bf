/*
 * Measures how fast analyzers turn text into tokens, over two generated inputs of at least 1 MiB,
 * one pure ASCII and one mixing several scripts. Each benchmark pairs an analyzer with a text and
 * hands both to analyze, which runs the whole text through a new token stream per iteration. Text
 * and analyzer are built before the timed loop begins, so their cost stays out of the figures.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "engine/src/tokenizer/simple_tokenizer.h"
#include "engine/src/tokenizer/tokenizer_manager.h"
#include "engine/src/tokenizer/whitespace_tokenizer.h"

namespace korvane {
namespace {

std::string ascii_text() {
  std::string text;
  // The size is tested before a whole passage is appended, so the text ends on a complete passage
  // at or just above 1,048,576 bytes.
  while (text.size() < (1 << 20)) {
    text +=
        "The Quick brown fox jumps over the lazy dog; Running, RUNNING and runs were indexed in 2024 by "
        "analyzers that lowercase, stem and drop extraordinarilylongtokensthatexceedfortybytes. ";
  }
  return text;
}

std::string mixed_text() {
  std::string text;
  while (text.size() < (1 << 20)) {
    text +=
        "Ærøskøbing ÉCOLE naïve café 42 straße İstanbul ΟΔΟΣ Москва Привет 日本語のテキスト "
        "The quick brown fox, Jumping über Straßen; ĲSSEL œuvre Ölçek ﬁn. ";
  }
  return text;
}

void analyze(benchmark::State& state, TextAnalyzer analyzer, const std::string& text) {
  uint64_t tokens = 0;
  for (auto _ : state) {
    auto stream = analyzer.token_stream(text);
    stream->process([&](const Token& token) {
      tokens += 1;
      // Keeps the compiler from dropping the token text as unused.
      benchmark::DoNotOptimize(token.text.data());
    });
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  // The count sums over all iterations, and kIsRate divides it by the elapsed time.
  state.counters["tokens"] = benchmark::Counter(static_cast<double>(tokens), benchmark::Counter::kIsRate);
}

// Returns by value because the temporary manager dies with this statement; the name must be a
// registered one.
TextAnalyzer registered(const char* name) { return *TokenizerManager().get(name); }

void BM_DefaultAscii(benchmark::State& state) { analyze(state, registered("default"), ascii_text()); }
void BM_DefaultMixed(benchmark::State& state) { analyze(state, registered("default"), mixed_text()); }
void BM_EnStemAscii(benchmark::State& state) { analyze(state, registered("en_stem"), ascii_text()); }
void BM_EnStemMixed(benchmark::State& state) { analyze(state, registered("en_stem"), mixed_text()); }
// The bare tokenizers, no filter after them.
void BM_SimpleAscii(benchmark::State& state) { analyze(state, TextAnalyzer(SimpleTokenizer()), ascii_text()); }
void BM_SimpleMixed(benchmark::State& state) { analyze(state, TextAnalyzer(SimpleTokenizer()), mixed_text()); }
void BM_WhitespaceAscii(benchmark::State& state) { analyze(state, registered("whitespace"), ascii_text()); }

BENCHMARK(BM_DefaultAscii);
BENCHMARK(BM_DefaultMixed);
BENCHMARK(BM_EnStemAscii);
BENCHMARK(BM_EnStemMixed);
BENCHMARK(BM_SimpleAscii);
BENCHMARK(BM_SimpleMixed);
BENCHMARK(BM_WhitespaceAscii);

}  // namespace
}  // namespace korvane
