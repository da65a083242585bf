/*
 * Exercises the reuse of threads behind spawn_cached_thread and run_all_at_once: which thread a
 * body gets, what join, detach, destruction and assignment wait for, and which error comes back.
 * Bodies write into the test's locals by reference, and the tests read plain locals only after a
 * join, whose return makes those writes visible. Reuse is judged by the kernel's thread id and
 * thread name, so the checks see the real thread and not just the handle.
 */
#include "common/src/thread_cache.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"

namespace korvane {
namespace {

// The kernel's id, unlike std::thread::id, also names the thread's directory under
// /proc/self/task, which os_name_of opens.
pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Reads the name from outside the thread, so it also works while that thread sits idle between
// bodies. getline drops the newline that ends the kernel's text; a file that can't be opened gives
// an empty string.
std::string os_name_of(pid_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Sets its flag when destroyed: a body's captures end before join returns.
struct SetOnDestruction {
  explicit SetOnDestruction(std::atomic<bool>* flag) : flag_(flag) {}
  // The source gives up its pointer, so moving the lambda on its way to the thread sets nothing
  // early; only the final holder stores true.
  SetOnDestruction(SetOnDestruction&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ~SetOnDestruction() {
    if (flag_) flag_->store(true);
  }
  std::atomic<bool>* flag_;
};

TEST(ThreadCacheTest, JoinWaitsForTheBodyAndWhatItCaptured) {
  std::atomic<bool> destroyed{false};
  std::string name_seen;
  auto thread = spawn_cached_thread("cached-thread-with-a-long-name", [&, guard = SetOnDestruction(&destroyed)] {
    // The delay gives a join that returned too soon time to show up as an unset flag and an empty
    // name.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name_seen = current_thread_name();
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_TRUE(destroyed.load());
  EXPECT_EQ(name_seen, "cached-thread-with-a-long-name");
}

TEST(ThreadCacheTest, AThreadServesTheNextBodyRenamedAndWithTheNormalPolicy) {
  pid_t first_tid = 0;
  bool marked = false;
  auto first = spawn_cached_thread("first-body", [&] {
    first_tid = current_tid();
    marked = mark_current_thread_as_batch_work();
  });
  ASSERT_TRUE(first.has_value());
  first->join();
  // Between bodies the thread no longer shows the last one's name.
  EXPECT_EQ(os_name_of(first_tid), "idle-thread");

  pid_t second_tid = 0;
  int policy = -1;
  std::string os_name;
  auto second = spawn_cached_thread("second-body", [&] {
    second_tid = current_tid();
    // Pid 0 asks about the calling thread, so this has to run inside the body.
    policy = sched_getscheduler(0);
    os_name = os_name_of(second_tid);
  });
  ASSERT_TRUE(second.has_value());
  second->join();
  // The most recently idle thread is taken first.
  EXPECT_EQ(second_tid, first_tid);
  EXPECT_EQ(os_name, "second-body");
  // The first body may have been refused the batch policy; then there was nothing to restore and
  // the check would prove nothing.
  if (marked) EXPECT_EQ(policy, SCHED_OTHER);
}

TEST(ThreadCacheTest, BodiesThatWaitForEachOtherEachGetAThread) {
  // None could finish if two of them shared a thread.
  constexpr int kBodies = 24;
  // Each body blocks until the 24th arrives, so a body queued behind a waiting one would hang the
  // test.
  std::latch all_running(kBodies);
  std::vector<CachedThread> threads;
  for (int i = 0; i < kBodies; ++i) {
    auto thread = spawn_cached_thread("waiting-body", [&] { all_running.arrive_and_wait(); });
    ASSERT_TRUE(thread.has_value());
    // The handle must outlive the loop turn: dropping it here would join a body that still waits
    // for bodies not yet spawned.
    threads.push_back(std::move(*thread));
  }
  for (CachedThread& thread : threads) thread.join();
}

TEST(ThreadCacheTest, DroppingAHandleJoinsAndADetachedBodyRunsToItsEnd) {
  std::atomic<int> runs{0};
  {
    // Nothing joins this explicitly; the end of the scope does, and the sleep would leave runs at
    // 0 if it did not.
    auto thread = spawn_cached_thread("dropped-handle", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      runs.fetch_add(1);
    });
    ASSERT_TRUE(thread.has_value());
  }
  EXPECT_EQ(runs.load(), 1);

  std::latch done(1);
  auto detached = spawn_cached_thread("detached-body", [&] {
    // Counted before the latch opens, so the waiting test is sure to read 2.
    runs.fetch_add(1);
    done.count_down();
  });
  ASSERT_TRUE(detached.has_value());
  detached->detach();
  EXPECT_FALSE(detached->joinable());
  done.wait();
  EXPECT_EQ(runs.load(), 2);

  // Assigning over a joinable handle joins it first.
  std::atomic<bool> first_done{false};
  auto a = spawn_cached_thread("assigned-over", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first_done.store(true);
  });
  ASSERT_TRUE(a.has_value());
  *a = CachedThread();
  EXPECT_TRUE(first_done.load());
}

TEST(ThreadCacheTest, RunAllAtOnceRunsEveryJobTogetherAndGivesTheFirstError) {
  std::latch together(3);
  std::atomic<int> ran{0};
  const auto job = [&](IoResult<void> outcome) {
    // The outcome is captured by value because job's parameter is gone by the time the returned
    // lambda runs.
    return [&, outcome]() -> IoResult<void> {
      together.arrive_and_wait();
      ran.fetch_add(1);
      return outcome;
    };
  };
  // The jobs succeed, fail with "second" and fail with "third". They may finish in any order, so
  // the expected "second" means first in argument order.
  IoResult<void> result =
      run_all_at_once("at-once", job({}), job(make_error(IoError::custom(IoErrorKind::Other, "second"))),
                      job(make_error(IoError::custom(IoErrorKind::Other, "third"))));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "second");
  EXPECT_EQ(ran.load(), 3);

  int only = 0;
  EXPECT_TRUE(run_all_at_once("at-once", [&]() -> IoResult<void> {
    ++only;
    return {};
  }));
  EXPECT_EQ(only, 1);
}

}  // namespace
}  // namespace korvane
