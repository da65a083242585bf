#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/src/file_slice.h"
#include "common/src/korvane_error.h"
#include "common/src/result.h"
#include "engine/src/directory/delete_error.h"
#include "engine/src/directory/directory_lock.h"
#include "engine/src/directory/watch_callback.h"
#include "engine/src/directory/write_handle.h"

namespace korvane {

// The storage of an index: every index file is read, written, deleted,
// locked and watched through a Directory. A Directory object is a handle to
// storage that its clones share; every operation may be called from any
// thread at the same time, which is why all of them are const. Paths are
// relative to the directory ("meta.json", a segment component's name).
class Directory {
 public:
  virtual ~Directory() = default;

  // A new, separately owned handle to the same storage.
  virtual std::unique_ptr<Directory> box_clone() const = 0;
  virtual std::string diagnostic() const = 0;

  // The whole file as a shared handle.
  virtual tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const = 0;
  // The whole file as a slice; by default a slice over get_file_handle.
  virtual tl::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const;
  virtual tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const = 0;
  virtual tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const = 0;
  // Creates the file, which must not exist yet, and returns its writer.
  virtual tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const = 0;
  // The whole content of a small file that is only ever replaced as a whole
  // (meta.json, .managed.json).
  virtual tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const = 0;
  // Replaces the file's content with `bytes` so that no reader sees a mix of
  // old and new bytes.
  virtual IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const = 0;
  // Makes earlier creations, renames and deletions durable.
  virtual IoResult<void> sync_directory() const = 0;
  // Takes the lock. The default writes the lock file with open_write and
  // deletes it when the guard is dropped: a busy non-blocking lock fails at
  // once with LockBusy, a blocking one is tried again every 100 ms, 100
  // times, before it fails so.
  virtual tl::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const;
  // Registers a callback run after each change of meta.json.
  virtual Result<WatchHandle> watch(WatchCallback callback) const = 0;
};

}  // namespace korvane
