/*
 * Encodes field values into the byte keys of the inverted index and reads them back. Each
 * from_field_* factory reserves room, writes the five header bytes through set_field_and_type and
 * then appends the value; numbers, bools and dates become one eight-byte big-endian word.
 * TermValue sees the same buffer from the type byte on, and its as_* readers give none when the
 * type or length does not fit. A JSON value holds another type byte and value behind its path, so
 * append_debug calls itself for the inner value. Ordering compares the raw bytes, which is why the
 * encodings must keep the order of their values.
 */
#include "engine/src/schema/term.h"

#include <algorithm>

#include "common/src/assert.h"
#include "common/src/json_path_writer.h"
#include "common/src/korvane_error.h"
#include "common/src/number_text.h"
#include "common/src/utf8.h"
#include "engine/src/schema/schema.h"

namespace korvane {

namespace {

std::string_view as_chars(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const uint8_t> as_byte_span(std::string_view text) {
  return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

// Nine bytes are the type code plus one eight-byte word. The code is read before the length is
// checked, so a TermValue must hold at least its type byte.
std::optional<uint64_t> TermValue::fixed(TermType type) const {
  if (bytes_[0] != term_type_code(type) || bytes_.size() != 9) return std::nullopt;
  return load_u64_be(bytes_.data() + 1);
}

// The bytes are checked on each call, so text cut in the middle of a character by
// truncate_value_bytes gives none.
std::optional<std::string_view> TermValue::as_str() const {
  if (bytes_[0] != term_type_code(TermType::Str)) return std::nullopt;
  std::string_view text = as_chars(value_bytes());
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<int64_t> TermValue::as_i64() const {
  auto word = fixed(TermType::I64);
  if (!word) return std::nullopt;
  return u64_to_i64(*word);
}

std::optional<double> TermValue::as_f64() const {
  auto word = fixed(TermType::F64);
  if (!word) return std::nullopt;
  return u64_to_f64(*word);
}

std::optional<bool> TermValue::as_bool() const {
  auto word = fixed(TermType::Bool);
  if (!word) return std::nullopt;
  // Any non-zero word reads as true, though the writers here store just 0 or 1.
  return *word != 0;
}

std::optional<DateTime> TermValue::as_date() const {
  auto word = fixed(TermType::Date);
  if (!word) return std::nullopt;
  return DateTime::from_timestamp_nanos(u64_to_i64(*word));
}

std::optional<Ipv6Addr> TermValue::as_ip_addr() const {
  // One type byte and sixteen address octets.
  if (bytes_[0] != term_type_code(TermType::IpAddr) || bytes_.size() != 17) return std::nullopt;
  Ipv6Addr addr;
  std::copy(bytes_.begin() + 1, bytes_.end(), addr.octets.begin());
  return addr;
}

// Splits at the first zero byte, and the returned path includes that zero. Value bytes 'a' 0 's'
// 'x' give path_len 2 and a nested value of 's' 'x'. Without a zero the whole result is none; with
// nothing after it, the path comes back with an empty nested value.
std::optional<std::pair<std::span<const uint8_t>, std::optional<TermValue>>> TermValue::as_json() const {
  if (bytes_[0] != term_type_code(TermType::Json)) return std::nullopt;
  std::span<const uint8_t> rest = value_bytes();
  auto end_of_path = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (end_of_path == rest.end()) return std::nullopt;
  size_t path_len = static_cast<size_t>(end_of_path - rest.begin()) + 1;
  std::optional<TermValue> nested;
  // The strict comparison ensures that the nested value has its type byte, which the readers
  // access unchecked.
  if (path_len < rest.size()) nested = TermValue(rest.subspan(path_len));
  return std::pair{rest.first(path_len), nested};
}

// Folds both empty cases of as_json into one: no readable path, or a path with no value behind it.
std::optional<TermValue> TermValue::as_json_value() const {
  auto json = as_json();
  if (!json) return std::nullopt;
  return json->second;
}

// A value that its reader refuses adds nothing after the type name, so damaged bytes still give a
// line of text.
void TermValue::append_debug(std::string& out) const {
  std::optional<TermType> type = typ();
  out += "type=";
  if (!type) {
    // Only damaged storage holds such a byte; show it rather than stop.
    out += "Unknown(" + std::to_string(bytes_[0]) + "), ";
    return;
  }
  out += term_type_name(*type);
  out += ", ";
  switch (*type) {
    case TermType::Str:
      if (auto text = as_str()) out += debug_quote(*text);
      break;
    case TermType::U64:
      if (auto value = as_u64()) append_u64(out, *value);
      break;
    case TermType::I64:
      if (auto value = as_i64()) append_i64(out, *value);
      break;
    case TermType::F64:
      if (auto value = as_f64()) append_f64_debug(out, *value);
      break;
    case TermType::Bool:
      if (auto value = as_bool()) out += *value ? "true" : "false";
      break;
    case TermType::Date:
      if (auto value = as_date()) out += value->diagnostic();
      break;
    case TermType::Facet:
      if (auto facet = Facet::from_encoded(value_bytes())) out += facet->to_path_string();
      break;
    case TermType::Bytes: {
      out.push_back('[');
      bool first = true;
      for (uint8_t b : value_bytes()) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(b);
      }
      out.push_back(']');
      break;
    }
    case TermType::IpAddr:
      if (auto addr = as_ip_addr()) append_ipv6_text(out, *addr);
      break;
    case TermType::Json: {
      auto json = as_json();
      if (!json) break;
      out += "path=";
      // Drops the closing zero. as_json counts it in the path, so the size is at least one and the
      // subtraction cannot wrap.
      std::span<const uint8_t> path = json->first.first(json->first.size() - 1);
      // Literal dots are not escaped here, unlike in get_full_path, so a key "a.b" looks the same
      // as b inside a.
      for (uint8_t b : path) out.push_back(b == static_cast<uint8_t>(JSON_PATH_SEPARATOR) ? '.' : static_cast<char>(b));
      out += ", ";
      // Each level is shorter than the one around it by at least a type byte and a zero, so the
      // recursion ends.
      if (json->second) json->second->append_debug(out);
      break;
    }
  }
}

std::string TermValue::debug_text() const {
  std::string out;
  append_debug(out);
  return out;
}

Term Term::with_capacity(size_t capacity) { return Term(capacity); }

Term Term::from_field_text(Field field, std::string_view text) {
  Term term = with_capacity(text.size());
  term.set_field_and_type(field, TermType::Str);
  term.append_bytes(as_byte_span(text));
  return term;
}

Term Term::from_field_u64(Field field, uint64_t value) {
  Term term = with_capacity(8);
  term.set_field_and_type(field, TermType::U64);
  term.set_u64_value(value);
  return term;
}

Term Term::from_field_i64(Field field, int64_t value) {
  Term term = with_capacity(8);
  term.set_field_and_type(field, TermType::I64);
  // The mapped word sorts as unsigned bytes in the same order as the signed numbers, and as_i64
  // maps it back.
  term.set_u64_value(i64_to_u64(value));
  return term;
}

Term Term::from_field_f64(Field field, double value) {
  Term term = with_capacity(8);
  term.set_field_and_type(field, TermType::F64);
  term.set_u64_value(f64_to_u64(value));
  return term;
}

// A bool takes a full word so that fixed() can read it like the numbers; false sorts before true.
Term Term::from_field_bool(Field field, bool value) {
  Term term = with_capacity(8);
  term.set_field_and_type(field, TermType::Bool);
  term.set_u64_value(value ? 1 : 0);
  return term;
}

Term Term::from_field_date(Field field, DateTime value) {
  Term term = with_capacity(8);
  term.set_field_and_type(field, TermType::Date);
  term.set_u64_value(i64_to_u64(value.into_timestamp_nanos()));
  return term;
}

// Terms match byte for byte, so a date that kept its fraction of a second would miss the term
// indexed for the whole second.
Term Term::from_date_seconds(Field field, DateTime value) {
  return from_field_date(field, value.truncate(DatePrecision::Seconds));
}

Term Term::from_facet(Field field, const Facet& facet) {
  Term term = with_capacity(facet.encoded_str().size());
  term.set_field_and_type(field, TermType::Facet);
  // Stores the encoded form, not the path string; append_debug decodes it with
  // Facet::from_encoded.
  term.append_bytes(as_byte_span(facet.encoded_str()));
  return term;
}

Term Term::from_field_bytes(Field field, std::span<const uint8_t> bytes) {
  Term term = with_capacity(bytes.size());
  term.set_field_and_type(field, TermType::Bytes);
  term.append_bytes(bytes);
  return term;
}

Term Term::from_field_ip_addr(Field field, const Ipv6Addr& addr) {
  Term term = with_capacity(16);
  term.set_field_and_type(field, TermType::IpAddr);
  term.append_bytes(addr.octets);
  return term;
}

// Just the length is checked: four bytes give none, five give a term with an empty value. The type
// byte may still be unknown, in which case typ() is none.
std::optional<Term> Term::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < kHeaderLen) return std::nullopt;
  Term term(bytes.size() - kHeaderLen);
  term.bytes_.assign(bytes.begin(), bytes.end());
  return term;
}

// The id is written high byte first so that terms sort by field id, then type, then value; id 258
// becomes 0, 0, 1, 2. To reuse a term that already has a value, call clear_with_field_and_type
// instead.
void Term::set_field_and_type(Field field, TermType type) {
  KV_ASSERT(bytes_.size() == kHeaderLen, "assertion failed: self.is_empty()");
  bytes_[0] = static_cast<uint8_t>(field.id >> 24);
  bytes_[1] = static_cast<uint8_t>(field.id >> 16);
  bytes_[2] = static_cast<uint8_t>(field.id >> 8);
  bytes_[3] = static_cast<uint8_t>(field.id);
  bytes_[4] = term_type_code(type);
}

// Replaces the value and keeps field, type and allocated room. The bytes must not be a view into
// this same term, because its buffer is cut and may move.
void Term::set_value_bytes(std::span<const uint8_t> bytes) {
  bytes_.resize(kHeaderLen);
  append_bytes(bytes);
}

void Term::set_u64_value(uint64_t value) {
  uint8_t word[8];
  store_u64_be(value, word);
  set_value_bytes(word);
}

void Term::set_ip_addr_value(const Ipv6Addr& addr) { set_value_bytes(addr.octets); }

void Term::truncate_value_bytes(size_t len) {
  // The header is counted in, so it survives even a length of 0. With ten value bytes and len 3,
  // the size goes from 15 to 8.
  if (kHeaderLen + len < bytes_.size()) bytes_.resize(kHeaderLen + len);
}

std::span<uint8_t> Term::append_bytes(std::span<const uint8_t> bytes) {
  // Kept as an index because the insert may reallocate; the returned span is made afterwards from
  // the new buffer.
  size_t start = bytes_.size();
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return std::span<uint8_t>(bytes_).subspan(start);
}

std::optional<std::span<uint8_t>> Term::append_json_path(std::span<const uint8_t> path) {
  // Tested before anything is appended, so a refused path leaves the term as it was. The closing
  // zero that as_json looks for is not added here and is up to the caller.
  if (std::find(path.begin(), path.end(), uint8_t{0}) != path.end()) return std::nullopt;
  return append_bytes(path);
}

// Writes the nested value of a JSON term behind its path, in the nine-byte form that fixed()
// expects.
void Term::append_code_and_word(TermType type, uint64_t word) {
  uint8_t bytes[9];
  bytes[0] = term_type_code(type);
  store_u64_be(word, bytes + 1);
  append_bytes(bytes);
}

// The text carries no length and runs to the end of the term, so nothing may be appended after it.
void Term::append_type_and_str(std::string_view text) {
  bytes_.push_back(term_type_code(TermType::Str));
  append_bytes(as_byte_span(text));
}

void Term::append_type_and_u64(uint64_t value) { append_code_and_word(TermType::U64, value); }
void Term::append_type_and_i64(int64_t value) { append_code_and_word(TermType::I64, i64_to_u64(value)); }
void Term::append_type_and_f64(double value) { append_code_and_word(TermType::F64, f64_to_u64(value)); }
void Term::append_type_and_bool(bool value) { append_code_and_word(TermType::Bool, value ? 1 : 0); }
void Term::append_type_and_date(DateTime value) {
  // Nanoseconds are kept; a caller that needs whole seconds truncates first.
  append_code_and_word(TermType::Date, i64_to_u64(value.into_timestamp_nanos()));
}

Field Term::field() const {
  // Widened before shifting, since a byte of 128 or more shifted by 24 would not fit a signed int.
  return Field(uint32_t{bytes_[0]} << 24 | uint32_t{bytes_[1]} << 16 | uint32_t{bytes_[2]} << 8 | bytes_[3]);
}

std::string Term::get_full_path(const Schema& schema) const {
  const FieldEntry* entry = schema.find_field_entry(field());
  std::string out = entry ? entry->name() : field().debug_text();
  // An unknown type byte gives an empty optional, which differs from Json, so such a term shows
  // its field name alone.
  if (typ() != TermType::Json) return out;
  std::span<const uint8_t> path = serialized_value_bytes();
  // If no zero is found, the search stops at the end and all value bytes count as path, so a path
  // still being built can be shown.
  auto end_of_path = std::find(path.begin(), path.end(), uint8_t{0});
  path = path.first(static_cast<size_t>(end_of_path - path.begin()));
  out.push_back('.');
  for (uint8_t b : path) {
    if (b == static_cast<uint8_t>(JSON_PATH_SEPARATOR)) {
      out.push_back('.');
    } else {
      // For a field "attrs", key "a" holding key "b.c" gives attrs.a.b\.c, which keeps key dots
      // apart from separators.
      if (b == '.') out.push_back('\\');
      out.push_back(static_cast<char>(b));
    }
  }
  return out;
}

std::string Term::debug_text() const {
  std::string out = "Term(field=" + std::to_string(field().id) + ", ";
  value().append_debug(out);
  out.push_back(')');
  return out;
}

std::strong_ordering Term::operator<=>(const Term& other) const {
  int cmp = 0;
  size_t common = std::min(bytes_.size(), other.bytes_.size());
  // memcmp compares unsigned bytes, as the big-endian encodings require.
  if (common > 0) cmp = std::memcmp(bytes_.data(), other.bytes_.data(), common);
  if (cmp != 0) return cmp < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  // When one term is a prefix of the other, the shorter sorts first: "ab" before "abc".
  return bytes_.size() <=> other.bytes_.size();
}

std::string terms_debug_text(std::span<const Term> terms) {
  std::string out = "[";
  for (size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) out += ", ";
    out += terms[i].debug_text();
  }
  out.push_back(']');
  return out;
}

}  // namespace korvane
