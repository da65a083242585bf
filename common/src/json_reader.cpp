/*
 * Reads JSON text in one forward pass, as a pull reader. Callers either take one value at a time
 * (begin_array, next_element, end_array, or begin_object, next_key, end_object) or let read_value
 * and skip_value drive those same calls recursively. All steps share a cursor, line bookkeeping,
 * the nesting depth and two flags: one says a key's colon is still unread, the other that no
 * member of the current container has been taken yet. Failures come back as JsonResult, and where
 * the cursor stands at that moment decides the reported position, so bytes are consumed before or
 * after a check on purpose.
 */
#include "common/src/json_reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/src/assert.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "common/src/utf8.h"


namespace korvane {

using json_detail::kShortEscape;
using json_detail::plain_run_end;

namespace {

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kInvalidNumber = "invalid number";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where a key should start: a byte that starts another kind of value, or a
// bracket or separator, is a key that is no string; any other byte is most
// likely a key whose opening quote is missing.
std::string_view not_a_key_message(int c) {
  switch (c) {
    case '[': case ']': case '{': case '}': case ':': case ',': case '-': case 't': case 'f': case 'n':
      return "key must be a string";
    default:
      if (is_digit(static_cast<char>(c))) return "key must be a string";
      return "expected `\"`";
  }
}

}  // namespace

JsonReader::JsonReader(std::string_view text, size_t depth_limit)
    : text_(text), depth_limit_(depth_limit), scratch_(&own_scratch_) {
  KV_ASSERT(depth_limit <= kJsonMaxDepthLimit, "JSON depth limit above kJsonMaxDepthLimit");
}

// Only the address of `scratch` is kept, so the buffer must outlive the reader. Strings with
// escapes are decoded into it, which means the caller must not alter it while using such a string.
JsonReader::JsonReader(std::string_view text, size_t depth_limit, std::string& scratch)
    : text_(text), depth_limit_(depth_limit), scratch_(&scratch) {
  KV_ASSERT(depth_limit <= kJsonMaxDepthLimit, "JSON depth limit above kJsonMaxDepthLimit");
}

// Line data has to go back together with the index, or later columns would be computed from the
// wrong line start. The scratch buffer is not part of a mark, so a decoded string that was
// overwritten since does not come back.
void JsonReader::reset(const Mark& mark) {
  index_ = mark.index;
  line_ = mark.line;
  line_start_ = mark.line_start;
  depth_ = mark.depth;
  colon_pending_ = mark.colon_pending;
  first_in_container_ = mark.first_in_container;
}

JsonPosition JsonReader::peek_position() const {
  if (index_ >= text_.size()) return position();
  if (text_[index_] == '\n') return {line_ + 1, 0};
  return {line_, index_ + 1 - line_start_};
}

// Returns the next significant byte without consuming it, or -1 at the end. Going through unsigned
// char keeps bytes of 0x80 and above positive, so they cannot be mistaken for -1.
int JsonReader::skip_whitespace() {
  while (index_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    // All JSON whitespace is at or below the space character, so one comparison settles the common
    // case.
    if (c > ' ') return c;
    if (c == ' ' || c == '\t' || c == '\r') {
      ++index_;
    } else if (c == '\n') {
      ++index_;
      ++line_;
      line_start_ = index_;
    } else {
      // Other control bytes are not whitespace in JSON; the caller gets them and refuses them.
      return c;
    }
  }
  return -1;
}

JsonResult<void> JsonReader::consume_colon() {
  // The flag is cleared before the colon is checked, so the colon is looked for once, even when it
  // is missing.
  colon_pending_ = false;
  int c = peek_non_whitespace();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c < 0) return json_fail(peek_error(std::string(kEofObject)));
  return json_fail(peek_error("expected `:`"));
}

// A colon left over from next_key is consumed first, which lets a member's value be read just like
// any other. The kind follows from the first byte alone and that byte stays unread, so "nul"
// counts as Null here and fails only when it is read.
JsonResult<JsonKind> JsonReader::peek_kind_in_full() {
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

JsonResult<JsonNumber> JsonReader::read_number_in_full() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Number) return json_fail(invalid_type("a number"));
  // parse_number expects the cursor on "-" or a digit, which the Number kind guarantees.
  return parse_number(true);
}

JsonResult<std::string_view> JsonReader::read_string_in_full() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::String) return json_fail(invalid_type("a string"));
  // Steps over the opening quote, since parse_string_body starts at the first byte of the content.
  ++index_;
  return parse_string_body();
}

// Matches what remains of a literal after its first letter. It does not look at the byte behind
// the literal: in "nullx" the "x" is left for the next call to refuse.
JsonResult<void> JsonReader::parse_ident(std::string_view rest) {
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

JsonResult<void> JsonReader::read_null() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Null) return json_fail(invalid_type("unit"));
  ++index_;
  return parse_ident("ull");
}

JsonResult<bool> JsonReader::read_bool() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Bool) return json_fail(invalid_type("a boolean"));
  if (text_[index_++] == 't') {
    KV_CHECK(parse_ident("rue"));
    return true;
  }
  KV_CHECK(parse_ident("alse"));
  return false;
}


// Checks the grammar and gathers the integer value in the same loop, falling back to parse_f64 on
// the whole literal for anything that is not a fitting integer. With `convert` false the caller
// wants only the check, and usually gets an empty number back.
JsonResult<JsonNumber> JsonReader::parse_number(bool convert) {
  const size_t start = index_;
  bool negative = false;
  if (text_[index_] == '-') {
    negative = true;
    ++index_;
  }
  // A "-" with nothing behind it ends up here.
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
      // Once the literal is a float its digits are still consumed but no longer added up.
      // 18446744073709551615 still fits; with a final 6 the test sees 1844674407370955161 >
      // 1844674407370955160 and switches to float.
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
    // At least one digit must follow the point: "1." at the end of the text is reported as
    // truncated input, "1.x" as an invalid number.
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
    // An integer has no negative zero, so "-0" becomes a float to keep its sign.
    if (significand == 0) return JsonNumber::from_f64(-0.0);
    if (significand <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return JsonNumber::from_i64(-static_cast<int64_t>(significand));
    }
    // The magnitude 9223372036854775808 does not fit in int64_t, so it cannot be negated like the
    // smaller ones, although its negative is a valid value.
    if (significand == static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
      return JsonNumber::from_i64(std::numeric_limits<int64_t>::min());
    }
  }
  // Negative integers below the int64_t range arrive here too and are read as floats, for example
  // -9223372036854775809.
  auto value = parse_f64(text_.substr(start, index_ - start));
  // A literal such as 1e999 has no finite double and is refused, not stored as infinity.
  if (!value || !std::isfinite(*value)) return json_fail(error("number out of range"));
  return JsonNumber::from_f64(*value);
}

JsonResult<uint16_t> JsonReader::decode_hex_escape() {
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
  // All four bytes are consumed before a bad digit is reported, so the error position lies at the
  // end of the escape.
  index_ += 4;
  if (!valid) return json_fail(error("invalid escape"));
  return static_cast<uint16_t>(value);
}

// Expects the cursor behind the backslash and appends the decoded character to the scratch buffer,
// where parse_string_body has already put the text before it.
JsonResult<void> JsonReader::parse_escape() {
  if (index_ >= text_.size()) return json_fail(error(std::string(kEofString)));
  char c = text_[index_++];
  switch (c) {
    case '"': *scratch_ += '"'; return {};
    case '\\': *scratch_ += '\\'; return {};
    case '/': *scratch_ += '/'; return {};
    case 'b': *scratch_ += '\b'; return {};
    case 'f': *scratch_ += '\f'; return {};
    case 'n': *scratch_ += '\n'; return {};
    case 'r': *scratch_ += '\r'; return {};
    case 't': *scratch_ += '\t'; return {};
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
  // Outside the surrogate range one unit is a whole code point.
  if (unit < 0xD800 || unit > 0xDBFF) {
    append_utf8(*scratch_, unit);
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
  append_utf8(*scratch_, code_point);
  return {};
}

// Expects the cursor behind the opening quote and leaves it behind the closing one. A string
// without escapes is returned as a view of the input; one with escapes as a view of the scratch
// buffer, which the next escaped string overwrites. Callers that keep the result across further
// reads must copy it.
JsonResult<std::string_view> JsonReader::parse_string_body() {
  const char* const data = text_.data();
  const size_t size = text_.size();
  bool escaped = false;
  bool non_ascii = false;
  size_t run_start = index_;
  while (true) {
    index_ = plain_run_end(data, index_, size, non_ascii);
    if (index_ >= size) return json_fail(error(std::string(kEofString)));
    const char c = data[index_];
    if (c == '"') {
      std::string_view content;
      if (escaped) {
        scratch_->append(data + run_start, index_ - run_start);
        content = *scratch_;
      } else {
        content = std::string_view(data + run_start, index_ - run_start);
      }
      ++index_;
      // Pure ASCII needs no check, so the UTF-8 validation runs only when a run contained other
      // bytes.
      if (non_ascii && !is_valid_utf8(content)) return json_fail(error("invalid unicode code point"));
      return content;
    }
    if (c == '\\') {
      // Cleared at the first escape and not at the start, so a string without escapes leaves the
      // previous decoded string intact.
      if (!escaped) scratch_->clear();
      escaped = true;
      // The plain text before the escape is copied in one piece. For a\nb this appends "a", the
      // escape adds a line break, and the closing quote later appends "b".
      scratch_->append(data + run_start, index_ - run_start);
      ++index_;
      // The one-letter escapes are most of them: written here, the rest (and
      // every error) by parse_escape.
      const char letter = index_ < size ? kShortEscape[static_cast<unsigned char>(data[index_])] : 0;
      // Zero stands for both an escape without a short form and the end of the text.
      if (letter != 0) {
        scratch_->push_back(letter);
        ++index_;
      } else {
        KV_CHECK(parse_escape());
      }
      run_start = index_;
      continue;
    }
    // The offending byte is consumed first, so the error points at it.
    ++index_;
    if (c == '\n') {
      ++line_;
      line_start_ = index_;
    }
    return json_fail(error("control character (\\u0000-\\u001F) found while parsing a string"));
  }
}

JsonResult<void> JsonReader::enter_level() {
  // The depth counts open containers and must stay below the limit: with a limit of 128, 127
  // levels open and the next is refused, and a limit of 1 allows no container. This also bounds
  // the recursion of read_value and skip_value. The check precedes ++index_, so the error points
  // at the bracket.
  if (depth_ + 1 >= depth_limit_) return json_fail(peek_error("recursion limit exceeded"));
  ++depth_;
  ++index_;
  first_in_container_ = true;
  return {};
}

JsonResult<void> JsonReader::begin_array() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Array) return json_fail(invalid_type("a sequence"));
  return enter_level();
}

// True leaves the cursor before an element, which the caller must read or skip before calling
// again. False leaves the "]" in place for end_array to consume.
JsonResult<bool> JsonReader::next_element() {
  int c = peek_non_whitespace();
  if (c < 0) return json_fail(peek_error(std::string(kEofList)));
  if (c == ']') return false;
  // No comma is expected before the first element. Any later call must find one.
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

JsonResult<void> JsonReader::end_array() {
  int c = peek_non_whitespace();
  if (c == ']') {
    KV_ASSERT(depth_ > 0, "end_array without begin_array");
    ++index_;
    --depth_;
    // The surrounding container now holds at least this array, so its next member needs a comma.
    // This also clears the flag after an empty array, where next_element never did.
    first_in_container_ = false;
    return {};
  }
  // Elements are left over, or there is a comma too many; looking past the comma tells the two
  // apart.
  if (c == ',') {
    ++index_;
    if (peek_non_whitespace() == ']') return json_fail(peek_error("trailing comma"));
    return json_fail(peek_error("trailing characters"));
  }
  if (c < 0) return json_fail(peek_error(std::string(kEofList)));
  return json_fail(peek_error("trailing characters"));
}

JsonResult<void> JsonReader::begin_object() {
  JsonKind kind = KV_TRY(peek_kind());
  if (kind != JsonKind::Object) return json_fail(invalid_type("a map"));
  return enter_level();
}

JsonResult<std::optional<std::string_view>> JsonReader::next_key_in_full() {
  // A member whose value the caller did not read is skipped.
  if (colon_pending_) KV_CHECK(skip_value());
  int c = peek_non_whitespace();
  if (c < 0) return json_fail(peek_error(std::string(kEofObject)));
  // The "}" stays unread for end_object; an empty optional means there are no more members, not an
  // empty key.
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
  // The colon is left for whichever call touches the value next. The flag also tells next_key and
  // end_object that this value was never read.
  colon_pending_ = true;
  return std::optional<std::string_view>(key);
}

JsonResult<void> JsonReader::end_object() {
  // Lets a caller stop after the last key without reading its value.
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

// Places an error raised without a position, such as one found when checking the finished
// contents. A closing brace that comes next is consumed first, so the position covers the whole
// object.
JsonError JsonReader::object_error(JsonError error) {
  if (error.has_position()) return error;
  if (peek_non_whitespace() == '}' && depth_ > 0) {
    ++index_;
    --depth_;
  }
  return fix_position(std::move(error));
}

// Works like object_error, but a following comma is also stepped over, with the whitespace behind
// it, before the position is taken.
JsonError JsonReader::array_error(JsonError error) {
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

JsonResult<JsonValue> JsonReader::read_value() {
  JsonKind kind = KV_TRY(peek_kind());
  switch (kind) {
    case JsonKind::Null:
      KV_CHECK(read_null());
      return JsonValue();
    case JsonKind::Bool: return JsonValue(KV_TRY(read_bool()));
    // The kind is already known, so the private parser is called directly and the peek is not
    // repeated.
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
        // The key may be a view of the scratch buffer, which reading the value can overwrite, so
        // it is copied first.
        std::string owned_key(*key);
        object.push_back(std::move(owned_key), KV_TRY(read_value()));
      }
      KV_CHECK(end_object());
      return JsonValue(std::move(object));
    }
  }
  return JsonValue();
}

// Skipping enforces the same grammar as reading, including escapes, UTF-8 and the depth limit. It
// uses the scratch buffer too, so an earlier decoded string may be lost.
JsonResult<void> JsonReader::skip_value() {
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

// Only whitespace may follow the value: after reading the first number of "1 2" this fails on the
// "2".
JsonResult<void> JsonReader::finish() {
  if (peek_non_whitespace() >= 0) return json_fail(peek_error("trailing characters"));
  return {};
}

// Builds the error for a value of the wrong kind. A scalar is read in full first, so the message
// can quote it and a malformed one reports its own syntax error instead. Calling read_bool on 12
// gives "invalid type: integer `12`, expected a boolean".
JsonError JsonReader::invalid_type(std::string_view expected) {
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
    // Containers are named by their opening bracket alone; their contents are neither read nor
    // checked.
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

JsonResult<JsonValue> parse_json(std::string_view text, size_t depth_limit) {
  JsonReader reader(text, depth_limit);
  JsonValue value = KV_TRY(reader.read_value());
  KV_CHECK(reader.finish());
  return value;
}

std::string describe_json_number(const JsonNumber& number) {
  // The wording follows the stored form, not the source text: "-0" was read as a float and is
  // described as floating point.
  std::string out = number.is_f64() ? "floating point `" : "integer `";
  number.append_text(out);
  out += '`';
  return out;
}

std::string describe_json_string(std::string_view text) { return "string " + debug_quote(text); }

// Uses the same phrases as invalid_type, so a mismatch found in an already parsed value reads like
// one found in the text.
std::string describe_json(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: return "null";
    case JsonKind::Bool: return *value.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonKind::Number: return describe_json_number(*value.as_number());
    case JsonKind::String: return describe_json_string(*value.as_string());
    case JsonKind::Array: return "sequence";
    case JsonKind::Object: return "map";
  }
  return "null";
}

}  // namespace korvane
