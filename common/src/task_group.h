#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/src/io_error.h"
#include "common/src/job.h"
#include "common/src/result.h"

namespace korvane {

namespace task_group_detail {

// Set once the body has run and been destroyed.
struct Completion {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

struct State;

}  // namespace task_group_detail

// A body running on a thread of its group. Joining waits for the body to
// return and for what it captured to be destroyed. Destroying a joinable
// handle joins.
class Task {
 public:
  Task() = default;
  Task(Task&&) noexcept = default;
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (joinable()) join();
      completion_ = std::move(other.completion_);
    }
    return *this;
  }
  ~Task() {
    if (joinable()) join();
  }

  bool joinable() const { return completion_ != nullptr; }
  // Requires: joinable(), and not called from the body itself.
  void join();
  // Lets the body run on without anyone waiting for it but its group, which
  // still does when it ends.
  void detach() { completion_.reset(); }

 private:
  friend class TaskGroup;
  explicit Task(std::shared_ptr<task_group_detail::Completion> completion) : completion_(std::move(completion)) {}

  std::shared_ptr<task_group_detail::Completion> completion_;
};

// The threads of one owner (an index writer): each body gets a thread of its
// own, so bodies feeding each other through bounded channels cannot
// deadlock, but a thread whose body has ended waits a while for the next
// one. A writer starts several threads per segment and replaces its workers
// at every commit: started afresh, each mapped a stack and made and grew a
// heap, system calls that waited for every other thread's memory mappings.
//
// Ending the group waits for every body still running and ends every
// thread: nothing of it outlives its owner. Safe to use from any thread,
// its own bodies included.
class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Runs `body` on a thread of the group named `name` (as
  // set_current_thread_name), which no other body uses until this one has
  // ended; the thread gets the normal scheduling policy back afterwards.
  // When no thread is idle and none can be started, or the group is ending,
  // the error is returned and `body` is released without running.
  template <class Body>
  IoResult<Task> spawn(std::string name, Body&& body) {
    using Fn = std::decay_t<Body>;
    auto job = std::make_unique<JobOf<Fn>>(Fn(std::forward<Body>(body)));
    std::shared_ptr<task_group_detail::Completion> completion = KV_TRY(start(std::move(name), std::move(job)));
    return Task(std::move(completion));
  }

  // Threads of the group alive now, running or idle.
  size_t num_threads() const;

 private:
  IoResult<std::shared_ptr<task_group_detail::Completion>> start(std::string name, std::unique_ptr<Job> job);

  std::unique_ptr<task_group_detail::State> state_;
};

// Runs every job at once, each but the last on a thread of `group` named
// `name` and the last on the calling thread, and waits for all of them.
// Without a group, or when a thread cannot start, a job runs here in its
// turn. The first error in the order given is returned.
template <class... Jobs>
IoResult<void> run_all_at_once(TaskGroup* group, const char* name, Jobs&&... jobs) {
  constexpr size_t kCount = sizeof...(Jobs);
  IoResult<void> results[kCount];
  Task tasks[kCount];
  size_t i = 0;
  const auto start_one = [&](auto& job) {
    const size_t at = i++;
    if (group != nullptr && at + 1 < kCount) {
      IoResult<Task> task = group->spawn(name, [&job, &results, at] { results[at] = job(); });
      if (task) {
        tasks[at] = std::move(*task);
        return;
      }
    }
    results[at] = job();
  };
  (start_one(jobs), ...);
  for (Task& task : tasks) {
    if (task.joinable()) task.join();
  }
  for (IoResult<void>& result : results) KV_CHECK(std::move(result));
  return {};
}

}  // namespace korvane
