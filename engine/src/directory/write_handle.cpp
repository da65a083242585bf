/*
 * Gathers small writes in a buffer and passes them to the owned raw writer in larger pieces.
 * flush, terminate_ref and into_inner empty the buffer first, so bytes reach the raw writer in the
 * order written. inner_ is null once the writer was moved out or released.
 */
#include "engine/src/directory/write_handle.h"

#include "common/src/assert.h"

namespace korvane {

WriteHandle::WriteHandle(std::unique_ptr<TerminatingWrite> inner) : inner_(std::move(inner)) {
  buffer_.reserve(kBufferCapacity);
}

WriteHandle& WriteHandle::operator=(WriteHandle&& other) noexcept {
  // Without this check a self-move would have discard() release the writer it is meant to keep.
  if (this != &other) {
    discard();
    buffer_ = std::move(other.buffer_);
    inner_ = std::move(other.inner_);
  }
  return *this;
}

WriteHandle::~WriteHandle() { discard(); }

void WriteHandle::discard() {
  if (inner_ != nullptr && !buffer_.empty()) (void)inner_->write_all(buffer_);
  buffer_.clear();
  inner_.reset();
}

TerminatingWrite& WriteHandle::inner() {
  KV_ASSERT(inner_ != nullptr, "assertion failed: write handle used after terminate");
  return *inner_;
}

IoResult<void> WriteHandle::write_out_buffer() {
  if (buffer_.empty()) return {};
  KV_CHECK(inner().write_all(buffer_));
  buffer_.clear();
  return {};
}

IoResult<void> WriteHandle::write_all(std::span<const uint8_t> bytes) {
  // With 8000 bytes buffered, 192 more still fit exactly, while 500 more send out the 8000 first
  // and are then buffered alone.
  if (buffer_.size() + bytes.size() > kBufferCapacity) KV_CHECK(write_out_buffer());
  if (bytes.size() >= kBufferCapacity) return inner().write_all(bytes);
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> WriteHandle::flush() {
  KV_CHECK(write_out_buffer());
  return inner().flush();
}

IoResult<void> WriteHandle::terminate_ref() {
  KV_CHECK(flush());
  return inner().terminate_ref();
}

IoResult<void> WriteHandle::terminate() && {
  IoResult<void> finished = terminate_ref();
  // Releases the writer even when finishing failed.
  inner_.reset();
  return finished;
}

IoResult<std::unique_ptr<TerminatingWrite>> WriteHandle::into_inner() && {
  KV_CHECK(write_out_buffer());
  return std::move(inner_);
}

}  // namespace korvane
