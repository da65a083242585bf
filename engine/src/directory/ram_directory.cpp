/*
 * Keeps files as slices in a map guarded by a shared mutex, in a State that copies of the
 * directory share. open_write registers an empty file and returns a buffered handle over a
 * RamFileWriter, which collects bytes privately and makes them visible through publish at each
 * flush. Readers copy a slice out under the shared lock and use it without the lock. atomic_write
 * publishes first and then, for meta.json, starts the watch callbacks.
 */
#include "engine/src/directory/ram_directory.h"

#include <map>
#include <mutex>
#include <shared_mutex>

namespace korvane {

struct RamDirectory::State {
  std::shared_mutex mutex;
  std::map<std::filesystem::path, FileSlice> fs;
  WatchCallbackList watch_router;
};

// The raw writer of an in-memory file: collects the bytes and publishes a
// copy of all of them at each flush. Used by one thread.
class RamFileWriter final : public TerminatingWrite {
 public:
  RamFileWriter(std::filesystem::path path, RamDirectory directory)
      : path_(std::move(path)), directory_(std::move(directory)) {}

  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    data_.insert(data_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override {
    // Passes a copy, because data_ must keep the whole file for later flushes: after writing "ab",
    // flushing, writing "cd" and flushing again, the file reads "ab" and then "abcd". Each flush
    // therefore costs time in proportion to the full size so far.
    directory_.publish(path_, data_);
    return {};
  }
  IoResult<void> terminate_ref() override { return flush(); }

 private:
  std::filesystem::path path_;
  std::vector<uint8_t> data_;
  RamDirectory directory_;
};

RamDirectory::RamDirectory() : state_(std::make_shared<State>()) {}

std::unique_ptr<Directory> RamDirectory::box_clone() const { return std::make_unique<RamDirectory>(*this); }

void RamDirectory::publish(const std::filesystem::path& path, std::vector<uint8_t> bytes) const {
  // The slice is built before the lock is taken, so readers are not held up meanwhile. Slices
  // handed out earlier keep the old content, as only the map entry is replaced.
  FileSlice content = FileSlice::from_bytes(std::move(bytes));
  std::unique_lock lock(state_->mutex);
  state_->fs.insert_or_assign(path, std::move(content));
}

tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> RamDirectory::get_file_handle(
    const std::filesystem::path& path) const {
  return open_read(path).map(
      [](FileSlice slice) -> std::shared_ptr<const FileHandle> { return std::make_shared<FileSliceHandle>(std::move(slice)); });
}

tl::expected<FileSlice, OpenReadError> RamDirectory::open_read(const std::filesystem::path& path) const {
  std::shared_lock lock(state_->mutex);
  auto found = state_->fs.find(path);
  if (found == state_->fs.end()) return tl::make_unexpected(OpenReadError::file_does_not_exist(path));
  return found->second;
}

tl::expected<void, DeleteError> RamDirectory::delete_file(const std::filesystem::path& path) const {
  std::unique_lock lock(state_->mutex);
  if (state_->fs.erase(path) == 0) return tl::make_unexpected(DeleteError::file_does_not_exist(path));
  return {};
}

tl::expected<bool, OpenReadError> RamDirectory::exists(const std::filesystem::path& path) const {
  std::shared_lock lock(state_->mutex);
  return state_->fs.contains(path);
}

tl::expected<WriteHandle, OpenWriteError> RamDirectory::open_write(const std::filesystem::path& path) const {
  std::unique_lock lock(state_->mutex);
  // try_emplace leaves an existing entry untouched, so a refused open does not harm the file.
  // Check and creation happen under one exclusive lock.
  auto [entry, inserted] = state_->fs.try_emplace(path, FileSlice::empty());
  if (!inserted) return tl::make_unexpected(OpenWriteError::file_already_exists(path));
  // The writer holds a copy of this directory, which keeps the shared State alive even if the
  // caller's handle goes first.
  return WriteHandle(std::make_unique<RamFileWriter>(path, *this));
}

tl::expected<std::vector<uint8_t>, OpenReadError> RamDirectory::atomic_read(const std::filesystem::path& path) const {
  // open_read has released its lock on return, so reading and copying the bytes below does not
  // block writers.
  FileSlice slice = KV_TRY(open_read(path));
  auto bytes = slice.read_bytes();
  if (!bytes) return tl::make_unexpected(OpenReadError::io(bytes.error(), path));
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

IoResult<void> RamDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const {
  // Must run before the lock below is taken, since publish locks the same non-recursive mutex. It
  // also means callbacks find the new content in place.
  publish(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
  // Matches this exact relative path only; "sub/meta.json" notifies nobody.
  if (path == "meta.json") {
    // Callbacks run on a thread of their own, so one that reads this directory just waits until
    // this lock is released.
    std::unique_lock lock(state_->mutex);
    // Nothing waits for the callbacks: the completion is dropped at once.
    (void)state_->watch_router.broadcast();
  }
  return {};
}

Result<WatchHandle> RamDirectory::watch(WatchCallback callback) const {
  std::unique_lock lock(state_->mutex);
  return state_->watch_router.subscribe(std::move(callback));
}

}  // namespace korvane
