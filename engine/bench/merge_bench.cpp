/*
 * Times merge_segments on WordNet segments that lie on disk. The fixture writes the segments
 * through an index writer whose services are a sink that only collects segment metadata, so no
 * updater merges them first. The benchmark then wraps that metadata in new entries for each
 * iteration, merges them, and deletes the merged files with the timer paused, which leaves the
 * same sources for the next round. A setup error is kept in the fixture, and the benchmark turns
 * it into a skip.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/task_group.h"
#include "engine/bench/wordnet_index.h"
#include "engine/src/directory/mmap_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"

// The merge a writer runs after a commit of the WordNet glosses (Debian's
// wordnet-base): segments of equal size written by one thread each, merged
// into one on disk, files synced, as a merge thread does it.

namespace korvane {
namespace {

using bench_support::corpus;
using bench_support::Synset;

struct MergeFixture {
  std::filesystem::path folder;
  std::optional<Index> index;
  std::vector<SegmentMeta> segments;
  std::string error;

  // The index is released before its folder is deleted, because its directory maps files in there.
  // An empty path means that setup stopped before a folder was made.
  ~MergeFixture() {
    index.reset();
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

// The corpus cut into `num_segments` segments of consecutive synsets, on
// disk; built once per segment count.
MergeFixture& fixture(size_t num_segments) {
  // The slot number is the segment count, so counts from 1 to 63 fit and at() throws above that.
  // The static vector is destroyed at normal exit, which removes the folders.
  static std::vector<std::unique_ptr<MergeFixture>> built(64);
  std::unique_ptr<MergeFixture>& slot = built.at(num_segments);
  // The slot is filled before the build runs, so a failed build is kept as well and later calls
  // return the same error instead of trying again.
  if (slot) return *slot;
  slot = std::make_unique<MergeFixture>();
  MergeFixture& out = *slot;
  const std::vector<Synset>& synsets = corpus();
  if (synsets.empty()) {
    out.error = bench_support::kCorpusMissing;
    return out;
  }
  // Process id and segment count keep parallel runs and different fixtures apart. Leftovers of an
  // earlier process with the same id are cleared first.
  out.folder = std::filesystem::temp_directory_path() /
               ("korvane-merge-bench-" + std::to_string(::getpid()) + "-" + std::to_string(num_segments));
  std::filesystem::remove_all(out.folder);
  std::filesystem::create_directories(out.folder);
  // Stored, indexed and fast offsets, as the JavaScript benchmark has them.
  const bench_support::GlossSchema gloss =
      bench_support::gloss_schema(NumericOptions{.indexed = true, .fast = true, .stored = true});
  Index index = *Index::open_or_create(std::make_unique<MmapDirectory>(*MmapDirectory::open(out.folder)), gloss.schema);
  auto sink = std::make_shared<bench_support::SegmentSink>();
  const IndexingServicesFactory services = [sink](const Index&, std::shared_ptr<Stamper>, uint64_t) {
    return Result<IndexingServices>(IndexingServices{sink, sink});
  };
  // Rounded up, so there are never more than num_segments slices and the last may be shorter: 10
  // synsets in 4 segments give (10 + 3) / 4 = 3, with starts at 0, 3, 6 and 9.
  const size_t per_segment = (synsets.size() + num_segments - 1) / num_segments;
  for (size_t start = 0; start < synsets.size(); start += per_segment) {
    // Lease and writer live for one pass of the loop, so the previous writer is gone before the
    // next lease is asked for.
    Result<IndexWriterLease> lease = index.lease_writer(1, 1'000'000'000);
    Result<IndexWriter> writer = lease ? IndexWriter::from_lease(index, std::move(*lease), services)
                                       : Result<IndexWriter>(make_error(std::move(lease.error())));
    if (!writer) {
      out.error = writer.error().message();
      return out;
    }
    for (size_t i = start; i < std::min(synsets.size(), start + per_segment); ++i) {
      (void)writer->add_document(bench_support::gloss_document(gloss, synsets[i]));
    }
    // Preparing the commit makes the writer finish its segment and hand it to the sink. No commit
    // follows, which is why the metadata is taken from the sink below.
    if (auto flushed = writer->prepare_commit(); !flushed) {
      out.error = flushed.error().message();
      return out;
    }
  }
  // Reached only when each slice succeeded. With an error set, index stays empty, so callers must
  // look at error before they dereference it.
  out.segments = sink->segments();
  out.index.emplace(std::move(index));
  return out;
}

// Argument: the number of segments merged.
void BM_MergeWordnetSegments(benchmark::State& state) {
  MergeFixture& merge = fixture(static_cast<size_t>(state.range(0)));
  if (!merge.error.empty()) {
    state.SkipWithError(merge.error.c_str());
    return;
  }
  // Nothing is pushed to this queue, so the cursors bring no deletes into the merge.
  std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
  TaskGroup tasks;
  uint32_t merged_docs = 0;
  for (auto _ : state) {
    // The merge takes the entries by move, so they are built again for each iteration.
    std::vector<SegmentEntry> entries;
    for (const SegmentMeta& meta : merge.segments) entries.push_back(SegmentEntry{meta, deletes->make_cursor(), {}});
    Result<std::optional<SegmentEntry>> merged = merge_segments(*merge.index, std::move(entries), 1, &tasks);
    state.PauseTiming();
    if (!merged || !*merged) {
      state.SkipWithError(merged ? "nothing merged" : merged.error().message().c_str());
      break;
    }
    // The sources never change, so this count is the same in each iteration and can be multiplied
    // by the iterations below.
    merged_docs = (*merged)->meta.max_doc();
    for (const std::filesystem::path& file : (*merged)->meta.list_files()) {
      (void)merge.index->directory().delete_file(file);
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * merged_docs));
}
// Wall time is used because waiting for the disk and work on other threads would not show in the
// CPU time of this thread.
BENCHMARK(BM_MergeWordnetSegments)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
}  // namespace korvane
