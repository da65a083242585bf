#pragma once

// JSON text out: a streaming writer and one-call forms for values.
//
//   std::string out;
//   JsonWriter writer(out, JsonLayout::Pretty);
//   writer.begin_object();
//   writer.key("segments");
//   writer.begin_array();
//   writer.end_array();
//   writer.key("opstamp");
//   writer.u64_value(0);
//   writer.end_object();        // out == "{\n  \"segments\": [],\n  \"opstamp\": 0\n}"
//
//   json_compact_text(value);   // {"a":[1,2.5]}
//
// Strings are escaped as \" \\ \n \r \t \b \f and \u00xx (lower-case hex) for
// the other control characters; "/" and non-ASCII text are written as they are.
// Floats use the JSON form of number_text.h; NaN and infinities become null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/json_value.h"

namespace korvane {

enum class JsonLayout : uint8_t {
  // No whitespace at all.
  Compact,
  // Two blanks of indentation per level, one member or element per line,
  // ": " after keys, "[]" and "{}" for empty containers.
  Pretty,
};

// Appends JSON text to a string it borrows. The caller keeps the order of
// calls valid (a key before each member value, containers closed in order);
// a misuse is a programming fault. Not safe to share between threads.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonLayout layout = JsonLayout::Compact) : out_(out), layout_(layout) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next object member.
  void key(std::string_view key);

  void null_value();
  void bool_value(bool value);
  void u64_value(uint64_t value);
  void i64_value(int64_t value);
  void f64_value(double value);
  void f32_value(float value);
  void string_value(std::string_view value);
  void number_value(const JsonNumber& value);
  void value(const JsonValue& value);
  // Already formed JSON text of one value, written as it is.
  // Requires: `json` is one compact JSON value.
  void raw_value(std::string_view json);

 private:
  void before_value();
  void newline_and_indent(size_t depth);

  std::string& out_;
  JsonLayout layout_;
  // Per open container: whether it holds an element yet.
  std::vector<bool> has_elements_;
  bool after_key_ = false;
};

// Appends `text` as a JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

std::string json_text(const JsonValue& value, JsonLayout layout);
inline std::string json_compact_text(const JsonValue& value) { return json_text(value, JsonLayout::Compact); }
inline std::string json_pretty_text(const JsonValue& value) { return json_text(value, JsonLayout::Pretty); }

}  // namespace korvane
