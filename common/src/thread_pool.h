#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/src/future_result.h"
#include "common/src/job.h"
#include "common/src/result.h"

namespace korvane {

namespace thread_pool_detail {

// What the pool's threads share with its owner; it outlives the owner while
// a thread still runs.
struct Shared {
  std::mutex mutex;
  std::condition_variable work_or_shutdown;
  std::deque<std::unique_ptr<Job>> jobs;
  bool shutting_down = false;
  std::function<void(std::string_view)> panic_handler;
};

}  // namespace thread_pool_detail

// A fixed set of named threads that take queued jobs in the order they were
// queued (with one thread: one after the other). Owned by one holder (wrap it
// in a shared_ptr to share it); spawn and run are safe from any thread.
// Dropping the pool lets the threads finish every queued job, then joins
// them, except the calling thread when the pool is dropped from one of its
// own jobs: that thread is detached and ends by itself once the queue is empty.
class ThreadPool {
 public:
  struct Options {
    // Requires: num_threads > 0 (otherwise create fails).
    size_t num_threads = 1;
    // The name of thread i (from 0). Requires: set.
    std::function<std::string(size_t)> thread_name;
    // Called on the pool thread with the exception's text when a job ends by
    // an exception. Without a handler the exception is discarded; either way
    // the job's result is lost (its waiter sees a disconnection) and the
    // thread goes on with the next job.
    std::function<void(std::string_view)> panic_handler;
  };

  // Starts the threads; fails with the system's error when one cannot be
  // started (those already started are stopped first).
  static IoResult<ThreadPool> create(Options options);

  ThreadPool(ThreadPool&& other) noexcept = default;
  ThreadPool& operator=(ThreadPool&& other) noexcept;
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  ~ThreadPool() { shutdown(); }

  size_t num_threads() const { return threads_.size(); }

  // Queues a job; `job()` runs on one of the pool's threads.
  template <class F>
  void spawn(F&& job) {
    using Fn = std::decay_t<F>;
    push(std::make_unique<JobOf<Fn>>(Fn(std::forward<F>(job))));
  }

  // The T of a task returning Result<T>.
  template <class F>
  using RunResult = typename std::invoke_result_t<std::decay_t<F>&>::value_type;

  // Queues `task`, which returns a Result<T>, and hands back its completion:
  // the task's result, or SystemError carrying `failure_text` when the job
  // ends without one (an exception).
  template <class F>
  FutureResult<RunResult<F>> run(F&& task, std::string failure_text) {
    auto [completion, sender] = FutureResult<RunResult<F>>::create(std::move(failure_text));
    spawn([task = std::decay_t<F>(std::forward<F>(task)), sender = std::move(sender)]() mutable {
      std::move(sender).send(task());
    });
    return std::move(completion);
  }

 private:
  ThreadPool(std::shared_ptr<thread_pool_detail::Shared> shared, std::vector<std::thread> threads)
      : shared_(std::move(shared)), threads_(std::move(threads)) {}
  void push(std::unique_ptr<Job> job);
  void shutdown();

  std::shared_ptr<thread_pool_detail::Shared> shared_;
  std::vector<std::thread> threads_;
};

}  // namespace korvane
