#include "common/src/task_group.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <system_error>
#include <thread>

#include "common/src/thread_name.h"

namespace korvane {
namespace task_group_detail {
namespace {

// Threads kept idle at most, and how long one waits for a body before it
// ends: enough for a writer's workers and finalisation threads between two
// commits, without keeping a burst's threads while the writer sits idle.
constexpr size_t kMaxIdleThreads = 64;
constexpr std::chrono::seconds kIdleTimeout{10};
// The name of a thread between two bodies: it no longer does the last one's
// work.
constexpr std::string_view kIdleThreadName = "idle-thread";

}  // namespace

// The hand-over point of one thread.
struct Slot {
  std::mutex mutex;
  std::condition_variable assigned;
  std::unique_ptr<Job> job;
  std::string name;
  std::shared_ptr<Completion> completion;
  // Set when the group ends: the thread returns instead of waiting on.
  bool stop = false;
  std::thread thread;
};

struct State {
  mutable std::mutex mutex;
  // Most recently idle last: its stack and heap are the warmest.
  std::vector<Slot*> idle;
  // Every thread not yet joined, and those of them that have returned.
  std::vector<std::unique_ptr<Slot>> slots;
  std::vector<Slot*> ended;
  bool closing = false;

  // False when the thread should end instead.
  bool put_idle(Slot* slot) {
    std::lock_guard lock(mutex);
    if (closing || idle.size() >= kMaxIdleThreads) return false;
    idle.push_back(slot);
    return true;
  }

  // True when `slot` was still idle and is now out of the list; false when
  // a caller has taken it and is handing it a body, or the group is ending.
  bool withdraw(Slot* slot) {
    std::lock_guard lock(mutex);
    const auto it = std::find(idle.begin(), idle.end(), slot);
    if (it == idle.end()) return false;
    idle.erase(it);
    return true;
  }

  // Joins the threads that have returned. Requires: `mutex` held.
  void reap() {
    for (Slot* slot : ended) {
      slot->thread.join();
      const auto it = std::find_if(slots.begin(), slots.end(),
                                   [slot](const std::unique_ptr<Slot>& held) { return held.get() == slot; });
      slots.erase(it);
    }
    ended.clear();
  }
};

namespace {

void signal(Completion& completion) {
  {
    std::lock_guard lock(completion.mutex);
    completion.done = true;
  }
  completion.finished.notify_all();
}

void run(State& state, Slot* slot) {
  for (;;) {
    {
      std::unique_ptr<Job> job;
      {
        std::lock_guard lock(slot->mutex);
        job = std::move(slot->job);
      }
      set_current_thread_name(slot->name);
      job->run();
    }
    // A thread left with a background policy would run the next body at it.
    const bool normal_again = end_current_thread_batch_work();
    set_current_thread_name(kIdleThreadName);
    // Idle before the joiner learns of the end, so that a body started right
    // after the join finds this thread.
    std::shared_ptr<Completion> completion = std::move(slot->completion);
    const bool kept = normal_again && state.put_idle(slot);
    signal(*completion);
    completion.reset();
    if (!kept) break;
    std::unique_lock lock(slot->mutex);
    const auto woken = [slot] { return slot->job != nullptr || slot->stop; };
    if (!slot->assigned.wait_for(lock, kIdleTimeout, woken)) {
      lock.unlock();
      if (state.withdraw(slot)) break;
      // Taken just as the wait ended: a body or the stop is on its way.
      lock.lock();
      slot->assigned.wait(lock, woken);
    }
    if (slot->job == nullptr) break;
  }
  std::lock_guard lock(state.mutex);
  state.ended.push_back(slot);
}

}  // namespace
}  // namespace task_group_detail

using task_group_detail::Completion;
using task_group_detail::Slot;

void Task::join() {
  std::shared_ptr<Completion> completion = std::move(completion_);
  std::unique_lock lock(completion->mutex);
  completion->finished.wait(lock, [&] { return completion->done; });
}

TaskGroup::TaskGroup() : state_(std::make_unique<task_group_detail::State>()) {}

TaskGroup::~TaskGroup() {
  std::vector<Slot*> idle;
  {
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
    idle.swap(state_->idle);
  }
  for (Slot* slot : idle) {
    {
      std::lock_guard lock(slot->mutex);
      slot->stop = true;
    }
    slot->assigned.notify_one();
  }
  // No slot is added once closing: bodies still running end first.
  for (const std::unique_ptr<Slot>& slot : state_->slots) slot->thread.join();
}

size_t TaskGroup::num_threads() const {
  std::lock_guard lock(state_->mutex);
  return state_->slots.size() - state_->ended.size();
}

IoResult<std::shared_ptr<Completion>> TaskGroup::start(std::string name, std::unique_ptr<Job> job) {
  auto completion = std::make_shared<Completion>();
  std::lock_guard lock(state_->mutex);
  if (state_->closing) {
    return make_error(IoError::custom(IoErrorKind::Other, "The thread group has ended."));
  }
  state_->reap();
  if (!state_->idle.empty()) {
    Slot* slot = state_->idle.back();
    state_->idle.pop_back();
    {
      std::lock_guard slot_lock(slot->mutex);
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
    slot->thread = std::thread(task_group_detail::run, std::ref(*state_), slot.get());
  } catch (const std::system_error& error) {
    return make_error(IoError::from_os(error.code().value()));
  }
  state_->slots.push_back(std::move(slot));
  return completion;
}

}  // namespace korvane
