#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Gathers many small appends into runs of `capacity` bytes for a sink, so a
// format that writes a few bytes per item pays an inline copy per item and
// a virtual call per run. Borrows the sink, which must outlive it; bytes
// reach the sink only once a run fills or at `write_out`. One thread.
class WriteBuffer {
 public:
  WriteBuffer(Write& sink, size_t capacity)
      : sink_(&sink), data_(new uint8_t[capacity]), capacity_(capacity) {}

  WriteBuffer(WriteBuffer&&) = default;
  WriteBuffer& operator=(WriteBuffer&&) = default;

  // A sink error may belong to bytes appended earlier.
  IoResult<void> write(const uint8_t* bytes, size_t len) {
    if (len <= capacity_ - len_) [[likely]] {
      if (len > 0) std::memcpy(data_.get() + len_, bytes, len);
      len_ += len;
      return {};
    }
    return write_long(bytes, len);
  }
  IoResult<void> write(std::span<const uint8_t> bytes) { return write(bytes.data(), bytes.size()); }
  // For a writer that encodes in place: makes room for `len` bytes after
  // the buffered ones, handing those to the sink first when the run has
  // less; up to `len` bytes written at room() are then kept by commit.
  // Requires: len <= capacity.
  IoResult<void> reserve(size_t len) {
    if (len <= capacity_ - len_) [[likely]]
      return {};
    return write_out();
  }
  uint8_t* room() { return data_.get() + len_; }
  // Requires: len within the room reserved, no write since.
  void commit(size_t len) { len_ += len; }
  // Hands the buffered bytes to the sink, without flushing it.
  IoResult<void> write_out() {
    if (len_ == 0) return {};
    const size_t len = len_;
    len_ = 0;
    return sink_->write_all(std::span<const uint8_t>(data_.get(), len));
  }
  Write& sink() { return *sink_; }

 private:
  IoResult<void> write_long(const uint8_t* bytes, size_t len) {
    KV_CHECK(write_out());
    if (len >= capacity_) return sink_->write_all(std::span<const uint8_t>(bytes, len));
    std::memcpy(data_.get(), bytes, len);
    len_ = len;
    return {};
  }

  Write* sink_;
  std::unique_ptr<uint8_t[]> data_;
  size_t capacity_;
  size_t len_ = 0;
};

}  // namespace korvane
