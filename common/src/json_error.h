#pragma once

// The failure of reading JSON: a message and, once known, the position.
//
//   JsonResult<JsonValue> value = parse_json(text, 128);
//   if (!value) return value.error().to_text();  // "expected value at line 1 column 1"
//
// Errors raised away from the text (from an already parsed value) carry no
// position; the reader gives them its own with JsonReader::fix_position.

#include <cstddef>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/src/result.h"

namespace korvane {

// A place in JSON text: the 1-based line, and the column as the 1-based index
// within that line of the last byte consumed (0 right after a line break).
struct JsonPosition {
  size_t line = 0;
  size_t column = 0;
  bool operator==(const JsonPosition&) const = default;
};

// One reading failure. A plain value, cheap enough to copy and safe to hand
// between threads.
class JsonError {
 public:
  explicit JsonError(std::string message) : message_(std::move(message)) {}
  JsonError(std::string message, JsonPosition position) : message_(std::move(message)), position_(position) {}

  // The text without the position.
  const std::string& message() const { return message_; }
  bool has_position() const { return position_.line != 0; }
  JsonPosition position() const { return position_; }
  size_t line() const { return position_.line; }
  size_t column() const { return position_.column; }

  // The message + " at line L column C" (the message alone without a position).
  std::string to_text() const;
  // Error("<message in quotes>", line: L, column: C)
  std::string diagnostic() const;

  // This error, given `position` unless it has one already.
  JsonError with_position(JsonPosition position) const&;
  JsonError with_position(JsonPosition position) &&;

  bool operator==(const JsonError&) const = default;

 private:
  std::string message_;
  JsonPosition position_;
};

template <class T>
using JsonResult = tl::expected<T, JsonError>;

inline tl::unexpected<JsonError> json_fail(JsonError error) { return tl::unexpected(std::move(error)); }
inline tl::unexpected<JsonError> json_fail(std::string message) { return tl::unexpected(JsonError(std::move(message))); }

}  // namespace korvane
