#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/src/future_result.h"

namespace korvane {

// Called when meta.json changes; may run on any thread.
using WatchCallback = std::function<void()>;

// Keeps one registered callback alive: the callback is called while this
// handle (or a copy of it) lives and is forgotten once the last copy is
// dropped. Copies are cheap and share the registration.
class WatchHandle {
 public:
  // A handle that keeps nothing registered.
  WatchHandle() = default;
  explicit WatchHandle(std::shared_ptr<const WatchCallback> callback) : callback_(std::move(callback)) {}

 private:
  std::shared_ptr<const WatchCallback> callback_;
};

// The callbacks registered with one directory, in registration order, held
// weakly. Shared between threads; not copyable.
class WatchCallbackList {
 public:
  WatchCallbackList() = default;
  WatchCallbackList(const WatchCallbackList&) = delete;
  WatchCallbackList& operator=(const WatchCallbackList&) = delete;

  // Registers the callback for as long as the returned handle lives.
  [[nodiscard]] WatchHandle subscribe(WatchCallback callback);

  // Calls every live callback once, in registration order, on a new detached
  // thread named "watch-callbacks", and forgets the dead ones. The completion
  // reports success once the callbacks have run, or SystemError "One of the
  // callback panicked." when a callback threw or the thread could not start.
  // Dropping it is allowed: nothing waits for the callbacks then.
  FutureResult<void> broadcast();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<const WatchCallback>> router_;
};

}  // namespace korvane
