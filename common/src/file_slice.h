#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/src/owned_bytes.h"
#include "common/src/result.h"

namespace korvane {

// A readable file: its length and random-access reads. Shared between
// threads; concurrent reads are allowed. Always owned by a shared_ptr.
class FileHandle : public std::enable_shared_from_this<FileHandle> {
 public:
  virtual ~FileHandle() = default;
  virtual size_t len() const = 0;
  bool is_empty() const { return len() == 0; }
  virtual std::string diagnostic() const = 0;
  // The bytes of the absolute range [start, end).
  virtual IoResult<OwnedBytes> read_bytes(size_t start, size_t end) const = 0;
  // A deferred read; every handle here completes it on its first run. The
  // task holds a share of the handle, so it may outlive the caller's.
  // Requires: the handle is owned by a shared_ptr.
  virtual std::function<IoResult<OwnedBytes>()> read_bytes_async(size_t start, size_t end) const;
};

// OwnedBytes served as a file handle.
class OwnedBytesHandle final : public FileHandle {
 public:
  explicit OwnedBytesHandle(OwnedBytes bytes) : bytes_(std::move(bytes)) {}
  size_t len() const override { return bytes_.len(); }
  std::string diagnostic() const override { return bytes_.diagnostic(); }
  IoResult<OwnedBytes> read_bytes(size_t start, size_t end) const override { return bytes_.slice(start, end); }
  const OwnedBytes& bytes() const { return bytes_; }

 private:
  OwnedBytes bytes_;
};

// A byte range of a shared file handle. Cheap to copy; valid while any copy
// lives. Safe to share between threads.
class FileSlice {
 public:
  FileSlice() : FileSlice(empty()) {}
  // The slice [0, handle->len()).
  explicit FileSlice(std::shared_ptr<const FileHandle> handle);
  FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end);
  static FileSlice from_bytes(std::vector<uint8_t> bytes);
  static FileSlice from_owned_bytes(OwnedBytes bytes);
  static FileSlice empty();

  size_t len() const { return end_ - start_; }
  bool is_empty() const { return end_ == start_; }
  size_t start() const { return start_; }
  size_t end() const { return end_; }
  const std::shared_ptr<const FileHandle>& handle() const { return file_; }

  // Requires: from <= to <= len().
  FileSlice slice(size_t from, size_t to) const;
  // Requires: from <= len().
  FileSlice slice_from(size_t from) const { return slice(from, len()); }
  // Requires: to <= len().
  FileSlice slice_to(size_t to) const { return slice(0, to); }
  // Requires: n <= len(). ([0, n), [n, len))
  std::pair<FileSlice, FileSlice> split(size_t n) const;
  // Requires: n <= len(). The second part holds the last n bytes.
  std::pair<FileSlice, FileSlice> split_from_end(size_t n) const;

  IoResult<OwnedBytes> read_bytes() const { return file_->read_bytes(start_, end_); }
  // Requires: from <= to <= len().
  IoResult<OwnedBytes> read_bytes_slice(size_t from, size_t to) const;
  std::function<IoResult<OwnedBytes>()> read_bytes_slice_async(size_t from, size_t to) const;

  // "FileSlice(<handle>, start..end)"
  std::string diagnostic() const;

 private:
  std::shared_ptr<const FileHandle> file_;
  size_t start_;
  size_t end_;
};

// A FileSlice served as a file handle.
class FileSliceHandle final : public FileHandle {
 public:
  explicit FileSliceHandle(FileSlice slice) : slice_(std::move(slice)) {}
  size_t len() const override { return slice_.len(); }
  std::string diagnostic() const override { return slice_.diagnostic(); }
  IoResult<OwnedBytes> read_bytes(size_t start, size_t end) const override { return slice_.read_bytes_slice(start, end); }

 private:
  FileSlice slice_;
};

}  // namespace korvane
