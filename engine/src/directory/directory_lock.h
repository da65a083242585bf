#pragma once

#include <filesystem>
#include <memory>

namespace korvane {

// A lock file: its path relative to the directory, and whether taking it
// waits for the holder (blocking) or fails at once when it is busy.
struct Lock {
  std::filesystem::path filepath;
  bool is_blocking = false;
};

// ".korvane-writer.lock", non-blocking: held by the index writer for its whole life.
const Lock& index_writer_lock();
// ".korvane-meta.lock", blocking: held while files are garbage collected or a
// searcher loads meta.json and its segments.
const Lock& meta_lock();

// A held lock. The lock is held exactly as long as this guard lives; each
// directory supplies its own Guard, whose destructor releases the lock.
// Move-only.
class DirectoryLock {
 public:
  class Guard {
   public:
    virtual ~Guard() = default;
  };

  explicit DirectoryLock(std::unique_ptr<Guard> guard) : guard_(std::move(guard)) {}
  DirectoryLock(DirectoryLock&&) noexcept = default;
  DirectoryLock& operator=(DirectoryLock&&) noexcept = default;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  std::unique_ptr<Guard> guard_;
};

}  // namespace korvane
