#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "common/src/io_error.h"
#include "common/src/job.h"
#include "common/src/result.h"

namespace korvane {

namespace thread_cache_detail {

// Set once the body has run and been destroyed.
struct Completion {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
};

IoResult<std::shared_ptr<Completion>> start(std::string name, std::unique_ptr<Job> job);

}  // namespace thread_cache_detail

// A body running on a thread of its own, taken from the process's idle
// threads or started for it. Joining waits for the body to return and for
// what it captured to be destroyed. Destroying a joinable handle joins.
//
// Indexing starts several threads per segment and replaces its workers at
// every commit. Started afresh, each thread mapped a stack, made a heap of
// its own and grew it, and each of those system calls waited for every other
// thread's memory mappings: up to tens of milliseconds per commit.
class CachedThread {
 public:
  CachedThread() = default;
  CachedThread(CachedThread&&) noexcept = default;
  CachedThread& operator=(CachedThread&& other) noexcept {
    if (this != &other) {
      if (joinable()) join();
      completion_ = std::move(other.completion_);
    }
    return *this;
  }
  ~CachedThread() {
    if (joinable()) join();
  }

  bool joinable() const { return completion_ != nullptr; }
  // Requires: joinable(), and not called from the body itself.
  void join();
  // Lets the body run on without anyone waiting for it.
  void detach() { completion_.reset(); }

 private:
  template <class Body>
  friend IoResult<CachedThread> spawn_cached_thread(std::string name, Body&& body);
  explicit CachedThread(std::shared_ptr<thread_cache_detail::Completion> completion)
      : completion_(std::move(completion)) {}

  std::shared_ptr<thread_cache_detail::Completion> completion_;
};

// Runs `body` on a thread named `name` (as set_current_thread_name), which
// no other body uses until this one has ended. The thread comes back to the
// normal scheduling policy afterwards. When no thread is idle and the system
// cannot start one, its error is returned and `body` is released without
// running.
template <class Body>
IoResult<CachedThread> spawn_cached_thread(std::string name, Body&& body) {
  using Fn = std::decay_t<Body>;
  auto job = std::make_unique<JobOf<Fn>>(Fn(std::forward<Body>(body)));
  std::shared_ptr<thread_cache_detail::Completion> completion =
      KV_TRY(thread_cache_detail::start(std::move(name), std::move(job)));
  return CachedThread(std::move(completion));
}

// Runs every job at once, each but the last on a cached thread named `name`
// and the last on the calling thread, and waits for all of them. A job whose
// thread cannot start runs here in its turn. The first error in the order
// given is returned.
template <class... Jobs>
IoResult<void> run_all_at_once(const char* name, Jobs&&... jobs) {
  constexpr size_t kCount = sizeof...(Jobs);
  IoResult<void> results[kCount];
  CachedThread threads[kCount];
  size_t i = 0;
  const auto start_one = [&](auto& job) {
    const size_t at = i++;
    if (at + 1 < kCount) {
      IoResult<CachedThread> thread = spawn_cached_thread(name, [&job, &results, at] { results[at] = job(); });
      if (thread) {
        threads[at] = std::move(*thread);
        return;
      }
    }
    results[at] = job();
  };
  (start_one(jobs), ...);
  for (CachedThread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
  for (IoResult<void>& result : results) KV_CHECK(std::move(result));
  return {};
}

}  // namespace korvane
