/*
 * Gathers small writes in a buffer before passing them to the sink, and counts bytes as they are
 * handed in.
 */
#include "sstable/src/counting_writer.h"

namespace korvane {

IoResult<void> CountingBufferedWriter::drain() {
  if (buffer_.empty()) return {};
  auto written = inner_.write_all(buffer_);
  // Emptied even when the write failed, so those bytes are not sent again.
  buffer_.clear();
  return written;
}

IoResult<void> CountingBufferedWriter::write_all(std::span<const uint8_t> bytes) {
  written_ += bytes.size();
  if (buffer_.size() + bytes.size() > kBufferLen) {
    KV_CHECK(drain());
    // The buffer is empty by now, so writing past it keeps the byte order.
    if (bytes.size() >= kBufferLen) return inner_.write_all(bytes);
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  return {};
}

IoResult<void> CountingBufferedWriter::write_u32(uint32_t v) {
  uint8_t b[4];
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return write_all(b);
}

IoResult<void> CountingBufferedWriter::write_u64(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  return write_all(b);
}

IoResult<void> CountingBufferedWriter::flush() {
  KV_CHECK(drain());
  return inner_.flush();
}

}  // namespace korvane
