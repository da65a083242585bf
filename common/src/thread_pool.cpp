#include "common/src/thread_pool.h"

#include <exception>

#include "common/src/assert.h"
#include "common/src/thread_name.h"

namespace korvane {

namespace {

using thread_pool_detail::Shared;

void report_panic(const Shared& shared, std::string_view text) {
  if (!shared.panic_handler) return;
  try {
    shared.panic_handler(text);
  } catch (...) {
    // A failing handler must not take the pool thread down with it.
  }
}

void run_jobs(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock lock(shared->mutex);
      shared->work_or_shutdown.wait(lock, [&] { return !shared->jobs.empty() || shared->shutting_down; });
      if (shared->jobs.empty()) return;
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    try {
      job->run();
    } catch (const std::exception& error) {
      report_panic(*shared, error.what());
    } catch (...) {
      report_panic(*shared, "unknown exception");
    }
    // Released before waiting again: a result sender it holds disconnects now,
    // and if it held the pool's last owner, the pool shuts down from here.
    job.reset();
  }
}

}  // namespace

IoResult<ThreadPool> ThreadPool::create(Options options) {
  KV_ASSERT(static_cast<bool>(options.thread_name), "assertion failed: thread pool threads are named");
  if (options.num_threads == 0) {
    return make_error(IoError::custom(IoErrorKind::InvalidInput, "A thread pool needs at least one thread."));
  }
  auto shared = std::make_shared<Shared>();
  shared->panic_handler = std::move(options.panic_handler);
  ThreadPool pool(shared, {});
  pool.threads_.reserve(options.num_threads);
  for (size_t i = 0; i < options.num_threads; ++i) {
    IoResult<std::thread> thread = spawn_named_thread(options.thread_name(i), [shared] { run_jobs(shared); });
    // On failure `pool` goes out of scope and stops the threads started so far.
    if (!thread) return make_error(std::move(thread).error());
    pool.threads_.push_back(std::move(*thread));
  }
  return pool;
}

ThreadPool& ThreadPool::operator=(ThreadPool&& other) noexcept {
  if (this != &other) {
    shutdown();
    shared_ = std::move(other.shared_);
    threads_ = std::move(other.threads_);
    other.threads_.clear();
  }
  return *this;
}

void ThreadPool::push(std::unique_ptr<Job> job) {
  KV_ASSERT(shared_ != nullptr, "assertion failed: job queued on a released ThreadPool");
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(std::move(job));
  }
  shared_->work_or_shutdown.notify_one();
}

void ThreadPool::shutdown() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shutting_down = true;
  }
  shared_->work_or_shutdown.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  for (std::thread& thread : threads_) {
    // A thread cannot join itself; it holds its own share of the queue and
    // ends once the queue is empty.
    if (thread.get_id() == self) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  threads_.clear();
  shared_.reset();
}

}  // namespace korvane
