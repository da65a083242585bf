#include "engine/src/indexer/spent_batches.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace korvane {
namespace {

std::vector<AddBatch> batches(size_t count) {
  std::vector<AddBatch> out(count);
  for (size_t i = 0; i < count; ++i) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(0, OwnedValue::str(std::string(100, 'x'))));
    out[i].push_back(AddOperation{i, std::move(document)});
  }
  return out;
}

TEST(SpentBatches, HeldUntilEnoughThenFreedByTheCaller) {
  SpentBatches spent;
  std::vector<AddBatch> taken = batches(3);
  spent.put(taken);
  EXPECT_TRUE(taken.empty());
  EXPECT_EQ(spent.num_held(), 3u);
  spent.free_held(4);
  EXPECT_EQ(spent.num_held(), 3u);
  spent.free_held(3);
  EXPECT_EQ(spent.num_held(), 0u);
  // Nothing to put is no change; freeing with nothing held is harmless.
  spent.put(taken);
  spent.free_held(0);
  EXPECT_EQ(spent.num_held(), 0u);
}

// Workers put while the adding thread frees: every batch is counted once,
// and what is left is freed with the holder.
TEST(SpentBatches, PutFromManyThreadsWhileFreeing) {
  auto spent = std::make_shared<SpentBatches>();
  constexpr size_t kThreads = 4;
  constexpr size_t kPuts = 200;
  std::vector<std::thread> workers;
  for (size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([spent] {
      for (size_t i = 0; i < kPuts; ++i) {
        std::vector<AddBatch> taken = batches(3);
        spent->put(taken);
      }
    });
  }
  for (int round = 0; round < 1000; ++round) spent->free_held(16);
  for (std::thread& worker : workers) worker.join();
  spent->free_held(0);
  EXPECT_EQ(spent->num_held(), 0u);
}

// Waits until the bin is empty, for at most a few seconds.
bool emptied(const SpentBatches& spent) {
  for (int i = 0; i < 5000 && spent.num_held() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return spent.num_held() == 0;
}

TEST(SpentBatchFreer, FreesTheBinsWhenPokedAndWhatIsLeftAtTheEnd) {
  auto first = std::make_shared<SpentBatches>();
  auto second = std::make_shared<SpentBatches>();
  {
    TaskGroup tasks;
    SpentBatchFreer freer;
    ASSERT_TRUE(freer.start(tasks));
    EXPECT_TRUE(freer.running());
    freer.add_bin(first);
    freer.add_bin(second);
    std::vector<AddBatch> taken = batches(3);
    first->put(taken);
    freer.poke();
    EXPECT_TRUE(emptied(*first));

    // A retired bin is freed once more without a poke, then let go of.
    taken = batches(2);
    first->put(taken);
    freer.retire_bin(first.get());
    EXPECT_TRUE(emptied(*first));
    for (int i = 0; i < 5000 && first.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(first.use_count(), 1);

    // Left in a bin at the end: freed as the freer goes.
    taken = batches(4);
    second->put(taken);
  }
  EXPECT_EQ(second->num_held(), 0u);
}

// The adding thread may free a bin itself while the freeing thread is at it
// too: each batch is freed once.
TEST(SpentBatchFreer, ABinFreedFromTwoThreadsAtOnce) {
  auto spent = std::make_shared<SpentBatches>();
  TaskGroup tasks;
  SpentBatchFreer freer;
  ASSERT_TRUE(freer.start(tasks));
  freer.add_bin(spent);
  std::thread worker([&] {
    for (size_t i = 0; i < 300; ++i) {
      std::vector<AddBatch> taken = batches(3);
      spent->put(taken);
      freer.poke();
    }
  });
  for (int round = 0; round < 2000; ++round) spent->free_held(0);
  worker.join();
  freer.retire_bin(spent.get());
  EXPECT_TRUE(emptied(*spent));
}

}  // namespace
}  // namespace korvane
