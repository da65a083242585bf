/*
 * Compares the two names a thread carries, the full text from current_thread_name and the short
 * one held by the system, and checks the switch into and out of the batch scheduling policy. The
 * changes are made on threads started for the purpose, and results are read after join. The test's
 * own thread must keep its name and policy.
 */
#include "common/src/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <string>
#include <thread>

namespace korvane {
namespace {

std::string os_thread_name() {
  // Linux names take at most 16 bytes with the terminator, so 64 is ample, and the zero fill
  // leaves an empty string if the call fails.
  char name[64] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

struct NameSeen {
  std::string record;
  std::string os;
};

NameSeen names_seen_by_thread_named(const std::string& name) {
  NameSeen seen;
  auto thread = spawn_named_thread(name, [&seen] { seen = {current_thread_name(), os_thread_name()}; });
  EXPECT_TRUE(thread.has_value());
  // A failed spawn is recorded above and yields two empty names instead of a join on nothing.
  if (thread) thread->join();
  return seen;
}

TEST(ThreadNameTest, RecordKeepsTheFullNameAndTheSystemGetsFifteenBytes) {
  struct Row {
    std::string name;
    std::string os_name;
  };
  // The first two names are exactly 15 bytes and pass whole; "thread-korvane-meta-file-watcher" is
  // cut after its fifteenth byte, the second hyphen.
  const Row rows[] = {
      {"watch-callbacks", "watch-callbacks"},
      {"segment_updater", "segment_updater"},
      {"merge_thread_3", "merge_thread_3"},
      {"thread-korvane-meta-file-watcher", "thread-korvane-"},
      {"docstore-compressor-thread", "docstore-compre"},
      {"", ""},
  };
  for (const Row& row : rows) {
    NameSeen seen = names_seen_by_thread_named(row.name);
    EXPECT_EQ(seen.record, row.name);
    EXPECT_EQ(seen.os, row.os_name) << row.name;
  }
}

TEST(ThreadNameTest, UnnamedThreadHasAnEmptyRecord) {
  // Starting from "unset" proves that the thread really stored an empty name.
  std::string seen = "unset";
  std::thread([&seen] { seen = current_thread_name(); }).join();
  EXPECT_EQ(seen, "");
}

TEST(ThreadNameTest, NamingTheCurrentThreadTouchesNoOtherThread) {
  std::string main_name = current_thread_name();
  std::string seen;
  std::thread([&seen] {
    set_current_thread_name("thrd-korvane-index12");
    seen = current_thread_name() + "|" + os_thread_name();
  }).join();
  EXPECT_EQ(seen, "thrd-korvane-index12|thrd-korvane-in");
  EXPECT_EQ(current_thread_name(), main_name);
}

TEST(ThreadNameTest, BatchWorkMarksOnlyTheCallingThreadUntilEnded) {
  int policy_inside = -1;
  int policy_after_end = -1;
  bool marked_ok = false;
  std::thread marked([&] {
    marked_ok = mark_current_thread_as_batch_work();
    policy_inside = sched_getscheduler(0);
    EXPECT_TRUE(end_current_thread_batch_work());
    policy_after_end = sched_getscheduler(0);
  });
  marked.join();
  // Checked only after join, when the thread has written its flag; a refused policy change is a
  // property of the machine, not a failure.
  if (!marked_ok) GTEST_SKIP() << "the system refuses SCHED_BATCH here";
  EXPECT_EQ(policy_inside, SCHED_BATCH);
  EXPECT_EQ(policy_after_end, SCHED_OTHER);
  EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace korvane
