/*
 * Checks that mapping a function over arguments gives results in argument order, both on the
 * calling thread and on a pool. The two modes differ on failure: the single-threaded executor
 * stops at the first error, while the pool still runs the remaining tasks. Either way the caller
 * gets one Result, holding all the values or one error.
 */
#include "engine/src/core/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"

namespace korvane {
namespace {

std::vector<int> numbers(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) out.push_back(i);
  return out;
}

TEST(ExecutorTest, SingleThreadRunsInOrderAndStopsAtTheFirstError) {
  std::vector<int> seen;
  Result<std::vector<int>> ok = Executor::single_thread().map(
      [&](int i) -> Result<int> {
        seen.push_back(i);
        return i * 10;
      },
      numbers(4));
  EXPECT_EQ(ok.value(), (std::vector<int>{0, 10, 20, 30}));
  seen.clear();
  Result<std::vector<int>> failed = Executor::single_thread().map(
      [&](int i) -> Result<int> {
        seen.push_back(i);
        if (i >= 1) return make_error(KorvaneError::invalid_argument("segment " + std::to_string(i)));
        return i;
      },
      numbers(4));
  EXPECT_EQ(*failed.error().text(), "segment 1");
  // Argument 1 fails, so 2 and 3 must not have been tried.
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_TRUE(Executor::single_thread().map([](int i) -> Result<int> { return i; }, std::vector<int>{})->empty());
}

TEST(ExecutorTest, PoolKeepsArgumentOrderWhateverOrderTasksFinishIn) {
  Executor pool = Executor::thread_pool(3, [](size_t i) { return "test-pool-" + std::to_string(i); }).value();
  EXPECT_FALSE(pool.is_single_thread());
  Result<std::vector<std::string>> names = pool.map(
      [](int i) -> Result<std::string> {
        // Earlier arguments finish later.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * (6 - i)));
        // The prefix "test-pool-" is 10 characters long. Cutting there drops the worker's index,
        // which depends on scheduling, and still proves that the task ran on a pool thread.
        return std::to_string(i) + ":" + current_thread_name().substr(0, 10);
      },
      numbers(6));
  ASSERT_TRUE(names.has_value());
  for (int i = 0; i < 6; ++i) EXPECT_EQ((*names)[i], std::to_string(i) + ":test-pool-");
}

TEST(ExecutorTest, PoolReportsErrorsAndLostTasks) {
  Executor pool = Executor::thread_pool(2, [](size_t i) { return "test-pool-" + std::to_string(i); }).value();
  // Atomic because tasks on both pool threads increment it.
  std::atomic<int> ran{0};
  Result<std::vector<int>> failed = pool.map(
      [&](int i) -> Result<int> {
        ++ran;
        if (i == 2) return make_error(KorvaneError::invalid_argument("bad"));
        return i;
      },
      numbers(5));
  EXPECT_EQ(*failed.error().text(), "bad");
  // Argument 2 fails, yet all five tasks have run by the time map returns.
  EXPECT_EQ(ran.load(), 5);
  Result<std::vector<int>> lost = pool.map(
      [](int i) -> Result<int> {
        // An exception does not reach the caller of map; the task counts as lost and the whole
        // call yields an InternalError with a fixed text instead of "boom".
        if (i == 1) throw std::runtime_error("boom");
        return i;
      },
      numbers(3));
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().kind(), KorvaneError::Kind::InternalError);
  EXPECT_EQ(*lost.error().text(), "One of the mapped execution failed.");
}

}  // namespace
}  // namespace korvane
