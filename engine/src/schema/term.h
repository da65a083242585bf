#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/date_time.h"
#include "common/src/ip_addr.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/field.h"
#include "engine/src/schema/term_type.h"
#include "engine/src/schema/term_value.h"

namespace korvane {

class Schema;

// The key the inverted index is built on: one value of one field as bytes.
//
//   bytes 0..3  field id, u32 big-endian
//   byte  4     type code (TermType letter)
//   bytes 5..   value bytes: big-endian, order-preserving numbers; text,
//               facet and byte strings as they are; for JSON a path,
//               0x00, then a nested type code and value
//
// An owned buffer, compared and hashed as bytes; indexers keep one per field
// and rebuild it in place. Plain value, not synchronised.
class Term {
 public:
  static constexpr size_t kHeaderLen = 5;

  // Five zero header bytes, room for `capacity` value bytes.
  static Term with_capacity(size_t capacity);

  static Term from_field_text(Field field, std::string_view text);
  static Term from_field_u64(Field field, uint64_t value);
  static Term from_field_i64(Field field, int64_t value);
  static Term from_field_f64(Field field, double value);
  static Term from_field_bool(Field field, bool value);
  // Keeps the nanoseconds it is given.
  static Term from_field_date(Field field, DateTime value);
  // Truncated to whole seconds toward zero, as the indexer writes dates.
  static Term from_date_seconds(Field field, DateTime value);
  static Term from_facet(Field field, const Facet& facet);
  static Term from_field_bytes(Field field, std::span<const uint8_t> bytes);
  static Term from_field_ip_addr(Field field, const Ipv6Addr& addr);
  // Raw bytes as read from storage (header included); none when shorter
  // than the header.
  static std::optional<Term> from_bytes(std::span<const uint8_t> bytes);

  // Requires: the term holds only its header.
  void set_field_and_type(Field field, TermType type);
  // Back to the header (buffer kept), with this field and type. Inline:
  // the indexer calls it for every field of every document.
  void clear_with_field_and_type(Field field, TermType type) {
    bytes_.resize(kHeaderLen);
    // Through one pointer: stores through the vector's would reload it.
    uint8_t* header = bytes_.data();
    header[0] = static_cast<uint8_t>(field.id >> 24);
    header[1] = static_cast<uint8_t>(field.id >> 16);
    header[2] = static_cast<uint8_t>(field.id >> 8);
    header[3] = static_cast<uint8_t>(field.id);
    header[4] = term_type_code(type);
  }
  void set_value_bytes(std::span<const uint8_t> bytes);
  void set_u64_value(uint64_t value);
  void set_ip_addr_value(const Ipv6Addr& addr);
  // Keeps the first `len` value bytes (no-op when there are fewer).
  void truncate_value_bytes(size_t len);

  // The appended part; valid until the term next changes.
  std::span<uint8_t> append_bytes(std::span<const uint8_t> bytes);
  // None, and the term unchanged, when the path holds 0x00, which ends a
  // path and so cannot be part of one (a JSON key with U+0000, say).
  [[nodiscard]] std::optional<std::span<uint8_t>> append_json_path(std::span<const uint8_t> path);
  void append_type_and_str(std::string_view text);
  void append_type_and_u64(uint64_t value);
  void append_type_and_i64(int64_t value);
  void append_type_and_f64(double value);
  void append_type_and_bool(bool value);
  void append_type_and_date(DateTime value);

  Field field() const;
  std::span<const uint8_t> header_field_bytes() const { return std::span<const uint8_t>(bytes_).first(4); }
  // Views below stay valid until the term next changes.
  TermValue value() const { return TermValue(std::span<const uint8_t>(bytes_).subspan(4)); }
  // None for a type byte that is no type code.
  std::optional<TermType> typ() const { return value().typ(); }
  std::span<const uint8_t> serialized_value_bytes() const { return std::span<const uint8_t>(bytes_).subspan(5); }
  std::span<const uint8_t> as_bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

  // The field's name, for a JSON term followed by "." and the path, its
  // separators shown as "." and literal dots escaped as "\.". An id the
  // schema lacks gives its Field(id) form.
  std::string get_full_path(const Schema& schema) const;

  // "Term(field=3, type=Str, \"hello\")".
  std::string debug_text() const;

  bool operator==(const Term&) const = default;
  std::strong_ordering operator<=>(const Term& other) const;

 private:
  Term() : bytes_(kHeaderLen, 0) {}
  // An all-zero header with room for `capacity` value bytes: one allocation.
  explicit Term(size_t capacity) {
    bytes_.reserve(kHeaderLen + capacity);
    bytes_.resize(kHeaderLen);
  }
  void append_code_and_word(TermType type, uint64_t word);
  std::vector<uint8_t> bytes_;
};

// "[Term(...), Term(...)]".
std::string terms_debug_text(std::span<const Term> terms);

}  // namespace korvane

template <>
struct std::hash<korvane::Term> {
  size_t operator()(const korvane::Term& term) const noexcept {
    auto bytes = term.as_bytes();
    return std::hash<std::string_view>{}(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
};
