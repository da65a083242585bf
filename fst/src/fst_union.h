#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "fst/src/fst_error.h"
#include "fst/src/fst_stream.h"

namespace korvane {

// The output one stream of a union holds for the current key.
struct FstIndexedValue {
  size_t index;  // of the stream in the union's list
  uint64_t value;
  bool operator==(const FstIndexedValue&) const = default;
};

// Merges streams by key: each key once, with the output of every stream
// that holds it. Owns its streams; single-threaded.
class FstUnion {
 public:
  explicit FstUnion(std::vector<std::unique_ptr<FstKeyStream>> streams);

  struct Entry {
    // Both valid until the next call.
    std::span<const uint8_t> key;
    std::span<const FstIndexedValue> values;  // ascending value for one key
  };
  std::optional<Entry> next();

  // The first error a stream ended with, if any.
  const std::optional<FstError>& error() const { return error_; }

 private:
  struct Slot {
    std::vector<uint8_t> key;
    uint64_t output;
    size_t index;
  };
  // Min-heap order: key, then output (then stream, to be deterministic).
  static bool after(const Slot& a, const Slot& b);
  void refill(size_t index, Slot slot);

  std::vector<std::unique_ptr<FstKeyStream>> streams_;
  std::vector<Slot> heap_;
  std::vector<Slot> popped_;
  std::vector<uint8_t> current_key_;
  std::vector<FstIndexedValue> current_values_;
  std::optional<FstError> error_;
};

}  // namespace korvane
