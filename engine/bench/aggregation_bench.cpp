#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "engine/bench/segment_sink.h"
#include "engine/src/aggregation/aggregation_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

// Aggregations over 1,000,000 documents in one segment, all documents
// matching, on one thread: "tag" is the WordNet lexical file of a synset
// (45 distinct texts), "n" its offset (u64, about 117,000 distinct), "price"
// a float and "when" a date one minute apart per document.

namespace korvane {
namespace {

using bench_support::corpus;
using bench_support::Synset;

constexpr uint32_t kNumDocs = 1'000'000;

struct AggregationCorpus {
  std::optional<Index> index;
  std::optional<IndexReader> reader;
  std::string error;
};

const AggregationCorpus& aggregation_corpus() {
  static const AggregationCorpus built = [] {
    AggregationCorpus out;
    const std::vector<Synset>& synsets = corpus();
    if (synsets.empty()) {
      out.error = "WordNet glosses not found under /usr/share/wordnet (install wordnet-base)";
      return out;
    }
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
    Index index = *Index::create_in_ram(schema);
    auto reader = bench_support::index_in_ram(index, 2'000'000'000, [&](IndexWriter& writer) {
      for (uint32_t i = 0; i < kNumDocs; ++i) {
        const Synset& synset = synsets[i % synsets.size()];
        CompactDocument document;
        (void)document.add_field_value(tag.id, OwnedValue::str(synset.lexical_file));
        (void)document.add_field_value(n.id, OwnedValue::u64(synset.offset));
        (void)document.add_field_value(price.id, OwnedValue::f64(static_cast<double>(synset.offset % 10'000) / 100.0));
        (void)document.add_field_value(
            when.id, OwnedValue::date(DateTime::from_timestamp_nanos(1'577'836'800'000'000'000 + int64_t{i} * 60'000'000'000)));
        (void)writer.add_document(std::move(document));
      }
    });
    if (!reader) {
      out.error = reader.error().message();
      return out;
    }
    out.index.emplace(std::move(index));
    out.reader.emplace(std::move(*reader));
    return out;
  }();
  return built;
}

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
  const AggregationCorpus& built = aggregation_corpus();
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
    benchmark::DoNotOptimize(json);
  }
  state.SetLabel(kLabels[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(searcher.num_docs()));
  state.counters["segments"] = searcher.num_segments();
}
BENCHMARK(BM_Aggregate)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane
