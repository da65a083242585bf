/*
 * Exercises a group that runs bodies on reusable threads, handing out a handle for each. Handles
 * can be joined, dropped, assigned over or detached, and ending the group waits for whatever still
 * runs. Kernel thread ids reveal when a thread is reused or gone, and latches force bodies to
 * overlap. The tests also cover run_all_at_once, which runs several jobs together on a group, or
 * in turn on the caller when there is none.
 */
#include "common/src/task_group.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"

namespace korvane {
namespace {

pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Linux keeps at most 15 characters of a thread name, so only short names can be compared through
// this. An unreadable entry gives an empty string.
std::string os_name_of(pid_t tid) {
  std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Sets its flag when destroyed: a body's captures end before join returns.
struct SetOnDestruction {
  explicit SetOnDestruction(std::atomic<bool>* flag) : flag_(flag) {}
  // The source gives up its flag, so moving the closure into the group does not set it; only the
  // final holder's destruction does.
  SetOnDestruction(SetOnDestruction&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  ~SetOnDestruction() {
    if (flag_) flag_->store(true);
  }
  std::atomic<bool>* flag_;
};

TEST(TaskGroupTest, JoinWaitsForTheBodyAndWhatItCaptured) {
  TaskGroup group;
  std::atomic<bool> destroyed{false};
  // A plain string is enough, because join orders the body's write before the read below.
  std::string name_seen;
  auto thread = group.spawn("cached-thread-with-a-long-name", [&, guard = SetOnDestruction(&destroyed)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name_seen = current_thread_name();
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  EXPECT_FALSE(thread->joinable());
  EXPECT_TRUE(destroyed.load());
  // The name has 30 characters, beyond what the kernel stores, so the full text must be kept
  // elsewhere.
  EXPECT_EQ(name_seen, "cached-thread-with-a-long-name");
}

TEST(TaskGroupTest, AThreadServesTheNextBodyRenamedAndWithTheNormalPolicy) {
  TaskGroup group;
  pid_t first_tid = 0;
  bool marked = false;
  auto first = group.spawn("first-body", [&] {
    first_tid = current_tid();
    // The call may report failure, and then the first body changed nothing that could leak into
    // the second; the policy check at the end is skipped in that case.
    marked = mark_current_thread_as_batch_work();
  });
  ASSERT_TRUE(first.has_value());
  first->join();
  // Between bodies the thread no longer shows the last one's name.
  EXPECT_EQ(os_name_of(first_tid), "idle-thread");

  pid_t second_tid = 0;
  int policy = -1;
  std::string os_name;
  auto second = group.spawn("second-body", [&] {
    second_tid = current_tid();
    // Zero asks about the calling thread, which is why this runs inside the body.
    policy = sched_getscheduler(0);
    os_name = os_name_of(second_tid);
  });
  ASSERT_TRUE(second.has_value());
  second->join();
  // The most recently idle thread is taken first.
  EXPECT_EQ(second_tid, first_tid);
  EXPECT_EQ(os_name, "second-body");
  if (marked) EXPECT_EQ(policy, SCHED_OTHER);
}

TEST(TaskGroupTest, BodiesThatWaitForEachOtherEachGetAThread) {
  TaskGroup group;
  // None could finish if two of them shared a thread.
  constexpr int kBodies = 24;
  std::latch all_running(kBodies);
  std::vector<Task> threads;
  for (int i = 0; i < kBodies; ++i) {
    auto thread = group.spawn("waiting-body", [&] { all_running.arrive_and_wait(); });
    ASSERT_TRUE(thread.has_value());
    // The handles must be kept: dropping one joins it, and the first body would then wait forever
    // for bodies not yet started.
    threads.push_back(std::move(*thread));
  }
  for (Task& thread : threads) thread.join();
}

TEST(TaskGroupTest, DroppingAHandleJoinsAndADetachedBodyRunsToItsEnd) {
  TaskGroup group;
  std::atomic<int> runs{0};
  {
    auto thread = group.spawn("dropped-handle", [&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      runs.fetch_add(1);
    });
    ASSERT_TRUE(thread.has_value());
  }
  EXPECT_EQ(runs.load(), 1);

  std::latch done(1);
  auto detached = group.spawn("detached-body", [&] {
    // The count is raised before the latch opens, so the check after wait() is certain to see it.
    // A detached body offers no join to wait on.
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
  auto a = group.spawn("assigned-over", [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    first_done.store(true);
  });
  ASSERT_TRUE(a.has_value());
  *a = Task();
  EXPECT_TRUE(first_done.load());
}

// Each job blocks until all three have arrived, so running them in turn would hang. The error
// returned is the first in argument order, not the first in time, and a failure does not keep the
// other jobs from running.
TEST(TaskGroupTest, RunAllAtOnceRunsEveryJobTogetherAndGivesTheFirstError) {
  TaskGroup group;
  std::latch together(3);
  std::atomic<int> ran{0};
  const auto job = [&](IoResult<void> outcome) {
    // outcome is copied because it is a parameter of the outer lambda and is gone by the time the
    // job runs; the latch and counter live in the test and are held by reference.
    return [&, outcome]() -> IoResult<void> {
      together.arrive_and_wait();
      ran.fetch_add(1);
      return outcome;
    };
  };
  IoResult<void> result =
      run_all_at_once(&group, "at-once", job({}), job(make_error(IoError::custom(IoErrorKind::Other, "second"))),
                      job(make_error(IoError::custom(IoErrorKind::Other, "third"))));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "second");
  EXPECT_EQ(ran.load(), 3);

  int only = 0;
  EXPECT_TRUE(run_all_at_once(&group, "at-once", [&]() -> IoResult<void> {
    ++only;
    return {};
  }));
  EXPECT_EQ(only, 1);

  // Without a group, one after another on the calling thread.
  const pid_t caller = current_tid();
  // The vector has no lock, which works only because these jobs run one by one on the calling
  // thread.
  std::vector<pid_t> tids;
  const auto record = [&]() -> IoResult<void> {
    tids.push_back(current_tid());
    return {};
  };
  EXPECT_TRUE(run_all_at_once(nullptr, "at-once", record, record, record));
  EXPECT_EQ(tids, (std::vector<pid_t>{caller, caller, caller}));
}

// A joined thread may stay listed a moment after its join returns: the
// kernel clears the joiner's word before it unlists the thread.
bool task_gone_within_a_second(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  // A hundred tries with 10 ms between them make up the second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!std::filesystem::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(TaskGroupTest, EndingTheGroupWaitsForDetachedBodiesAndEndsEveryThread) {
  // Declared outside the group's scope, so late bodies can still write here while the group is
  // ending. Slots 0 and 1 are for the idle threads, 2 for the detached body and 3 for the inner
  // one; zero means that a body never ran.
  std::vector<pid_t> tids(4);
  std::atomic<int> finished{0};
  {
    TaskGroup group;
    // Two idle threads, one detached body still running, and one body that
    // starts another from inside the group.
    for (int i = 0; i < 2; ++i) {
      // Each body is joined before the next starts, so the second may reuse the first one's thread
      // and record the same id.
      auto idle = group.spawn("soon-idle", [&tids, i] { tids[i] = current_tid(); });
      ASSERT_TRUE(idle.has_value());
      idle->join();
    }
    std::latch started(1);
    auto detached = group.spawn("still-running", [&] {
      tids[2] = current_tid();
      started.count_down();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished.fetch_add(1);
    });
    ASSERT_TRUE(detached.has_value());
    detached->detach();
    // Ensures that the detached body is truly running, with its 50 ms sleep ahead, before the
    // scope moves on.
    started.wait();
    auto outer = group.spawn("outer", [&] {
      // The inner handle is dropped when the outer body ends, which joins it, so joining outer
      // also waits for inner.
      auto inner = group.spawn("inner", [&] {
        tids[3] = current_tid();
        finished.fetch_add(1);
      });
      ASSERT_TRUE(inner.has_value());
    });
    ASSERT_TRUE(outer.has_value());
    outer->join();
    // The outer body waits for the inner one while the detached body sleeps, so these alone need
    // three threads.
    EXPECT_GE(group.num_threads(), 3u);
  }
  // The two are the inner body and the detached one, whose end nothing but the group's destructor
  // waited for.
  EXPECT_EQ(finished.load(), 2);
  for (const pid_t tid : tids) {
    EXPECT_NE(tid, 0);
    EXPECT_TRUE(task_gone_within_a_second(tid)) << "thread " << tid << " outlived its group";
  }
}

}  // namespace
}  // namespace korvane
