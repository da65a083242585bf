/*
 * Measures how fast an aggregation request is read from JSON text, against the same text read into
 * a plain JSON value. Both benchmarks call sample_request() ahead of the timed loop, so they work
 * on identical input and their byte rates compare directly. The typed reader is tried once before
 * timing, and its benchmark is skipped if the text does not give 50 aggregations.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "common/bench/wordnet_corpus.h"
#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "engine/src/aggregation/aggregation_request.h"

namespace korvane {
namespace {

// A request of 50 aggregations of every kind, about 10 KB, named with
// WordNet lemmas; bucket kinds carry a metric sub-aggregation.
std::string sample_request() {
  const auto& synsets = bench_support::corpus();
  // A quoted lemma with a number, so that every name is distinct.
  auto quoted_word = [&](size_t i) {
    // Steps through the corpus in strides of 7919, wrapping at its end: with 117,659 synsets, i =
    // 15 gives 118785 % 117659 = 1126. An empty corpus falls back to "field", which also avoids a
    // modulo by zero.
    std::string word = synsets.empty() ? "field" : synsets[(i * 7919) % synsets.size()].title;
    std::string out;
    append_json_string(out, word + "_" + std::to_string(i));
    return out;
  };
  // F stands without quotes because quoted_word() brings its own, with the lemma already escaped.
  const char* templates[] = {
      R"({"terms": {"field": F, "size": 20, "order": {"_count": "desc"}, "min_doc_count": 2, "missing": "none"},
          "aggs": {"avg_price": {"avg": {"field": "price", "missing": 0}}, "top": {"max": {"field": "rank"}},
                   "best": {"top_hits": {"sort": [{"rank": "desc"}], "size": 1, "docvalue_fields": ["title"]}}}})",
      R"({"histogram": {"field": F, "interval": 25, "offset": 5, "min_doc_count": 1,
          "extended_bounds": {"min": 0, "max": 500}, "keyed": false},
          "aggs": {"s": {"sum": {"field": "qty"}}, "p": {"percentiles": {"field": "load", "percents": [50, 99]}},
                   "x": {"extended_stats": {"field": "load", "sigma": 3}}}})",
      R"({"date_histogram": {"field": F, "fixed_interval": "1d", "offset": "-2h",
          "hard_bounds": {"min": "2020-01-01T00:00:00Z", "max": "2024-12-31T23:59:59Z"}},
          "aggs": {"by_tag": {"terms": {"field": "tag", "size": 5}, "aggs": {"c": {"cardinality": {"field": "user"}}}}}})",
      R"({"range": {"field": F, "ranges": [{"to": 10}, {"from": 10, "to": 100}, {"from": 100, "to": 1000, "key": "many"},
          {"from": 1000, "to": 5000, "key": "lots"}, {"from": 5000, "key": "most"}],
          "keyed": true}, "aggs": {"st": {"stats": {"field": "price"}}, "mx": {"max": {"field": "price", "missing": "0"}}}})",
      R"({"percentiles": {"field": F, "percents": [1, 5, 25, 50, 75, 95, 99], "keyed": false}})",
      R"({"extended_stats": {"field": F, "sigma": 2.5, "missing": 1.5}})",
      R"({"cardinality": {"field": F, "missing": "anonymous"}})",
      R"({"top_hits": {"sort": [{"date": "desc"}, {"rank": "asc"}], "size": 3, "from": 0,
          "docvalue_fields": [F, "date*"]}})",
      R"({"value_count": {"field": F}})",
      R"({"min": {"field": F, "missing": "0.5"}})",
  };
  std::string text = "{";
  for (size_t i = 0; i < 50; ++i) {
    if (i > 0) text += ",\n";
    text += quoted_word(i) + ": ";
    // A fresh copy each time, since the replacement below alters it; the ten templates come up
    // five times each.
    std::string aggregation = templates[i % 10];
    // Only the first capital F is replaced, so no template may hold one ahead of its placeholder.
    // The added 1000 keeps field names (suffixes 1000 to 1049) apart from aggregation names (0 to
    // 49).
    aggregation.replace(aggregation.find('F'), 1, quoted_word(i + 1000));
    text += aggregation;
  }
  text += "}";
  return text;
}

void BM_ReadAggregationRequest(benchmark::State& state) {
  const std::string text = sample_request();
  auto check = Aggregations::deserialize(text);
  if (!check || check->size() != 50) {
    state.SkipWithError(check ? "not 50 aggregations" : check.error().to_text().c_str());
    return;
  }
  for (auto _ : state) {
    // The result dies at the end of each pass, so freeing it is part of the measured time.
    auto request = Aggregations::deserialize(text);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.SetLabel(std::to_string(text.size()) + " bytes");
}
BENCHMARK(BM_ReadAggregationRequest);

// The yardstick: the same text read into a plain JSON value.
void BM_ParseAggregationRequestAsValue(benchmark::State& state) {
  const std::string text = sample_request();
  for (auto _ : state) {
    auto request = parse_json(text, kAggregationJsonDepthLimit);
    benchmark::DoNotOptimize(request);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseAggregationRequestAsValue);

}  // namespace
}  // namespace korvane
