/*
 * Turns a sequence of calls into JSON text appended straight to the borrowed string, with no tree
 * built in between. The scalar writers and the two begin calls first run before_value(), which
 * settles comma and line break from the state of the innermost open container. key() does that
 * separator work itself and sets a flag, so that the value after it adds none. value() walks a
 * parsed tree through these same calls.
 */
#include "common/src/json_writer.h"

#include <array>
#include <cstring>

#include "common/src/assert.h"
#include "common/src/number_text.h"

namespace korvane {

namespace {

// For each byte: 0 when written as it is, else the letter of its escape
// ('u' for the \u00xx form).
constexpr auto kEscapes = [] {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  // These entries must follow the loop, which has already marked the same control characters as
  // 'u'; the short forms replace that mark.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}();

// Whether any byte of the word is a quote, a backslash or a control character.
bool needs_escape(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  // Subtracting 1 makes a zero byte borrow and sets its high bit, while ~v drops bytes that had
  // that bit already. The XORs below turn a matching character into such a zero byte.
  auto has_zero_byte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  // Bytes of 0x80 and above never need an escape, but they confuse the
  // "below 0x20" test, so they take the byte-wise path.
  uint64_t control = (word - kOnes * 0x20) & ~word & kHigh;
  return (has_zero_byte(word ^ (kOnes * '"')) | has_zero_byte(word ^ (kOnes * '\\')) | control | (word & kHigh)) != 0;
}

}  // namespace

// Plain bytes only move i; run_start marks the first byte not yet written, so a whole run goes out
// in one append.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skip eight bytes at a time while none needs an escape.
    while (text.size() - i >= 8) {
      uint64_t word;
      // memcpy permits an unaligned start. Byte order is irrelevant, as the test treats all eight
      // bytes alike.
      std::memcpy(&word, text.data() + i, 8);
      if (needs_escape(word)) break;
      i += 8;
    }
    // The skip can stop exactly at the end of the text, where text[i] must not be read.
    if (i >= text.size()) break;
    char escape = kEscapes[static_cast<unsigned char>(text[i])];
    if (escape == 0) continue;
    out.append(text.data() + run_start, i - run_start);
    run_start = i + 1;
    out += '\\';
    if (escape == 'u') {
      static constexpr char kHex[] = "0123456789abcdef";
      unsigned char c = static_cast<unsigned char>(text[i]);
      out += "u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += escape;
    }
  }
  out.append(text.data() + run_start, text.size() - run_start);
  out += '"';
}

void JsonWriter::newline_and_indent(size_t depth) {
  out_ += '\n';
  out_.append(depth * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // A top-level value has no container and so gets no separator.
  if (has_elements_.empty()) return;
  if (has_elements_.back()) out_ += ',';
  has_elements_.back() = true;
  if (layout_ == JsonLayout::Pretty) newline_and_indent(has_elements_.size());
}

void JsonWriter::key(std::string_view key) {
  KV_ASSERT(!has_elements_.empty() && !after_key_, "JSON key outside an object");
  if (has_elements_.back()) out_ += ',';
  has_elements_.back() = true;
  if (layout_ == JsonLayout::Pretty) newline_and_indent(has_elements_.size());
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
  after_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  has_elements_.push_back(false);
}

void JsonWriter::end_object() {
  KV_ASSERT(!has_elements_.empty() && !after_key_, "JSON object closed without an open one");
  // The flag must be read before the pop, while the indent uses the depth after it, so the brace
  // lines up with the line that opened the object.
  bool had_elements = has_elements_.back();
  has_elements_.pop_back();
  if (had_elements && layout_ == JsonLayout::Pretty) newline_and_indent(has_elements_.size());
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  has_elements_.push_back(false);
}

void JsonWriter::end_array() {
  KV_ASSERT(!has_elements_.empty() && !after_key_, "JSON array closed without an open one");
  bool had_elements = has_elements_.back();
  has_elements_.pop_back();
  if (had_elements && layout_ == JsonLayout::Pretty) newline_and_indent(has_elements_.size());
  out_ += ']';
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::bool_value(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::u64_value(uint64_t value) {
  before_value();
  append_u64(out_, value);
}

void JsonWriter::i64_value(int64_t value) {
  before_value();
  append_i64(out_, value);
}

void JsonWriter::f64_value(double value) {
  before_value();
  append_f64_json(out_, value);
}

void JsonWriter::f32_value(float value) {
  before_value();
  append_f32_json(out_, value);
}

void JsonWriter::string_value(std::string_view value) {
  before_value();
  append_json_string(out_, value);
}

void JsonWriter::number_value(const JsonNumber& value) {
  before_value();
  value.append_text(out_);
}

void JsonWriter::raw_value(std::string_view json) {
  before_value();
  out_ += json;
}

// Recurses once per nesting level, so stack use grows with the depth of the tree.
void JsonWriter::value(const JsonValue& value) {
  switch (value.kind()) {
    case JsonKind::Null: null_value(); break;
    case JsonKind::Bool: bool_value(*value.as_bool()); break;
    case JsonKind::Number: number_value(*value.as_number()); break;
    case JsonKind::String: string_value(*value.as_string()); break;
    case JsonKind::Array:
      begin_array();
      for (const JsonValue& element : *value.as_array()) this->value(element);
      end_array();
      break;
    case JsonKind::Object:
      begin_object();
      for (const JsonMember& member : *value.as_object()) {
        key(member.key);
        this->value(member.value);
      }
      end_object();
      break;
  }
}

std::string json_text(const JsonValue& value, JsonLayout layout) {
  std::string out;
  JsonWriter writer(out, layout);
  writer.value(value);
  return out;
}

}  // namespace korvane
