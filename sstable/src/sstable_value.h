#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/src/byte_range.h"
#include "common/src/result.h"

namespace korvane {

// The per-key value codecs of a table. A writer collects the values of the
// block being built and writes them before the block's keys; the matching
// reader decodes them when a block is opened. Both are owned by one writer or
// reader and are not shared between threads.

// Tables without values: string and byte dictionaries, whose value is the
// key's ordinal.
struct VoidValue {
  bool operator==(const VoidValue&) const = default;
};

class VoidValueWriter {
 public:
  using Value = VoidValue;
  IoResult<void> check(const Value&) const { return {}; }
  void write(const Value&) {}
  void serialize_block(std::vector<uint8_t>&) const {}
  void clear() {}
};

class VoidValueReader {
 public:
  using Value = VoidValue;
  // Returns the length of the values part at the front of `block`.
  IoResult<size_t> load(std::span<const uint8_t>) { return 0; }
  bool has_value(size_t) const { return true; }
  Value value(size_t) const { return {}; }
};


// Contiguous byte ranges (the column dictionary): within a block each range
// starts where the previous one ended, so a block stores its boundaries only.
//
//   values part := vint(n + 1) vint(b0) vint(b1 - b0) ... vint(bn - b(n-1))
//   with b0 the first start and b1..bn the ends of the block's n ranges.
class RangeValueWriter {
 public:
  using Value = ByteRange;
  // Fails for a reversed range, or one that does not start where the previous
  // range of the block ended.
  IoResult<void> check(const Value& range) const;
  // Requires: check(range) succeeded.
  void write(const Value& range);
  void serialize_block(std::vector<uint8_t>& out) const;
  void clear() { boundaries_.clear(); }

 private:
  std::vector<uint64_t> boundaries_;
};

class RangeValueReader {
 public:
  using Value = ByteRange;
  IoResult<size_t> load(std::span<const uint8_t> block);
  bool has_value(size_t index) const { return index + 1 < boundaries_.size(); }
  // Requires: has_value(index).
  Value value(size_t index) const { return {boundaries_[index], boundaries_[index + 1]}; }

 private:
  std::vector<uint64_t> boundaries_;
};

// The kinds of table, naming their value writer and reader together.
struct VoidSSTable {
  using ValueWriter = VoidValueWriter;
  using ValueReader = VoidValueReader;
  using Value = VoidValue;
};

struct RangeSSTable {
  using ValueWriter = RangeValueWriter;
  using ValueReader = RangeValueReader;
  using Value = ByteRange;
};

}  // namespace korvane
