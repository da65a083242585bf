#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "columnar/src/column_type.h"
#include "columnar/src/u64_code.h"

namespace korvane {

// Float to integer with saturation: NaN gives 0, values beyond the range
// the nearest end, fractions are cut toward zero. Every float-to-integer
// conversion of the aggregations goes through these (a plain cast of such
// values is undefined).
inline int64_t saturating_f64_to_i64(double value) { return I64ToF64::inverse(value); }
inline uint64_t saturating_f64_to_u64(double value) { return U64ToF64::inverse(value); }

// -1, 0 or 1 in the total order of floats: -NaN, -inf .. -0.0, +0.0 .. +inf, +NaN.
inline int f64_total_compare(double a, double b) {
  int64_t left = std::bit_cast<int64_t>(a);
  int64_t right = std::bit_cast<int64_t>(b);
  left ^= static_cast<int64_t>(static_cast<uint64_t>(left >> 63) >> 1);
  right ^= static_cast<int64_t>(static_cast<uint64_t>(right >> 63) >> 1);
  return left < right ? -1 : (left > right ? 1 : 0);
}

// The float a column code stands for: dates as nanoseconds, booleans as 0
// or 1. Requires: a numeric, date or bool column (the aggregations' allowed
// types keep the others away).
inline double fast_field_to_f64(uint64_t code, ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::DateTime: return static_cast<double>(i64_from_code(code));
    case ColumnType::F64: return f64_from_code(code);
    default: return static_cast<double>(code);
  }
}

// The column code of a float, saturating for integer columns; none for
// columns whose codes are no numbers (strings, bytes, IP addresses).
inline std::optional<uint64_t> f64_to_fast_field(double value, ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::DateTime: return i64_to_code(saturating_f64_to_i64(value));
    case ColumnType::U64:
    case ColumnType::Bool: return saturating_f64_to_u64(value);
    case ColumnType::F64: return f64_to_code(value);
    default: return std::nullopt;
  }
}

}  // namespace korvane
