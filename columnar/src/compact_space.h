#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "bitpacker/src/bitpacker.h"
#include "columnar/src/column_values.h"
#include "columnar/src/iterable.h"
#include "common/src/owned_bytes.h"
#include "common/src/result.h"
#include "common/src/vint.h"
#include "common/src/write.h"

namespace korvane {

// An inclusive value range of the compact space and the first of its codes.
struct CompactRange {
  u128 start = 0;
  u128 end = 0;
  uint32_t first_code = 0;
  bool operator==(const CompactRange&) const = default;
};

// The used part of the u128 value space: ascending, disjoint ranges laid end
// to end onto the dense codes 1, 2, ... (code 0 is never given). Plain value.
class CompactSpace {
 public:
  CompactSpace() = default;
  // Requires: ranges ascending and disjoint, first codes dense from 1.
  explicit CompactSpace(std::vector<CompactRange> ranges) : ranges_(std::move(ranges)) {}

  // The code of `value`, or, when it lies in no range, the index (0..R) of
  // the first range above it.
  struct Lookup {
    std::optional<uint32_t> code;
    size_t range_above = 0;
  };
  Lookup compact_of(u128 value) const;
  // The value of `code`. Codes below 1 read as the first value; codes past
  // the last one extend the last range (damaged data never faults here).
  u128 unpack(uint64_t code) const;

  uint32_t max_code() const;
  std::span<const CompactRange> ranges() const { return ranges_; }

 private:
  std::vector<CompactRange> ranges_;
};

// What the first pass over a column's u128 values decides.
struct CompactSpaceInfo {
  CompactSpace space;
  u128 min_value = 0;
  u128 max_value = 0;
  uint8_t num_bits = 0;
  uint32_t num_vals = 0;
};

// Cuts out the gaps between values that save more bits over all rows than
// they cost (36 bits each), until codes fit in 32 bits. Fails when even
// then they do not, or with more than 2^32 - 1 rows.
IoResult<CompactSpaceInfo> build_compact_space(const Iterable<u128>& values);

// u128 column values:
//
//   VInt num_vals | u8 codec = 1 | codes, packed at the bit width |
//   parameters: u64 LE flags (0) | VInt128 min_value | VInt128 max_value |
//     VInt128 num_vals | u8 bit width | VInt range count R |
//     R × (VInt128 start - previous end (0 first), VInt128 end - start) |
//   u32 LE parameters length
IoResult<void> serialize_u128_column_values(const Iterable<u128>& values, Write& out);

// Reads u128 column values. Immutable; shares the bytes; thread-safe.
class CompactSpaceReader final : public ColumnValues<u128> {
 public:
  // `bytes`: the whole u128 column values, header included. Fails on a bad
  // header, parameters that do not fit, or codes too short for num_vals.
  static IoResult<std::shared_ptr<const CompactSpaceReader>> open(OwnedBytes bytes);

  u128 get_val(RowId row) const override { return space_.unpack(code_at(row)); }
  void get_row_ids_for_value_range(u128 low, u128 high, RowId start, RowId end,
                                   std::vector<RowId>& hits) const override;
  u128 min_value() const override { return min_value_; }
  u128 max_value() const override { return max_value_; }
  uint32_t num_vals() const override { return num_vals_; }

  uint32_t code_at(RowId row) const { return static_cast<uint32_t>(unpacker_.get(row, codes_.as_span())); }
  void get_codes(uint32_t start, uint64_t* out, size_t len) const;
  // Appends the rows of [start, min(end, num_vals)) whose code lies in [lo, hi].
  void append_row_ids_for_code_range(uint64_t lo, uint64_t hi, RowId start, RowId end,
                                     std::vector<RowId>& hits) const;
  const CompactSpace& space() const { return space_; }
  uint8_t num_bits() const { return unpacker_.num_bits(); }

 private:
  CompactSpaceReader(OwnedBytes codes, BitUnpacker unpacker, CompactSpace space, u128 min_value, u128 max_value,
                     uint32_t num_vals)
      : codes_(std::move(codes)),
        unpacker_(unpacker),
        space_(std::move(space)),
        min_value_(min_value),
        max_value_(max_value),
        num_vals_(num_vals) {}

  OwnedBytes codes_;
  BitUnpacker unpacker_;
  CompactSpace space_;
  u128 min_value_;
  u128 max_value_;
  uint32_t num_vals_;
};

// The same values seen as their u64 codes (aggregations and the columnar
// merge use codes; CompactSpace::unpack gives the value back).
class CompactSpaceU64Accessor final : public ColumnValues<uint64_t> {
 public:
  explicit CompactSpaceU64Accessor(std::shared_ptr<const CompactSpaceReader> reader);

  uint64_t get_val(RowId row) const override { return reader_->code_at(row); }
  void get_range(uint64_t start, std::span<uint64_t> output) const override {
    reader_->get_codes(static_cast<uint32_t>(start), output.data(), output.size());
  }
  void get_row_ids_for_value_range(uint64_t low, uint64_t high, RowId start, RowId end,
                                   std::vector<RowId>& hits) const override {
    reader_->append_row_ids_for_code_range(low, high, start, end, hits);
  }
  uint64_t min_value() const override { return min_code_; }
  uint64_t max_value() const override { return max_code_; }
  uint32_t num_vals() const override { return reader_->num_vals(); }

  u128 unpack(uint64_t code) const { return reader_->space().unpack(code); }
  const CompactSpace& space() const { return reader_->space(); }
  const std::shared_ptr<const CompactSpaceReader>& reader() const { return reader_; }

 private:
  std::shared_ptr<const CompactSpaceReader> reader_;
  uint64_t min_code_;
  uint64_t max_code_;
};

IoResult<ColumnValuesHandle<u128>> open_u128_column_values(OwnedBytes bytes);
IoResult<ColumnValuesHandle<uint64_t>> open_u128_as_compact_u64(OwnedBytes bytes);

// The compact-space view behind a shared u64 handle, sharing the object;
// null when the handle holds something else.
std::shared_ptr<const CompactSpaceU64Accessor> downcast_compact_space_accessor(
    const ColumnValuesHandle<uint64_t>& values);

}  // namespace korvane
