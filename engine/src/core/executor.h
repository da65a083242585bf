#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "common/src/result.h"
#include "common/src/thread_pool.h"

namespace korvane {

// Where per-segment work runs: on the calling thread, in order, or on a
// shared pool of named threads. Cheap to copy (copies share the pool).
class Executor {
 public:
  static Executor single_thread() { return Executor(nullptr); }
  // `num_threads` threads named thread_name(i).
  static IoResult<Executor> thread_pool(size_t num_threads, std::function<std::string(size_t)> thread_name);

  bool is_single_thread() const { return pool_ == nullptr; }

  // f(argument) for every argument, results in argument order. On one
  // thread the first error stops the map; on a pool every task runs, then
  // the first error in argument order is returned, and a task that ended
  // without a result is InternalError "One of the mapped execution failed.".
  // With a pool, f must be safe to call from several threads at once.
  template <class Arg, class F>
  auto map(F&& f, std::vector<Arg> args) const
      -> Result<std::vector<typename std::invoke_result_t<F&, Arg&>::value_type>>;

 private:
  explicit Executor(std::shared_ptr<ThreadPool> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<ThreadPool> pool_;
};

template <class Arg, class F>
auto Executor::map(F&& f, std::vector<Arg> args) const
    -> Result<std::vector<typename std::invoke_result_t<F&, Arg&>::value_type>> {
  using Value = typename std::invoke_result_t<F&, Arg&>::value_type;
  std::vector<Value> results;
  results.reserve(args.size());
  if (!pool_) {
    for (Arg& arg : args) {
      Result<Value> result = f(arg);
      if (!result) return make_error(std::move(result).error());
      results.push_back(std::move(*result));
    }
    return results;
  }

  // Every task writes its own slot and counts itself done even when it
  // ends by an exception, so the wait below always ends.
  struct Shared {
    std::mutex mutex;
    std::condition_variable all_done;
    size_t remaining;
    std::vector<std::optional<Result<Value>>> slots;
  };
  auto shared = std::make_shared<Shared>();
  shared->remaining = args.size();
  shared->slots.resize(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    pool_->spawn([shared, i, &f, &args] {
      struct Done {
        Shared& shared;
        ~Done() {
          std::lock_guard lock(shared.mutex);
          if (--shared.remaining == 0) shared.all_done.notify_all();
        }
      } done{*shared};
      Result<Value> result = f(args[i]);
      std::lock_guard lock(shared->mutex);
      shared->slots[i].emplace(std::move(result));
    });
  }
  {
    std::unique_lock lock(shared->mutex);
    shared->all_done.wait(lock, [&] { return shared->remaining == 0; });
  }
  bool missing = false;
  for (auto& slot : shared->slots) {
    if (!slot) {
      missing = true;
      continue;
    }
    if (!*slot) return make_error(std::move(*slot).error());
    results.push_back(std::move(**slot));
  }
  if (missing) return make_error(KorvaneError::internal_error("One of the mapped execution failed."));
  return results;
}

}  // namespace korvane
