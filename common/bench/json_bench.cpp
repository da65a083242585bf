/*
 * Times four JSON paths: parsing text into a value, skipping through it with the pull reader,
 * writing a parsed value back as text, and formatting single doubles. The first three share a
 * generated array of 256 documents, built before the timed loop, and report throughput in bytes of
 * that text.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "common/src/number_text.h"

namespace korvane {
namespace {

// One document of the kind indexed from JSON: a few texts, numbers of every
// kind, a date text and a small nested object.
std::string sample_documents(size_t count) {
  // Raw strings keep their backslashes, so the parser meets real escape sequences in the last
  // attribute. Ids count up from 1000000 and stay seven digits wide here, which makes the
  // documents equally long.
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) text += ",\n";
    text += R"({"title": "The Old Man and the Sea", "body": "He was an old man who fished alone in a skiff )"
            R"(in the Gulf Stream and he had gone eighty-four days now without taking a fish.", )"
            R"("id": )" + std::to_string(1000000 + i) +
            R"(, "delta": -12, "score": 0.8125, "date": "2024-01-02T03:04:05Z", "tags": ["novel", "sea"], )"
            R"("attrs": {"pages": 127, "lang": "en", "escaped": "caf\u00e9 \"quoted\""}})";
  }
  text += "]";
  return text;
}

void BM_ParseValue(benchmark::State& state) {
  const std::string text = sample_documents(256);
  for (auto _ : state) {
    auto value = parse_json(text, kJsonDefaultDepthLimit);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseValue);

void BM_PullSkip(benchmark::State& state) {
  const std::string text = sample_documents(256);
  for (auto _ : state) {
    JsonReader reader(text, kJsonDefaultDepthLimit);
    // The whole array is one value, so a single call passes over all the documents.
    auto skipped = reader.skip_value();
    benchmark::DoNotOptimize(skipped);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PullSkip);

void BM_WriteCompact(benchmark::State& state) {
  const std::string text = sample_documents(256);
  const JsonValue value = *parse_json(text, kJsonDefaultDepthLimit);
  std::string out;
  for (auto _ : state) {
    out.clear();
    JsonWriter writer(out);
    writer.value(value);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the bytes of the source text, not of the output, whose length can differ.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_WriteCompact);

void BM_F64JsonText(benchmark::State& state) {
  std::string out;
  double value = 0.1;
  for (auto _ : state) {
    out.clear();
    append_f64_json(out, value);
    // Moves to another number each round, so the timing does not rest on 0.1 alone.
    value += 1.37;
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_F64JsonText);

}  // namespace
}  // namespace korvane
