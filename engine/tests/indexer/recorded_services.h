#pragma once

// The real segment updater and delete queue of each writer a test builds
// (one per creation or rollback), kept so the test can look inside them,
// with a merge policy chosen per writer generation.

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/index/index.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merge_policy.h"
#include "engine/src/indexer/segment_updater.h"

namespace korvane::test_support {

struct RecordedServices {
  std::mutex mutex;
  std::vector<std::shared_ptr<SegmentUpdater>> updaters;
  std::vector<std::shared_ptr<DeleteQueue>> queues;
  // The policy of the writer built n-th (from 0); none keeps the default.
  std::function<std::shared_ptr<const MergePolicy>(size_t generation)> policy;

  std::shared_ptr<SegmentUpdater> updater(size_t generation) {
    std::lock_guard lock(mutex);
    return updaters.at(generation);
  }
  size_t generations() {
    std::lock_guard lock(mutex);
    return updaters.size();
  }
};

inline IndexingServicesFactory recorded_services(std::shared_ptr<RecordedServices> record) {
  return [record](const Index& index, std::shared_ptr<Stamper> stamper,
                  uint64_t num_merge_threads) -> Result<IndexingServices> {
    std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
    std::shared_ptr<SegmentUpdater> updater =
        KV_TRY(SegmentUpdater::create(index, std::move(stamper), queue->make_cursor(), num_merge_threads));
    std::lock_guard lock(record->mutex);
    if (record->policy) {
      if (std::shared_ptr<const MergePolicy> policy = record->policy(record->updaters.size())) {
        updater->set_merge_policy(std::move(policy));
      }
    }
    record->updaters.push_back(updater);
    record->queues.push_back(queue);
    return IndexingServices{std::move(updater), std::move(queue)};
  };
}

// A writer of one worker over `index`, its services recorded in `record`.
inline IndexWriter recorded_writer(Index& index, std::shared_ptr<RecordedServices> record, uint64_t merge_threads) {
  constexpr uint64_t kBudget = 15'000'000;
  auto lease = index.lease_writer(1, kBudget);
  EXPECT_TRUE(lease.has_value());
  auto writer = IndexWriter::create(index, IndexWriterOptions{kBudget, 1, merge_threads},
                                    std::move(lease->directory_lock), recorded_services(std::move(record)));
  EXPECT_TRUE(writer.has_value()) << (writer ? "" : writer.error().message());
  return std::move(*writer);
}

// Never merges.
class NoMergePolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "NoMergePolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta>) const override { return {}; }
};

// Proposes the given segments in pairs, in the order given, and records
// every list it is asked about.
class PairsPolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "PairsPolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    std::vector<SegmentId> ids;
    for (const SegmentMeta& meta : segments) ids.push_back(meta.id());
    {
      std::lock_guard lock(mutex);
      asked.push_back(ids);
    }
    std::vector<MergeCandidate> candidates;
    for (size_t i = 0; i + 1 < ids.size(); i += 2) candidates.push_back({ids[i], ids[i + 1]});
    return candidates;
  }
  std::vector<std::vector<SegmentId>> lists() const {
    std::lock_guard lock(mutex);
    return asked;
  }

 private:
  mutable std::mutex mutex;
  mutable std::vector<std::vector<SegmentId>> asked;
};

inline std::set<SegmentId> ids_of(const std::vector<SegmentMeta>& metas) {
  std::set<SegmentId> ids;
  for (const SegmentMeta& meta : metas) ids.insert(meta.id());
  return ids;
}

inline std::set<SegmentId> ids_of(const std::vector<SegmentEntry>& entries) {
  std::set<SegmentId> ids;
  for (const SegmentEntry& entry : entries) ids.insert(entry.meta.id());
  return ids;
}

}  // namespace korvane::test_support
