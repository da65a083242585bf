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
  // The thread outlives any owner of this list, so it is detached: joining it
  // from a destructor could wait on a callback that waits on that owner.
  auto thread = spawn_named_thread(
      "watch-callbacks", [callbacks = std::move(callbacks), sender = std::move(sender)]() mutable {
        bool all_ran = true;
        try {
          for (const auto& callback : callbacks) (*callback)();
        } catch (...) {
          all_ran = false;
        }
        callbacks.clear();
        // Unanswered, the sender's release gives the waiter the failure text.
        if (all_ran) std::move(sender).send({});
      });
  if (thread) thread->detach();
  return std::move(completion);
}

}  // namespace korvane
