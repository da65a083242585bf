#pragma once

#include <memory>

#include "engine/src/directory/directory.h"

namespace korvane {

class RamFileWriter;

// A directory held in memory, for indexes without a path. A RamDirectory is
// a shared handle: copies and clones share one set of files, released with
// the last of them (slices handed out stay valid on their own). Safe to
// share between threads. Files read as they were at their writer's last
// flush; an atomic_write of meta.json runs the watch callbacks.
class RamDirectory final : public Directory {
 public:
  RamDirectory();

  std::unique_ptr<Directory> box_clone() const override;
  std::string diagnostic() const override { return "RamDirectory"; }
  tl::expected<std::shared_ptr<const FileHandle>, OpenReadError> get_file_handle(
      const std::filesystem::path& path) const override;
  tl::expected<FileSlice, OpenReadError> open_read(const std::filesystem::path& path) const override;
  tl::expected<void, DeleteError> delete_file(const std::filesystem::path& path) const override;
  // Never fails.
  tl::expected<bool, OpenReadError> exists(const std::filesystem::path& path) const override;
  // The file exists, empty, from this call on.
  tl::expected<WriteHandle, OpenWriteError> open_write(const std::filesystem::path& path) const override;
  tl::expected<std::vector<uint8_t>, OpenReadError> atomic_read(const std::filesystem::path& path) const override;
  // Never fails.
  IoResult<void> atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const override;
  IoResult<void> sync_directory() const override { return {}; }
  // Never fails. Starts no thread: only atomic_write of meta.json notifies.
  Result<WatchHandle> watch(WatchCallback callback) const override;

 private:
  friend class RamFileWriter;
  struct State;

  // Replaces the content of `path` with `bytes`.
  void publish(const std::filesystem::path& path, std::vector<uint8_t> bytes) const;

  std::shared_ptr<State> state_;
};

}  // namespace korvane
