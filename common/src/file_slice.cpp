/*
 * Narrows shared file handles to byte ranges and turns reads relative to a range into absolute
 * reads on the handle. Cutting a slice reads nothing: the new slice shares the handle and holds
 * absolute offsets, so nested slices add no layers. Deferred reads carry the handle in a closure
 * that may run once.
 */
#include "common/src/file_slice.h"

#include <memory>

#include "common/src/no_destructor.h"

namespace korvane {

std::function<IoResult<OwnedBytes>()> FileHandle::read_bytes_async(size_t start, size_t end) const {
  // Locking the weak pointer gives null for a handle no shared_ptr owns, where shared_from_this
  // would throw, so the assertion can report it.
  std::shared_ptr<const FileHandle> self = weak_from_this().lock();
  KV_ASSERT(self != nullptr, "assertion failed: file handle owned by a shared_ptr");
  // On the heap because copies of the std::function must share one flag: running any copy spends
  // them all.
  auto ran = std::make_shared<bool>(false);
  return [self = std::move(self), start, end, ran]() -> IoResult<OwnedBytes> {
    KV_ASSERT(!*ran, "deferred read ran twice");
    *ran = true;
    return self->read_bytes(start, end);
  };
}

// `handle` is already moved from when the length is read, so this relies on `file_` being declared
// before `end_`.
FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle) : file_(std::move(handle)), start_(0), end_(file_->len()) {}

FileSlice::FileSlice(std::shared_ptr<const FileHandle> handle, size_t start, size_t end)
    : file_(std::move(handle)), start_(start), end_(end) {
  KV_ASSERT(start <= end && end <= file_->len(), "assertion failed: start <= end <= file length");
}

FileSlice FileSlice::from_bytes(std::vector<uint8_t> bytes) { return from_owned_bytes(OwnedBytes(std::move(bytes))); }

FileSlice FileSlice::from_owned_bytes(OwnedBytes bytes) {
  return FileSlice(std::make_shared<const OwnedBytesHandle>(std::move(bytes)));
}

FileSlice FileSlice::empty() {
  static const NoDestructor<std::shared_ptr<const FileHandle>> empty_handle(
      std::make_shared<const OwnedBytesHandle>(OwnedBytes::empty()));
  return FileSlice(*empty_handle, 0, 0);
}

FileSlice FileSlice::slice(size_t from, size_t to) const {
  size_t new_start = start_ + from;
  // Bounds are compared with the slice's length, not with sums that could wrap. Slicing [10, 30)
  // by (5, 8) gives [15, 18).
  KV_ASSERT(from <= end_ - start_, "assertion failed: start <= orig_range.end");
  KV_ASSERT(to >= from, "assertion failed: end >= start");
  KV_ASSERT(to <= end_ - start_, "assertion failed: end <= orig_range.end");
  return FileSlice(file_, new_start, start_ + to);
}

std::pair<FileSlice, FileSlice> FileSlice::split(size_t n) const { return {slice(0, n), slice(n, len())}; }

std::pair<FileSlice, FileSlice> FileSlice::split_from_end(size_t n) const {
  // Checked before the subtraction, which would wrap. For length 10 and n = 3, the split falls at
  // 7.
  KV_ASSERT(n <= len(), "mid > len");
  return split(len() - n);
}

IoResult<OwnedBytes> FileSlice::read_bytes_slice(size_t from, size_t to) const {
  if (to > len()) {
    std::string text = "end of requested range exceeds the fileslice length (" + std::to_string(to) + " > " +
                       std::to_string(len()) + ")";
    fatal_fault(text.c_str());
  }
  KV_ASSERT(from <= to, "assertion failed: from <= to");
  return file_->read_bytes(start_ + from, start_ + to);
}

std::function<IoResult<OwnedBytes>()> FileSlice::read_bytes_slice_async(size_t from, size_t to) const {
  KV_ASSERT(start_ + to <= end_, "`to` exceeds the fileslice length");
  KV_ASSERT(from <= to, "assertion failed: from <= to");
  // The closure keeps the handle alive.
  auto file = file_;
  // Copied so that the closure does not need this slice to outlive the call.
  size_t start = start_;
  auto ran = std::make_shared<bool>(false);
  return [file, start, from, to, ran]() -> IoResult<OwnedBytes> {
    KV_ASSERT(!*ran, "deferred read ran twice");
    *ran = true;
    return file->read_bytes(start + from, start + to);
  };
}

std::string FileSlice::diagnostic() const {
  return "FileSlice(" + file_->diagnostic() + ", " + std::to_string(start_) + ".." + std::to_string(end_) + ")";
}

}  // namespace korvane
