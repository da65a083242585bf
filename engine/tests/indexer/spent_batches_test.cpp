/*
 * A bounded pool of used batches is checked first on one thread, then with several threads giving
 * while another takes. Batches come back last in, first out, and those beyond the capacity are
 * dropped. Opstamps serve as identities for telling batches apart.
 */
#include "engine/src/indexer/spent_batches.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace korvane {
namespace {

// A batch of one document stamped `opstamp`.
AddBatch batch(Opstamp opstamp) {
  CompactDocument document;
  EXPECT_TRUE(document.add_field_value(0, OwnedValue::str(std::string(100, 'x'))));
  AddBatch out;
  out.push_back(AddOperation{opstamp, std::move(document)});
  return out;
}

TEST(SpentBatches, KeepsUpToItsCapacityAndGivesTheLastBackFirst) {
  SpentBatches spent(2);
  EXPECT_FALSE(spent.take().has_value());
  for (Opstamp opstamp : {1, 2, 3}) spent.give(batch(opstamp));
  // The third was freed by its putter.
  EXPECT_EQ(spent.idle(), 2u);
  std::optional<AddBatch> last = spent.take();
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->front().opstamp, 2u);
  std::vector<CompactDocument> documents;
  // Moves the documents out with their values intact and leaves the batch empty.
  last->take_documents(documents);
  EXPECT_TRUE(last->empty());
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(documents[0].num_values(), 1u);
  EXPECT_EQ(spent.take()->front().opstamp, 1u);
  EXPECT_EQ(spent.idle(), 0u);
}

// Workers put while the adding thread takes: every batch comes back once.
TEST(SpentBatches, PutFromManyThreadsWhileTaking) {
  constexpr size_t kThreads = 4;
  constexpr size_t kPuts = 300;
  // Room for all 1,200 batches: if one were dropped, the taking loop below would never end.
  SpentBatches spent(kThreads * kPuts);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < kThreads; ++t) {
    workers.emplace_back([&spent, t] {
      for (size_t i = 0; i < kPuts; ++i) spent.give(batch(t * kPuts + i));
    });
  }
  // A multiset keeps duplicates, so a batch returned twice would make the set of distinct opstamps
  // smaller.
  std::multiset<Opstamp> taken;
  while (taken.size() < kThreads * kPuts) {
    if (std::optional<AddBatch> batch = spent.take()) taken.insert(batch->front().opstamp);
  }
  for (std::thread& worker : workers) worker.join();
  EXPECT_EQ(spent.idle(), 0u);
  EXPECT_EQ(std::set<Opstamp>(taken.begin(), taken.end()).size(), kThreads * kPuts);
}

}  // namespace
}  // namespace korvane
