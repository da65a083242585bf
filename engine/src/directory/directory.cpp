/*
 * Opens files for reading through their handles and implements locks as lock files: creating the
 * file takes the lock, and destroying the guard deletes it.
 */
#include "engine/src/directory/directory.h"

#include <chrono>
#include <thread>

namespace korvane {
namespace {

// At 100 ms apart, a blocking lock waits about 10 seconds before it reports busy; a non-blocking
// one tries once.
constexpr int kBlockingLockRetries = 100;
constexpr std::chrono::milliseconds kLockRetryInterval(100);

// Holds a lock file; deleting the file releases the lock.
class LockFileGuard final : public DirectoryLock::Guard {
 public:
  LockFileGuard(std::unique_ptr<Directory> directory, std::filesystem::path path)
      : directory_(std::move(directory)), path_(std::move(path)) {}
  // A destructor cannot return an error, so a failed delete is dropped.
  ~LockFileGuard() override { (void)directory_->delete_file(path_); }

 private:
  std::unique_ptr<Directory> directory_;
  std::filesystem::path path_;
};

}  // namespace

tl::expected<FileSlice, OpenReadError> Directory::open_read(const std::filesystem::path& path) const {
  return get_file_handle(path).map([](std::shared_ptr<const FileHandle> handle) { return FileSlice(std::move(handle)); });
}

tl::expected<DirectoryLock, LockError> Directory::acquire_lock(const Lock& lock) const {
  // The guard takes over this clone, so releasing the lock does not need the original directory
  // object to be alive.
  std::unique_ptr<Directory> clone = box_clone();
  int retries_left = lock.is_blocking ? kBlockingLockRetries : 0;
  while (true) {
    auto handle = clone->open_write(lock.filepath);
    if (handle) {
      if (auto flushed = handle->flush(); !flushed) return tl::make_unexpected(LockError::io(flushed.error()));
      break;
    }
    // An I/O error ends the attempt at once; another failure counts as the lock being held and is
    // retried.
    if (handle.error().kind == OpenWriteError::Kind::IoError) {
      return tl::make_unexpected(LockError::io(*handle.error().io_error));
    }
    if (retries_left == 0) return tl::make_unexpected(LockError::busy());
    --retries_left;
    std::this_thread::sleep_for(kLockRetryInterval);
  }
  return DirectoryLock(std::make_unique<LockFileGuard>(std::move(clone), lock.filepath));
}

}  // namespace korvane
