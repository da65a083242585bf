/*
 * Moves a newly created pool into shared ownership, so copies of the executor use the same
 * threads; a failed creation returns its error instead.
 */
#include "engine/src/core/executor.h"

namespace korvane {

IoResult<Executor> Executor::thread_pool(size_t num_threads, std::function<std::string(size_t)> thread_name) {
  ThreadPool::Options options;
  options.num_threads = num_threads;
  options.thread_name = std::move(thread_name);
  ThreadPool pool = KV_TRY(ThreadPool::create(std::move(options)));
  return Executor(std::make_shared<ThreadPool>(std::move(pool)));
}

}  // namespace korvane
