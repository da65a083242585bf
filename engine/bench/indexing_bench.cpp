#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/bench/wordnet_corpus.h"
#include "common/src/json_writer.h"
#include "common/src/task_group.h"
#include "engine/bench/wordnet_index.h"
#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merge_policy.h"
#include "engine/src/indexer/segment_updater.h"
#include "engine/src/indexer/segment_writer.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

// Indexing throughput over the glosses of WordNet (Debian's wordnet-base,
// /usr/share/wordnet): the first lemma of a synset as title, its gloss as
// body, its lexical file as facet, its offset as a fast field.
// scripts/bench_indexing.sh installs the package and runs this.
//
// Timed, unless a benchmark says otherwise: adding every document, built
// beforehand, and the commit that makes them durable: the workers write their
// segments, the writer's segment updater registers them and writes meta.json.
// The writer's segment updater merges nothing there, so that no merge
// competes with the workers or outlives the commit; index_to_text is the
// committed index on disk over the text.

namespace korvane {
namespace {

using bench_support::corpus;
using bench_support::Synset;

class NoMerges final : public MergePolicy {
 public:
  std::string fmt() const override { return "NoMerges"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta>) const override { return {}; }
};

// The writer's own segment updater and delete queue, the updater merging
// nothing.
IndexingServicesFactory services_without_merges() {
  return [](const Index& index, std::shared_ptr<Stamper> stamper,
            uint64_t num_merge_threads) -> Result<IndexingServices> {
    IndexingServices services = KV_TRY(segment_updater_services()(index, std::move(stamper), num_merge_threads));
    std::dynamic_pointer_cast<SegmentUpdater>(services.updater)->set_merge_policy(std::make_shared<NoMerges>());
    return services;
  };
}

using bench_support::gloss_document;
using bench_support::GlossSchema;

// Offsets only fast: the field the writer's columns are measured by.
GlossSchema gloss_schema() { return bench_support::gloss_schema(NumericOptions{.fast = true}); }

std::vector<CompactDocument> gloss_documents(const GlossSchema& gloss, const std::vector<Synset>& synsets) {
  std::vector<CompactDocument> documents;
  documents.reserve(synsets.size());
  for (const Synset& synset : synsets) documents.push_back(gloss_document(gloss, synset));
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

double thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Times the adds and the commit of one round over the corpus. With
// `second_commit`, a first round through the same writer comes before, not
// timed: its threads and the memory of its first segments are there then, as
// in a writer that commits again and again.
void index_wordnet_glosses(benchmark::State& state, bool second_commit) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
    return;
  }
  const GlossSchema gloss = gloss_schema();
  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  const uint64_t budget_per_thread = static_cast<uint64_t>(state.range(1)) * 1'000'000;
  const uint64_t text_bytes = text_bytes_of(synsets);
  uint64_t index_bytes = 0;
  // Wall time until the last document is queued, and of the commit after it.
  double add_seconds = 0;
  double commit_seconds = 0;
  // CPU time of the adding thread alone: the part of the work that does not
  // spread over the workers.
  double add_cpu_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = fresh_bench_folder();
    Index index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), gloss.schema);
    IndexWriterLease lease = *index.lease_writer(threads, budget_per_thread * threads);
    std::optional<IndexWriter> writer = *IndexWriter::from_lease(index, std::move(lease), services_without_merges());
    if (second_commit) {
      for (CompactDocument& document : gloss_documents(gloss, synsets)) {
        (void)writer->add_document(std::move(document));
      }
      if (Result<Opstamp> first = writer->commit(); !first) state.SkipWithError(first.error().message().c_str());
    }
    std::vector<CompactDocument> documents = gloss_documents(gloss, synsets);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = thread_cpu_seconds();
    for (CompactDocument& document : documents) (void)writer->add_document(std::move(document));
    add_cpu_seconds += thread_cpu_seconds() - cpu_started;
    const auto added = std::chrono::steady_clock::now();
    Result<Opstamp> committed = writer->commit();
    const auto done = std::chrono::steady_clock::now();
    state.PauseTiming();
    add_seconds += std::chrono::duration<double>(added - started).count();
    commit_seconds += std::chrono::duration<double>(done - added).count();
    if (!committed) state.SkipWithError(committed.error().message().c_str());
    // Joining the next generation's idle workers and the updater is not
    // indexing.
    writer.reset();
    index_bytes = folder_bytes(folder);
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
  if (!second_commit) {
    state.counters["index_to_text"] = static_cast<double>(index_bytes) / static_cast<double>(text_bytes);
  }
  state.counters["add_ms"] = add_seconds * 1000 / state.iterations();
  state.counters["commit_ms"] = commit_seconds * 1000 / state.iterations();
  state.counters["add_cpu_ms"] = add_cpu_seconds * 1000 / state.iterations();
}

void BM_IndexWordnetGlosses(benchmark::State& state) { index_wordnet_glosses(state, false); }
void BM_IndexWordnetGlossesAgain(benchmark::State& state) { index_wordnet_glosses(state, true); }

// Arguments: threads, memory budget per thread in MB. Eight threads run
// both with the one-thread budget shared out and with the same budget each.
BENCHMARK(BM_IndexWordnetGlosses)
    ->ArgNames({"threads", "MB_per_thread"})
    ->Args({1, 128})
    ->Args({8, 16})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_IndexWordnetGlossesAgain)
    ->ArgNames({"threads", "MB_per_thread"})
    ->Args({1, 128})
    ->Args({8, 128})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same corpus through one SegmentWriter on the calling thread, without
// the writer's queue and workers: the cost of building and writing one
// segment. CPU time counts the whole process (the store compresses on its
// own thread), so CPU time per document is the work done for it.
void BM_SegmentWriterWordnetGlosses(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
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
    // Freeing the documents built beforehand is not indexing.
    operations.clear();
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

// The glosses as the JavaScript window adds them: stored texts "title" and
// "body" with positions and a stored, indexed and fast u64 "offset", no
// facet. Operation i holds synset i modulo the corpus size.
struct WindowGlosses {
  Schema schema;
  std::vector<AddOperation> operations;
};

Schema window_schema() {
  SchemaBuilder builder;
  const TextOptions text = bench_support::stored_text_with_positions();
  (void)*builder.add_field(*FieldEntry::create("title", FieldType::str(text)));
  (void)*builder.add_field(*FieldEntry::create("body", FieldType::str(text)));
  (void)*builder.add_field(*FieldEntry::create(
      "offset", FieldType::u64(NumericOptions{.indexed = true, .fast = true, .stored = true})));
  return std::move(builder).build();
}

constexpr Field kWindowTitle{0};
constexpr Field kWindowBody{1};
constexpr Field kWindowOffset{2};

WindowGlosses window_glosses(const std::vector<Synset>& synsets, size_t docs) {
  const Field title = kWindowTitle, body = kWindowBody, offset = kWindowOffset;
  WindowGlosses glosses{window_schema(), {}};
  glosses.operations.reserve(docs);
  for (size_t i = 0; i < docs; ++i) {
    const Synset& synset = synsets[i % synsets.size()];
    CompactDocument document;
    (void)document.add_field_value(title.id, OwnedValue::str(synset.title));
    (void)document.add_field_value(body.id, OwnedValue::str(synset.gloss));
    (void)document.add_field_value(offset.id, OwnedValue::u64(synset.offset));
    glosses.operations.push_back(AddOperation{i, std::move(document)});
  }
  return glosses;
}

// Only the finalisation of one segment of `docs` glosses, as an indexing
// worker of the default writer does it (16 MB budget, the writer's task
// group), of the window's glosses, on disk or in memory. A full segment of
// the default writer holds about 11k glosses, the last ones of a commit from
// a few hundred to 10k.
void BM_FinalizeGlossesSegment(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
    return;
  }
  const size_t docs = static_cast<size_t>(state.range(0));
  const bool on_disk = state.range(1) != 0;
  const WindowGlosses glosses = window_glosses(synsets, docs);
  const Schema& schema = glosses.schema;
  const std::vector<AddOperation>& operations = glosses.operations;
  TaskGroup tasks;
  // As in the writer, each segment takes the indexing context and the FST
  // registries the one before gave back.
  SpareIndexingContexts spare(1);
  SpareFstRegistries registries(3);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::path folder;
    std::optional<Index> index;
    if (on_disk) {
      folder = fresh_bench_folder();
      index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), schema);
    } else {
      index = *Index::create_in_ram(schema);
    }
    std::optional<SegmentWriter> writer =
        *SegmentWriter::for_segment(16'000'000, index->new_segment(), &tasks, &spare, &registries);
    for (const AddOperation& operation : operations) (void)writer->add_document(operation);
    state.ResumeTiming();
    auto finalized = std::move(*writer).finalize();
    state.PauseTiming();
    if (!finalized) state.SkipWithError(finalized.error().message().c_str());
    writer.reset();
    index.reset();
    if (on_disk) std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * docs));
}
BENCHMARK(BM_FinalizeGlossesSegment)
    ->ArgNames({"docs", "disk"})
    ->Args({300, 0})
    ->Args({3700, 0})
    ->Args({5000, 0})
    ->Args({11000, 0})
    ->Args({300, 1})
    ->Args({3700, 1})
    ->Args({11000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A synset's title and body as the JavaScript benchmark reads them: the
// title without its trailing "(a)"-like marker, the gloss without the blanks
// that end its line.
struct WindowTexts {
  std::string title;
  std::string body;
  uint64_t offset;
};

WindowTexts window_texts(const Synset& synset) {
  WindowTexts texts{synset.title, synset.gloss, synset.offset};
  if (const size_t open = texts.title.rfind('('); open != std::string::npos && texts.title.back() == ')' &&
                                                 open + 2 < texts.title.size() &&
                                                 std::all_of(texts.title.begin() + static_cast<ptrdiff_t>(open) + 1,
                                                             texts.title.end() - 1,
                                                             [](char c) { return c >= 'a' && c <= 'z'; })) {
    texts.title.resize(open);
  }
  while (!texts.body.empty() && std::isspace(static_cast<unsigned char>(texts.body.back()))) texts.body.pop_back();
  return texts;
}

// The JavaScript glosses window without JavaScript: a default writer of
// the add-on (8 threads, 128 MB, merges as configured by default) on disk,
// the 117,659 glosses added and committed. Argument 0 builds each document
// from its strings in the window, as the Document path does; 1 gives each
// JSON text, made beforehand as JSON.stringify makes it, to the writer's
// parse, as addJson does. Timed: the adds and the commit.
void BM_GlossesWindow(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
    return;
  }
  const bool json = state.range(0) != 0;
  const Schema schema = window_schema();
  std::vector<WindowTexts> texts;
  std::vector<std::string> json_texts;
  texts.reserve(synsets.size());
  for (const Synset& synset : synsets) {
    texts.push_back(window_texts(synset));
    if (!json) continue;
    const WindowTexts& last = texts.back();
    std::string& text = json_texts.emplace_back("{\"title\":");
    append_json_string(text, last.title);
    text += ",\"body\":";
    append_json_string(text, last.body);
    text += ",\"offset\":" + std::to_string(last.offset) + "}";
  }
  std::string scratch;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = fresh_bench_folder();
    std::optional<Index> index =
        *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), schema);
    std::optional<IndexWriter> writer = *index->writer(8, 128'000'000);
    state.ResumeTiming();
    bool failed = false;
    if (json) {
      for (const std::string& text : json_texts) {
        Result<std::optional<Opstamp>> added = writer->add_usual_json(text, scratch);
        failed |= !added || !*added;
      }
    } else {
      for (const WindowTexts& gloss : texts) {
        CompactDocument document;
        (void)document.add_field_value(kWindowTitle.id, OwnedValue::str(gloss.title));
        (void)document.add_field_value(kWindowBody.id, OwnedValue::str(gloss.body));
        (void)document.add_field_value(kWindowOffset.id, OwnedValue::u64(gloss.offset));
        failed |= !writer->add_document(document);
      }
    }
    Result<Opstamp> committed = writer->commit();
    state.PauseTiming();
    if (failed || !committed) state.SkipWithError("an add or the commit failed");
    // Merges the commit set off are not the window's: they end with the
    // writer, here, untimed.
    writer.reset();
    index.reset();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
}
BENCHMARK(BM_GlossesWindow)
    ->ArgName("json")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly();

// The JavaScript benchmark's window of indexing through Document, without
// JavaScript: a default writer (8 threads, 128 MB, the default merges) on
// disk, the schema of the demo (offset stored, indexed and fast), a reader
// that reloads on commit, as an Index of the add-on keeps, each document
// built from its strings in the window (its lexical-file facet named by the
// file's number, where the demo names it). Timed: the adds, the commit and
// the wait for the merges it set off, which ends the writer.
void BM_IndexingThroughDocument(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
    return;
  }
  const GlossSchema gloss = bench_support::gloss_schema(NumericOptions{.indexed = true, .fast = true, .stored = true});
  std::vector<WindowTexts> texts;
  texts.reserve(synsets.size());
  for (const Synset& synset : synsets) texts.push_back(window_texts(synset));
  uint64_t text_bytes = 0;
  for (const WindowTexts& gloss_texts : texts) text_bytes += gloss_texts.title.size() + gloss_texts.body.size();
  // Wall time of the adds, of the commit, and of the wait for the merges.
  double add_seconds = 0;
  double commit_seconds = 0;
  double merges_seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder = fresh_bench_folder();
    std::optional<Index> index =
        *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), gloss.schema);
    std::optional<IndexReader> reader = *IndexReaderBuilder(*index).try_into();
    std::optional<IndexWriter> writer = *index->writer(8, 128'000'000);
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    bool failed = false;
    for (size_t i = 0; i < synsets.size(); ++i) {
      CompactDocument document;
      (void)document.add_field_value(gloss.title.id, OwnedValue::str(texts[i].title));
      (void)document.add_field_value(gloss.body.id, OwnedValue::str(texts[i].body));
      tl::expected<Facet, FacetParseError> facet = Facet::from_text(synsets[i].lexical_file);
      failed |= !facet;
      if (facet) (void)document.add_field_value(gloss.lexical_file.id, OwnedValue::facet(std::move(*facet)));
      (void)document.add_field_value(gloss.offset.id, OwnedValue::u64(texts[i].offset));
      failed |= !writer->add_document(document);
    }
    const auto added = std::chrono::steady_clock::now();
    failed |= !writer->commit();
    const auto committed = std::chrono::steady_clock::now();
    failed |= !std::move(*writer).wait_merging_threads();
    const auto merged = std::chrono::steady_clock::now();
    state.PauseTiming();
    add_seconds += std::chrono::duration<double>(added - started).count();
    commit_seconds += std::chrono::duration<double>(committed - added).count();
    merges_seconds += std::chrono::duration<double>(merged - committed).count();
    if (failed) state.SkipWithError("an add, the commit or the merges failed");
    writer.reset();
    reader.reset();
    index.reset();
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["add_ms"] = add_seconds * 1000 / state.iterations();
  state.counters["commit_ms"] = commit_seconds * 1000 / state.iterations();
  state.counters["merges_ms"] = merges_seconds * 1000 / state.iterations();
}
BENCHMARK(BM_IndexingThroughDocument)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

// A worker's share of the JavaScript glosses window, added to segment
// writers of the default writer's budget per thread (16 MB) as a worker
// fills them, each ended where the worker ends it. Timed: the adds and the
// budget test after each, not the segments' writing.
void BM_SegmentWriterAddGlosses(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError(bench_support::kCorpusMissing);
    return;
  }
  const WindowGlosses glosses = window_glosses(synsets, synsets.size());
  const std::vector<AddOperation>& operations = glosses.operations;
  constexpr uint64_t kBudget = 16'000'000;
  Index index = *Index::create_in_ram(glosses.schema);
  SpareIndexingContexts spare(1);
  size_t next = 0;
  uint64_t added = 0;
  uint64_t segments = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SegmentWriter writer = *SegmentWriter::for_segment(kBudget, index.new_segment(), nullptr, &spare);
    state.ResumeTiming();
    for (;;) {
      (void)writer.add_document(operations[next]);
      next = next + 1 == operations.size() ? 0 : next + 1;
      ++added;
      if (segment_is_full(writer.mem_usage(), writer.max_doc(), kBudget - kSegmentMemoryMargin)) break;
    }
    state.PauseTiming();
    ++segments;
    (void)std::move(writer).finalize();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(added));
  state.counters["docs_per_segment"] = static_cast<double>(added) / static_cast<double>(segments);
}
BENCHMARK(BM_SegmentWriterAddGlosses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace korvane
