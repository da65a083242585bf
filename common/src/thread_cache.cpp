#include "common/src/thread_cache.h"

#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"

namespace korvane {
namespace thread_cache_detail {
namespace {

// Threads kept idle at most, and for how long one waits for a body before
// it ends: enough for a writer's workers and finalisation threads between
// two commits, without keeping a burst's threads for ever.
constexpr size_t kMaxIdleThreads = 64;
constexpr std::chrono::seconds kIdleTimeout{10};
// The name of a thread between two bodies: it no longer does the last one's
// work.
constexpr std::string_view kIdleThreadName = "idle-thread";

// The hand-over point of one cached thread.
struct Slot {
  std::mutex mutex;
  std::condition_variable assigned;
  std::unique_ptr<Job> job;
  std::string name;
  std::shared_ptr<Completion> completion;
};

class Cache {
 public:
  // Takes an idle thread, or none.
  Slot* take_idle() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return nullptr;
    Slot* slot = idle_.back();
    idle_.pop_back();
    return slot;
  }

  // False when the cache is full and the thread should end.
  bool put_idle(Slot* slot) {
    std::lock_guard lock(mutex_);
    if (idle_.size() >= kMaxIdleThreads) return false;
    idle_.push_back(slot);
    return true;
  }

  // True when `slot` was still idle and is now out of the cache; false when a
  // caller has taken it and is handing it a body.
  bool withdraw(Slot* slot) {
    std::lock_guard lock(mutex_);
    for (auto it = idle_.begin(); it != idle_.end(); ++it) {
      if (*it == slot) {
        idle_.erase(it);
        return true;
      }
    }
    return false;
  }

 private:
  std::mutex mutex_;
  // Most recently idle last: its stack and heap are the warmest.
  std::vector<Slot*> idle_;
};

// Never destroyed: idle threads wait on it until the process ends.
Cache& cache() {
  static Cache* const instance = new Cache();
  return *instance;
}

void signal(Completion& completion) {
  {
    std::lock_guard lock(completion.mutex);
    completion.done = true;
  }
  completion.finished.notify_all();
}

void run(Slot* slot) {
  for (;;) {
    {
      std::unique_ptr<Job> job = std::move(slot->job);
      set_current_thread_name(slot->name);
      job->run();
    }
    // A thread left with a background policy would run the next body at it.
    const bool normal_again = end_current_thread_batch_work();
    set_current_thread_name(kIdleThreadName);
    // Idle before the joiner learns of the end, so that a body started right
    // after the join finds this thread.
    std::shared_ptr<Completion> completion = std::move(slot->completion);
    const bool kept = normal_again && cache().put_idle(slot);
    signal(*completion);
    completion.reset();
    if (!kept) break;
    std::unique_lock lock(slot->mutex);
    if (!slot->assigned.wait_for(lock, kIdleTimeout, [slot] { return slot->job != nullptr; })) {
      lock.unlock();
      if (cache().withdraw(slot)) break;
      // Taken just as the wait ended: the body is on its way.
      lock.lock();
      slot->assigned.wait(lock, [slot] { return slot->job != nullptr; });
    }
  }
  delete slot;
}

}  // namespace

IoResult<std::shared_ptr<Completion>> start(std::string name, std::unique_ptr<Job> job) {
  auto completion = std::make_shared<Completion>();
  if (Slot* slot = cache().take_idle()) {
    {
      std::lock_guard lock(slot->mutex);
      slot->name = std::move(name);
      slot->completion = completion;
      slot->job = std::move(job);
    }
    slot->assigned.notify_one();
    return completion;
  }
  auto slot = std::make_unique<Slot>();
  slot->name = std::move(name);
  slot->completion = completion;
  slot->job = std::move(job);
  try {
    std::thread(run, slot.get()).detach();
  } catch (const std::system_error& error) {
    return make_error(IoError::from_os(error.code().value()));
  }
  (void)slot.release();
  return completion;
}

}  // namespace thread_cache_detail

void CachedThread::join() {
  std::shared_ptr<thread_cache_detail::Completion> completion = std::move(completion_);
  std::unique_lock lock(completion->mutex);
  completion->finished.wait(lock, [&] { return completion->done; });
}

}  // namespace korvane
