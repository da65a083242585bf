/*
 * Runs real timers on real threads and watches them through channels and atomics. The tests cover
 * the timing of ticks, the promise that no tick runs once stop() has returned, destruction of a
 * timer from inside its own callback, and callbacks that throw. Time is bounded mostly from below,
 * since a busy machine may delay a tick but must not make it early.
 */
#include "common/src/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/src/channel.h"
#include "common/src/thread_name.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(PeriodicTimerTest, TicksOnItsNamedThreadEveryPeriodAfterTheFirstPeriod) {
  auto [sender, receiver] = unbounded_channel<std::pair<Clock::time_point, std::string>>();
  Clock::time_point started = Clock::now();
  IoResult<PeriodicTimer> timer = PeriodicTimer::start("korvane-warm-gc", 20ms, [sender = sender]() mutable {
    (void)sender.send({Clock::now(), current_thread_name()});
  });
  ASSERT_TRUE(timer.has_value());
  Clock::time_point previous = started;
  for (int tick = 1; tick <= 3; ++tick) {
    // The long timeout only keeps a dead timer from blocking the test; the expected waits are 20,
    // 40 and 60 ms after the start.
    auto received = receiver.recv_timeout(10s);
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->second, "korvane-warm-gc");
    // Ticks keep the start's phase: tick k comes no earlier than k periods in.
    EXPECT_GE(received->first - started, tick * 20ms);
    EXPECT_GT(received->first, previous);
    previous = received->first;
  }
}

TEST(PeriodicTimerTest, NoTickAfterStopReturns) {
  std::atomic<int> ticks{0};
  std::atomic<bool> in_tick{false};
  IoResult<PeriodicTimer> timer = PeriodicTimer::start("ticker", 1ms, [&] {
    in_tick = true;
    // The tick takes longer than the 1 ms period, so stop() is likely to arrive while one is
    // running.
    std::this_thread::sleep_for(2ms);
    ++ticks;
    in_tick = false;
  });
  ASSERT_TRUE(timer.has_value());
  while (ticks.load() < 2) std::this_thread::sleep_for(1ms);
  timer->stop();
  // stop() waited for a running tick to finish.
  EXPECT_FALSE(in_tick.load());
  int after_stop = ticks.load();
  // Twenty periods pass, enough for a surviving thread to show itself in the count.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), after_stop);
  timer->stop();  // a second stop is harmless
}

// A thread cannot join itself, so the destructor has to recognise that it runs on the timer's own
// thread and end the loop without waiting.
TEST(PeriodicTimerTest, TimerDroppedFromItsOwnTickStopsWithoutJoiningItself) {
  auto [sender, receiver] = unbounded_channel<int>();
  auto holder = std::make_shared<std::optional<PeriodicTimer>>();
  auto armed = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> ticks{0};
  IoResult<PeriodicTimer> timer =
      PeriodicTimer::start("ticker", 1ms, [holder, armed, &ticks, sender = sender]() mutable {
        // Ticks before the timer is in its holder do nothing.
        if (!armed->load()) return;
        ++ticks;
        // The closure must outlive this call, because sender is used right after it.
        holder->reset();  // destroys the timer on its own thread
        (void)sender.send(1);
      });
  ASSERT_TRUE(timer.has_value());
  holder->emplace(std::move(*timer));
  // Arming comes after emplace, so a tick cannot reset the optional while this thread is still
  // filling it.
  armed->store(true);
  ASSERT_TRUE(receiver.recv_timeout(10s).has_value());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), 1);
}

// An exception that left a thread's function would terminate the process, so the timer has to
// catch it. Reaching a third tick shows that the loop went on after two throws.
TEST(PeriodicTimerTest, ThrowingTickKeepsTheTimerGoing) {
  std::atomic<int> ticks{0};
  IoResult<PeriodicTimer> timer = PeriodicTimer::start("ticker", 1ms, [&] {
    ++ticks;
    throw std::runtime_error("tick failed");
  });
  ASSERT_TRUE(timer.has_value());
  while (ticks.load() < 3) std::this_thread::sleep_for(1ms);
}

}  // namespace
}  // namespace korvane
