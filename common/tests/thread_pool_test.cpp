/*
 * Drives ThreadPool through its two ways in, run, which returns a future for the job's result, and
 * spawn, which returns nothing. The tests cover job order, thread names, errors and exceptions,
 * and the draining of queued jobs when a pool is destroyed, replaced or dropped from one of its
 * own threads. Jobs capture test locals by reference, so each test waits for its futures, messages
 * or the pool's end before it checks them.
 */
#include "common/src/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/src/channel.h"
#include "common/src/thread_name.h"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Thread names are the prefix followed by the index, so a pool of four with "merge_thread_" has
// merge_thread_0 to merge_thread_3. The prefix is copied into the naming function, which therefore
// does not depend on this parameter's lifetime.
ThreadPool make_pool(size_t num_threads, std::string prefix,
                     std::function<void(std::string_view)> panic_handler = nullptr) {
  IoResult<ThreadPool> pool = ThreadPool::create(
      {num_threads, [prefix](size_t i) { return prefix + std::to_string(i); }, std::move(panic_handler)});
  EXPECT_TRUE(pool.has_value());
  return std::move(*pool);
}

TEST(ThreadPoolTest, OneThreadRunsJobsOneAfterTheOtherInQueueOrder) {
  // Built without make_pool, which would append an index to the name that the jobs compare
  // exactly.
  IoResult<ThreadPool> created = ThreadPool::create({1, [](size_t) { return std::string("segment_updater"); }, {}});
  ASSERT_TRUE(created.has_value());
  ThreadPool pool = std::move(*created);
  EXPECT_EQ(pool.num_threads(), 1u);

  std::vector<int> order;  // touched by the pool thread only
  std::atomic<int> running{0};
  std::vector<FutureResult<std::string>> results;
  for (int i = 0; i < 50; ++i) {
    results.push_back(pool.run(
        [&, i]() -> Result<std::string> {
          // fetch_add returns the count before the job entered, so anything but 0 means two jobs
          // overlapped; the yield below widens the window for that.
          EXPECT_EQ(running.fetch_add(1), 0);
          order.push_back(i);
          std::this_thread::yield();
          running.fetch_sub(1);
          return current_thread_name();
        },
        "A segment_updater future did not succeed. This should never happen."));
  }
  for (FutureResult<std::string>& result : results) {
    Result<std::string> name = std::move(result).wait();
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "segment_updater");
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  // Every future has been waited for by now, so the pool thread has made its last push and the
  // vector can be read without a lock.
  EXPECT_EQ(order, expected);
}

TEST(ThreadPoolTest, EachThreadCarriesItsOwnName) {
  ThreadPool pool = make_pool(4, "merge_thread_");
  // Four jobs that wait for each other occupy all four threads at once.
  std::mutex mutex;
  std::condition_variable all_started;
  int started = 0;
  std::vector<FutureResult<std::string>> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(pool.run(
        [&]() -> Result<std::string> {
          std::unique_lock lock(mutex);
          ++started;
          all_started.notify_all();
          // No job returns before all four have started, so no thread can take two of them and the
          // four names must differ. The counter changes under the mutex and the predicate is
          // checked again, so no wakeup is lost.
          all_started.wait(lock, [&] { return started == 4; });
          return current_thread_name();
        },
        "Merge operation failed."));
  }
  std::set<std::string> names;
  // wait is called on an rvalue and uses the future up, hence the move.
  for (FutureResult<std::string>& result : results) names.insert(*std::move(result).wait());
  EXPECT_EQ(names, (std::set<std::string>{"merge_thread_0", "merge_thread_1", "merge_thread_2", "merge_thread_3"}));
}

TEST(ThreadPoolTest, JobDeliversItsErrorOrADisconnection) {
  std::mutex mutex;
  std::vector<std::string> panics;
  ThreadPool pool = make_pool(1, "merge_thread_", [&](std::string_view text) {
    std::lock_guard lock(mutex);
    panics.emplace_back(text);
  });

  // An error the job returns reaches the caller with its own kind and does not count as a panic,
  // as the single entry in panics confirms at the end.
  Result<int> failed = pool.run([]() -> Result<int> { return make_error(KorvaneError::invalid_argument("no")); },
                                "Merge operation failed.")
                           .wait();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), KorvaneError::Kind::InvalidArgument);

  // For a throw, the two texts part ways: the exception's message goes to the panic handler, while
  // the caller gets a SystemError carrying the text passed to run.
  Result<int> thrown = pool.run([]() -> Result<int> { throw std::runtime_error("merge blew up"); },
                                "Merge operation failed.")
                           .wait();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind(), KorvaneError::Kind::SystemError);
  EXPECT_EQ(*thrown.error().text(), "Merge operation failed.");

  // The thread survives and keeps serving.
  Result<int> after = pool.run([]() -> Result<int> { return 7; }, "Merge operation failed.").wait();
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(*after, 7);
  // The handler fills panics on the pool's thread, so the test takes the same mutex to read it.
  std::lock_guard lock(mutex);
  EXPECT_EQ(panics, std::vector<std::string>{"merge blew up"});
}

TEST(ThreadPoolTest, ThrowingJobWithoutHandlerIsDiscarded) {
  ThreadPool pool = make_pool(1, "segment_updater");
  // An int is not a std::exception and has no message, and spawn leaves no future to report
  // through; the one thread must still survive to serve the next two jobs.
  pool.spawn([] { throw 42; });
  Result<void> thrown = pool.run([]() -> Result<void> { throw std::logic_error("x"); }, "lost").wait();
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(*thrown.error().text(), "lost");
  EXPECT_TRUE(pool.run([]() -> Result<void> { return {}; }, "lost").wait().has_value());
}

TEST(ThreadPoolTest, DroppingThePoolRunsTheQueuedJobsFirst) {
  std::atomic<int> done{0};
  {
    // Twenty jobs of at least 1 ms on two threads need 10 ms or more, so the scope is likely to
    // end with jobs still queued. The destructor must finish them before done is read.
    ThreadPool pool = make_pool(2, "merge_thread_");
    for (int i = 0; i < 20; ++i) {
      pool.spawn([&] {
        std::this_thread::sleep_for(1ms);
        ++done;
      });
    }
  }
  EXPECT_EQ(done.load(), 20);
}

TEST(ThreadPoolTest, PoolDroppedByItsOwnJobDoesNotJoinItself) {
  // The last owner goes away inside a job, as when a merge job holds the
  // last reference to the updater that owns the pool.
  auto [sender, receiver] = unbounded_channel<std::string>();
  // With one thread the queued job can only run on the thread that destroyed the pool, after the
  // dropping job returns; with three, another thread may take it.
  for (size_t num_threads : {1, 3}) {
    auto pool = std::make_shared<ThreadPool>(make_pool(num_threads, "merge_thread_"));
    // Watches the pool's lifetime without extending it.
    std::weak_ptr<ThreadPool> weak = pool;
    std::atomic<bool> go{false};
    pool->spawn([owner = pool, &go, sender = sender]() mutable {
      while (!go) std::this_thread::yield();
      owner.reset();  // runs the pool's destructor on this very thread
      (void)sender.send("dropped on " + current_thread_name());
    });
    // Queued behind it: still runs after the pool object is gone.
    pool->spawn([sender = sender]() mutable { (void)sender.send("queued job ran"); });
    // Gives up the test's reference while go still holds the job back, so the job's copy is
    // certain to be the last one.
    pool.reset();
    EXPECT_FALSE(weak.expired());
    go = true;
    std::multiset<std::string> messages;
    // The two jobs may report in either order, which is why the messages go into a multiset.
    for (int i = 0; i < 2; ++i) {
      // The time limit turns a thread that waits for itself into a failure instead of a hang.
      auto message = receiver.recv_timeout(10s);
      ASSERT_TRUE(message.has_value());
      messages.insert(*message);
    }
    // The dropping job sends its message only after owner.reset() returned, so the reference count
    // is already zero here.
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(messages.count("queued job ran"), 1u);
    EXPECT_EQ(messages.count("dropped on merge_thread_0") + messages.count("dropped on merge_thread_1") +
                  messages.count("dropped on merge_thread_2"),
              1u);
  }
}

TEST(ThreadPoolTest, JobsQueuedFromManyThreadsAllRun) {
  ThreadPool pool = make_pool(3, "korvane-warm-");
  std::atomic<int> done{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    producers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) pool.spawn([&] { ++done; });
    });
  }
  // The producers call spawn on this pool object, so they must end before it is assigned over.
  // Together they queue 4 * 250 = 1000 jobs.
  for (std::thread& producer : producers) producer.join();
  // Replacing the pool drains and joins the old one.
  pool = make_pool(1, "korvane-warm-");
  EXPECT_EQ(done.load(), 1000);
}

TEST(ThreadPoolTest, NoThreadsIsAnError) {
  IoResult<ThreadPool> pool = ThreadPool::create({0, [](size_t) { return std::string("x"); }, {}});
  ASSERT_FALSE(pool.has_value());
  EXPECT_EQ(pool.error().kind(), IoErrorKind::InvalidInput);
}

}  // namespace
}  // namespace korvane
