#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/src/date_time.h"
#include "common/src/ip_addr.h"
#include "common/src/json_value.h"
#include "common/src/json_writer.h"
#include "common/src/korvane_error.h"
#include "engine/src/schema/facet.h"
#include "engine/src/tokenizer/pre_tokenized_string.h"

namespace korvane {

// The kinds of values as views, compact documents and the stored codec
// number them: leaves 0 to 10, then Array 11, Object 12, and JSONObject 13
// (met only in stored records of the legacy form). The names are those
// messages show ("String", "DateTime", ...).
using ValueKind = DeserializeValueType;
inline std::string_view value_kind_name(ValueKind kind) { return deserialize_value_type_name(kind); }

class CompactDocument;
class ValueView;
struct OwnedEntry;

// A document value that owns its payload; copies are deep. The variant order
// is the declaration order of the types. Plain value.
class OwnedValue {
 public:
  enum class Type : uint8_t { Null, Str, PreTokStr, U64, I64, F64, Bool, Date, Facet, Bytes, Array, Object, IpAddr };
  using Array = std::vector<OwnedValue>;
  using Object = std::vector<OwnedEntry>;

  // These are defined below OwnedEntry: building the variant needs every
  // alternative complete.
  OwnedValue();
  static OwnedValue null();
  static OwnedValue str(std::string text);
  static OwnedValue pre_tok(PreTokenizedString value);
  static OwnedValue u64(uint64_t value);
  static OwnedValue i64(int64_t value);
  static OwnedValue f64(double value);
  static OwnedValue boolean(bool value);
  static OwnedValue date(DateTime value);
  static OwnedValue facet(Facet value);
  static OwnedValue bytes(std::vector<uint8_t> value);
  static OwnedValue array(Array values);
  static OwnedValue object(Object entries);
  static OwnedValue ip_addr(Ipv6Addr value);

  // The conversion of JSON without a field type: integers as I64 (U64 beyond
  // the signed range), other numbers F64, strings that start with a digit
  // and read as RFC 3339 as Date, objects with their members in ascending
  // key order (the last of equal keys).
  static OwnedValue from_json_value(JsonValue value);
  static OwnedValue from_json_object(JsonObject object);

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  // Each gives null for another type.
  const std::string* as_str() const { return std::get_if<1>(&data_); }
  const PreTokenizedString* as_pre_tok() const { return std::get_if<2>(&data_); }
  const uint64_t* as_u64() const { return std::get_if<3>(&data_); }
  const int64_t* as_i64() const { return std::get_if<4>(&data_); }
  const double* as_f64() const { return std::get_if<5>(&data_); }
  const bool* as_bool() const { return std::get_if<6>(&data_); }
  const DateTime* as_date() const { return std::get_if<7>(&data_); }
  const Facet* as_facet() const { return std::get_if<8>(&data_); }
  const std::vector<uint8_t>* as_bytes() const { return std::get_if<9>(&data_); }
  const Array* as_array() const { return std::get_if<10>(&data_); }
  const Object* as_object() const { return std::get_if<11>(&data_); }
  const Ipv6Addr* as_ip_addr() const { return std::get_if<12>(&data_); }

  // Borrows from this value; valid while it lives unchanged.
  ValueView as_view() const;
  // None for an array or an object.
  std::optional<ValueView> as_leaf() const;

  // Dates as RFC 3339 text, bytes as base64, facets in text form, IP
  // addresses as text (IPv4-mapped as dotted IPv4), NaN and infinities as null.
  void serialize_json(JsonWriter& writer) const;

  // Object([("a", Str("x")), ("b", Array([U64(1), Null]))]).
  std::string debug_text() const;
  void append_debug(std::string& out) const;

  // Floats compare by their bits, so -0.0 differs from 0.0 and NaN equals itself.
  bool operator==(const OwnedValue& other) const;

 private:
  using Data = std::variant<std::monostate, std::string, PreTokenizedString, uint64_t, int64_t, double, bool,
                            DateTime, Facet, std::vector<uint8_t>, Array, Object, Ipv6Addr>;
  explicit OwnedValue(Data data);
  Data data_;
};

struct OwnedEntry {
  std::string key;
  OwnedValue value;
  bool operator==(const OwnedEntry&) const = default;
};

inline OwnedValue::OwnedValue() = default;
inline OwnedValue::OwnedValue(Data data) : data_(std::move(data)) {}
inline OwnedValue OwnedValue::null() { return OwnedValue(); }
inline OwnedValue OwnedValue::str(std::string text) { return OwnedValue(Data(std::in_place_index<1>, std::move(text))); }
inline OwnedValue OwnedValue::pre_tok(PreTokenizedString value) {
  return OwnedValue(Data(std::in_place_index<2>, std::move(value)));
}
inline OwnedValue OwnedValue::u64(uint64_t value) { return OwnedValue(Data(std::in_place_index<3>, value)); }
inline OwnedValue OwnedValue::i64(int64_t value) { return OwnedValue(Data(std::in_place_index<4>, value)); }
inline OwnedValue OwnedValue::f64(double value) { return OwnedValue(Data(std::in_place_index<5>, value)); }
inline OwnedValue OwnedValue::boolean(bool value) { return OwnedValue(Data(std::in_place_index<6>, value)); }
inline OwnedValue OwnedValue::date(DateTime value) { return OwnedValue(Data(std::in_place_index<7>, value)); }
inline OwnedValue OwnedValue::facet(Facet value) { return OwnedValue(Data(std::in_place_index<8>, std::move(value))); }
inline OwnedValue OwnedValue::bytes(std::vector<uint8_t> value) {
  return OwnedValue(Data(std::in_place_index<9>, std::move(value)));
}
inline OwnedValue OwnedValue::ip_addr(Ipv6Addr value) { return OwnedValue(Data(std::in_place_index<12>, value)); }

// The elements of an array view, one at a time. Borrows like the view.
class ArrayIter {
 public:
  std::optional<ValueView> next();

 private:
  friend class ValueView;
  const OwnedValue* owned_ = nullptr;
  const OwnedValue* owned_end_ = nullptr;
  const CompactDocument* doc_ = nullptr;
  std::span<const uint8_t> refs_;
};

// The entries of an object view, one at a time. Borrows like the view.
class ObjectIter {
 public:
  std::optional<std::pair<std::string_view, ValueView>> next();

 private:
  friend class ValueView;
  const OwnedEntry* owned_ = nullptr;
  const OwnedEntry* owned_end_ = nullptr;
  const CompactDocument* doc_ = nullptr;
  std::span<const uint8_t> refs_;
};

// A borrowed view of one value: a leaf, an array or an object, over an
// OwnedValue or over the nodes of a CompactDocument. It stays valid while
// what it views lives unchanged; a pre-tokenized leaf read from a compact
// document holds its own parsed copy. Cheap to copy.
class ValueView {
 public:
  // Kind Null (0) to PreTokStr (10), Array or Object; never JSONObject.
  ValueKind kind() const { return kind_; }
  bool is_leaf() const { return kind_ != ValueKind::Array && kind_ != ValueKind::Object; }

  // Requires: the matching kind.
  std::string_view as_str() const { return {static_cast<const char*>(span_.data), span_.size}; }  // String
  std::string_view facet_encoded() const { return as_str(); }                                    // Facet
  std::span<const uint8_t> as_bytes() const {                                                    // Bytes
    return {static_cast<const uint8_t*>(span_.data), span_.size};
  }
  uint64_t as_u64() const { return words_[0]; }
  int64_t as_i64() const { return static_cast<int64_t>(words_[0]); }
  double as_f64() const;
  bool as_bool() const { return words_[0] != 0; }
  DateTime as_date() const { return DateTime::from_timestamp_nanos(static_cast<int64_t>(words_[0])); }
  Ipv6Addr as_ip_addr() const;
  const PreTokenizedString& as_pre_tok() const { return *static_cast<const PreTokenizedString*>(span_.data); }
  ArrayIter array_iter() const;
  ObjectIter object_iter() const;
  // The number of elements or entries without walking them; 0 for a leaf.
  size_t container_len() const;

  // A deep, owned copy.
  OwnedValue to_owned() const;

  static ValueView null() { return ValueView(ValueKind::Null); }
  static ValueView str(std::string_view text) { return text_view(ValueKind::String, text); }
  static ValueView facet(std::string_view encoded) { return text_view(ValueKind::Facet, encoded); }
  static ValueView bytes(std::span<const uint8_t> bytes) {
    return text_view(ValueKind::Bytes, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  static ValueView u64(uint64_t value) { return word_view(ValueKind::U64, value); }
  static ValueView i64(int64_t value) { return word_view(ValueKind::I64, static_cast<uint64_t>(value)); }
  static ValueView f64(double value);
  static ValueView boolean(bool value) { return word_view(ValueKind::Bool, value ? 1 : 0); }
  static ValueView date(DateTime value) {
    return word_view(ValueKind::DateTime, static_cast<uint64_t>(value.into_timestamp_nanos()));
  }
  static ValueView ip_addr(const Ipv6Addr& addr);
  static ValueView pre_tok(const PreTokenizedString* borrowed);
  static ValueView pre_tok_owned(PreTokenizedString owned);
  static ValueView owned_array(const OwnedValue::Array& values);
  static ValueView owned_object(const OwnedValue::Object& entries);
  // Over a child list of `doc` (the references after the container's length).
  static ValueView compact_array(const CompactDocument* doc, std::span<const uint8_t> refs);
  static ValueView compact_object(const CompactDocument* doc, std::span<const uint8_t> refs);

 private:
  explicit ValueView(ValueKind kind) : kind_(kind) {}
  static ValueView text_view(ValueKind kind, std::string_view text) {
    ValueView view(kind);
    view.span_ = {text.data(), text.size()};
    return view;
  }
  static ValueView word_view(ValueKind kind, uint64_t word) {
    ValueView view(kind);
    view.words_[0] = word;
    return view;
  }

  // Views are copied for every element walked, so the payloads share room.
  struct Span {
    const void* data = nullptr;
    size_t size = 0;
  };
  ValueKind kind_;
  // Containers over compact nodes; null for owned containers.
  const CompactDocument* doc_ = nullptr;
  // Text and bytes; the pre-tokenized string (data); owned containers (first
  // element or entry, count); compact containers (child list).
  Span span_;
  // Numbers, dates and booleans in words_[0]; an address as its octets.
  uint64_t words_[2] = {0, 0};
  std::shared_ptr<const PreTokenizedString> pre_tok_owned_;
};

}  // namespace korvane
