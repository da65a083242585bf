#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/schema_builder.h"

// Indexing throughput over the glosses of WordNet (Debian's wordnet-base,
// /usr/share/wordnet): the first lemma of a synset as title, its gloss as
// body, its lexical file as facet, its offset as a fast field.
// scripts/bench_indexing.sh installs the package and runs this.

namespace korvane {
namespace {

struct Synset {
  std::string title;
  std::string gloss;
  std::string lexical_file;
  uint64_t offset;
};

const std::vector<Synset>& corpus() {
  static const std::vector<Synset> synsets = [] {
    std::vector<Synset> read;
    for (const char* part : {"noun", "verb", "adj", "adv"}) {
      std::ifstream in(std::string("/usr/share/wordnet/data.") + part);
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == ' ') continue;
        const size_t bar = line.find(" | ");
        if (bar == std::string::npos) continue;
        // offset lex_filenum ss_type w_cnt word ...
        size_t start = 0;
        std::vector<std::string> fields;
        while (fields.size() < 5) {
          const size_t end = line.find(' ', start);
          if (end == std::string::npos) break;
          fields.push_back(line.substr(start, end - start));
          start = end + 1;
        }
        if (fields.size() < 5) continue;
        Synset synset;
        synset.offset = std::stoull(fields[0]);
        synset.lexical_file = std::string("/") + part + "/" + fields[1];
        synset.title = fields[4];
        for (char& c : synset.title) c = c == '_' ? ' ' : c;
        synset.gloss = line.substr(bar + 3);
        read.push_back(std::move(synset));
      }
    }
    return read;
  }();
  return synsets;
}

// Keeps the finished segments; there is nothing to commit them to.
class SegmentSink final : public SegmentUpdaterLink, public DeleteQueueLink {
 public:
  FutureResult<void> schedule_add_segment(FinishedSegment segment) override {
    std::lock_guard lock(mutex_);
    segments_.push_back(segment.meta);
    return answered();
  }
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string>) override {
    auto [future, sender] = FutureResult<Opstamp>::create("lost");
    std::move(sender).send(opstamp);
    return std::move(future);
  }
  void kill() override {}
  bool is_alive() const override { return true; }
  void remove_all_segments() override {}
  void wait_merging_threads() override {}
  void push(Opstamp, std::shared_ptr<const Weight>) override {}
  std::unique_ptr<PendingDeletes> cursor() override { return std::make_unique<NoDeletes>(); }
  void drop_pending() override {}

  std::vector<SegmentMeta> segments() {
    std::lock_guard lock(mutex_);
    return segments_;
  }

 private:
  struct NoDeletes final : PendingDeletes {
    std::unique_ptr<PendingDeletes> clone() const override { return std::make_unique<NoDeletes>(); }
    void skip_to(Opstamp) override {}
    bool has_operation() override { return false; }
    Result<std::optional<BitSet>> apply_to_new_segment(const Segment&, std::span<const Opstamp>) override {
      return std::optional<BitSet>();
    }
  };
  static FutureResult<void> answered() {
    auto [future, sender] = FutureResult<void>::create("lost");
    std::move(sender).send({});
    return std::move(future);
  }

  std::mutex mutex_;
  std::vector<SegmentMeta> segments_;
};

void BM_IndexWordnetGlosses(benchmark::State& state) {
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    state.SkipWithError("WordNet glosses not found under /usr/share/wordnet (install wordnet-base)");
    return;
  }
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
  const Schema schema = std::move(builder).build();

  const uint64_t threads = static_cast<uint64_t>(state.range(0));
  uint64_t text_bytes = 0;
  for (const Synset& synset : synsets) text_bytes += synset.title.size() + synset.gloss.size();
  uint64_t index_bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvane-indexing-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    Index index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(folder)), schema);
    auto sink = std::make_shared<SegmentSink>();
    IndexingServicesFactory services = [sink](const Index&, std::shared_ptr<Stamper>, uint64_t) {
      return Result<IndexingServices>(IndexingServices{sink, sink});
    };
    IndexWriterLease lease = *index.lease_writer(threads, 128'000'000 / threads * threads);
    IndexWriter writer = *IndexWriter::from_lease(index, std::move(lease), services);
    std::vector<CompactDocument> documents;
    documents.reserve(synsets.size());
    for (const Synset& synset : synsets) {
      CompactDocument document;
      (void)document.add_field_value(title.id, OwnedValue::str(synset.title));
      (void)document.add_field_value(body.id, OwnedValue::str(synset.gloss));
      (void)document.add_field_value(lexical_file.id, OwnedValue::facet(*Facet::from_text(synset.lexical_file)));
      (void)document.add_field_value(offset.id, OwnedValue::u64(synset.offset));
      documents.push_back(std::move(document));
    }
    state.ResumeTiming();
    for (CompactDocument& document : documents) (void)writer.add_document(std::move(document));
    auto prepared = writer.prepare_commit();
    if (!prepared) state.SkipWithError(prepared.error().message().c_str());
    state.PauseTiming();
    index_bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) index_bytes += entry.file_size();
    }
    std::filesystem::remove_all(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * synsets.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text_bytes));
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
  state.counters["index_to_text"] = static_cast<double>(index_bytes) / static_cast<double>(text_bytes);
}
BENCHMARK(BM_IndexWordnetGlosses)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace korvane
