/*
 * Checks that a watcher calls its callbacks when the content of a file changes, and not merely
 * when the file is rewritten. The content is compared through line_checksum, which ignores line
 * endings. A background thread does the watching, so the tests wait for atomic counters to move
 * and look up the process's threads by name. The counters are declared before the watcher because
 * the callbacks hold references to them.
 */
#include "engine/src/directory/file_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/src/thread_name.h"
#include "common/testing/temp_dir.h"

namespace korvane {
namespace {

using std::chrono::milliseconds;

// Only for valid UTF-8 text: line_checksum returns no value for other bytes, and this dereferences
// the result unchecked.
uint32_t crc_of(std::string_view text) { return *line_checksum(text); }

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".new";
  // The temporary stream closes at the end of this statement, so the content is complete before
  // the rename. The rename replaces the file in one step, and a watcher cannot read a half-written
  // one.
  std::ofstream(temporary, std::ios::binary) << content;
  std::filesystem::rename(temporary, path);
}

// Waits up to `limit` for the counter to reach `target`.
bool wait_for(const std::atomic<int>& counter, int target, milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Passing the target also counts as success, so callers that need an exact number check the
  // counter again.
  while (counter.load() < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// The number of threads of this process whose OS name is `name`.
int threads_named(std::string_view name) {
  int count = 0;
  // Linux keeps one directory per thread here. It cuts names to 15 characters, which is why the
  // tests look for "thread-korvane-".
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

TEST(LineChecksumTest, OnlyContentCounts) {
  EXPECT_EQ(line_checksum(""), 0u);
  EXPECT_EQ(crc_of("abc"), 891568578u);
  EXPECT_EQ(crc_of("a\nb"), crc_of("ab"));
  EXPECT_EQ(crc_of("a\r\nb\r\n"), crc_of("ab"));
  EXPECT_EQ(crc_of("a\n\n\nb\n"), crc_of("ab"));
  // A carriage return is dropped only in front of a newline; on its own it counts as content, even
  // at the end of the text.
  EXPECT_NE(crc_of("a\rb"), crc_of("ab"));
  EXPECT_NE(crc_of("a\r"), crc_of("a"));
  EXPECT_NE(crc_of("ab\n"), crc_of("ba\n"));
  EXPECT_EQ(line_checksum("ok\n\xff\n"), std::nullopt);
}

TEST(FileWatcherTest, NotifiesOnceAtStartAndOncePerContentChange) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path meta = dir.path() / "meta.json";
  write_file(meta, "{\n  \"opstamp\": 0\n}\n");

  std::atomic<int> calls{0};
  std::atomic<int> other_calls{0};
  std::atomic<bool> on_watcher_thread{false};
  {
    FileWatcher watcher(meta);
    WatchHandle handle = *watcher.watch([&] {
      if (current_thread_name() == "thread-korvane-meta-file-watcher") on_watcher_thread = true;
      ++calls;
    });
    {
      // A dropped handle is never called.
      WatchHandle dropped = *watcher.watch([&] { ++other_calls; });
    }
    ASSERT_TRUE(wait_for(calls, 1, milliseconds(3000)));
    EXPECT_EQ(threads_named("thread-korvane-"), 1);

    // Same content, then only other line endings: nothing to report.
    write_file(meta, "{\n  \"opstamp\": 0\n}\n");
    write_file(meta, "{\r\n  \"opstamp\": 0\r\n}\r\n");
    // Gives the watcher time to look at the rewritten file, since a missing call can only be seen
    // by waiting.
    std::this_thread::sleep_for(milliseconds(1100));
    EXPECT_EQ(calls.load(), 1);

    // A second registration starts no second thread; both hear the change.
    WatchHandle second = *watcher.watch([&] { ++other_calls; });
    write_file(meta, "{\n  \"opstamp\": 1\n}\n");
    ASSERT_TRUE(wait_for(calls, 2, milliseconds(3000)));
    ASSERT_TRUE(wait_for(other_calls, 1, milliseconds(3000)));
    EXPECT_EQ(threads_named("thread-korvane-"), 1);
    // Leaves time for an unwanted extra call to show up before the exact counts are checked.
    std::this_thread::sleep_for(milliseconds(600));
    EXPECT_EQ(calls.load(), 2);
    // The dropped handle shares this counter. A total of 1 means that it stayed silent, and that
    // the second registration heard the change but got no call of its own at the start.
    EXPECT_EQ(other_calls.load(), 1);
  }
  // The callbacks must not run under the watching thread's name.
  EXPECT_FALSE(on_watcher_thread.load());
  // The thread ends after its current sleep.
  auto deadline = std::chrono::steady_clock::now() + milliseconds(3000);
  while (threads_named("thread-korvane-") != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_EQ(threads_named("thread-korvane-"), 0);
}

TEST(FileWatcherTest, AMissingFileIsSkippedUntilItAppears) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::filesystem::path meta = dir.path() / "meta.json";
  std::atomic<int> calls{0};
  FileWatcher watcher(meta);
  WatchHandle handle = *watcher.watch([&] { ++calls; });
  // The file does not exist yet. Watching it is allowed, and its absence must not count as a
  // change.
  std::this_thread::sleep_for(milliseconds(600));
  EXPECT_EQ(calls.load(), 0);
  write_file(meta, "{}\n");
  EXPECT_TRUE(wait_for(calls, 1, milliseconds(3000)));
}

}  // namespace
}  // namespace korvane
