#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "common/src/korvane_error.h"
#include "engine/src/directory/directory.h"

namespace korvane {

// The directory of an index kept in a folder on disk. Files are read through
// read-only memory maps, one per file shared by every reader while any view
// of it lives; written through plain files made durable at terminate;
// replaced atomically through a temporary file and a rename; locked with
// flock, which excludes other holders in this process and in others and is
// released when the holder goes, even when its process dies. meta.json is
// watched by a polling thread started with the first watch.
//
// A handle to shared state: copies and clones share it; the state (and the
// watcher) is released with the last of them. Safe to share between threads.
class MmapDirectory final : public Directory {
 public:
  // The folder at `path`, which must exist. Touches no file, starts no thread.
  static tl::expected<MmapDirectory, OpenDirectoryError> open(const std::filesystem::path& path);

  // The canonical absolute path of the folder.
  const std::filesystem::path& root_path() const;

  std::unique_ptr<Directory> box_clone() const override;
  std::string diagnostic() const override;
  // Errors name the full path.
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  // Writes a temporary file ".tmp" + 6 random letters and digits next to the
  // target, makes it durable, renames it over the target and syncs the
  // folder. Readers see the old or the new content, never a mix; on failure
  // the old file stays and the temporary file is removed.
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  IoResult<void> sync_directory() const override;
  // Opens (creating, never truncating) the lock file and locks it with
  // flock: a busy non-blocking lock fails at once with LockBusy, a blocking
  // one waits. The lock file stays after the guard is dropped.
  tl::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  // Never fails.
  Result<WatchHandle> watch(WatchCallback callback) const override;

 private:
  struct State;
  explicit MmapDirectory(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
};

}  // namespace korvane
