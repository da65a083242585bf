#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/src/result.h"

namespace korvane {

namespace periodic_timer_detail {

struct Shared {
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stopped = false;
};

}  // namespace periodic_timer_detail

// Runs a callback on its own named thread once per period, the first time one
// period after the start. Ticks keep the phase of the start; a tick whose time
// passed while the callback was still busy is skipped. Owned by one holder;
// stop() may be called from any thread, the callback's own included.
class PeriodicTimer {
 public:
  // Fails with the system's error when the thread cannot be started.
  static IoResult<PeriodicTimer> start(std::string thread_name, std::chrono::nanoseconds period,
                                       std::function<void()> on_tick);

  PeriodicTimer(PeriodicTimer&& other) noexcept = default;
  PeriodicTimer& operator=(PeriodicTimer&& other) noexcept;
  PeriodicTimer(const PeriodicTimer&) = delete;
  PeriodicTimer& operator=(const PeriodicTimer&) = delete;
  ~PeriodicTimer() { stop(); }

  // No tick starts after this call. From another thread it also waits for a
  // running callback to return; from the callback itself it returns at once
  // and the thread ends after the callback.
  void stop();

 private:
  PeriodicTimer(std::shared_ptr<periodic_timer_detail::Shared> shared, std::thread thread)
      : shared_(std::move(shared)), thread_(std::move(thread)) {}

  std::shared_ptr<periodic_timer_detail::Shared> shared_;
  std::thread thread_;
};

}  // namespace korvane
