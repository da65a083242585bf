#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace korvane {

// Reusable things (scratch buffers, codec contexts) kept by the object
// whose lifetime bounds them and lent to one user at a time, so that
// threads sharing that object each get one of their own without the owner
// keeping one per thread. At most `max_idle` wait between uses; more
// given back are freed. Safe to share between threads: one short lock per
// take and give.
template <class T>
class SparePool {
 public:
  explicit SparePool(size_t max_idle) : max_idle_(max_idle) {}
  SparePool(const SparePool&) = delete;
  SparePool& operator=(const SparePool&) = delete;

  // The one given back last, or none when none waits.
  std::optional<T> take() {
    std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    T spare = std::move(idle_.back());
    idle_.pop_back();
    return spare;
  }

  // Keeps `spare` for a later take, or frees it when enough wait.
  void give(T spare) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < max_idle_) {
        idle_.push_back(std::move(spare));
        return;
      }
    }
    // `spare` is freed here, outside the lock.
  }

  size_t idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

 private:
  const size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<T> idle_;
};

}  // namespace korvane
