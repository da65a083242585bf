#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/src/future_result.h"
#include "common/src/task_group.h"
#include "common/src/thread_pool.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/merge_operation.h"
#include "engine/src/indexer/merge_policy.h"
#include "engine/src/indexer/segment_hand_off.h"
#include "engine/src/indexer/segment_manager.h"
#include "engine/src/indexer/stamper.h"

namespace korvane {

inline constexpr std::string_view kSegmentUpdaterThreadName = "segment_updater";
inline constexpr std::string_view kMergeThreadPrefix = "merge_thread_";

// The one place where the writer's segment lists change: every change
// (a new segment, a commit, the end of a merge) runs as a task on its one
// "segment_updater" thread, one at a time; merges run on its merge pool.
// Shared by the writer, its workers and merge jobs; safe from any thread.
class SegmentUpdater final : public SegmentUpdaterLink, public std::enable_shared_from_this<SegmentUpdater> {
 public:
  static Result<std::shared_ptr<SegmentUpdater>> create(Index index, std::shared_ptr<Stamper> stamper,
                                                        const DeleteCursor& delete_cursor,
                                                        uint64_t num_merge_threads);
  ~SegmentUpdater() override;

  FutureResult<void> schedule_add_segment(FinishedSegment segment) override;
  FutureResult<void> schedule_add_entry(SegmentEntry entry);
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload) override;
  void kill() override;
  void shutdown() override;
  bool is_alive() const override { return !killed_.load(); }
  void remove_all_segments() override { segment_manager_.remove_all_segments(); }
  void wait_merging_threads() override;
  void hold_merges() override;
  void release_merges() override;

  // Starts the merge of `operation`'s segments on the merge pool; its
  // outcome, once the merged segment is installed.
  FutureResult<void> start_merge(MergeOperation operation);
  // Builds and registers a merge of these segments to `target_opstamp`.
  MergeOperation make_merge_operation(Opstamp target_opstamp, std::vector<SegmentId> segment_ids) const {
    return merge_operations_.track(MergeOperationState{target_opstamp, std::move(segment_ids)});
  }

  std::shared_ptr<const IndexMeta> load_meta() const;
  const Index& index() const { return index_; }
  const SegmentManager& segment_manager() const { return segment_manager_; }
  const MergeOperationInventory& merge_operations() const { return merge_operations_; }
  std::shared_ptr<const MergePolicy> merge_policy() const;
  void set_merge_policy(std::shared_ptr<const MergePolicy> policy);

 private:
  SegmentUpdater(Index index, std::shared_ptr<Stamper> stamper, const IndexMeta& meta,
                 const DeleteCursor& delete_cursor);

  template <class F>
  FutureResult<ThreadPool::RunResult<F>> schedule_task(F&& task);

  // The tasks; they run on the updater thread only.
  Result<Opstamp> commit_task(Opstamp opstamp, std::optional<std::string> payload);
  Result<void> save_metas(Opstamp opstamp, std::optional<std::string> payload);
  void consider_merge_options();
  Result<void> end_merge(const MergeOperation& operation, std::optional<SegmentEntry> entry);
  Result<void> end_merge_task(const MergeOperation& operation, std::optional<SegmentEntry> entry);
  void store_meta(IndexMeta meta);
  // The holds a merge started now waits for: their generation.
  uint64_t hold_generation();
  // Waits while the holds of `generation` last. Returns at once once the
  // updater is killed.
  // Requires: on a merge thread, before its merge begins.
  void wait_while_merges_held(uint64_t generation);
  // Wakes merges waiting on a hold, after `killed_` was set.
  void wake_held_merges();

  Index index_;
  std::shared_ptr<Stamper> stamper_;
  SegmentManager segment_manager_;
  mutable std::shared_mutex meta_mutex_;
  std::shared_ptr<const IndexMeta> active_index_meta_;
  mutable std::shared_mutex policy_mutex_;
  std::shared_ptr<const MergePolicy> merge_policy_;
  std::atomic<bool> killed_{false};
  // Held while a job is queued, so once shutdown has set `killed_` under it
  // no job reaches a pool that is being released.
  std::mutex queue_mutex_;
  MergeOperationInventory merge_operations_;
  std::mutex hold_mutex_;
  std::condition_variable holds_ended_;
  uint64_t holds_ = 0;
  // Counts the times `holds_` went back to 0.
  uint64_t hold_generation_ = 0;
  // The merges' helper threads: files written and synced beside each other.
  // Ended at shutdown, once no merge runs.
  std::unique_ptr<TaskGroup> merge_tasks_ = std::make_unique<TaskGroup>();
  // Declared last: destroyed first, so queued jobs finish while the state
  // above still lives.
  std::optional<ThreadPool> merge_pool_;
  std::optional<ThreadPool> pool_;
};

// The real segment updater and delete queue of a new index writer.
IndexingServicesFactory segment_updater_services();

}  // namespace korvane
