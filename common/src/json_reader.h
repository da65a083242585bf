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

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/src/json_error.h"
#include "common/src/json_value.h"
#include "common/src/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  // The same, unescaping strings in `scratch` (which must outlive the
  // reader) instead of room of its own: a caller that reads many short texts
  // keeps one buffer for all of them.
  JsonReader(std::string_view text, size_t depth_limit, std::string& scratch);
  // A copy would unescape into the room of the reader it was copied from.
  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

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
  int skip_whitespace();
  JsonResult<void> consume_pending_colon();
  JsonResult<void> consume_colon();
  // Where the next value starts when nothing stands before it but the
  // pending ":" (npos otherwise, and at the end): the quick case of the
  // reads of a value, which otherwise take their full forms.
  size_t quick_value_start() const;
  JsonResult<JsonKind> peek_kind_in_full();
  JsonResult<std::string_view> read_string_in_full();
  JsonResult<JsonNumber> read_number_in_full();
  // next_key for every case: whitespace, a pending value, the end, errors.
  JsonResult<std::optional<std::string_view>> next_key_in_full();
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
  std::string own_scratch_;
  // Unescaped strings: own_scratch_ or the caller's buffer.
  std::string* scratch_;
};

namespace json_detail {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The kind of the value a byte starts, plus one; 0 for a byte that starts none.
inline constexpr auto kValueStart = [] {
  std::array<uint8_t, 256> table{};
  auto mark = [&](char c, JsonKind kind) { table[static_cast<unsigned char>(c)] = static_cast<uint8_t>(kind) + 1; };
  mark('n', JsonKind::Null);
  mark('t', JsonKind::Bool);
  mark('f', JsonKind::Bool);
  mark('"', JsonKind::String);
  mark('[', JsonKind::Array);
  mark('{', JsonKind::Object);
  mark('-', JsonKind::Number);
  for (char c = '0'; c <= '9'; ++c) mark(c, JsonKind::Number);
  return table;
}();

// Bytes that end the plain run of a string: the quote, the backslash and
// control characters.
inline constexpr auto kStringStop = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = true;
  table['\\'] = true;
  return table;
}();

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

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

// What the one-letter escapes stand for; 0 for every other byte.
inline constexpr auto kShortEscape = [] {
  std::array<char, 256> table{};
  table['"'] = '"';
  table['\\'] = '\\';
  table['/'] = '/';
  table['b'] = '\b';
  table['f'] = '\f';
  table['n'] = '\n';
  table['r'] = '\r';
  table['t'] = '\t';
  return table;
}();

// The index of the first byte from `i` on that ends a plain run of a string
// (a quote, a backslash, a control character), or `size`. Sets `non_ascii`
// when a byte of the run is above 0x7F.
[[gnu::always_inline]] inline size_t plain_run_end(const char* data, size_t i, size_t size, bool& non_ascii) {
#if defined(__SSE2__)
  // Sixteen bytes at a time: most strings end within the first block.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control_top = _mm_set1_epi8(0x1F);
  while (size - i >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    // A byte is a control character when the unsigned minimum with 0x1F
    // leaves it unchanged.
    const __m128i stops = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)),
                                       _mm_cmpeq_epi8(_mm_min_epu8(block, control_top), block));
    const auto stop_bits = static_cast<uint32_t>(_mm_movemask_epi8(stops));
    const auto high_bits = static_cast<uint32_t>(_mm_movemask_epi8(block));
    if (stop_bits != 0) {
      const int plain = std::countr_zero(stop_bits);
      non_ascii |= (high_bits & ((uint32_t{1} << plain) - 1)) != 0;
      return i + static_cast<size_t>(plain);
    }
    non_ascii |= high_bits != 0;
    i += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (size - i >= 8) {
      uint64_t word;
      std::memcpy(&word, data + i, 8);
      const uint64_t stops = string_stops(word);
      if (stops != 0) {
        const unsigned plain = static_cast<unsigned>(std::countr_zero(stops)) / 8;
        const uint64_t plain_bytes = plain == 0 ? 0 : ~uint64_t{0} >> (64 - 8 * plain);
        non_ascii |= (word & kHigh & plain_bytes) != 0;
        return i + plain;
      }
      non_ascii |= (word & kHigh) != 0;
      i += 8;
    }
  }
  for (; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (kStringStop[byte]) return i;
    non_ascii |= byte >= 0x80;
  }
  return size;
}

}  // namespace json_detail

// The steps of every value and member are inline: compact text without
// errors takes a few instructions each, and whatever else comes is handed
// to the full forms in json_reader.cpp.

inline int JsonReader::peek_non_whitespace() {
  if (index_ < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[index_]);
    if (c > ' ') return c;
  }
  return skip_whitespace();
}

inline JsonResult<void> JsonReader::consume_pending_colon() {
  if (!colon_pending_) return {};
  return consume_colon();
}

inline size_t JsonReader::quick_value_start() const {
  size_t at = index_;
  if (colon_pending_) {
    if (at >= text_.size() || text_[at] != ':') return std::string_view::npos;
    ++at;
  }
  return at < text_.size() ? at : std::string_view::npos;
}

inline JsonResult<JsonKind> JsonReader::peek_kind() {
  const size_t at = quick_value_start();
  if (at != std::string_view::npos) {
    const uint8_t kind = json_detail::kValueStart[static_cast<unsigned char>(text_[at])];
    if (kind != 0) {
      index_ = at;
      colon_pending_ = false;
      return static_cast<JsonKind>(kind - 1);
    }
  }
  return peek_kind_in_full();
}

inline JsonResult<std::string_view> JsonReader::read_string() {
  const size_t at = quick_value_start();
  if (at != std::string_view::npos && text_[at] == '"') {
    index_ = at + 1;
    colon_pending_ = false;
    return parse_string_body();
  }
  return read_string_in_full();
}

inline JsonResult<JsonNumber> JsonReader::read_number() {
  const size_t at = quick_value_start();
  if (at != std::string_view::npos && json_detail::kValueStart[static_cast<unsigned char>(text_[at])] ==
                                          static_cast<uint8_t>(JsonKind::Number) + 1) {
    index_ = at;
    colon_pending_ = false;
    return parse_number(true);
  }
  return read_number_in_full();
}

inline JsonResult<std::optional<std::string_view>> JsonReader::next_key() {
  // The usual member: its key's quote right there, after a "," unless it
  // comes first.
  size_t at = index_;
  if (!colon_pending_ && at < text_.size()) {
    if (!first_in_container_ && text_[at] == ',') ++at;
    if ((first_in_container_ || at != index_) && at < text_.size() && text_[at] == '"') {
      index_ = at + 1;
      first_in_container_ = false;
      std::string_view key = KV_TRY(parse_string_body());
      colon_pending_ = true;
      return std::optional<std::string_view>(key);
    }
  }
  return next_key_in_full();
}

// A member's value in a flat object (read_flat_json_object): a string or
// an unsigned integer.
struct JsonFlatValue {
  // The unescaped string, when !is_number.
  std::string_view string;
  uint64_t number;
  bool is_number;
};

// The quick read of the usual record: when `text` is one object whose keys
// have no escapes and whose values are all strings or unsigned integers of
// at most 19 digits (no sign, fraction or exponent), calls
// on_member(key, value) for each member in text order and returns true; a
// callback that returns a bool stops the read with false by returning false.
// Strings with escapes are unescaped in `scratch`, whose content goes; key
// and value view the text or `scratch` while both last. False for every
// other text, valid or not, perhaps after calls for some members: JsonReader
// reads those, and reads the same members out of the texts taken here.
template <typename OnMember>
bool read_flat_json_object(std::string_view text, std::string& scratch, OnMember&& on_member) {
  using json_detail::is_digit;
  const char* const data = text.data();
  const size_t size = text.size();
  // Compact text has no whitespace: each step looks for its byte first and
  // skips whitespace only when it is not there.
  auto skip_whitespace = [data, size](size_t at) {
    while (at < size && (data[at] == ' ' || data[at] == '\n' || data[at] == '\t' || data[at] == '\r')) ++at;
    return at;
  };
  auto next_is = [&](size_t& at, char c) {
    if (at < size && data[at] == c) return true;
    at = skip_whitespace(at);
    return at < size && data[at] == c;
  };
  size_t i = 0;
  if (!next_is(i, '{')) return false;
  ++i;
  bool scratch_reserved = false;
  if (!next_is(i, '}')) {
    while (true) {
      if (!next_is(i, '"')) return false;
      ++i;
      bool non_ascii = false;
      size_t stop = json_detail::plain_run_end(data, i, size, non_ascii);
      if (stop >= size || data[stop] != '"') return false;
      const std::string_view key(data + i, stop - i);
      if (non_ascii && !is_valid_utf8(key)) return false;
      i = stop + 1;
      if (!next_is(i, ':')) return false;
      ++i;
      if (i < size && data[i] != '"' && !is_digit(data[i])) i = skip_whitespace(i);
      if (i >= size) return false;
      JsonFlatValue value;
      if (data[i] == '"') {
        size_t run_start = ++i;
        stop = json_detail::plain_run_end(data, i, size, non_ascii);
        if (stop >= size) return false;
        if (data[stop] == '"') {
          value.string = std::string_view(data + run_start, stop - run_start);
        } else {
          // The unescaped strings of a text are shorter than the text: room
          // reserved once keeps every view into it valid.
          if (!scratch_reserved) {
            scratch.clear();
            scratch.reserve(size);
            scratch_reserved = true;
          }
          const size_t start = scratch.size();
          while (true) {
            scratch.append(data + run_start, stop - run_start);
            if (data[stop] == '"') break;
            // \u escapes, bad escapes and control characters are JsonReader's.
            if (data[stop] != '\\' || stop + 1 >= size) return false;
            const char letter = json_detail::kShortEscape[static_cast<unsigned char>(data[stop + 1])];
            if (letter == 0) return false;
            scratch.push_back(letter);
            run_start = stop + 2;
            stop = json_detail::plain_run_end(data, run_start, size, non_ascii);
            if (stop >= size) return false;
          }
          value.string = std::string_view(scratch.data() + start, scratch.size() - start);
        }
        if (non_ascii && !is_valid_utf8(value.string)) return false;
        i = stop + 1;
        value.number = 0;
        value.is_number = false;
      } else if (is_digit(data[i])) {
        const size_t start = i;
        uint64_t number = static_cast<uint64_t>(data[i++] - '0');
        if (number != 0) {
          while (i < size && is_digit(data[i])) number = number * 10 + static_cast<uint64_t>(data[i++] - '0');
        }
        // 19 digits always fit 64 bits; a leading zero before a digit, a
        // fraction and an exponent are JsonReader's.
        if (i - start > 19) return false;
        if (i < size && (is_digit(data[i]) || data[i] == '.' || data[i] == 'e' || data[i] == 'E')) return false;
        value.number = number;
        value.is_number = true;
      } else {
        return false;
      }
      if constexpr (std::is_same_v<decltype(on_member(key, value)), bool>) {
        if (!on_member(key, value)) return false;
      } else {
        on_member(key, value);
      }
      if (next_is(i, ',')) {
        ++i;
        continue;
      }
      if (i < size && data[i] == '}') break;
      return false;
    }
  }
  return skip_whitespace(i + 1) == size;
}

// Reads `text` as exactly one JSON value (whitespace around it allowed).
// Requires: depth_limit <= kJsonMaxDepthLimit.
JsonResult<JsonValue> parse_json(std::string_view text, size_t depth_limit = kJsonDefaultDepthLimit);

// The description of a value in "invalid type" texts: null, boolean `true`,
// integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_json(const JsonValue& value);
std::string describe_json_number(const JsonNumber& number);
std::string describe_json_string(std::string_view text);

}  // namespace korvane
