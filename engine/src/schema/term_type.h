#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "columnar/src/column_type.h"

namespace korvane {

// The type of a term's value: one ASCII letter, written as the type byte of
// every term. Field types map to it in their fixed order ("suifodhbjp").
enum class TermType : uint8_t {
  Str = 's',
  U64 = 'u',
  I64 = 'i',
  F64 = 'f',
  Bool = 'o',
  Date = 'd',
  Facet = 'h',
  Bytes = 'b',
  Json = 'j',
  IpAddr = 'p',
};

constexpr uint8_t term_type_code(TermType type) { return static_cast<uint8_t>(type); }

// The type of a type byte; none for a byte that is no type code.
constexpr std::optional<TermType> term_type_from_code(uint8_t code) {
  switch (code) {
    case 's': case 'u': case 'i': case 'f': case 'o':
    case 'd': case 'h': case 'b': case 'j': case 'p':
      return static_cast<TermType>(code);
    default:
      return std::nullopt;
  }
}

// The name shown in diagnostics and errors: "Str", "U64", ..., "Json", "IpAddr".
constexpr std::string_view term_type_name(TermType type) {
  switch (type) {
    case TermType::Str: return "Str";
    case TermType::U64: return "U64";
    case TermType::I64: return "I64";
    case TermType::F64: return "F64";
    case TermType::Bool: return "Bool";
    case TermType::Date: return "Date";
    case TermType::Facet: return "Facet";
    case TermType::Bytes: return "Bytes";
    case TermType::Json: return "Json";
    case TermType::IpAddr: return "IpAddr";
  }
  return "?";
}

// The column that holds the fast values of a field of this value type. JSON
// fields have none of their own: their values go to columns named by path.
constexpr std::optional<ColumnType> column_type_of_value_type(TermType type) {
  switch (type) {
    case TermType::Str: return ColumnType::Str;
    case TermType::U64: return ColumnType::U64;
    case TermType::I64: return ColumnType::I64;
    case TermType::F64: return ColumnType::F64;
    case TermType::Bool: return ColumnType::Bool;
    case TermType::Date: return ColumnType::DateTime;
    case TermType::Facet: return ColumnType::Str;
    case TermType::Bytes: return ColumnType::Bytes;
    case TermType::IpAddr: return ColumnType::IpAddr;
    case TermType::Json: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace korvane
