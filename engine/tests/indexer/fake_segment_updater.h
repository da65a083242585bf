/*
 * Lets tests run an index writer without real merges, deletes or commits to disk: the fakes note
 * what arrives in one shared UpdaterRecord, and the updater answers at once. fake_services builds
 * the updater and the delete queue around the same record, and the queue's cursors carry it on to
 * the workers. A test steers the run through fields such as hand_off_error and then reads the
 * results. Metas move from uncommitted to committed in schedule_commit, or vanish in
 * remove_all_segments.
 */
#pragma once

// Stand-ins for the segment updater and the delete queue that record what
// the index writer and its workers hand them.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/src/thread_name.h"
#include "engine/src/indexer/segment_hand_off.h"

namespace korvane::test_support {

// The fakes lock mutex around their accesses, since workers on several threads report here at the
// same time.
struct UpdaterRecord {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<SegmentMeta> uncommitted;
  std::vector<SegmentMeta> committed;
  std::vector<Opstamp> commits;
  std::set<std::string> hand_off_threads;
  std::set<std::string> batch_threads;
  // Workers starting a segment wait until this many have started one.
  size_t segment_starts_to_wait_for = 0;
  size_t segment_starts = 0;
  // While this is set, schedule_add_segment answers with a copy of it and records no meta; it
  // stays until the test resets it.
  std::optional<KorvaneError> hand_off_error;
  size_t kills = 0;
  size_t merge_waits = 0;
  size_t drops_of_pending_deletes = 0;
  std::vector<Opstamp> deletes;
  size_t factory_calls = 0;
  // Holds of merges not yet released, and whether merges were held at each
  // hand-off and commit.
  size_t merge_holds = 0;
  std::vector<bool> held_at_hand_off;
  std::vector<bool> held_at_commit;
};

class FakeDeletes final : public PendingDeletes {
 public:
  explicit FakeDeletes(std::shared_ptr<UpdaterRecord> record) : record_(std::move(record)) {}
  std::unique_ptr<PendingDeletes> clone() const override { return std::make_unique<FakeDeletes>(record_); }
  void skip_to(Opstamp) override {
    std::unique_lock lock(record_->mutex);
    record_->batch_threads.insert(current_thread_name());
    ++record_->segment_starts;
    record_->changed.notify_all();
    // The count is raised and announced before the wait, so workers already waiting here see it.
    // With the default target of 0 a worker passes at once; with 2 the first worker waits for the
    // second, for at most 10 seconds.
    record_->changed.wait_for(lock, std::chrono::seconds(10),
                              [&] { return record_->segment_starts >= record_->segment_starts_to_wait_for; });
  }
  bool has_operation() override { return false; }
  Result<std::optional<BitSet>> apply_to_new_segment(const Segment&, std::span<const Opstamp>) override {
    return std::optional<BitSet>();
  }

 private:
  std::shared_ptr<UpdaterRecord> record_;
};

class FakeDeleteQueue final : public DeleteQueueLink {
 public:
  explicit FakeDeleteQueue(std::shared_ptr<UpdaterRecord> record) : record_(std::move(record)) {}
  void push(Opstamp opstamp, std::shared_ptr<const Weight> weight) override {
    std::lock_guard lock(record_->mutex);
    // A push without a weight leaves no trace, so deletes lists just the opstamps of operations
    // that carry one.
    if (weight) record_->deletes.push_back(opstamp);
  }
  std::unique_ptr<PendingDeletes> cursor() override { return std::make_unique<FakeDeletes>(record_); }
  void drop_pending() override {
    std::lock_guard lock(record_->mutex);
    ++record_->drops_of_pending_deletes;
  }

 private:
  std::shared_ptr<UpdaterRecord> record_;
};

class FakeUpdater final : public SegmentUpdaterLink {
 public:
  explicit FakeUpdater(std::shared_ptr<UpdaterRecord> record) : record_(std::move(record)) {}

  FutureResult<void> schedule_add_segment(FinishedSegment segment) override {
    if (killed_) return FutureResult<void>::from_error(KorvaneError::system_error("Segment updater killed"));
    std::lock_guard lock(record_->mutex);
    // Noted before the error check, so a refused hand-off leaves its thread name too.
    record_->hand_off_threads.insert(current_thread_name());
    if (record_->hand_off_error) return FutureResult<void>::from_error(*record_->hand_off_error);
    record_->uncommitted.push_back(segment.meta);
    record_->held_at_hand_off.push_back(record_->merge_holds > 0);
    record_->changed.notify_all();
    return answered<void>({});
  }
  FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string>) override {
    if (killed_) return FutureResult<Opstamp>::from_error(KorvaneError::system_error("Segment updater killed"));
    std::lock_guard lock(record_->mutex);
    // Takes every meta handed in so far, including those left from before an earlier commit that
    // failed; the clear then drops the moved-from elements.
    for (SegmentMeta& meta : record_->uncommitted) record_->committed.push_back(std::move(meta));
    record_->uncommitted.clear();
    record_->commits.push_back(opstamp);
    record_->held_at_commit.push_back(record_->merge_holds > 0);
    return answered<Opstamp>(opstamp);
  }
  void hold_merges() override {
    std::lock_guard lock(record_->mutex);
    ++record_->merge_holds;
  }
  void release_merges() override {
    std::lock_guard lock(record_->mutex);
    --record_->merge_holds;
  }
  void kill() override {
    // This flag turns later hand-offs and commits into errors. It is atomic because those calls
    // read it before they take the lock; shutdown sets it too, but counts no kill.
    killed_ = true;
    std::lock_guard lock(record_->mutex);
    ++record_->kills;
  }
  void shutdown() override { killed_ = true; }
  bool is_alive() const override { return !killed_; }
  void remove_all_segments() override {
    std::lock_guard lock(record_->mutex);
    record_->uncommitted.clear();
    record_->committed.clear();
  }
  void wait_merging_threads() override {
    std::lock_guard lock(record_->mutex);
    ++record_->merge_waits;
  }

 private:
  template <class T>
  static FutureResult<T> answered(Result<T> result) {
    // The result is sent before the future is returned, so a caller that waits on it does not
    // block.
    auto [future, sender] = FutureResult<T>::create("lost");
    std::move(sender).send(std::move(result));
    return std::move(future);
  }

  std::shared_ptr<UpdaterRecord> record_;
  std::atomic<bool> killed_{false};
};

inline IndexingServicesFactory fake_services(std::shared_ptr<UpdaterRecord> record) {
  // Each call makes a new updater, whose killed_ starts false, on the same record: after a
  // rollback hand-offs work again while the counts go on.
  return [record](const Index&, std::shared_ptr<Stamper>, uint64_t) -> Result<IndexingServices> {
    {
      std::lock_guard lock(record->mutex);
      ++record->factory_calls;
    }
    return IndexingServices{std::make_shared<FakeUpdater>(record), std::make_shared<FakeDeleteQueue>(record)};
  };
}

}  // namespace korvane::test_support
