/*
 * Implements the JSON tree: numbers tagged by kind, objects as ordered member lists, and the
 * comparison, lookup, sorting and diagnostic text over them. Objects keep duplicate keys until
 * sorted; find searches from the back, and sorting keeps the same member that find would have
 * returned. The recursive sort passes back and forth between a function over values and a method
 * over objects until it reaches scalars.
 */
#include "common/src/json_value.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "common/src/korvane_error.h"
#include "common/src/number_text.h"

namespace korvane {

JsonNumber JsonNumber::from_i64(int64_t value) {
  // Gives every non-negative integer one form, so from_i64(5) equals from_u64(5); operator==
  // compares kinds first and would otherwise tell them apart.
  if (value >= 0) return from_u64(static_cast<uint64_t>(value));
  // The cast keeps the two's complement bits: -1 becomes 18446744073709551615 in the shared
  // storage, and the I64 kind tells accessors to read it as signed.
  return JsonNumber(Kind::I64, static_cast<uint64_t>(value));
}

JsonNumber JsonNumber::from_f64(double value) { return JsonNumber(Kind::F64, std::bit_cast<uint64_t>(value)); }

std::optional<uint64_t> JsonNumber::as_u64() const {
  switch (kind_) {
    case Kind::U64: return u64_;
    case Kind::I64: return i64_ >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(i64_)) : std::nullopt;
    // A float is not offered as an integer even when it is whole: 2.0 gives none.
    case Kind::F64: return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int64_t> JsonNumber::as_i64() const {
  switch (kind_) {
    case Kind::U64:
      return u64_ <= static_cast<uint64_t>(INT64_MAX) ? std::optional<int64_t>(static_cast<int64_t>(u64_))
                                                       : std::nullopt;
    case Kind::I64: return i64_;
    case Kind::F64: return std::nullopt;
  }
  return std::nullopt;
}

double JsonNumber::as_f64() const {
  switch (kind_) {
    // Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
    case Kind::U64: return static_cast<double>(u64_);
    case Kind::I64: return static_cast<double>(i64_);
    case Kind::F64: return f64_;
  }
  return 0;
}

void JsonNumber::append_text(std::string& out) const {
  switch (kind_) {
    case Kind::U64: append_u64(out, u64_); break;
    case Kind::I64: append_i64(out, i64_); break;
    case Kind::F64: append_f64_json(out, f64_); break;
  }
}

std::string JsonNumber::text() const {
  std::string out;
  append_text(out);
  return out;
}

bool JsonNumber::operator==(const JsonNumber& other) const {
  if (kind_ != other.kind_) return false;
  // Compared as floats rather than bits, so 0.0 equals -0.0, and a NaN makes a value unequal even
  // to its own copy.
  if (kind_ == Kind::F64) return f64_ == other.f64_;
  // The union's bits stand for either integer kind, and the kinds are known to match here.
  return u64_ == other.u64_;
}

JsonObject::JsonObject(std::initializer_list<JsonMember> members) : members_(members) {}

void JsonObject::push_back(std::string key, JsonValue value) {
  members_.push_back(JsonMember{std::move(key), std::move(value)});
}

void JsonObject::insert_or_assign(std::string key, JsonValue value) {
  // With duplicates only the last one is replaced, in its place, so a later find sees the new
  // value while find_first may still give an older one.
  if (JsonValue* existing = find(key)) {
    *existing = std::move(value);
  } else {
    push_back(std::move(key), std::move(value));
  }
}

const JsonValue* JsonObject::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    // The pointer leads into `members_`, so adding or sorting members can invalidate it.
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

JsonValue* JsonObject::find(std::string_view key) {
  // Casting const away is allowed because this overload runs only on a non-const object.
  return const_cast<JsonValue*>(static_cast<const JsonObject*>(this)->find(key));
}

const JsonValue* JsonObject::find_first(std::string_view key) const {
  for (const JsonMember& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

void JsonObject::sort_keys_later_wins() {
  // A stable sort keeps equal keys in text order, so the last of a run is the later one.
  std::stable_sort(members_.begin(), members_.end(),
                   [](const JsonMember& a, const JsonMember& b) { return a.key < b.key; });
  // Compacts in place, with `out` as the next slot to fill. Sorted a:1, a:2, b:3 skips the first,
  // moves a:2 to slot 0 and b:3 to slot 1, and ends with size 2.
  size_t out = 0;
  for (size_t i = 0; i < members_.size(); ++i) {
    if (i + 1 < members_.size() && members_[i + 1].key == members_[i].key) continue;
    // While nothing has been dropped `out` equals i, and moving a member onto itself could lose
    // its contents.
    if (out != i) members_[out] = std::move(members_[i]);
    ++out;
  }
  members_.resize(out);
}

void sort_keys_later_wins_recursively(JsonValue& value) {
  // Scalars fall through unchanged. The recursion goes as deep as the value is nested.
  if (JsonObject* object = value.as_object()) {
    object->sort_keys_later_wins_recursively();
  } else if (JsonArray* array = value.as_array()) {
    for (JsonValue& element : *array) sort_keys_later_wins_recursively(element);
  }
}

void JsonObject::sort_keys_later_wins_recursively() {
  // Sorting this level first drops overwritten members, so no work goes into their values.
  sort_keys_later_wins();
  // The namespace is needed: inside the class the plain name finds this method, which takes no
  // argument.
  for (JsonMember& member : members_) korvane::sort_keys_later_wins_recursively(member.value);
}

// Order and duplicates count: {"a": 1, "b": 2} differs from {"b": 2, "a": 1}. Sort both sides
// first to compare them as maps.
bool JsonObject::operator==(const JsonObject& other) const { return members_ == other.members_; }

std::optional<bool> JsonValue::as_bool() const {
  if (const bool* value = std::get_if<bool>(&data_)) return *value;
  return std::nullopt;
}

std::optional<uint64_t> JsonValue::as_u64() const {
  const JsonNumber* number = as_number();
  return number ? number->as_u64() : std::nullopt;
}

std::optional<int64_t> JsonValue::as_i64() const {
  const JsonNumber* number = as_number();
  return number ? number->as_i64() : std::nullopt;
}

std::optional<double> JsonValue::as_f64() const {
  const JsonNumber* number = as_number();
  return number ? std::optional<double>(number->as_f64()) : std::nullopt;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonObject* object = as_object();
  return object ? object->find(key) : nullptr;
}

bool JsonValue::operator==(const JsonValue& other) const { return data_ == other.data_; }

void append_json_value_diagnostic(std::string& out, const JsonValue& value) {
  // The accessors below are dereferenced without a check because kind() and they follow the same
  // active alternative.
  switch (value.kind()) {
    case JsonKind::Null: out += "Null"; break;
    case JsonKind::Bool: out += *value.as_bool() ? "Bool(true)" : "Bool(false)"; break;
    case JsonKind::Number:
      out += "Number(";
      value.as_number()->append_text(out);
      out += ')';
      break;
    case JsonKind::String:
      out += "String(";
      out += debug_quote(*value.as_string());
      out += ')';
      break;
    case JsonKind::Array: {
      out += "Array [";
      bool first = true;
      for (const JsonValue& element : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_json_value_diagnostic(out, element);
      }
      out += ']';
      break;
    }
    case JsonKind::Object: {
      out += "Object {";
      bool first = true;
      // Members appear in stored order, duplicates included, so the text shows what find would
      // hide.
      for (const JsonMember& member : *value.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += debug_quote(member.key);
        out += ": ";
        append_json_value_diagnostic(out, member.value);
      }
      out += '}';
      break;
    }
  }
}

std::string json_value_diagnostic(const JsonValue& value) {
  std::string out;
  append_json_value_diagnostic(out, value);
  return out;
}

}  // namespace korvane
