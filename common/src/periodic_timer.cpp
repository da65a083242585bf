/*
 * Runs a callback periodically on a dedicated thread that sleeps on a condition variable until the
 * next due time or a stop. The timer object and the thread's lambda each hold the shared state, so
 * the loop can outlive the handle. Stopping sets the flag under the mutex, wakes the loop, then
 * joins.
 */
#include "common/src/periodic_timer.h"

#include <utility>

#include "common/src/assert.h"
#include "common/src/thread_name.h"

namespace korvane {

namespace {

using periodic_timer_detail::Shared;
using Clock = std::chrono::steady_clock;

void tick_until_stopped(const std::shared_ptr<Shared>& shared, Clock::duration period,
                        const std::function<void()>& on_tick) {
  Clock::time_point next = Clock::now() + period;
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->stop_requested.wait_until(lock, next, [&] { return shared->stopped; })) return;
    // Released during the callback, so that stop() can take the mutex meanwhile, even when the
    // callback itself calls it.
    lock.unlock();
    try {
      on_tick();
    } catch (...) {
      // A failing tick must not end the process; the next tick runs as usual.
    }
    lock.lock();
    Clock::time_point now = Clock::now();
    next += period;
    // Jumps to the first due time after now. With a 10 ms period, a tick due at 10 that ends at 35
    // gives next = 20, then 20 + (15 / 10 + 1) * 10 = 40.
    if (next <= now) next += ((now - next) / period + 1) * period;
  }
}

}  // namespace

IoResult<PeriodicTimer> PeriodicTimer::start(std::string thread_name, std::chrono::nanoseconds period,
                                             std::function<void()> on_tick) {
  KV_ASSERT(period.count() > 0, "assertion failed: period > 0");
  auto shared = std::make_shared<Shared>();
  Clock::duration tick_period = std::chrono::duration_cast<Clock::duration>(period);
  IoResult<std::thread> thread =
      spawn_named_thread(std::move(thread_name), [shared, tick_period, on_tick = std::move(on_tick)] {
        tick_until_stopped(shared, tick_period, on_tick);
      });
  if (!thread) return make_error(std::move(thread).error());
  return PeriodicTimer(std::move(shared), std::move(*thread));
}

PeriodicTimer& PeriodicTimer::operator=(PeriodicTimer&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void PeriodicTimer::stop() {
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopped = true;
  }
  shared_->stop_requested.notify_all();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself.
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  shared_.reset();
}

}  // namespace korvane
