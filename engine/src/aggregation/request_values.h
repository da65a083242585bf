#pragma once

// Value forms shared by the aggregation request records: the bucket key (or
// missing value) that is text or a number, and the sort direction.

#include <cstdint>
#include <string>
#include <variant>

namespace korvane {

// A bucket key or missing value: text, a signed or unsigned 64-bit integer,
// or a float. Read from JSON as text from a string, i64 from an integer
// literal that fits, u64 from one above i64's range, f64 from any other
// number. Plain value.
class Key {
 public:
  enum class Kind : uint8_t { Str, I64, U64, F64 };

  Key() : value_(std::string()) {}
  static Key str(std::string text) { return Key(Value(std::in_place_index<0>, std::move(text))); }
  static Key i64(int64_t value) { return Key(Value(std::in_place_index<1>, value)); }
  static Key u64(uint64_t value) { return Key(Value(std::in_place_index<2>, value)); }
  static Key f64(double value) { return Key(Value(std::in_place_index<3>, value)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // Requires: the matching kind.
  const std::string& as_str() const { return std::get<0>(value_); }
  int64_t as_i64() const { return std::get<1>(value_); }
  uint64_t as_u64() const { return std::get<2>(value_); }
  double as_f64() const { return std::get<3>(value_); }

  // Same kind and value (floats compare as floats).
  bool operator==(const Key& other) const = default;

 private:
  using Value = std::variant<std::string, int64_t, uint64_t, double>;
  explicit Key(Value value) : value_(std::move(value)) {}
  Value value_;
};

enum class OrderDirection : uint8_t { Asc, Desc };

// "asc" or "desc".
inline const char* order_direction_name(OrderDirection direction) {
  return direction == OrderDirection::Asc ? "asc" : "desc";
}

}  // namespace korvane
