#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/bench/segment_sink.h"
#include "engine/bench/wordnet_corpus.h"
#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/segment_writer.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/schema_builder.h"

// Indexing throughput over the glosses of WordNet (Debian's wordnet-base,
// /usr/share/wordnet): the first lemma of a synset as title, its gloss as
// body, its lexical file as facet, its offset as a fast field.
// scripts/bench_indexing.sh installs the package and runs this.

namespace korvane {
namespace {

using bench_support::corpus;
using bench_support::Synset;
using bench_support::SegmentSink;

struct GlossSchema {
  Schema schema;
  Field title, body, lexical_file, offset;
};

GlossSchema gloss_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  text.stored = true;
  NumericOptions offset_options;
  offset_options.fast = true;
  const Field title = *builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
  const Field body = *builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
  const Field lexical_file = *builder.add_field(*FieldEntry::create("lexfile", FieldType::facet(FacetOptions{})));
  const Field offset = *builder.add_field(*FieldEntry::create("offset", FieldType::u64(offset_options)));
  return GlossSchema{std::move(builder).build(), title, body, lexical_file, offset};
}

std::vector<CompactDocument> gloss_documents(const GlossSchema& gloss, const std::vector<Synset>& synsets) {
  std::vector<CompactDocument> documents;
  documents.reserve(synsets.size());
  for (const Synset& synset : synsets) {
    CompactDocument document;
    (void)document.add_field_value(gloss.title.id, OwnedValue::str(synset.title));
    (void)document.add_field_value(gloss.body.id, OwnedValue::str(synset.gloss));
    (void)document.add_field_value(gloss.lexical_file.id, OwnedValue::facet(*Facet::from_text(synset.lexical_file)));
    (void)document.add_field_value(gloss.offset.id, OwnedValue::u64(synset.offset));
    documents.push_back(std::move(document));
  }
  return documents;
}

uint64_t text_bytes_of(const std::vector<Synset>& synsets) {
  uint64_t text_bytes = 0;
  for (const Synset& synset : synsets) text_bytes += synset.title.size() + synset.gloss.size();
  return text_bytes;
}

std::filesystem::path fresh_bench_folder() {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("korvane-indexing-bench-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

uint64_t folder_bytes(const std::filesystem::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

void BM_IndexWordnetGlosses(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError("WordNet glosses not found under /usr/share/wordnet (install wordnet-base)");
    return;
  }
  const GlossSchema gloss = gloss_schema();
  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  const uint64_t text_bytes = text_bytes_of(synsets);
  uint64_t index_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = fresh_bench_folder();
    Index index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), gloss.schema);
    auto sink = std::make_shared<SegmentSink>();
    IndexingServicesFactory services = [sink](const Index&, std::shared_ptr<Stamper>, uint64_t) {
      return Result<IndexingServices>(IndexingServices{sink, sink});
    };
    IndexWriterLease lease = *index.lease_writer(threads, 128'000'000 / threads * threads);
    IndexWriter writer = *IndexWriter::from_lease(index, std::move(lease), services);
    std::vector<CompactDocument> documents = gloss_documents(gloss, synsets);
    state.ResumeTiming();
    for (CompactDocument& document : documents) (void)writer.add_document(std::move(document));
    auto prepared = writer.prepare_commit();
    if (!prepared) state.SkipWithError(prepared.error().message().c_str());
    state.PauseTiming();
    index_bytes = folder_bytes(folder);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
  state.counters["index_to_text"] = static_cast<double>(index_bytes) / static_cast<double>(text_bytes);
}
BENCHMARK(BM_IndexWordnetGlosses)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same corpus through one SegmentWriter on the calling thread, without
// the writer's queue and workers: the cost of building and writing one
// segment. CPU time counts the whole process (the store compresses on its
// own thread), so CPU time per document is the work done for it.
void BM_SegmentWriterWordnetGlosses(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError("WordNet glosses not found under /usr/share/wordnet (install wordnet-base)");
    return;
  }
  const GlossSchema gloss = gloss_schema();
  const uint64_t text_bytes = text_bytes_of(synsets);
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = fresh_bench_folder();
    Index index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), gloss.schema);
    std::vector<AddOperation> operations;
    operations.reserve(synsets.size());
    for (CompactDocument& document : gloss_documents(gloss, synsets)) {
      operations.push_back(AddOperation{operations.size(), std::move(document)});
    }
    state.ResumeTiming();
    SegmentWriter writer = *SegmentWriter::for_segment(128'000'000, index.new_segment());
    for (const AddOperation& operation : operations) (void)writer.add_document(operation);
    auto finalized = std::move(writer).finalize();
    if (!finalized) state.SkipWithError(finalized.error().message().c_str());
    state.PauseTiming();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
}
BENCHMARK(BM_SegmentWriterWordnetGlosses)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Iterations(5);

}  // namespace
}  // namespace korvane
