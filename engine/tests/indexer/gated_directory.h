#pragma once

// A directory in memory that can hold back the merge threads: while its gate
// is closed, a merge thread that creates a file waits until it opens, so a
// test can act while a merge is under way.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/src/thread_name.h"
#include "engine/src/directory/ram_directory.h"

namespace korvane::test_support {

struct MergeGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;
  // Files a merge thread may still create while the gate is closed.
  size_t allowance = 0;
  // Merge threads waiting at the gate now.
  size_t waiting = 0;
  // Files created on merge threads, in creation order.
  std::vector<std::string> merge_files;
  // A merge thread fails to create files with this suffix; none when empty.
  std::string failing_suffix;
  // When not negative: saves of the list of managed files that still
  // succeed, on any thread; every later one fails.
  std::atomic<int> managed_list_saves_left{-1};

  void close(size_t files_allowed = 0) {
    std::lock_guard lock(mutex);
    closed = true;
    allowance = files_allowed;
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      closed = false;
    }
    changed.notify_all();
  }
  // True once `count` merge threads wait at the gate; false after 10 s.
  bool wait_for_waiting(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= count; });
  }
  std::vector<std::string> files() {
    std::lock_guard lock(mutex);
    return merge_files;
  }

  // False when the file must not be created.
  bool pass(const std::filesystem::path& path) {
    if (!current_thread_name().starts_with("merge_thread_")) return true;
    std::unique_lock lock(mutex);
    if (!failing_suffix.empty() && path.string().ends_with(failing_suffix)) return false;
    merge_files.push_back(path.string());
    if (closed && allowance > 0) {
      --allowance;
      return true;
    }
    ++waiting;
    changed.notify_all();
    // Bounded, so a test that forgets to open the gate fails instead of hanging.
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return !closed; });
    --waiting;
    changed.notify_all();
    return true;
  }
};

class GatedDirectory final : public Directory {
 public:
  GatedDirectory(RamDirectory inner, std::shared_ptr<MergeGate> gate) : inner_(std::move(inner)), gate_(std::move(gate)) {}

  std::unique_ptr<Directory> box_clone() const override { return std::make_unique<GatedDirectory>(inner_, gate_); }
  std::string diagnostic() const override { return "GatedDirectory"; }
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override {
    return inner_.get_file_handle(path);
  }
  tl::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override {
    return inner_.open_read(path);
  }
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override {
    return inner_.delete_file(path);
  }
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override {
    return inner_.exists(path);
  }
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override {
    if (!gate_->pass(path)) {
      return tl::make_unexpected(OpenWriteError::io(IoError::custom(IoErrorKind::WriteZero, "no room for merges"), path));
    }
    return inner_.open_write(path);
  }
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override {
    return inner_.atomic_read(path);
  }
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override {
    int left = path == ".managed.json" ? gate_->managed_list_saves_left.load() : -1;
    while (left > 0 && !gate_->managed_list_saves_left.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) {
      return make_error(IoError::custom(IoErrorKind::WriteZero, "no room for the managed list"));
    }
    return inner_.atomic_write(path, bytes);
  }
  IoResult<void> sync_directory() const override { return inner_.sync_directory(); }
  tl::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override {
    return inner_.acquire_lock(lock);
  }
  Result<WatchHandle> watch(WatchCallback callback) const override { return inner_.watch(std::move(callback)); }

 private:
  RamDirectory inner_;
  std::shared_ptr<MergeGate> gate_;
};

}  // namespace korvane::test_support
