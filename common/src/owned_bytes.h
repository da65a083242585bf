#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/src/assert.h"
#include "common/src/result.h"

namespace korvane {

// The storage behind OwnedBytes views. Its region never moves or changes
// while the owner lives.
class BytesOwner {
 public:
  virtual ~BytesOwner() = default;
  virtual std::span<const uint8_t> region() const = 0;
};

class FileHandle;

// An immutable view of bytes kept alive by a shared owner (a vector, a memory
// map, a static empty region). Copying, slicing and splitting copy no bytes.
// Safe to share between threads; the view is valid while any copy lives.
class OwnedBytes {
 public:
  OwnedBytes() : data_(nullptr), len_(0) {}
  static OwnedBytes empty() { return OwnedBytes(); }
  // The vector becomes the owner; the view covers all of it.
  explicit OwnedBytes(std::vector<uint8_t> bytes);
  // A view over [data, data + len), which must lie inside `owner`'s region.
  OwnedBytes(std::shared_ptr<const BytesOwner> owner, const uint8_t* data, size_t len)
      : owner_(std::move(owner)), data_(data), len_(len) {}
  static OwnedBytes from_owner(std::shared_ptr<const BytesOwner> owner);

  const uint8_t* data() const { return data_; }
  size_t len() const { return len_; }
  size_t size() const { return len_; }
  bool is_empty() const { return len_ == 0; }
  std::span<const uint8_t> as_span() const { return {data_, len_}; }
  uint8_t operator[](size_t i) const { return data_[i]; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + len_; }

  // Requires: from <= to <= len().
  OwnedBytes slice(size_t from, size_t to) const {
    KV_ASSERT(from <= to && to <= len_, "assertion failed: range within OwnedBytes");
    return OwnedBytes(owner_, data_ + from, to - from);
  }
  // Requires: n <= len(). (first n bytes, the rest)
  std::pair<OwnedBytes, OwnedBytes> split(size_t n) && {
    KV_ASSERT(n <= len_, "mid > len");
    OwnedBytes right(owner_, data_ + n, len_ - n);
    len_ = n;
    return {std::move(*this), std::move(right)};
  }
  // Requires: n <= len(). (all but the last n bytes, the last n bytes)
  std::pair<OwnedBytes, OwnedBytes> rsplit(size_t n) && {
    KV_ASSERT(n <= len_, "mid > len");
    return std::move(*this).split(len_ - n);
  }
  // Requires: n <= len(). Returns the first n bytes and keeps the rest.
  std::span<const uint8_t> advance(size_t n) {
    KV_ASSERT(n <= len_, "mid > len");
    std::span<const uint8_t> head(data_, n);
    data_ += n;
    len_ -= n;
    return head;
  }
  // Requires: !is_empty().
  uint8_t advance_one() {
    KV_ASSERT(len_ >= 1, "mid > len");
    uint8_t b = *data_;
    ++data_;
    --len_;
    return b;
  }

  // Copies min(len, out.size()) bytes and advances past them.
  size_t read(std::span<uint8_t> out) {
    size_t n = out.size() < len_ ? out.size() : len_;
    if (n != 0) std::memcpy(out.data(), data_, n);
    data_ += n;
    len_ -= n;
    return n;
  }
  // Fills `out` or fails with "failed to fill whole buffer", leaving the view
  // empty and the available bytes at the start of `out`.
  IoResult<void> read_exact(std::span<uint8_t> out) {
    if (read(out) != out.size()) return make_error(IoError::unexpected_eof());
    return {};
  }
  IoResult<uint8_t> read_u8_exact() {
    if (len_ == 0) return make_error(IoError::unexpected_eof());
    return advance_one();
  }

  const std::shared_ptr<const BytesOwner>& owner() const { return owner_; }
  std::string_view as_string_view() const { return {reinterpret_cast<const char*>(data_), len_}; }

  // "OwnedBytes([1, 2, 3], len=3)": at most the first 10 bytes.
  std::string diagnostic() const;

 private:
  std::shared_ptr<const BytesOwner> owner_;
  const uint8_t* data_;
  size_t len_;
};

}  // namespace korvane
