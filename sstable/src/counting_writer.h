#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "common/src/write.h"

namespace korvane {

// Buffers writes to a borrowed sink and counts every byte written, so the
// table writer knows the position of each block. Owned by one table writer.
class CountingBufferedWriter {
 public:
  static constexpr size_t kBufferLen = 8192;

  // Requires: `inner` outlives this writer.
  explicit CountingBufferedWriter(Write& inner) : inner_(inner) { buffer_.reserve(kBufferLen); }

  IoResult<void> write_all(std::span<const uint8_t> bytes);
  IoResult<void> write_u32(uint32_t v);
  IoResult<void> write_u64(uint64_t v);
  // Writes the buffer out and flushes the sink.
  IoResult<void> flush();
  // Bytes written so far, buffered ones included.
  uint64_t written_bytes() const { return written_; }

 private:
  IoResult<void> drain();

  Write& inner_;
  std::vector<uint8_t> buffer_;
  uint64_t written_ = 0;
};

}  // namespace korvane
