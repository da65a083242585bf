/*
 * Checks that the pool keeps a limited number of idle objects, destroys the surplus, and never
 * lends one object to two threads at once. Counted supports this with a count of living instances
 * and a flag raised while an instance is borrowed.
 */
#include "common/src/spare_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace korvane {
namespace {

struct Counted {
  explicit Counted(std::atomic<int>& alive) : alive(alive) { ++alive; }
  ~Counted() { --alive; }
  std::atomic<int>& alive;
  std::atomic<bool> in_use{false};
};

TEST(SparePoolTest, KeepsAtMostItsIdleCountAndFreesTheRestWithItself) {
  std::atomic<int> alive{0};
  {
    SparePool<std::unique_ptr<Counted>> pool(2);
    EXPECT_FALSE(pool.take().has_value());
    // The third object finds the pool full and is destroyed, leaving two alive.
    for (int i = 0; i < 3; ++i) pool.give(std::make_unique<Counted>(alive));
    EXPECT_EQ(alive, 2);
    EXPECT_EQ(pool.idle(), 2u);
    auto taken = pool.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(pool.idle(), 1u);
    pool.give(std::move(*taken));
    EXPECT_EQ(pool.idle(), 2u);
  }
  EXPECT_EQ(alive, 0);
}

TEST(SparePoolTest, LendsEachObjectToOneThreadAtATime) {
  std::atomic<int> alive{0};
  std::atomic<int> shared_uses{0};
  {
    SparePool<std::unique_ptr<Counted>> pool(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          // An empty pool gives nothing, so the borrower makes a new object; up to eight may exist
          // while the threads run.
          std::unique_ptr<Counted> spare = pool.take().value_or(nullptr);
          if (!spare) spare = std::make_unique<Counted>(alive);
          // exchange returns the earlier value, so true means that another thread was holding the
          // same object.
          if (spare->in_use.exchange(true)) ++shared_uses;
          spare->in_use = false;
          pool.give(std::move(spare));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    // After the joins every object is either idle in the pool or freed, so the idle limit bounds
    // the count.
    EXPECT_LE(alive, 3);
  }
  EXPECT_EQ(shared_uses, 0);
  EXPECT_EQ(alive, 0);
}

}  // namespace
}  // namespace korvane
