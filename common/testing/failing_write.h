#pragma once

#include <cstddef>
#include <span>

#include "common/src/write.h"

namespace korvane::test_support {

// A sink for tests that takes its first `budget` bytes, then refuses every
// write that would go past them ("disk full", kind WriteZero).
class FailingWrite final : public Write {
 public:
  explicit FailingWrite(size_t budget) : budget_(budget) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    if (bytes.size() > budget_) return make_error(IoError::custom(IoErrorKind::WriteZero, "disk full"));
    budget_ -= bytes.size();
    return {};
  }
  IoResult<void> flush() override { return {}; }

 private:
  size_t budget_;
};

}  // namespace korvane::test_support
