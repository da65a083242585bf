/*
 * Checks the locks a directory hands out, where holding a lock means that its file exists.
 * acquire_lock creates the file and returns a guard whose destruction removes it again. The writer
 * lock reports busy at once, whereas the meta lock keeps trying for about ten seconds before it
 * gives up. The tests measure real time, so one of them takes at least ten seconds to run.
 */
#include "engine/src/directory/directory_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "engine/src/directory/ram_directory.h"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A RamDirectory whose open_write fails with an operating-system error.
class UnwritableDirectory final : public Directory {
 public:
  // Creates a fresh directory with its own empty files_, so a clone does not see the files of the
  // original.
  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<UnwritableDirectory>(); }
  std::string diagnostic() const override { return "UnwritableDirectory"; }
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return files_.get_file_handle(path);
  }
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return files_.delete_file(path);
  }
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return files_.exists(path);
  }
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override {
    // Error code 13 is EACCES on Linux. Only open_write fails; the other operations go to the
    // in-memory directory.
    return tl::make_unexpected(OpenWriteError::io(IoError::from_os(13), path));
  }
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override {
    return files_.atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    return files_.atomic_write(path, bytes);
  }
  IoResult<void> sync_directory() const override { return {}; }
  Result<WatchHandle> watch(WatchCallback callback) const override { return files_.watch(std::move(callback)); }

 private:
  RamDirectory files_;
};

TEST(DirectoryLockTest, TheTwoLocks) {
  EXPECT_EQ(index_writer_lock().filepath, ".korvane-writer.lock");
  EXPECT_FALSE(index_writer_lock().is_blocking);
  EXPECT_EQ(meta_lock().filepath, ".korvane-meta.lock");
  EXPECT_TRUE(meta_lock().is_blocking);
}

TEST(DirectoryLockTest, TheLockIsAnEmptyFileWhileTheGuardLives) {
  RamDirectory directory;
  {
    auto guard = directory.acquire_lock(index_writer_lock());
    ASSERT_TRUE(guard.has_value());
    auto content = directory.atomic_read(".korvane-writer.lock");
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(content->empty());
  }
  // The guard was destroyed at the end of the block, and the lock file must have gone with it.
  EXPECT_EQ(directory.exists(".korvane-writer.lock"), false);
}

TEST(DirectoryLockTest, TheWriterLockIsBusyAtOnce) {
  RamDirectory directory;
  std::optional<DirectoryLock> first;
  {
    auto guard = directory.acquire_lock(index_writer_lock());
    ASSERT_TRUE(guard.has_value());
    // The guard moves out of this block, and the emptied one is destroyed at the block's end. That
    // destruction must not remove the lock file, or the second attempt below would succeed.
    first.emplace(std::move(*guard));
  }
  auto started = Clock::now();
  // Asking through a clone shows that copies of a RamDirectory compete for the same lock.
  auto second = directory.box_clone()->acquire_lock(index_writer_lock());
  EXPECT_LT(Clock::now() - started, milliseconds(50));
  ASSERT_FALSE(second.has_value());
  EXPECT_TRUE(second.error().is_busy());
  EXPECT_EQ(KorvaneError::lock_failure(second.error(), std::nullopt).message(),
            "Failed to acquire Lockfile: LockBusy. None");

  // Destroying the moved guard frees the lock, so the next attempt succeeds.
  first.reset();
  EXPECT_TRUE(directory.acquire_lock(index_writer_lock()).has_value());
}

TEST(DirectoryLockTest, TheMetaLockWaitsForItsHolder) {
  RamDirectory directory;
  auto held = directory.acquire_lock(meta_lock());
  ASSERT_TRUE(held.has_value());
  std::thread holder([guard = std::move(*held)]() mutable {
    std::this_thread::sleep_for(milliseconds(350));
    // Moving the guard into a local releases the lock when the body ends, after the 350 ms sleep.
    DirectoryLock released = std::move(guard);
  });
  auto started = Clock::now();
  auto taken = directory.acquire_lock(meta_lock());
  auto waited = Clock::now() - started;
  holder.join();
  EXPECT_TRUE(taken.has_value());
  // The holder may begin its sleep shortly before the clock is read here, so the lower bound is
  // 300 ms and not the full 350.
  EXPECT_GE(waited, milliseconds(300));
  EXPECT_LT(waited, milliseconds(5000));
}

TEST(DirectoryLockTest, TheMetaLockGivesUpAfterAboutTenSeconds) {
  RamDirectory directory;
  auto held = directory.acquire_lock(meta_lock());
  ASSERT_TRUE(held.has_value());
  auto started = Clock::now();
  // The first guard stays alive throughout, so this call can only end by giving up.
  auto taken = directory.acquire_lock(meta_lock());
  auto waited = Clock::now() - started;
  ASSERT_FALSE(taken.has_value());
  EXPECT_TRUE(taken.error().is_busy());
  EXPECT_GE(waited, milliseconds(10000));
  // The upper bound is generous so that a slow machine does not fail the test.
  EXPECT_LT(waited, milliseconds(30000));
}

TEST(DirectoryLockTest, AnIoErrorOfTheLockFileIsPassedOn) {
  UnwritableDirectory directory;
  // The meta lock waits when it is busy, but a failure to create the file is a different error. It
  // comes back with the system's code intact and is not reported as busy.
  auto taken = directory.acquire_lock(meta_lock());
  ASSERT_FALSE(taken.has_value());
  ASSERT_FALSE(taken.error().is_busy());
  EXPECT_EQ(taken.error().io_error->raw_os_error(), 13);
  EXPECT_EQ(taken.error().diagnostic(),
            "IoError(Os { code: 13, kind: PermissionDenied, message: \"Permission denied\" })");
}

}  // namespace
}  // namespace korvane
