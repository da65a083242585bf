#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/directory/directory.h"

namespace korvane {

// The files that garbage collection must keep: those of every live segment,
// and meta.json.
using LivingFiles = std::set<std::filesystem::path>;

struct GarbageCollectionResult {
  // Paths that are gone, in the order they were tried.
  std::vector<std::filesystem::path> deleted_paths;
  // Paths whose deletion failed; they stay managed and are tried again.
  std::vector<std::filesystem::path> failed_paths;
};

// The directory every open index works through, wrapped around the storage
// on disk or in memory. It seals each file written with open_write with a
// footer, checks and strips it on open_read, and keeps the set of files it
// created in ".managed.json" so that garbage collection can delete those no
// segment uses any more. Copies clone the wrapped directory and share the
// set. Safe to share between threads.
class ManagedDirectory final : public Directory {
 public:
  // Reads ".managed.json" (a missing file is an empty set). Names in it that
  // are not plain file names, or start with ".", are skipped and never
  // deleted: the directory never registers such names.
  static Result<ManagedDirectory> wrap(std::unique_ptr<Directory> directory);

  ManagedDirectory(const ManagedDirectory& other);
  ManagedDirectory& operator=(const ManagedDirectory& other);
  ManagedDirectory(ManagedDirectory&&) noexcept = default;
  ManagedDirectory& operator=(ManagedDirectory&&) noexcept = default;

  std::unique_ptr<Directory> box_clone() const override;
  std::string diagnostic() const override;
  // The body of the file, its footer verified.
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  // The body of the file: the footer is checked (magic number, length,
  // format version) and cut off; its crc is not verified.
  tl::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  // Leaves the managed set alone.
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // Registers the path (names starting with "." are not managed), then
  // returns a writer whose terminate appends the footer.
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  // Registers the path, then writes it without footer.
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  IoResult<void> sync_directory() const override;
  tl::expected<DirectoryLock, LockError> acquire_lock(const Lock& lock) const override;
  Result<WatchHandle> watch(WatchCallback callback) const override;

  // Deletes every managed file that `living_files` does not list. The living
  // files are computed while the meta lock is held, so that no searcher opens
  // a segment between that and the listing of the files to delete. Given
  // `tasks`, several files are deleted at a time on threads of the group.
  Result<GarbageCollectionResult> garbage_collect(const std::function<LivingFiles()>& living_files,
                                                  TaskGroup* tasks = nullptr) const;

  // The managed paths, sorted.
  std::vector<std::filesystem::path> managed_paths() const;

  // Registers every path (those starting with "." are not managed) with at
  // most one save of ".managed.json", as open_write would one at a time.
  // Whoever creates several files at once (a segment) registers them here
  // first, so that their open_write needs no save of its own.
  IoResult<void> register_files_as_managed(std::span<const std::filesystem::path> paths) const;

  const Directory& inner() const { return *directory_; }

 private:
  // Saves of ".managed.json" run one at a time, outside the lock: while one
  // is written, registrations only join the set, and the next save writes
  // them all, so threads that create files together share their saves.
  struct MetaInformation {
    std::shared_mutex lock;
    std::set<std::filesystem::path> managed_paths;
    // Counts the changes of managed_paths; saved_version is the count the
    // last successful save wrote.
    uint64_t version = 0;
    uint64_t saved_version = 0;
    bool saving = false;
    std::condition_variable_any save_done;
  };

  ManagedDirectory(std::unique_ptr<Directory> directory, std::shared_ptr<MetaInformation> meta_informations)
      : directory_(std::move(directory)), meta_informations_(std::move(meta_informations)) {}

  IoResult<void> register_file_as_managed(const std::filesystem::path& path) const;
  // Returns once a save written after the current version has succeeded,
  // saving itself when no other save runs; unlocks `lock` while writing.
  // Requires: `lock` holds meta_informations_->lock.
  IoResult<void> save_managed_paths(std::unique_lock<std::shared_mutex>& lock) const;

  std::unique_ptr<Directory> directory_;
  std::shared_ptr<MetaInformation> meta_informations_;
};

}  // namespace korvane
