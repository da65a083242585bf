/*
 * Checks that an inventory counts and lists an object for as long as some handle to it lives, and
 * that waiters learn when the count falls. `track` gives the first handle, copies and listed
 * handles keep the object too, and the last one to go removes it. Copies of an inventory share one
 * set, and handles may outlive the inventory and be dropped on other threads.
 */
#include "common/src/inventory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Copies the strings in list order, so callers can compare against the order of tracking.
std::vector<std::string> names_of(const std::vector<TrackedObject<std::string>>& objects) {
  std::vector<std::string> names;
  for (const TrackedObject<std::string>& object : objects) names.push_back(*object);
  return names;
}

TEST(InventoryTest, ObjectIsCountedWhileAnyHandleLives) {
  Inventory<std::string> inventory;
  EXPECT_EQ(inventory.count(), 0u);
  TrackedObject<std::string> a = inventory.track("a");
  // The braces copy the handle into the vector and the temporary dies with the statement, so
  // `b.clear()` below drops the last handle outside `listed`.
  std::vector<TrackedObject<std::string>> b = {inventory.track("b")};
  TrackedObject<std::string> a_copy = a;
  EXPECT_EQ(a_copy, a);
  EXPECT_EQ(inventory.count(), 2u);
  EXPECT_EQ(names_of(inventory.list()), (std::vector<std::string>{"a", "b"}));

  {
    // A listed handle also keeps its object.
    std::vector<TrackedObject<std::string>> listed = inventory.list();
    b.clear();
    EXPECT_EQ(inventory.count(), 2u);
  }
  // The block's end dropped `listed`, and the object "b" went with it.
  EXPECT_EQ(inventory.count(), 1u);
  EXPECT_EQ(names_of(inventory.list()), std::vector<std::string>{"a"});

  // Copies of the inventory share one set.
  Inventory<std::string> same = inventory;
  TrackedObject<std::string> c = same.track("c");
  EXPECT_EQ(names_of(inventory.list()), (std::vector<std::string>{"a", "c"}));
  { TrackedObject<std::string> moved = std::move(a); }
  // `moved` took over the handle of `a` and dropped it, but `a_copy` still holds the object, so
  // "a" and "c" make the count 2.
  EXPECT_EQ(a_copy->size(), 1u);
  EXPECT_EQ(inventory.count(), 2u);
}

TEST(InventoryTest, ListStaysExactThroughManyDrops) {
  Inventory<int> inventory;
  std::vector<TrackedObject<int>> kept;
  for (int i = 0; i < 1000; ++i) {
    TrackedObject<int> object = inventory.track(i);
    // Every tenth object gets a second handle that outlives the loop body, so 0, 10, up to 990
    // remain, 100 in all.
    if (i % 10 == 0) kept.push_back(object);
  }
  std::vector<TrackedObject<int>> listed = inventory.list();
  ASSERT_EQ(listed.size(), 100u);
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(*listed[i], static_cast<int>(i * 10));
  EXPECT_EQ(inventory.count(), 100u);
}

TEST(InventoryTest, WaiterWakesWhenTheLastHandleGoesOnAnotherThread) {
  struct Merge {
    std::shared_ptr<std::atomic<bool>> released;
    ~Merge() {
      // `Merge{}` below carries no flag, so the pointer may be null.
      if (released) *released = true;
    }
  };
  Inventory<Merge> merges;
  auto released = std::make_shared<std::atomic<bool>>(false);
  TrackedObject<Merge> first = merges.track(Merge{released});
  TrackedObject<Merge> second = merges.track(Merge{});
  // Both handles are still held, so the count stays 2 and the wait can end only by running out of
  // time.
  EXPECT_FALSE(merges.wait_until_predicate_for(10ms, [](size_t count) { return count == 0; }));

  std::thread merge_thread([first = std::move(first), second = std::move(second)]() mutable {
    std::this_thread::sleep_for(10ms);
    { TrackedObject<Merge> done = std::move(second); }
    std::this_thread::sleep_for(10ms);
    { TrackedObject<Merge> done = std::move(first); }
  });
  // The test is `<= 1` and not `== 1` because this thread may wake after both drops and find 0
  // straight away.
  merges.wait_until_predicate([](size_t count) { return count <= 1; });
  merges.wait_until_predicate([](size_t count) { return count == 0; });
  // The object was destroyed before the count reached the waiter.
  EXPECT_TRUE(released->load());
  EXPECT_TRUE(merges.list().empty());
  merge_thread.join();
}

TEST(InventoryTest, ObjectsMayOutliveTheInventory) {
  std::vector<TrackedObject<std::string>> survivors;
  {
    Inventory<std::string> inventory;
    survivors.push_back(inventory.track("meta"));
  }
  EXPECT_EQ(*survivors[0], "meta");
  survivors.clear();
}

TEST(InventoryTest, ConcurrentTrackingAndDropping) {
  Inventory<int> inventory;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&inventory, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread tracks its own range, so thread 1 uses 2000 to 3999. The handle goes at the
        // end of each pass.
        TrackedObject<int> object = inventory.track(t * 2000 + i);
        // A listing also holds handles to other threads' objects, so the last handle of an object
        // may be dropped by a thread that did not track it.
        if (i % 100 == 0) (void)inventory.list();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(inventory.count(), 0u);
  EXPECT_TRUE(inventory.list().empty());
}

}  // namespace
}  // namespace korvane
