#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/src/result.h"
#include "engine/src/directory/terminating_write.h"

namespace korvane {

// What Directory::open_write returns: an 8192-byte buffer over the file's raw
// writer, which it owns. A file is finished only by `terminate`; a handle
// dropped without it hands its buffered bytes to the raw writer (ignoring
// errors) but never finishes the file. Move-only; used by one thread.
class WriteHandle final : public TerminatingWrite {
 public:
  static constexpr size_t kBufferCapacity = 8192;

  explicit WriteHandle(std::unique_ptr<TerminatingWrite> inner);
  WriteHandle(WriteHandle&& other) noexcept = default;
  WriteHandle& operator=(WriteHandle&& other) noexcept;
  WriteHandle(const WriteHandle&) = delete;
  WriteHandle& operator=(const WriteHandle&) = delete;
  ~WriteHandle() override;

  // Buffers the bytes; a write at least as large as the buffer goes straight
  // to the raw writer once the buffered bytes are out.
  IoResult<void> write_all(std::span<const uint8_t> bytes) override;
  // Hands the buffered bytes to the raw writer, then flushes it.
  IoResult<void> flush() override;
  // Flushes, then finishes the raw writer, keeping it.
  IoResult<void> terminate_ref() override;
  // Flushes, finishes the raw writer and releases it.
  // Requires: the handle is not used afterwards.
  IoResult<void> terminate() &&;
  // Hands the buffered bytes to the raw writer (without flushing it) and
  // gives the raw writer back.
  IoResult<std::unique_ptr<TerminatingWrite>> into_inner() &&;

 private:
  TerminatingWrite& inner();
  IoResult<void> write_out_buffer();
  // Drop behaviour: buffered bytes go to the raw writer, errors ignored.
  void discard();

  std::vector<uint8_t> buffer_;
  std::unique_ptr<TerminatingWrite> inner_;
};

}  // namespace korvane
