#include "engine/src/directory/watch_callback.h"

#include "common/src/thread_name.h"

namespace korvane {

WatchHandle WatchCallbackList::subscribe(WatchCallback callback) {
  auto shared = std::make_shared<const WatchCallback>(std::move(callback));
  std::lock_guard lock(mutex_);
  router_.push_back(shared);
  return WatchHandle(std::move(shared));
}

FutureResult<void> WatchCallbackList::broadcast() {
  std::vector<std::shared_ptr<const WatchCallback>> callbacks;
  {
    std::lock_guard lock(mutex_);
    size_t i = 0;
    while (i < router_.size()) {
      if (auto callback = router_[i].lock()) {
        callbacks.push_back(std::move(callback));
        ++i;
      } else {
        router_[i] = std::move(router_.back());
        router_.pop_back();
      }
    }
  }
  auto [completion, sender] = FutureResult<void>::create("One of the callback panicked.");
  if (callbacks.empty()) {
    std::move(sender).send({});
    return std::move(completion);
  }
  // Detached: the thread may outlive the list and its owner, and joining it
  // from a destructor could wait on a callback that itself waits on that owner.
  auto thread = spawn_named_thread(
      "watch-callbacks", [callbacks = std::move(callbacks), sender = std::move(sender)]() mutable {
        // A throwing callback must not end the process; its waiter learns of
        // it through the sender, released unanswered.
        bool all_ran = true;
        try {
          for (const auto& callback : callbacks) (*callback)();
        } catch (...) {
          all_ran = false;
        }
        callbacks.clear();
        if (all_ran) std::move(sender).send({});
      });
  // A thread that could not start has released the callbacks and the sender.
  if (thread) thread->detach();
  return std::move(completion);
}

}  // namespace korvane
