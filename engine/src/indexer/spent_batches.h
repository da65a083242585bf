#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/src/task_group.h"
#include "engine/src/indexer/add_operation.h"

namespace korvane {

// Batches whose documents the workers have indexed, handed back so that one
// thread frees them all (a SpentBatchFreer, or the thread adding documents).
// Their memory came from the adding thread's heap: freed by the workers,
// each block took that heap's lock, and with several workers they waited on
// each other for it. One per worker, shared with the writer; safe to use
// from any thread.
class SpentBatches {
 public:
  // Room for `expected` batches between two rounds of freeing, taken here on
  // the creating thread: grown by a worker, the vectors would extend that
  // worker's fresh heap a page at a time, each extension a system call that
  // waits for every other thread's page faults.
  explicit SpentBatches(size_t expected = 0) {
    held_.reserve(expected);
    freeing_.reserve(expected);
  }

  // Moves every batch of `batches` in and leaves it empty.
  void put(std::vector<AddBatch>& batches) {
    if (batches.empty()) return;
    {
      std::lock_guard lock(mutex_);
      for (AddBatch& batch : batches) held_.push_back(std::move(batch));
      count_.store(held_.size(), std::memory_order_relaxed);
    }
    batches.clear();
  }

  // Moves up to `max` of the held batches' documents to `documents`, to be
  // reused by the adding thread; the batches of the rest stay held.
  void take_documents(std::vector<CompactDocument>& documents, size_t max) {
    std::lock_guard lock(mutex_);
    while (!held_.empty() && documents.size() < max) {
      held_.back().take_documents(documents);
      held_.pop_back();
    }
    count_.store(held_.size(), std::memory_order_relaxed);
  }

  size_t num_held() const { return count_.load(std::memory_order_relaxed); }

  // Frees the batches held once there are at least `at_least` of them.
  void free_held(size_t at_least) {
    if (count_.load(std::memory_order_relaxed) < at_least) return;
    std::lock_guard freeing(freeing_mutex_);
    {
      std::lock_guard lock(mutex_);
      held_.swap(freeing_);
      count_.store(0, std::memory_order_relaxed);
    }
    // Outside the lock the workers take; the vector keeps its room for the
    // next swap.
    freeing_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<AddBatch> held_;
  std::atomic<size_t> count_{0};
  // Held by the thread freeing, which alone touches freeing_.
  std::mutex freeing_mutex_;
  std::vector<AddBatch> freeing_;
};

// A thread that frees the workers' spent batches whenever asked, so that the
// thread adding documents does not: freeing was about a third of its work,
// and that thread is what every document waits on. One per writer; safe to
// use from any thread.
class SpentBatchFreer {
 public:
  // Without a thread of its own, start() fails and nothing is freed here.
  SpentBatchFreer() = default;
  // Frees what is left in every bin and waits for the thread.
  ~SpentBatchFreer();
  SpentBatchFreer(const SpentBatchFreer&) = delete;
  SpentBatchFreer& operator=(const SpentBatchFreer&) = delete;

  // Starts the thread; false when the system cannot, and the caller frees.
  bool start(TaskGroup& tasks);
  bool running() const { return thread_.joinable(); }
  void add_bin(std::shared_ptr<SpentBatches> bin);
  // Frees what is left in a bin whose worker has ended, soon, then lets go
  // of it: freed by the committing thread, it held the commit up.
  void retire_bin(const SpentBatches* bin);
  // Asks for a round of freeing, soon.
  void poke();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable poked_cv_;
  bool poked_ = false;
  bool stopping_ = false;
  std::vector<std::shared_ptr<SpentBatches>> bins_;
  std::vector<std::shared_ptr<SpentBatches>> retired_;
  Task thread_;
};

}  // namespace korvane
