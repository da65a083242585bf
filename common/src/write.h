#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/result.h"

namespace korvane {

// A byte sink. Formats stream through it; implementations buffer as they see
// fit. Not safe to share between threads.
class Write {
 public:
  virtual ~Write() = default;
  virtual IoResult<void> write_all(std::span<const uint8_t> bytes) = 0;
  virtual IoResult<void> flush() = 0;
  IoResult<void> write_u8(uint8_t b) { return write_all(std::span<const uint8_t>(&b, 1)); }
};

// A sink appending to a byte vector it owns; never fails.
class VecWriter final : public Write {
 public:
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  std::vector<uint8_t>& buffer() { return buffer_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }
  std::vector<uint8_t> take() { return std::move(buffer_); }

 private:
  std::vector<uint8_t> buffer_;
};

}  // namespace korvane
