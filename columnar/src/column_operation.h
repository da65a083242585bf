#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "columnar/src/numerical_type.h"
#include "common/src/assert.h"
#include "common/src/vint.h"

namespace korvane {

// The operations a column writer records in its arena (never in a file):
//
//   op := u8 (kind << 6 | payload length), payload (at most 16 bytes)
//   kind 0 NewDoc: the row id in its significant little-endian bytes
//   kind 1 Value:  numerical: u8 type (0 I64 zigzag, 1 U64, 2 F64 8 bytes),
//                  then the number's significant bytes;
//                  bool: 1 byte; IP address: 16 bytes; str/bytes: the id's
//                  significant bytes
//
// An encoded operation in a fixed buffer, so recording allocates nothing.
struct EncodedOperation {
  uint8_t bytes[18];
  uint8_t len = 0;
  std::span<const uint8_t> span() const { return {bytes, len}; }
};

namespace column_operation {

inline constexpr uint8_t kNewDoc = 0;
inline constexpr uint8_t kValue = 1;

// Number of low bytes needed for `value` (0 for 0).
inline size_t significant_bytes(uint64_t value) {
  return value == 0 ? 0 : static_cast<size_t>(71 - __builtin_clzll(value)) / 8;
}

// Writes all eight little-endian bytes of `value`; the caller keeps the low
// ones it needs. Requires: 8 bytes of room at `at`.
inline void put_le(uint8_t* at, uint64_t value) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(at, &value, 8);
  } else {
    for (size_t i = 0; i < 8; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

inline uint64_t get_le(std::span<const uint8_t> bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

inline EncodedOperation new_doc(uint32_t row) {
  EncodedOperation op;
  const size_t len = significant_bytes(row);
  op.bytes[0] = static_cast<uint8_t>(kNewDoc << 6 | len);
  put_le(op.bytes + 1, row);
  op.len = static_cast<uint8_t>(1 + len);
  return op;
}

inline EncodedOperation value_bytes(uint64_t value) {
  EncodedOperation op;
  const size_t len = significant_bytes(value);
  op.bytes[0] = static_cast<uint8_t>(kValue << 6 | len);
  put_le(op.bytes + 1, value);
  op.len = static_cast<uint8_t>(1 + len);
  return op;
}

inline EncodedOperation numerical(const NumericalValue& value) {
  EncodedOperation op;
  uint64_t payload = value.bits;
  size_t len = 8;
  if (value.type == NumericalType::I64) {
    const int64_t v = value.as_i64();
    payload = (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
    len = significant_bytes(payload);
  } else if (value.type == NumericalType::U64) {
    len = significant_bytes(payload);
  }
  op.bytes[0] = static_cast<uint8_t>(kValue << 6 | (1 + len));
  op.bytes[1] = static_cast<uint8_t>(value.type);
  put_le(op.bytes + 2, payload);
  op.len = static_cast<uint8_t>(2 + len);
  return op;
}

inline EncodedOperation boolean(bool value) {
  EncodedOperation op;
  op.bytes[0] = static_cast<uint8_t>(kValue << 6 | 1);
  op.bytes[1] = value ? 1 : 0;
  op.len = 2;
  return op;
}

inline EncodedOperation ip_addr(u128 value) {
  EncodedOperation op;
  op.bytes[0] = static_cast<uint8_t>(kValue << 6 | 16);
  for (size_t i = 0; i < 16; ++i) op.bytes[1 + i] = static_cast<uint8_t>(value >> (8 * i));
  op.len = 17;
  return op;
}

// One decoded operation; the payload views the walked bytes.
struct Operation {
  bool new_doc;
  std::span<const uint8_t> payload;
  uint32_t row() const { return static_cast<uint32_t>(get_le(payload)); }
  uint64_t unsigned_value() const { return get_le(payload); }
  bool bool_value() const { return !payload.empty() && payload[0] == 1; }
  u128 ip_value() const {
    u128 value = 0;
    for (size_t i = 0; i < payload.size() && i < 16; ++i) value |= u128{payload[i]} << (8 * i);
    return value;
  }
  NumericalValue numerical_value() const {
    KV_ASSERT(!payload.empty() && payload[0] <= 2, "Invalid numerical type byte");
    const uint64_t bits = get_le(payload.subspan(1));
    switch (payload[0]) {
      case 0: return NumericalValue::from_i64(static_cast<int64_t>((bits >> 1) ^ (0 - (bits & 1))));
      case 1: return NumericalValue::from_u64(bits);
      default: return NumericalValue{NumericalType::F64, bits};
    }
  }
};

// Walks operations the writer itself encoded.
class OperationReader {
 public:
  explicit OperationReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool next(Operation& op) {
    if (pos_ >= bytes_.size()) return false;
    const uint8_t meta = bytes_[pos_++];
    const uint8_t kind = meta >> 6;
    KV_ASSERT(kind <= 1, "Invalid op metadata byte");
    const size_t len = meta & 0x3F;
    KV_ASSERT(len <= 16 && len <= bytes_.size() - pos_, "Invalid op metadata byte");
    op.new_doc = kind == kNewDoc;
    op.payload = bytes_.subspan(pos_, len);
    pos_ += len;
    return true;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace column_operation
}  // namespace korvane
