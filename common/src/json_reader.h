#pragma once

// The pull reader of JSON text, with positions and the nesting limit.
//
// Whole values:
//   JsonResult<JsonValue> value = parse_json(text, 128);
//
// Streaming, for typed records and hot paths:
//   JsonReader reader(text, 128);
//   KV_CHECK(reader.begin_object());
//   while (auto key = KV_TRY(reader.next_key())) {
//     if (*key == "max_doc") max_doc = KV_TRY(read_json_u32(reader));  // json_record.h
//     else KV_CHECK(reader.skip_value());
//   }
//   KV_CHECK(reader.end_object());
//   KV_CHECK(reader.finish());
//
// Every failure carries the position where it was noticed, as
// "<message> at line L column C". Messages follow one family of texts:
// "expected value", "EOF while parsing a list", "trailing characters", ...
//
// Positions: the line counts from 1; the column is the 1-based index within
// its line of the last byte consumed. Errors about the next byte ("expected
// `,` or `]`") count that byte as consumed. A record reader that fails after
// a container ends (a missing field, an invalid length) calls end_object or
// end_array first, so that its error lands after the closing bracket.
//
// Numbers are read as JsonNumber: integer literals as U64 or I64, everything
// else as F64 ("-0" is the float -0.0, integers beyond 64 bits are floats).
// Containers may nest below `depth_limit` levels: the outermost is level 1,
// opening level `depth_limit` fails with "recursion limit exceeded".

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/json_error.h"
#include "common/src/json_value.h"

namespace korvane {

// The usual nesting limit: 127 levels are read, opening a 128th fails.
inline constexpr size_t kJsonDefaultDepthLimit = 128;
// Reading whole values recurses once per level, so the limit stays modest.
inline constexpr size_t kJsonMaxDepthLimit = 4096;

// Reads one JSON text event by event. Borrows the text, which must outlive
// the reader. Not safe to share between threads.
//
// Object members: next_key() gives the key and leaves the ":" to the read of
// the value, so an error about the key (a duplicate, say) is placed right
// after the key, as a record reader expects.
class JsonReader {
 public:
  // Requires: depth_limit <= kJsonMaxDepthLimit.
  JsonReader(std::string_view text, size_t depth_limit);

  // The kind of the next value, skipping whitespace; nothing of the value is
  // consumed. Fails at the end of the text and on a byte that starts no value.
  JsonResult<JsonKind> peek_kind();

  JsonResult<void> read_null();
  JsonResult<bool> read_bool();
  JsonResult<JsonNumber> read_number();
  // The unescaped content; valid until the next call on this reader.
  JsonResult<std::string_view> read_string();

  // Consumes "[" and enters one level.
  JsonResult<void> begin_array();
  // Whether another element follows (consuming the "," before it); false at
  // the closing "]", which stays for end_array.
  JsonResult<bool> next_element();
  // Consumes "]" and leaves the level. Anything else there is an error:
  // "trailing comma", "trailing characters", "EOF while parsing a list".
  JsonResult<void> end_array();

  // Consumes "{" and enters one level.
  JsonResult<void> begin_object();
  // The key of the next member, or none at the closing "}", which stays for
  // end_object. The key is valid until the next call on this reader.
  JsonResult<std::optional<std::string_view>> next_key();
  // Consumes "}" and leaves the level.
  JsonResult<void> end_object();

  // The next value as a whole.
  JsonResult<JsonValue> read_value();
  // Steps over the next value, checking its syntax and nesting.
  JsonResult<void> skip_value();

  // Succeeds when only whitespace is left ("trailing characters" otherwise).
  JsonResult<void> finish();

  // The position after the last byte consumed.
  JsonPosition position() const { return {line_, index_ - line_start_}; }
  // The position counting the next byte as consumed.
  JsonPosition peek_position() const;
  // An error at position().
  JsonError error(std::string message) const { return JsonError(std::move(message), position()); }
  // An error at peek_position().
  JsonError peek_error(std::string message) const { return JsonError(std::move(message), peek_position()); }
  // `error` with position() unless it already has a position.
  JsonError fix_position(JsonError error) const { return std::move(error).with_position(position()); }
  // An error that a record reader raises inside an object (a duplicate key,
  // say), placed where the object's reader notices it: after trying to close
  // the object, which skips whitespace and consumes a "}" if one follows.
  // Errors that have a position keep it. Reading stops after this.
  JsonError object_error(JsonError error);
  // The same inside an array: a "]" is consumed, or a "," and the
  // whitespace after it.
  JsonError array_error(JsonError error);

  // The "invalid type: <found>, expected <expected>" error for the next value:
  // a scalar is consumed to describe it ("integer `5`", "string \"x\"", ...);
  // of an array or object only the kind is named ("sequence", "map") and
  // nothing is consumed. A syntax error met on the way is returned instead.
  JsonError invalid_type(std::string_view expected);

  // A point to come back to: reading again from it gives the same events
  // and positions. Valid for this reader only.
  struct Mark {
    size_t index;
    size_t line;
    size_t line_start;
    size_t depth;
    bool colon_pending;
    bool first_in_container;
  };
  Mark mark() const { return {index_, line_, line_start_, depth_, colon_pending_, first_in_container_}; }
  void reset(const Mark& mark);

  // Current nesting level (0 outside every container).
  size_t depth() const { return depth_; }
  // Bytes consumed so far.
  size_t offset() const { return index_; }

 private:
  // Skips whitespace; the next byte, or -1 at the end.
  int peek_non_whitespace();
  JsonResult<void> consume_pending_colon();
  // Requires: the opening quote was consumed.
  JsonResult<std::string_view> parse_string_body();
  JsonResult<void> parse_escape();
  JsonResult<uint16_t> decode_hex_escape();
  JsonResult<void> parse_ident(std::string_view rest);
  // Requires: the next byte is "-" or a digit. With `convert` false only the
  // syntax and the range are checked (for skipped values) and the result is
  // meaningless.
  JsonResult<JsonNumber> parse_number(bool convert);
  JsonResult<void> enter_level();
  JsonResult<JsonValue> read_value_at_depth();

  std::string_view text_;
  size_t index_ = 0;
  size_t line_ = 1;
  size_t line_start_ = 0;
  size_t depth_ = 0;
  size_t depth_limit_;
  bool colon_pending_ = false;
  bool first_in_container_ = false;
  std::string scratch_;
};

// Reads `text` as exactly one JSON value (whitespace around it allowed).
// Requires: depth_limit <= kJsonMaxDepthLimit.
JsonResult<JsonValue> parse_json(std::string_view text, size_t depth_limit = kJsonDefaultDepthLimit);

// The description of a value in "invalid type" texts: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json(const JsonValue& value);
std::string describe_json_number(const JsonNumber& number);
std::string describe_json_string(std::string_view text);

}  // namespace korvane
