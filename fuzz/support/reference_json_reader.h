#pragma once

// The JSON pull reader as it was before its string scan and whitespace steps
// were rewritten, kept only as the oracle of json_reader_diff_fuzz: every
// event, value, error and position of the live reader must match it.

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/src/assert.h"
#include "common/src/json_error.h"
#include "common/src/json_reader.h"
#include "common/src/json_value.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "common/src/utf8.h"

namespace korvane::fuzz::reference {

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

namespace detail {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Bytes that end the plain run of a string: the quote, the backslash and
// control characters.
constexpr auto kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The high bit of each byte of the word (least significant byte first) that
// is a quote, a backslash or a control character. Bytes above the first
// such byte may be flagged wrongly (borrows), so only the lowest flag counts.
inline uint64_t string_stops(uint64_t word) {
  auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  uint64_t quote = has_zero_byte(word ^ (kOnes * '"'));
  uint64_t backslash = has_zero_byte(word ^ (kOnes * '\\'));
  uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return quote | backslash | control;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a key should start: a byte that starts another kind of value, or a
// bracket or separator, is a key that is no string; any other byte is most
// likely a key whose opening quote is missing.
inline std::string_view not_a_key_message(int c) {
  switch (c) {
    case '[': case ']': case '{': case '}': case ':': case ',': case '-': case 't': case 'f': case 'n':
      return "key must be a string";
    default:
      if (is_digit(static_cast<char>(c))) return "key must be a string";
      return "expected `\"`";
  }
}

}  // namespace detail

using namespace detail;

inline JsonReader::JsonReader(std::string_view text, size_t depth_limit) : text_(text), depth_limit_(depth_limit) {
  KV_ASSERT(depth_limit <= kJsonMaxDepthLimit, "JSON depth limit above kJsonMaxDepthLimit");
}

inline void JsonReader::reset(const Mark& mark) {
  index_ = mark.index;
  line_ = mark.line;
  line_start_ = mark.line_start;
  depth_ = mark.depth;
  colon_pending_ = mark.colon_pending;
  first_in_container_ = mark.first_in_container;
}

inline JsonPosition JsonReader::peek_position() const {
  if (index_ >= text_.size()) return position();
  if (text_[index_] == '\n') return {line_ + 1, 0};
  return {line_, index_ + 1 - line_start_};
}

inline int JsonReader::peek_non_whitespace() {
  while (index_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    // Every byte above the blank is no whitespace: one test for most calls.
    if (c > ' ') return c;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++index_;
    } else if (c == '\n') {
      ++index_;
      ++line_;
      line_start_ = index_;
    } else {
      return c;
    }
  }
  return -1;
}

inline JsonResult<void> JsonReader::consume_pending_colon() {
  if (!colon_pending_) return {};
  colon_pending_ = false;
  int c = peek_non_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return json_fail(peek_error(std::string(kEofObject)));
  return json_fail(peek_error("expected `:`"));
}

inline JsonResult<JsonKind> JsonReader::peek_kind() {
  KV_CHECK(consume_pending_colon());
  int c = peek_non_whitespace();
  switch (c) {
    case -1: return json_fail(peek_error(std::string(kEofValue)));
    case 'n': return JsonKind::Null;
    case 't':
    case 'f': return JsonKind::Bool;
    case '"': return JsonKind::String;
    case '[': return JsonKind::Array;
    case '{': return JsonKind::Object;
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) return JsonKind::Number;
      return json_fail(peek_error("expected value"));
  }
}

inline JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
    char c = text_[index_++];
    if (c != expected) {
      // A consumed line break moves the position to the next line.
      if (c == '\n') {
        ++line_;
        line_start_ = index_;
      }
      return json_fail(error("expected ident"));
    }
  }
  return {};
}

inline JsonResult<void> JsonReader::read_null() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Null) return json_fail(invalid_type("unit"));
  ++index_;
  return parse_ident("ull");
}

inline JsonResult<bool> JsonReader::read_bool() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Bool) return json_fail(invalid_type("a boolean"));
  if (text_[index_++] == 't') {
    KV_CHECK(parse_ident("rue"));
    return true;
  }
  KV_CHECK(parse_ident("alse"));
  return false;
}

inline JsonResult<JsonNumber> JsonReader::read_number() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Number) return json_fail(invalid_type("a number"));
  return parse_number(true);
}

inline JsonResult<std::string_view> JsonReader::read_string() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::String) return json_fail(invalid_type("a string"));
  ++index_;
  return parse_string_body();
}

inline JsonResult<JsonNumber> JsonReader::parse_number(bool convert) {
  const size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
  char lead = text_[index_++];
  uint64_t significand = 0;
  bool is_float = false;
  bool has_exponent = false;
  if (lead == '0') {
    // One leading zero at most.
    if (index_ < text_.size() && is_digit(text_[index_])) return json_fail(peek_error(std::string(kInvalidNumber)));
  } else if (lead >= '1' && lead <= '9') {
    significand = static_cast<uint64_t>(lead - '0');
    while (index_ < text_.size() && is_digit(text_[index_])) {
      uint64_t digit = static_cast<uint64_t>(text_[index_] - '0');
      // Beyond 64 bits the literal is read as a float.
      if (!is_float && significand > (std::numeric_limits<uint64_t>::max() - digit) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    if (lead == '\n') {
      ++line_;
      line_start_ = index_;
    }
    return json_fail(error(std::string(kInvalidNumber)));
  }
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    size_t fraction_start = index_;
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    if (index_ == fraction_start) {
      if (index_ < text_.size()) return json_fail(peek_error(std::string(kInvalidNumber)));
      return json_fail(peek_error(std::string(kEofValue)));
    }
    is_float = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return json_fail(error(std::string(kEofValue)));
    char first = text_[index_++];
    if (!is_digit(first)) {
      if (first == '\n') {
        ++line_;
        line_start_ = index_;
      }
      return json_fail(error(std::string(kInvalidNumber)));
    }
    while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    is_float = true;
    has_exponent = true;
  }
  // A skipped number is still refused when it is out of range, which only a
  // literal with an exponent or hundreds of digits can be.
  if (!convert && !(is_float && (has_exponent || index_ - start > 300))) return JsonNumber();
  if (!is_float) {
    if (!negative) return JsonNumber::from_u64(significand);
    if (significand == 0) return JsonNumber::from_f64(-0.0);
    if (significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return JsonNumber::from_i64(-static_cast<int64_t>(significand));
    }
    if (significand == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
      return JsonNumber::from_i64(std::numeric_limits<int64_t>::min());
    }
  }
  auto value = parse_f64(text_.substr(start, index_ - start));
  if (!value || !std::isfinite(*value)) return json_fail(error("number out of range"));
  return JsonNumber::from_f64(*value);
}

inline JsonResult<uint16_t> JsonReader::decode_hex_escape() {
  if (text_.size() - index_ < 4) {
    index_ = text_.size();
    return json_fail(error(std::string(kEofString)));
  }
  int value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    int digit = hex_value(text_[index_ + k]);
    if (digit < 0) valid = false;
    value = value * 16 + digit;
  }
  index_ += 4;
  if (!valid) return json_fail(error("invalid escape"));
  return static_cast<uint16_t>(value);
}

inline JsonResult<void> JsonReader::parse_escape() {
  if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
  char c = text_[index_++];
  switch (c) {
    case '"': scratch_ += '"'; return {};
    case '\\': scratch_ += '\\'; return {};
    case '/': scratch_ += '/'; return {};
    case 'b': scratch_ += '\b'; return {};
    case 'f': scratch_ += '\f'; return {};
    case 'n': scratch_ += '\n'; return {};
    case 'r': scratch_ += '\r'; return {};
    case 't': scratch_ += '\t'; return {};
    case 'u': break;
    default:
      if (c == '\n') {
        ++line_;
        line_start_ = index_;
      }
      return json_fail(error("invalid escape"));
  }
  uint16_t unit = KV_TRY(decode_hex_escape());
  if (unit >= 0xDC00 && unit <= 0xDFFF) return json_fail(error("lone leading surrogate in hex escape"));
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(scratch_, unit);
    return {};
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  for (char expected : {'\\', 'u'}) {
    if (index_ >= text_.size()) return json_fail(peek_error(std::string(kEofString)));
    char next = text_[index_++];
    if (next != expected) {
      if (next == '\n') {
        ++line_;
        line_start_ = index_;
      }
      return json_fail(error("unexpected end of hex escape"));
    }
  }
  uint16_t trailing = KV_TRY(decode_hex_escape());
  if (trailing < 0xDC00 || trailing > 0xDFFF) return json_fail(error("lone leading surrogate in hex escape"));
  char32_t code_point = ((static_cast<char32_t>(unit - 0xD800) << 10) | (trailing - 0xDC00)) + 0x10000;
  append_utf8(scratch_, code_point);
  return {};
}

inline JsonResult<std::string_view> JsonReader::parse_string_body() {
  scratch_.clear();
  bool escaped = false;
  bool non_ascii = false;
  size_t run_start = index_;
  const size_t size = text_.size();
  while (true) {
    while (index_ < size) {
      // Eight bytes at a time, jumping straight to the first that ends the
      // plain run: most strings are short, so that byte is usually in the
      // first word.
      if (std::endian::native == std::endian::little && size - index_ >= 8) {
        uint64_t word;
        std::memcpy(&word, text_.data() + index_, 8);
        const uint64_t stops = string_stops(word);
        if (stops == 0) {
          non_ascii |= (word & kHigh) != 0;
          index_ += 8;
          continue;
        }
        const unsigned plain = static_cast<unsigned>(std::countr_zero(stops)) / 8;
        const uint64_t plain_bytes = plain == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * plain);
        non_ascii |= (word & kHigh & plain_bytes) != 0;
        index_ += plain;
        break;
      }
      unsigned char byte = static_cast<unsigned char>(text_[index_]);
      if (kStringStop[byte]) break;
      non_ascii |= byte >= 0x80;
      ++index_;
    }
    if (index_ >= size) return json_fail(error(std::string(kEofString)));
    char c = text_[index_];
    if (c == '"') {
      std::string_view content;
      if (escaped) {
        scratch_.append(text_.data() + run_start, index_ - run_start);
        content = scratch_;
      } else {
        content = text_.substr(run_start, index_ - run_start);
      }
      ++index_;
      if (non_ascii && !is_valid_utf8(content)) return json_fail(error("invalid unicode code point"));
      return content;
    }
    if (c == '\\') {
      scratch_.append(text_.data() + run_start, index_ - run_start);
      escaped = true;
      ++index_;
      KV_CHECK(parse_escape());
      run_start = index_;
      continue;
    }
    ++index_;
    if (c == '\n') {
      ++line_;
      line_start_ = index_;
    }
    return json_fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

inline JsonResult<void> JsonReader::enter_level() {
  if (depth_ + 1 >= depth_limit_) return json_fail(peek_error("recursion limit exceeded"));
  ++depth_;
  ++index_;
  first_in_container_ = true;
  return {};
}

inline JsonResult<void> JsonReader::begin_array() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Array) return json_fail(invalid_type("a sequence"));
  return enter_level();
}

inline JsonResult<bool> JsonReader::next_element() {
  int c = peek_non_whitespace();
  if (c < 0) return json_fail(peek_error(std::string(kEofList)));
  if (c == ']') return false;
  if (first_in_container_) {
    first_in_container_ = false;
    return true;
  }
  if (c != ',') return json_fail(peek_error("expected `,` or `]`"));
  ++index_;
  c = peek_non_whitespace();
  if (c == ']') return json_fail(peek_error("trailing comma"));
  if (c < 0) return json_fail(peek_error(std::string(kEofValue)));
  return true;
}

inline JsonResult<void> JsonReader::end_array() {
  int c = peek_non_whitespace();
  if (c == ']') {
    KV_ASSERT(depth_ > 0, "end_array without begin_array");
    ++index_;
    --depth_;
    first_in_container_ = false;
    return {};
  }
  if (c == ',') {
    ++index_;
    if (peek_non_whitespace() == ']') return json_fail(peek_error("trailing comma"));
    return json_fail(peek_error("trailing characters"));
  }
  if (c < 0) return json_fail(peek_error(std::string(kEofList)));
  return json_fail(peek_error("trailing characters"));
}

inline JsonResult<void> JsonReader::begin_object() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Object) return json_fail(invalid_type("a map"));
  return enter_level();
}

inline JsonResult<std::optional<std::string_view>> JsonReader::next_key() {
  // A member whose value the caller did not read is skipped.
  if (colon_pending_) KV_CHECK(skip_value());
  int c = peek_non_whitespace();
  if (c < 0) return json_fail(peek_error(std::string(kEofObject)));
  if (c == '}') return std::optional<std::string_view>();
  if (first_in_container_) {
    first_in_container_ = false;
    if (c != '"') return json_fail(peek_error(std::string(not_a_key_message(c))));
  } else {
    if (c != ',') return json_fail(peek_error("expected `,` or `}`"));
    ++index_;
    c = peek_non_whitespace();
    if (c == '}') return json_fail(peek_error("trailing comma"));
    if (c < 0) return json_fail(peek_error(std::string(kEofValue)));
    if (c != '"') return json_fail(peek_error(std::string(not_a_key_message(c))));
  }
  ++index_;
  std::string_view key = KV_TRY(parse_string_body());
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

inline JsonResult<void> JsonReader::end_object() {
  if (colon_pending_) KV_CHECK(skip_value());
  int c = peek_non_whitespace();
  if (c == '}') {
    KV_ASSERT(depth_ > 0, "end_object without begin_object");
    ++index_;
    --depth_;
    first_in_container_ = false;
    return {};
  }
  if (c == ',') return json_fail(peek_error("trailing comma"));
  if (c < 0) return json_fail(peek_error(std::string(kEofObject)));
  return json_fail(peek_error("trailing characters"));
}

inline JsonError JsonReader::object_error(JsonError error) {
  if (error.has_position()) return error;
  if (peek_non_whitespace() == '}' && depth_ > 0) {
    ++index_;
    --depth_;
  }
  return fix_position(std::move(error));
}

inline JsonError JsonReader::array_error(JsonError error) {
  if (error.has_position()) return error;
  int c = peek_non_whitespace();
  if (c == ']' && depth_ > 0) {
    ++index_;
    --depth_;
  } else if (c == ',') {
    ++index_;
    peek_non_whitespace();
  }
  return fix_position(std::move(error));
}

inline JsonResult<JsonValue> JsonReader::read_value() {
  JsonKind kind = KV_TRY(peek_kind());
  switch (kind) {
    case JsonKind::Null:
      KV_CHECK(read_null());
      return JsonValue();
    case JsonKind::Bool: return JsonValue(KV_TRY(read_bool()));
    case JsonKind::Number: return JsonValue(KV_TRY(parse_number(true)));
    case JsonKind::String: {
      ++index_;
      return JsonValue(KV_TRY(parse_string_body()));
    }
    case JsonKind::Array: {
      KV_CHECK(enter_level());
      JsonArray array;
      while (KV_TRY(next_element())) array.push_back(KV_TRY(read_value()));
      KV_CHECK(end_array());
      return JsonValue(std::move(array));
    }
    case JsonKind::Object: {
      KV_CHECK(enter_level());
      JsonObject object;
      while (auto key = KV_TRY(next_key())) {
        std::string owned_key(*key);
        object.push_back(std::move(owned_key), KV_TRY(read_value()));
      }
      KV_CHECK(end_object());
      return JsonValue(std::move(object));
    }
  }
  return JsonValue();
}

inline JsonResult<void> JsonReader::skip_value() {
  JsonKind kind = KV_TRY(peek_kind());
  switch (kind) {
    case JsonKind::Null: return read_null();
    case JsonKind::Bool: {
      KV_CHECK(read_bool());
      return {};
    }
    case JsonKind::Number: {
      KV_CHECK(parse_number(false));
      return {};
    }
    case JsonKind::String: {
      ++index_;
      KV_CHECK(parse_string_body());
      return {};
    }
    case JsonKind::Array: {
      KV_CHECK(enter_level());
      while (KV_TRY(next_element())) KV_CHECK(skip_value());
      return end_array();
    }
    case JsonKind::Object: {
      KV_CHECK(enter_level());
      while (KV_TRY(next_key())) KV_CHECK(skip_value());
      return end_object();
    }
  }
  return {};
}

inline JsonResult<void> JsonReader::finish() {
  if (peek_non_whitespace() >= 0) return json_fail(peek_error("trailing characters"));
  return {};
}

inline JsonError JsonReader::invalid_type(std::string_view expected) {
  auto fail = [&](std::string found) {
    std::string message = "invalid type: ";
    message += found;
    message += ", expected ";
    message += expected;
    return fix_position(JsonError(std::move(message)));
  };
  if (auto pending = consume_pending_colon(); !pending) return pending.error();
  int c = peek_non_whitespace();
  switch (c) {
    case -1: return peek_error(std::string(kEofValue));
    case 'n': {
      ++index_;
      if (auto ident = parse_ident("ull"); !ident) return ident.error();
      return fail("null");
    }
    case 't': {
      ++index_;
      if (auto ident = parse_ident("rue"); !ident) return ident.error();
      return fail("boolean `true`");
    }
    case 'f': {
      ++index_;
      if (auto ident = parse_ident("alse"); !ident) return ident.error();
      return fail("boolean `false`");
    }
    case '"': {
      ++index_;
      auto text = parse_string_body();
      if (!text) return text.error();
      return fail(describe_json_string(*text));
    }
    case '[': return fail("sequence");
    case '{': return fail("map");
    default:
      if (c == '-' || is_digit(static_cast<char>(c))) {
        auto number = parse_number(true);
        if (!number) return number.error();
        return fail(describe_json_number(*number));
      }
      return peek_error("expected value");
  }
}


inline JsonResult<JsonValue> parse_json(std::string_view text, size_t depth_limit = kJsonDefaultDepthLimit) {
  JsonReader reader(text, depth_limit);
  JsonValue value = KV_TRY(reader.read_value());
  KV_CHECK(reader.finish());
  return value;
}

}  // namespace korvane::fuzz::reference
