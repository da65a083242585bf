#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "columnar/src/column_type.h"

namespace korvane {

// The three numerical column types; the number is the tag a recorded value
// carries in the writer's operation lists.
enum class NumericalType : uint8_t { I64 = 0, U64 = 1, F64 = 2 };

constexpr std::string_view numerical_type_name(NumericalType type) {
  switch (type) {
    case NumericalType::I64: return "I64";
    case NumericalType::U64: return "U64";
    case NumericalType::F64: return "F64";
  }
  return "?";
}

constexpr ColumnType numerical_column_type(NumericalType type) {
  switch (type) {
    case NumericalType::I64: return ColumnType::I64;
    case NumericalType::U64: return ColumnType::U64;
    case NumericalType::F64: return ColumnType::F64;
  }
  return ColumnType::F64;
}

// I64, U64 and F64 have a numerical type; the other column types none.
constexpr std::optional<NumericalType> numerical_type_of(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return NumericalType::I64;
    case ColumnType::U64: return NumericalType::U64;
    case ColumnType::F64: return NumericalType::F64;
    default: return std::nullopt;
  }
}

// A number as a document gave it: its type and its 64 bits.
struct NumericalValue {
  NumericalType type = NumericalType::U64;
  uint64_t bits = 0;

  static NumericalValue from_i64(int64_t v) { return {NumericalType::I64, static_cast<uint64_t>(v)}; }
  static NumericalValue from_u64(uint64_t v) { return {NumericalType::U64, v}; }
  static NumericalValue from_f64(double v) { return {NumericalType::F64, std::bit_cast<uint64_t>(v)}; }
  int64_t as_i64() const { return static_cast<int64_t>(bits); }
  uint64_t as_u64() const { return bits; }
  double as_f64() const { return std::bit_cast<double>(bits); }
};

// Which numerical type a column's values allow, as values arrive: either a
// type forced by a declaration, or whether every value so far fits i64 and
// whether every value fits u64. Plain value; fits in a writer's arena record.
class CompatibleNumericalTypes {
 public:
  static CompatibleNumericalTypes forced(NumericalType type) {
    CompatibleNumericalTypes types;
    types.forced_ = true;
    types.forced_type_ = type;
    return types;
  }

  bool is_forced() const { return forced_; }
  // Requires: is_forced().
  NumericalType forced_type() const { return forced_type_; }

  // Whether a value of `type` fits what was seen so far. A forced column
  // takes only its own type.
  bool accepts(NumericalType type) const {
    if (forced_) return type == forced_type_;
    switch (type) {
      case NumericalType::I64: return all_i64_;
      case NumericalType::U64: return all_u64_;
      case NumericalType::F64: return true;
    }
    return false;
  }

  // Narrows the flags by one value. Requires: the value's type is accepted
  // when the column is forced (the writer checks it first).
  void accept_value(const NumericalValue& value) {
    if (forced_) return;
    switch (value.type) {
      case NumericalType::I64:
        all_u64_ = all_u64_ && value.as_i64() >= 0;
        break;
      case NumericalType::U64:
        // 2^63 - 1 clears it too; such a column is written as U64.
        all_i64_ = all_i64_ && value.as_u64() < 0x7FFFFFFFFFFFFFFFull;
        break;
      case NumericalType::F64:
        all_i64_ = false;
        all_u64_ = false;
        break;
    }
  }

  // The type the column is written as.
  NumericalType to_numerical_type() const {
    if (forced_) return forced_type_;
    if (all_i64_) return NumericalType::I64;
    if (all_u64_) return NumericalType::U64;
    return NumericalType::F64;
  }

 private:
  bool forced_ = false;
  NumericalType forced_type_ = NumericalType::I64;
  bool all_i64_ = true;
  bool all_u64_ = true;
};

// The groups of column types under which a merge unites columns of one
// name: the numerical types form one; every other type is its own.
enum class ColumnTypeCategory : uint8_t { Numerical = 0, Bytes = 1, Str = 2, Bool = 3, IpAddr = 4, DateTime = 5 };

constexpr ColumnTypeCategory column_type_category(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return ColumnTypeCategory::Numerical;
    case ColumnType::Bytes: return ColumnTypeCategory::Bytes;
    case ColumnType::Str: return ColumnTypeCategory::Str;
    case ColumnType::Bool: return ColumnTypeCategory::Bool;
    case ColumnType::IpAddr: return ColumnTypeCategory::IpAddr;
    case ColumnType::DateTime: return ColumnTypeCategory::DateTime;
  }
  return ColumnTypeCategory::Numerical;
}

}  // namespace korvane
