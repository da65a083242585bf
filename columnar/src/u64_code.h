#pragma once

// Order-preserving u64 codes: every value a u64 codec stores is first turned
// into a code whose unsigned order is the order of the values.
//
//   i64, DateTime   bit 63 inverted            -1 -> 0x7FFF'FFFF'FFFF'FFFF
//   f64             sign clear: bits ^ 2^63    +0.0 -> 0x8000'0000'0000'0000
//                   sign set:   ~bits          -0.0 -> 0x7FFF'FFFF'FFFF'FFFF
//   bool            false 0, true 1 (any non-zero code reads as true)
//   u64             itself;  RowId  zero-extended, read back as its low 32 bits

#include <bit>
#include <concepts>
#include <cmath>
#include <cstdint>

#include "common/src/date_time.h"

namespace korvane {

inline constexpr uint64_t kHighBit = uint64_t{1} << 63;

constexpr uint64_t i64_to_code(int64_t value) { return static_cast<uint64_t>(value) ^ kHighBit; }
constexpr int64_t i64_from_code(uint64_t code) { return static_cast<int64_t>(code ^ kHighBit); }

constexpr uint64_t f64_to_code(double value) {
  uint64_t bits = std::bit_cast<uint64_t>(value);
  return (bits & kHighBit) == 0 ? bits ^ kHighBit : ~bits;
}
constexpr double f64_from_code(uint64_t code) {
  uint64_t bits = (code & kHighBit) != 0 ? code ^ kHighBit : ~code;
  return std::bit_cast<double>(bits);
}

// The code mapping of one value type.
template <class T>
struct U64Code;

template <>
struct U64Code<uint64_t> {
  static constexpr uint64_t to_code(uint64_t value) { return value; }
  static constexpr uint64_t from_code(uint64_t code) { return code; }
};
template <>
struct U64Code<uint32_t> {
  static constexpr uint64_t to_code(uint32_t value) { return value; }
  static constexpr uint32_t from_code(uint64_t code) { return static_cast<uint32_t>(code); }
};
template <>
struct U64Code<int64_t> {
  static constexpr uint64_t to_code(int64_t value) { return i64_to_code(value); }
  static constexpr int64_t from_code(uint64_t code) { return i64_from_code(code); }
};
template <>
struct U64Code<double> {
  static constexpr uint64_t to_code(double value) { return f64_to_code(value); }
  static constexpr double from_code(uint64_t code) { return f64_from_code(code); }
};
template <>
struct U64Code<bool> {
  static constexpr uint64_t to_code(bool value) { return value ? 1 : 0; }
  static constexpr bool from_code(uint64_t code) { return code != 0; }
};
template <>
struct U64Code<DateTime> {
  static constexpr uint64_t to_code(DateTime value) { return i64_to_code(value.into_timestamp_nanos()); }
  static constexpr DateTime from_code(uint64_t code) { return DateTime::from_timestamp_nanos(i64_from_code(code)); }
};

// The value types that have a code mapping.
template <class T>
concept HasU64Code = requires(T value) {
  { U64Code<T>::to_code(value) } -> std::same_as<uint64_t>;
};

template <class T>
constexpr uint64_t to_u64_code(T value) {
  return U64Code<T>::to_code(value);
}
template <class T>
constexpr T from_u64_code(uint64_t code) {
  return U64Code<T>::from_code(code);
}

// Strictly monotonic mappings between value types, each with the inverse
// that turns range bounds back. `map` goes from S to T.

// Value to code, for every type with a code.
template <class S>
struct ToCodeMapping {
  using From = S;
  using To = uint64_t;
  static constexpr uint64_t map(S value) { return U64Code<S>::to_code(value); }
  static constexpr S inverse(uint64_t code) { return U64Code<S>::from_code(code); }
};

// The same 64 bits read as another integer type (merge coercion, applied
// only to columns whose values fit the target type).
struct U64ToI64Bits {
  using From = uint64_t;
  using To = int64_t;
  static constexpr int64_t map(uint64_t value) { return static_cast<int64_t>(value); }
  static constexpr uint64_t inverse(int64_t value) { return static_cast<uint64_t>(value); }
};
struct I64ToU64Bits {
  using From = int64_t;
  using To = uint64_t;
  static constexpr uint64_t map(int64_t value) { return static_cast<uint64_t>(value); }
  static constexpr int64_t inverse(uint64_t value) { return static_cast<int64_t>(value); }
};

// Nearest double; bounds come back truncated toward zero and clamped.
struct U64ToF64 {
  using From = uint64_t;
  using To = double;
  static double map(uint64_t value) { return static_cast<double>(value); }
  static uint64_t inverse(double value) {
    if (std::isnan(value) || value <= 0.0) return 0;
    if (value >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(value);
  }
};
struct I64ToF64 {
  using From = int64_t;
  using To = double;
  static double map(int64_t value) { return static_cast<double>(value); }
  static int64_t inverse(double value) {
    if (std::isnan(value)) return 0;
    if (value <= -9223372036854775808.0) return INT64_MIN;
    if (value >= 9223372036854775808.0) return INT64_MAX;
    return static_cast<int64_t>(value);
  }
};

}  // namespace korvane
