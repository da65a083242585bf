/*
 * Checks when an IndexReader replaces its searcher and what runs around the change. Commits go
 * through a TestIndex, and the searcher's generation id and document count show which state the
 * reader serves. The later tests plug in a RecordingWarmer, which notes the generations it warms,
 * the names of the threads it runs on and the calls to collect old generations. Reloads on commit
 * and collection run in the background, so those tests poll with a time limit instead of expecting
 * an immediate effect.
 */
#include "engine/src/reader/index_reader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"
#include "engine/src/collector/count_collector.h"
#include "engine/src/query/all_query.h"
#include "engine/tests/collector/test_index.h"

namespace korvane {
namespace {

using test_support::TestDoc;
using test_support::TestIndex;

// Makes `n` equal documents, since only their number matters to these tests.
std::vector<TestDoc> docs(size_t n) {
  std::vector<TestDoc> out(n);
  for (auto& doc : out) doc.body = {"x"};
  return out;
}

// Waits (bounded) until the reader's searcher has at least `num_docs`.
bool wait_for_num_docs(const IndexReader& reader, uint64_t num_docs) {
  // 500 rounds of 10 ms, about 5 seconds at most. The count is compared with >=, so a reader that
  // is already further on also ends the wait.
  for (int i = 0; i < 500; ++i) {
    if (reader.searcher().num_docs() >= num_docs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Opening the reader gives generation 0 and each reload adds one, even when nothing was committed
// in between and the documents stay the same.
TEST(IndexReaderTest, GenerationsCountEveryOpening) {
  TestIndex test_index;
  test_index.add_segment(docs(3));
  test_index.commit();
  IndexReader reader = IndexReaderBuilder(test_index.index()).reload_policy(ReloadPolicy::Manual).try_into().value();
  EXPECT_EQ(reader.searcher().generation().generation_id, 0u);
  EXPECT_EQ(reader.searcher().generation().segments.size(), 1u);
  ASSERT_TRUE(reader.reload());
  EXPECT_EQ(reader.searcher().generation().generation_id, 1u);
  ASSERT_TRUE(reader.reload());
  EXPECT_EQ(reader.searcher().generation().generation_id, 2u);
  EXPECT_EQ(reader.searcher().num_docs(), 3u);
  // No warmer: warming starts no thread.
  EXPECT_FALSE(reader.warming_collector_started());
}

TEST(IndexReaderTest, ManualReaderChangesOnlyOnReloadAndOldSearchersStayValid) {
  TestIndex test_index;
  test_index.add_segment(docs(3));
  test_index.commit();
  IndexReader reader = IndexReaderBuilder(test_index.index()).reload_policy(ReloadPolicy::Manual).try_into().value();
  // Kept across the reload below, to show that a searcher goes on serving the 3 documents it was
  // opened with.
  Searcher old_searcher = reader.searcher();
  test_index.add_segment(docs(2));
  test_index.commit();
  // Leaves time for an unwanted automatic reload to show itself; without the pause the next check
  // could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(reader.searcher().num_docs(), 3u);
  ASSERT_TRUE(reader.reload());
  EXPECT_EQ(reader.searcher().num_docs(), 5u);
  EXPECT_EQ(old_searcher.num_docs(), 3u);
  // Runs a real search, as the count of documents alone would not prove that the old segments can
  // still be read.
  EXPECT_EQ(fruit_cast<size_t>(old_searcher.search(AllQuery(), CountCollector()).value()).value(), 3u);
  EXPECT_EQ(fruit_cast<size_t>(reader.searcher().search(AllQuery(), CountCollector()).value()).value(), 5u);
}

TEST(IndexReaderTest, OnCommitReloadsByItself) {
  TestIndex test_index;
  test_index.add_segment(docs(1));
  test_index.commit();
  // No policy is set here: the default is the one that reloads on commit.
  IndexReader reader = IndexReaderBuilder(test_index.index()).try_into().value();
  Searcher first = reader.searcher();
  test_index.add_segment(docs(4));
  test_index.commit();
  ASSERT_TRUE(wait_for_num_docs(reader, 5));
  // Only a later generation is required, because how many reloads the commit sets off is not
  // fixed.
  EXPECT_GT(reader.searcher().generation().generation_id, first.generation().generation_id);
  EXPECT_EQ(first.num_docs(), 1u);
}

TEST(IndexReaderTest, AFailedReloadKeepsTheCurrentSearcher) {
  TestIndex test_index;
  test_index.add_segment(docs(2));
  test_index.commit();
  IndexReader reader = IndexReaderBuilder(test_index.index()).reload_policy(ReloadPolicy::Manual).try_into().value();
  // meta.json naming a segment whose files do not exist.
  IndexMeta meta = test_index.index().load_metas().value();
  // Opening the new list fails as a whole: the good segment is not served under a new generation
  // either.
  meta.segments.push_back(test_index.index().new_segment_meta(SegmentId::generate(), 7));
  ASSERT_TRUE(write_meta_file(meta, test_index.index().directory()));
  Result<void> reloaded = reader.reload();
  EXPECT_FALSE(reloaded.has_value());
  EXPECT_EQ(reader.searcher().num_docs(), 2u);
  EXPECT_EQ(reader.searcher().generation().generation_id, 0u);
}

// Four threads of 20 reloads each use up the ids 1 to 80, so the searcher left at the end must be
// generation 80, whichever thread finishes last.
TEST(IndexReaderTest, ConcurrentReloadsNeverInstallAnOlderGeneration) {
  TestIndex test_index;
  test_index.add_segment(docs(2));
  test_index.commit();
  IndexReader reader = IndexReaderBuilder(test_index.index()).reload_policy(ReloadPolicy::Manual).try_into().value();
  std::vector<std::thread> threads;
  // Written by several threads, hence atomic; it is read once they are joined.
  std::atomic<bool> regressed{false};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        // Taken before this thread's own reload. Other threads may move the reader on in the
        // meantime, but never back below this id.
        const uint64_t before = reader.searcher().generation().generation_id;
        EXPECT_TRUE(reader.reload());
        if (reader.searcher().generation().generation_id < before) regressed = true;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(regressed.load());
  EXPECT_EQ(reader.searcher().generation().generation_id, 80u);
}

// The mutex guards the records, since warm may run on pool threads and garbage_collect on a
// background thread. A warming is recorded before the failure is returned, so a refused generation
// is listed in `warmed` too.
class RecordingWarmer final : public Warmer {
 public:
  Result<void> warm(const Searcher& searcher) override {
    std::lock_guard lock(mutex);
    warmed.push_back(searcher.generation().generation_id);
    threads.insert(current_thread_name());
    if (fail) return make_error(KorvaneError::internal_error("warming failed"));
    return {};
  }
  void garbage_collect(std::span<const TrackedObject<SearcherGeneration>> live) override {
    std::lock_guard lock(mutex);
    ++collections;
    // Overwritten on each call, so it tells about the latest collection only.
    last_live = live.size();
  }
  std::mutex mutex;
  std::vector<uint64_t> warmed;
  std::set<std::string> threads;
  int collections = 0;
  size_t last_live = 0;
  bool fail = false;
};

TEST(IndexReaderTest, WarmersRunOnTheReloadingThreadOrAPool) {
  TestIndex test_index;
  test_index.add_segment(docs(2));
  test_index.commit();
  // A single warmer runs on the thread that opens the reader, which is this one; the name makes
  // that visible in `threads`.
  set_current_thread_name("reloading-thread");
  auto single = std::make_shared<RecordingWarmer>();
  IndexReader one = IndexReaderBuilder(test_index.index())
                        .reload_policy(ReloadPolicy::Manual)
                        .warmers({single})
                        .try_into()
                        .value();
  // Building the reader already warms generation 0, before try_into returns.
  EXPECT_EQ(single->warmed, (std::vector<uint64_t>{0}));
  EXPECT_TRUE(one.warming_collector_started());
  EXPECT_EQ(single->threads, (std::set<std::string>{"reloading-thread"}));

  std::vector<std::shared_ptr<RecordingWarmer>> three = {std::make_shared<RecordingWarmer>(),
                                                         std::make_shared<RecordingWarmer>(),
                                                         std::make_shared<RecordingWarmer>()};
  IndexReader pooled = IndexReaderBuilder(test_index.index())
                           .reload_policy(ReloadPolicy::Manual)
                           .num_warming_threads(4)
                           .warmers({three[0], three[1], three[2]})
                           .try_into()
                           .value();
  std::set<std::string> names;
  for (const auto& warmer : three) names.insert(warmer->threads.begin(), warmer->threads.end());
  // rfind with position 0 looks at the start of the name only, so this tests for the prefix.
  for (const std::string& name : names) EXPECT_EQ(name.rfind("korvane-warm-", 0), 0u) << name;
  // At most one thread per warmer; there may be fewer names when one pool thread takes several
  // warmers.
  EXPECT_LE(names.size(), 3u);

  // A warmer's error makes the reload fail, and the reader stays at the generation it had.
  single->fail = true;
  EXPECT_EQ(*one.reload().error().text(), "warming failed");
  EXPECT_EQ(one.searcher().generation().generation_id, 0u);
}

TEST(IndexReaderTest, CollectorDropsGenerationsNoSearcherUses) {
  TestIndex test_index;
  test_index.add_segment(docs(2));
  test_index.commit();
  auto warmer = std::make_shared<RecordingWarmer>();
  IndexReader reader = IndexReaderBuilder(test_index.index())
                           .reload_policy(ReloadPolicy::Manual)
                           .warmers({warmer})
                           .try_into()
                           .value();
  ASSERT_TRUE(reader.reload());  // generation 0 is no longer held by anybody
  // Waits up to about 3 seconds for the first collection.
  for (int i = 0; i < 300; ++i) {
    {
      // Held for the check only and released before the sleep, as garbage_collect needs the same
      // mutex to record its call.
      std::lock_guard lock(warmer->mutex);
      if (warmer->collections > 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(warmer->mutex);
  EXPECT_GE(warmer->collections, 1);
  // What is left is generation 1, which the reader itself holds.
  EXPECT_EQ(warmer->last_live, 1u);
}

}  // namespace
}  // namespace korvane
