#pragma once

// Benchmark support: a segment-updater and delete-queue link that keeps the
// segments an index writer finishes, for benchmarks that index without the
// segment updater.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/reader/index_reader.h"

namespace korvane::bench_support {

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
  void shutdown() override {}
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

// Indexes what `add_documents(IndexWriter&)` adds on one thread, commits the
// finished segments to the index's meta.json without the segment updater and
// opens a reader that reloads only by hand.
template <class AddDocuments>
Result<IndexReader> index_in_ram(Index& index, uint64_t memory_budget, AddDocuments&& add_documents) {
  auto sink = std::make_shared<SegmentSink>();
  IndexingServicesFactory services = [sink](const Index&, std::shared_ptr<Stamper>, uint64_t) {
    return Result<IndexingServices>(IndexingServices{sink, sink});
  };
  {
    IndexWriterLease lease = KV_TRY(index.lease_writer(1, memory_budget));
    IndexWriter writer = KV_TRY(IndexWriter::from_lease(index, std::move(lease), services));
    add_documents(writer);
    KV_CHECK(writer.prepare_commit());
  }
  IndexMeta meta;
  meta.index_settings = index.settings();
  meta.segments = sink->segments();
  meta.schema = index.schema();
  meta.opstamp = 1;
  KV_CHECK(write_meta_file(meta, index.directory()));
  return IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
}

}  // namespace korvane::bench_support
