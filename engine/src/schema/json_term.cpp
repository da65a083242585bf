/*
 * Builds terms for values inside JSON fields in two steps. json_path_term splits a dotted path and
 * writes field, type, path and end marker; json_term_from_text then appends a typed value guessed
 * from text. The second step relies on the first having left nothing after the marker.
 */
#include "engine/src/schema/json_term.h"

#include <algorithm>

#include "common/src/assert.h"
#include "common/src/json_path_writer.h"
#include "common/src/number_text.h"
#include "common/src/rfc3339.h"

namespace korvane::json_utils {

std::vector<std::string> split_json_path(std::string_view path) {
  // Starting with one segment means "a." gives "a" and "", and a\.b.c gives "a.b" and "c".
  std::vector<std::string> segments(1);
  bool escaped = false;
  for (char c : path) {
    if (escaped) {
      segments.back().push_back(c);
      escaped = false;
    } else if (c == '.') {
      segments.emplace_back();
    } else if (c == '\\') {
      escaped = true;
    } else {
      segments.back().push_back(c);
    }
  }
  return segments;
}

std::optional<Term> json_path_term(Field field, std::string_view path, bool expand_dots_enabled) {
  JsonPathWriter writer(expand_dots_enabled);
  for (const std::string& segment : split_json_path(path)) writer.push(segment);
  Term term = Term::with_capacity(8);
  term.set_field_and_type(field, TermType::Json);
  if (!term.append_json_path(writer.as_bytes())) return std::nullopt;
  const uint8_t end_of_path = static_cast<uint8_t>(JSON_END_OF_PATH);
  term.append_bytes(std::span<const uint8_t>(&end_of_path, 1));
  return term;
}

std::optional<Term> json_term_from_text(Term term, std::string_view text, bool truncate_date_to_seconds) {
  KV_ASSERT(term.typ() == TermType::Json, "expecting a Term with a json type and json path");
  std::span<const uint8_t> value_bytes = term.serialized_value_bytes();
  // A path cannot hold 0x00, so the first one found is the end marker; a byte after it means a
  // value was already appended.
  auto end_of_path = std::find(value_bytes.begin(), value_bytes.end(), uint8_t{0});
  KV_ASSERT(end_of_path != value_bytes.end(), "expecting a Term with a json type and json path");
  KV_ASSERT(end_of_path + 1 == value_bytes.end(), "JSON value bytes should be empty");

  if (std::optional<DateTime> date = parse_rfc3339(text)) {
    term.append_type_and_date(truncate_date_to_seconds ? date->truncate(DatePrecision::Seconds) : *date);
    return term;
  }
  // Integers go before f64, which would read them too. "42" becomes an i64, and
  // 9223372036854775808, one above the i64 maximum, becomes a u64.
  if (auto value = parse_i64(text)) {
    term.append_type_and_i64(*value);
    return term;
  }
  if (auto value = parse_u64(text)) {
    term.append_type_and_u64(*value);
    return term;
  }
  if (auto value = parse_f64(text)) {
    term.append_type_and_f64(*value);
    return term;
  }
  if (auto value = parse_bool(text)) {
    term.append_type_and_bool(*value);
    return term;
  }
  return std::nullopt;
}

}  // namespace korvane::json_utils
