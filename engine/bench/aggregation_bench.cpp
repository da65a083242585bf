/*
 * Times seven aggregation requests, each run over the same index with a query that matches every
 * document. The index is built on first use and then shared by all the benchmarks. Each benchmark
 * picks its request and label by the same number, parses the request once, and times only the run
 * that ends in JSON text. A failed build or a failed aggregation is reported as a skipped
 * benchmark with its message.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/bench/wordnet_index.h"
#include "engine/src/aggregation/aggregation_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/query/all_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

// Aggregations over 1,000,000 documents in one segment, all documents
// matching, on one thread: "tag" is the WordNet lexical file of a synset
// (45 distinct texts), "n" its offset (u64, about 117,000 distinct), "price"
// a float and "when" a date one minute apart per document.

namespace korvane {
namespace {

using bench_support::Synset;

constexpr uint32_t kNumDocs = 1'000'000;

// The static local runs the costly build once per process, however many benchmarks call this.
// Callers must check error before they use the reader.
const bench_support::WordnetIndex& aggregation_corpus() {
  static const bench_support::WordnetIndex built = [] {
    SchemaBuilder builder;
    TextOptions tag_options;
    tag_options.fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw"));
    NumericOptions numeric;
    numeric.fast = true;
    DateOptions date;
    date.fast = true;
    const Field tag = *builder.add_field(*FieldEntry::create("tag", FieldType::str(tag_options)));
    const Field n = *builder.add_field(*FieldEntry::create("n", FieldType::u64(numeric)));
    const Field price = *builder.add_field(*FieldEntry::create("price", FieldType::f64(numeric)));
    const Field when = *builder.add_field(*FieldEntry::create("when", FieldType::date(date)));
    const Schema schema = std::move(builder).build();
    // Price comes from the last four digits of the offset, so 1,741 gives 17.41 and values stay
    // within 0.00 to 99.99. Documents 0 and 1,440 lie exactly one day apart, so a million
    // documents spread the daily histogram over more than 694 days.
    const auto fill = [&](CompactDocument& document, const Synset& synset, size_t i) {
      (void)document.add_field_value(tag.id, OwnedValue::str(synset.lexical_file));
      (void)document.add_field_value(n.id, OwnedValue::u64(synset.offset));
      (void)document.add_field_value(price.id, OwnedValue::f64(static_cast<double>(synset.offset % 10'000) / 100.0));
      const int64_t minutes = static_cast<int64_t>(i);
      (void)document.add_field_value(
          when.id, OwnedValue::date(DateTime::from_timestamp_nanos(1'577'836'800'000'000'000 + minutes * 60'000'000'000)));
    };
    return bench_support::build_wordnet_index(schema, fill, kNumDocs, 2'000'000'000);
  }();
  return built;
}

// The position in this array is the benchmark's argument. A new request also needs a label at the
// same position in kLabels and a higher upper bound in DenseRange.
const char* const kRequests[] = {
    R"({"a": {"terms": {"field": "tag"}}})",
    R"({"a": {"histogram": {"field": "n", "interval": 100000}}})",
    R"({"a": {"stats": {"field": "n"}}})",
    R"({"a": {"cardinality": {"field": "n"}}})",
    R"({"a": {"cardinality": {"field": "tag"}}})",
    R"({"a": {"stats": {"field": "price"}}})",
    R"({"a": {"date_histogram": {"field": "when", "fixed_interval": "1d"}}})",
};
const char* const kLabels[] = {"terms tag", "histogram n", "stats n (u64)", "cardinality n (u64)",
                               "cardinality tag", "stats price (f64)", "date_histogram when"};

void BM_Aggregate(benchmark::State& state) {
  // Fetched before the timed loop, so the first benchmark does not count the build.
  const bench_support::WordnetIndex& built = aggregation_corpus();
  if (!built.error.empty()) {
    state.SkipWithError(built.error.c_str());
    return;
  }
  Searcher searcher = built.reader->searcher();
  const Aggregations request = *Aggregations::deserialize(kRequests[state.range(0)]);
  const AllQuery query;
  for (auto _ : state) {
    Result<std::string> json = aggregate_to_json(searcher, query, request);
    if (!json) {
      state.SkipWithError(json.error().message().c_str());
      return;
    }
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(json);
  }
  state.SetLabel(kLabels[state.range(0)]);
  // Counts every document once per iteration, so the reported rate is documents per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(searcher.num_docs()));
  // Shows in the output whether the run really had a single segment, on which the timings depend.
  state.counters["segments"] = searcher.num_segments();
}
// Both ends of the range are included, giving the seven arguments 0 to 6.
BENCHMARK(BM_Aggregate)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
