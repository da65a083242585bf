/*
 * Checks that a broadcast on a callback list, or a write of meta.json in a RAM directory, runs the
 * subscribed callbacks on the thread named watch-callbacks. Callbacks append to a CallLog from
 * that thread while the test thread waits in wait_for, so the log's mutex and condition variable
 * carry the results across. A subscription lives as long as some copy of its handle, which is why
 * the tests keep handles in named locals until the log has been compared.
 */
#include "engine/src/directory/watch_callback.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"
#include "engine/src/directory/ram_directory.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;

// What the callbacks saw: one entry per call, the caller's tag and the
// calling thread's name.
class CallLog {
 public:
  // The returned callback captures the log by pointer, so the log must outlive it. The tests
  // declare the log before the list or directory, which makes it the last of them to be destroyed.
  WatchCallback callback(std::string tag) {
    return [this, tag] {
      std::lock_guard lock(mutex_);
      calls_.push_back(tag + "@" + current_thread_name());
      changed_.notify_all();
    };
  }
  // The calls so far, once there are at least `count` (or after a second).
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is tested before sleeping, so calls logged earlier are not missed and a count
    // of 0 returns at once. The time limit turns a missing call into a short list that fails the
    // comparison instead of a hang.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

using Calls = std::vector<std::string>;

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

TEST(WatchCallbackListTest, BroadcastRunsEachLiveCallbackOnceInOrderOnItsThread) {
  CallLog log;
  WatchCallbackList list;
  WatchHandle first = list.subscribe(log.callback("first"));
  WatchHandle second = list.subscribe(log.callback("second"));
  EXPECT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(log.wait_for(2), (Calls{"first@watch-callbacks", "second@watch-callbacks"}));
}

TEST(WatchCallbackListTest, ACallbackWhoseHandleIsGoneIsNotCalled) {
  CallLog log;
  WatchCallbackList list;
  WatchHandle kept = list.subscribe(log.callback("kept"));
  (void)list.subscribe(log.callback("dropped"));
  EXPECT_TRUE(list.broadcast().wait().has_value());
  // The second broadcast shows that a live handle keeps receiving calls, while the discarded one
  // would show up as an extra entry.
  EXPECT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(log.wait_for(2), (Calls{"kept@watch-callbacks", "kept@watch-callbacks"}));
}

TEST(WatchCallbackListTest, CopiesOfAHandleKeepTheCallback) {
  CallLog log;
  WatchCallbackList list;
  WatchHandle copy;
  {
    WatchHandle original = list.subscribe(log.callback("copied"));
    copy = original;
  }
  EXPECT_TRUE(list.broadcast().wait().has_value());
  EXPECT_EQ(log.wait_for(1), Calls{"copied@watch-callbacks"});
}

TEST(WatchCallbackListTest, BroadcastWithoutLiveCallbacksSucceedsAtOnce) {
  WatchCallbackList list;
  EXPECT_TRUE(list.broadcast().wait().has_value());
  (void)list.subscribe([] {});
  // The handle from the line above is already gone, so the list has had a subscriber but has no
  // live one.
  EXPECT_TRUE(list.broadcast().wait().has_value());
}

TEST(WatchCallbackListTest, AThrowingCallbackFailsTheCompletion) {
  WatchCallbackList list;
  // The exception must not escape the callback thread. It becomes a SystemError with a fixed text
  // that leaves out the thrown message.
  WatchHandle handle = list.subscribe([] { throw std::runtime_error("reload failed"); });
  Result<void> answer = list.broadcast().wait();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), KorvaneError::Kind::SystemError);
  EXPECT_EQ(answer.error().message(), "System error.'One of the callback panicked.'");
}

TEST(WatchCallbackListTest, TheListMayGoAwayWhileItsCallbacksRun) {
  std::mutex gate;
  // Holding the gate keeps the callback from finishing before the list is destroyed.
  std::unique_lock closed(gate);
  bool ran = false;
  auto list = std::make_unique<WatchCallbackList>();
  WatchHandle handle = list->subscribe([&] {
    std::lock_guard pass(gate);
    ran = true;
  });
  FutureResult<void> completion = list->broadcast();
  // This must return while the callback may still be blocked on the gate. A destructor that waited
  // for it would deadlock here.
  list.reset();
  closed.unlock();
  EXPECT_TRUE(std::move(completion).wait().has_value());
  EXPECT_TRUE(ran);
}

TEST(RamDirectoryWatchTest, AtomicWriteOfMetaJsonRunsEachCallbackOnce) {
  CallLog log;
  RamDirectory directory;
  auto first = directory.watch(log.callback("first"));
  // The clone is a temporary, so this subscription must be shared with the original directory and
  // survive the clone.
  auto second = directory.box_clone()->watch(log.callback("second"));
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")));
  Calls calls = log.wait_for(2);
  // Two entries already satisfy wait_for(2), so only a pause before reading again can reveal a
  // surplus call.
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(log.wait_for(2), calls);
  EXPECT_EQ(calls, (Calls{"first@watch-callbacks", "second@watch-callbacks"}));
}

TEST(RamDirectoryWatchTest, OtherWritesRunNoCallback) {
  CallLog log;
  RamDirectory directory;
  auto handle = directory.watch(log.callback("watcher"));
  ASSERT_TRUE(directory.atomic_write(".managed.json", bytes_of("[]\n")));
  auto writer = directory.open_write("meta.json.tmp");
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(std::move(*writer).terminate());
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(log.wait_for(0), Calls{});
  // The final write proves that the watcher was live, so the empty log above means that the other
  // writes were ignored.
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(log.wait_for(1), Calls{"watcher@watch-callbacks"});
}

TEST(RamDirectoryWatchTest, ADroppedHandleStopsTheCalls) {
  CallLog log;
  RamDirectory directory;
  {
    auto handle = directory.watch(log.callback("gone"));
    ASSERT_TRUE(handle.has_value());
  }
  auto kept = directory.watch(log.callback("kept"));
  ASSERT_TRUE(directory.atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(log.wait_for(1), Calls{"kept@watch-callbacks"});
}

}  // namespace
}  // namespace korvane
