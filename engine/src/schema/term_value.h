#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/src/date_time.h"
#include "common/src/ip_addr.h"
#include "engine/src/schema/term_type.h"

namespace korvane {

// Order-preserving maps of numbers onto u64, so that byte order of the
// big-endian words is value order.
constexpr uint64_t i64_to_u64(int64_t value) { return static_cast<uint64_t>(value) ^ 0x8000000000000000ULL; }
constexpr int64_t u64_to_i64(uint64_t value) { return static_cast<int64_t>(value ^ 0x8000000000000000ULL); }
// Negative floats flip every bit, others only the sign bit; -0.0 and 0.0
// stay distinct and NaNs sort beyond the infinities.
inline uint64_t f64_to_u64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, 8);
  return (bits & 0x8000000000000000ULL) ? ~bits : bits ^ 0x8000000000000000ULL;
}
inline double u64_to_f64(uint64_t mapped) {
  uint64_t bits = (mapped & 0x8000000000000000ULL) ? mapped ^ 0x8000000000000000ULL : ~mapped;
  double value;
  std::memcpy(&value, &bits, 8);
  return value;
}

inline uint64_t load_u64_be(const uint8_t* bytes) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = value << 8 | bytes[i];
  return value;
}
inline void store_u64_be(uint64_t value, uint8_t* out) {
  for (int i = 7; i >= 0; --i) {
    out[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

// The value part of a term: the type byte, then the value bytes. A view that
// stays valid while the bytes it was taken from live and do not change.
// Accessors never fail: a value of another type or length gives none.
class TermValue {
 public:
  // Requires: bytes is not empty.
  explicit TermValue(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // None for a type byte that is no type code, which only damaged storage
  // holds; callers report such data as corrupt.
  std::optional<TermType> typ() const { return term_type_from_code(bytes_[0]); }
  uint8_t type_code() const { return bytes_[0]; }
  std::span<const uint8_t> value_bytes() const { return bytes_.subspan(1); }
  // Type byte and value bytes.
  std::span<const uint8_t> as_bytes() const { return bytes_; }

  std::optional<std::string_view> as_str() const;
  std::optional<uint64_t> as_u64() const { return fixed(TermType::U64); }
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;
  // Any non-zero word is true.
  std::optional<bool> as_bool() const;
  std::optional<DateTime> as_date() const;
  std::optional<Ipv6Addr> as_ip_addr() const;
  // For a JSON value: the path part up to and including the first 0x00, and
  // the nested typed value after it (none when nothing follows the 0x00).
  std::optional<std::pair<std::span<const uint8_t>, std::optional<TermValue>>> as_json() const;
  std::optional<TermValue> as_json_value() const;

  // "type=Str, \"hello\"", "type=Json, path=a.b, type=I64, 5".
  void append_debug(std::string& out) const;
  std::string debug_text() const;

 private:
  std::optional<uint64_t> fixed(TermType type) const;
  std::span<const uint8_t> bytes_;
};

}  // namespace korvane
