#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvane {

// The type of one column of a columnar file. The number is the code written
// on disk after the column name in the column dictionary key.
enum class ColumnType : uint8_t {
  I64 = 0,
  U64 = 1,
  F64 = 2,
  Bytes = 3,
  Str = 4,
  Bool = 5,
  IpAddr = 6,
  DateTime = 7,
};

// The column type of an on-disk code; none for an unknown code.
constexpr std::optional<ColumnType> column_type_from_code(uint8_t code) {
  if (code > static_cast<uint8_t>(ColumnType::DateTime)) return std::nullopt;
  return static_cast<ColumnType>(code);
}

constexpr uint8_t column_type_code(ColumnType type) { return static_cast<uint8_t>(type); }

// Debug name of a column type ("I64", "DateTime", ...).
constexpr std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::I64: return "I64";
    case ColumnType::U64: return "U64";
    case ColumnType::F64: return "F64";
    case ColumnType::Bytes: return "Bytes";
    case ColumnType::Str: return "Str";
    case ColumnType::Bool: return "Bool";
    case ColumnType::IpAddr: return "IpAddr";
    case ColumnType::DateTime: return "DateTime";
  }
  return "?";
}

}  // namespace korvane
