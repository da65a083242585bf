#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "common/src/write.h"

namespace korvane {

// A byte sink that counts what passes through it, so formats can record
// offsets while they stream. Owns the wrapped writer; take it back with
// `finish` to close the file. Not safe to share between threads.
template <class W = std::unique_ptr<Write>>
class CountingWriter final : public Write {
 public:
  explicit CountingWriter(W underlying) : underlying_(std::move(underlying)) {}

  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    KV_CHECK(get().write_all(bytes));
    written_bytes_ += bytes.size();
    return {};
  }
  IoResult<void> flush() override { return get().flush(); }

  uint64_t written_bytes() const { return written_bytes_; }
  W& underlying() { return underlying_; }
  W finish() && { return std::move(underlying_); }

 private:
  Write& get() {
    if constexpr (requires { *underlying_; }) {
      return *underlying_;
    } else {
      return underlying_;
    }
  }

  W underlying_;
  uint64_t written_bytes_ = 0;
};

}  // namespace korvane
