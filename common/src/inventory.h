#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace korvane {

namespace inventory_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable count_changed;
  // Weak registrations; expired ones are swept lazily.
  std::vector<std::weak_ptr<const T>> items;
  size_t live_count = 0;
};

}  // namespace inventory_detail

template <class T>
class Inventory;

// A shared handle on an object tracked by an Inventory. Copies share the
// object; it stays listed and counted while any copy lives. The object is
// immutable through the handle (give it atomic members for shared flags).
// Copies may live on different threads.
template <class T>
class TrackedObject {
 public:
  const T& operator*() const { return *object_; }
  const T* operator->() const { return object_.get(); }
  const T& get() const { return *object_; }
  // Handles to the same object compare equal.
  bool operator==(const TrackedObject& other) const { return object_ == other.object_; }

 private:
  friend class Inventory<T>;
  explicit TrackedObject(std::shared_ptr<const T> object) : object_(std::move(object)) {}

  std::shared_ptr<const T> object_;
};

// The set of live tracked objects of one kind (segment metas, running merges,
// searcher generations). Copies of the inventory share one set. Safe to use
// from any thread; objects may be dropped on any thread.
template <class T>
class Inventory {
 public:
  Inventory() : state_(std::make_shared<inventory_detail::State<T>>()) {}

  // Starts tracking `value`; it is counted until the last copy of the
  // returned handle is dropped.
  TrackedObject<T> track(T value) const {
    auto owned = std::make_unique<T>(std::move(value));
    {
      std::lock_guard lock(state_->mutex);
      ++state_->live_count;
    }
    // From here every failure runs the deleter, which uncounts the object.
    std::shared_ptr<const T> object(owned.release(), [state = state_](const T* dropped) mutable {
      // The object is gone before waiters hear of it.
      delete dropped;
      {
        std::lock_guard lock(state->mutex);
        --state->live_count;
      }
      state->count_changed.notify_all();
      // The state lists this object's control block, which holds this
      // deleter: let go of the state so the two do not keep each other alive.
      state.reset();
    });
    std::lock_guard lock(state_->mutex);
    if (state_->items.size() >= 2 * state_->live_count + 16) sweep_locked();
    state_->items.push_back(object);
    return TrackedObject<T>(std::move(object));
  }

  // Handles to the objects alive now, in the order they were tracked.
  std::vector<TrackedObject<T>> list() const {
    std::vector<TrackedObject<T>> live;
    std::lock_guard lock(state_->mutex);
    live.reserve(state_->live_count);
    for (const std::weak_ptr<const T>& item : state_->items) {
      if (std::shared_ptr<const T> object = item.lock()) live.push_back(TrackedObject<T>(std::move(object)));
    }
    sweep_locked();
    return live;
  }

  // Objects counted now: tracked and not yet fully dropped.
  size_t count() const {
    std::lock_guard lock(state_->mutex);
    return state_->live_count;
  }

  // Blocks until predicate(count) holds. The predicate runs under the
  // inventory's lock. Requires: the predicate does not use this inventory.
  void wait_until_predicate(const std::function<bool(size_t)>& predicate) const {
    std::unique_lock lock(state_->mutex);
    state_->count_changed.wait(lock, [&] { return predicate(state_->live_count); });
  }

  // The same, giving up after `timeout`; true when the predicate held.
  template <class Rep, class Period>
  bool wait_until_predicate_for(std::chrono::duration<Rep, Period> timeout,
                                const std::function<bool(size_t)>& predicate) const {
    std::unique_lock lock(state_->mutex);
    return state_->count_changed.wait_for(lock, timeout, [&] { return predicate(state_->live_count); });
  }

 private:
  void sweep_locked() const {
    std::erase_if(state_->items, [](const std::weak_ptr<const T>& item) { return item.expired(); });
  }

  std::shared_ptr<inventory_detail::State<T>> state_;
};

}  // namespace korvane
