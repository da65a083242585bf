#pragma once

// The JSON value model.
//
//   JsonResult<JsonValue> doc = parse_json(R"({"a": [1, -2, 2.5], "b": "x"})", 128);
//   JsonObject* object = doc->as_object();            // null unless an object
//   const JsonValue* a = object->find("a");           // the last member named "a"
//   uint64_t one = *(*a->as_array())[0].as_u64();
//   object->sort_keys_later_wins();                   // the map view some readers need
//   std::string text = json_compact_text(*doc);       // json_writer.h
//
// Objects keep their members as ordered pairs in text order, duplicates
// included; each reader picks its view (first, last, sorted).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace korvane {

class JsonValue;
struct JsonMember;

enum class JsonKind : uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number as read: an unsigned integer, a negative integer, or a float.
// Integer literals (no fraction, no exponent) from 0 to 2^64 - 1 are U64,
// negative ones down to -2^63 are I64; every other number is F64 ("-0"
// included). Plain value.
class JsonNumber {
 public:
  enum class Kind : uint8_t { U64, I64, F64 };

  JsonNumber() : kind_(Kind::U64), u64_(0) {}
  static JsonNumber from_u64(uint64_t value) { return JsonNumber(Kind::U64, value); }
  // Non-negative values become U64, as reading their text would give.
  static JsonNumber from_i64(int64_t value);
  // Non-finite values are kept; writers write them as null.
  static JsonNumber from_f64(double value);

  Kind kind() const { return kind_; }
  bool is_u64() const { return kind_ == Kind::U64; }
  bool is_i64() const { return kind_ == Kind::I64; }
  bool is_f64() const { return kind_ == Kind::F64; }
  bool is_integer() const { return kind_ != Kind::F64; }

  // The value when it is an integer that fits.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  // Integers converted to the nearest float.
  double as_f64() const;

  // Requires: the matching kind.
  uint64_t u64() const { return u64_; }
  int64_t i64() const { return i64_; }
  double f64() const { return f64_; }

  // Integers in decimal, floats in the JSON form of number_text.h.
  void append_text(std::string& out) const;
  std::string text() const;

  // Same kind and same value (floats compare as floats).
  bool operator==(const JsonNumber& other) const;

 private:
  JsonNumber(Kind kind, uint64_t bits) : kind_(kind), u64_(bits) {}
  Kind kind_;
  union {
    uint64_t u64_;
    int64_t i64_;
    double f64_;
  };
};

using JsonArray = std::vector<JsonValue>;

// The members of one JSON object, in order, duplicates kept. Plain value.
class JsonObject {
 public:
  JsonObject() = default;
  JsonObject(std::initializer_list<JsonMember> members);

  using iterator = std::vector<JsonMember>::iterator;
  using const_iterator = std::vector<JsonMember>::const_iterator;

  // Defined below JsonMember, which must be complete for them.
  size_t size() const;
  bool empty() const;
  std::span<const JsonMember> members() const;
  std::span<JsonMember> members();
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  // Appends a member; an existing one of the same key stays.
  void push_back(std::string key, JsonValue value);
  // Replaces the value of the last member named `key`, or appends.
  void insert_or_assign(std::string key, JsonValue value);

  // The last member named `key` (the later one wins), or null.
  const JsonValue* find(std::string_view key) const;
  JsonValue* find(std::string_view key);
  // The first member named `key`, or null.
  const JsonValue* find_first(std::string_view key) const;

  // Sorts the members by key in ascending byte order, keeping only the last
  // of equal keys: the form of a map that the later key overwrites.
  void sort_keys_later_wins();
  // The same, for every object inside this one too.
  void sort_keys_later_wins_recursively();

  void reserve(size_t n);

  bool operator==(const JsonObject& other) const;

 private:
  std::vector<JsonMember> members_;
};

// One JSON value; owns everything below it. Copies are deep. Plain value.
class JsonValue {
 public:
  // Constructors are defined below JsonMember: building the variant needs
  // every alternative complete.
  JsonValue();
  JsonValue(std::nullptr_t);
  JsonValue(bool value);
  JsonValue(JsonNumber value);
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  JsonValue(T value);
  JsonValue(double value);
  JsonValue(std::string value);
  JsonValue(std::string_view value);
  JsonValue(const char* value);
  JsonValue(JsonArray value);
  JsonValue(JsonObject value);

  JsonKind kind() const { return static_cast<JsonKind>(data_.index()); }
  bool is_null() const { return kind() == JsonKind::Null; }
  bool is_bool() const { return kind() == JsonKind::Bool; }
  bool is_number() const { return kind() == JsonKind::Number; }
  bool is_string() const { return kind() == JsonKind::String; }
  bool is_array() const { return kind() == JsonKind::Array; }
  bool is_object() const { return kind() == JsonKind::Object; }

  // Each accessor gives null (or none) when the value is of another kind.
  std::optional<bool> as_bool() const;
  const JsonNumber* as_number() const { return std::get_if<JsonNumber>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  std::string* as_string() { return std::get_if<std::string>(&data_); }
  const JsonArray* as_array() const { return std::get_if<JsonArray>(&data_); }
  JsonArray* as_array() { return std::get_if<JsonArray>(&data_); }
  const JsonObject* as_object() const { return std::get_if<JsonObject>(&data_); }
  JsonObject* as_object() { return std::get_if<JsonObject>(&data_); }

  // Shortcuts for numbers: none unless a number that fits.
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<double> as_f64() const;

  // Member of an object (the last of that key), or null for other kinds.
  const JsonValue* find(std::string_view key) const;

  bool operator==(const JsonValue& other) const;

 private:
  // Alternative order follows JsonKind.
  std::variant<std::monostate, bool, JsonNumber, std::string, JsonArray, JsonObject> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  bool operator==(const JsonMember&) const = default;
};

inline JsonValue::JsonValue() = default;
inline JsonValue::JsonValue(std::nullptr_t) {}
inline JsonValue::JsonValue(bool value) : data_(value) {}
inline JsonValue::JsonValue(JsonNumber value) : data_(value) {}
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
inline JsonValue::JsonValue(T value)
    : data_(std::is_signed_v<T> ? JsonNumber::from_i64(static_cast<int64_t>(value))
                                : JsonNumber::from_u64(static_cast<uint64_t>(value))) {}
inline JsonValue::JsonValue(double value) : data_(JsonNumber::from_f64(value)) {}
inline JsonValue::JsonValue(std::string value) : data_(std::move(value)) {}
inline JsonValue::JsonValue(std::string_view value) : data_(std::string(value)) {}
inline JsonValue::JsonValue(const char* value) : data_(std::string(value)) {}
inline JsonValue::JsonValue(JsonArray value) : data_(std::move(value)) {}
inline JsonValue::JsonValue(JsonObject value) : data_(std::move(value)) {}

inline size_t JsonObject::size() const { return members_.size(); }
inline bool JsonObject::empty() const { return members_.empty(); }
inline std::span<const JsonMember> JsonObject::members() const { return members_; }
inline std::span<JsonMember> JsonObject::members() { return members_; }
inline JsonObject::const_iterator JsonObject::begin() const { return members_.begin(); }
inline JsonObject::const_iterator JsonObject::end() const { return members_.end(); }
inline JsonObject::iterator JsonObject::begin() { return members_.begin(); }
inline JsonObject::iterator JsonObject::end() { return members_.end(); }
inline void JsonObject::reserve(size_t n) { members_.reserve(n); }

// The diagnostic form: Null, Bool(true), Number(5), String("x"),
// Array [Number(1), Null], Object {"k": Number(1)}.
std::string json_value_diagnostic(const JsonValue& value);
void append_json_value_diagnostic(std::string& out, const JsonValue& value);

// Every object in `value`, itself included, sorted as
// JsonObject::sort_keys_later_wins_recursively sorts one.
void sort_keys_later_wins_recursively(JsonValue& value);

}  // namespace korvane
