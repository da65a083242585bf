/*
 * Empties spent batches on one background thread, so that other threads need not pay for the
 * freeing. Bins are registered in a shared list, and a poke sets a flag under the mutex and wakes
 * the thread. Retiring a bin moves it to a second list, which gets one last pass.
 */
#include "engine/src/indexer/spent_batches.h"

#include <algorithm>

#include "common/src/thread_name.h"

namespace korvane {

SpentBatchFreer::~SpentBatchFreer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  poked_cv_.notify_one();
  thread_.join();
}

bool SpentBatchFreer::start(TaskGroup& tasks) {
  IoResult<Task> thread = tasks.spawn("spent-documents", [this] { run(); });
  if (!thread) return false;
  thread_ = std::move(*thread);
  return true;
}

void SpentBatchFreer::add_bin(std::shared_ptr<SpentBatches> bin) {
  std::lock_guard lock(mutex_);
  bins_.push_back(std::move(bin));
}

void SpentBatchFreer::retire_bin(const SpentBatches* bin) {
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(bins_.begin(), bins_.end(),
                                 [bin](const std::shared_ptr<SpentBatches>& held) { return held.get() == bin; });
    if (it == bins_.end()) return;
    retired_.push_back(std::move(*it));
    bins_.erase(it);
    poked_ = true;
  }
  poked_cv_.notify_one();
}

void SpentBatchFreer::poke() {
  {
    std::lock_guard lock(mutex_);
    poked_ = true;
  }
  poked_cv_.notify_one();
}

void SpentBatchFreer::run() {
  // Freeing is background work: it gives way to the workers and the adding
  // thread.
  mark_current_thread_as_batch_work();
  std::vector<std::shared_ptr<SpentBatches>> bins;
  for (;;) {
    bool stopping = false;
    {
      std::unique_lock lock(mutex_);
      poked_cv_.wait(lock, [this] { return poked_ || stopping_; });
      // Cleared before the bins are copied, so a poke during the freeing below brings another
      // pass.
      poked_ = false;
      stopping = stopping_;
      // The copied pointers keep the bins alive while they are freed without the lock.
      bins = bins_;
      // Freed once more below, then dropped: their workers put no more.
      for (std::shared_ptr<SpentBatches>& bin : retired_) bins.push_back(std::move(bin));
      retired_.clear();
    }
    for (const std::shared_ptr<SpentBatches>& bin : bins) bin->free_held(0);
    bins.clear();
    // Tested after the freeing, so stopping still makes a final pass.
    if (stopping) return;
  }
}

}  // namespace korvane
