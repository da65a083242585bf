#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Writes the debug notation of a record: `Name { a: 1, b: true }`. A
// short-lived helper on the caller's stack.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view type_name) : text_(type_name) {}

  // `value` is already in debug notation.
  DebugStruct& field(std::string_view name, std::string_view value) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += name;
    text_ += ": ";
    text_ += value;
    return *this;
  }
  DebugStruct& field(std::string_view name, bool value) { return field(name, value ? "true" : "false"); }
  DebugStruct& field(std::string_view name, const char* value) { return field(name, std::string_view(value)); }

  std::string finish() {
    text_ += first_ ? "" : " }";
    return std::move(text_);
  }

 private:
  std::string text_;
  bool first_ = true;
};

// `Name(value)` with `value` already in debug notation.
inline std::string debug_wrapper(std::string_view name, std::string_view value) {
  std::string text(name);
  text += '(';
  text += value;
  text += ')';
  return text;
}

}  // namespace korvane
