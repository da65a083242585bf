/*
 * Writes pre-tokenized text as compact JSON and reads it back from a reader, a text or a parsed
 * value. All reading ends up in read_pre_tokenized, which hands the token list to read_tokens and
 * each element to read_token. Both record readers look at the kind of the next value first, then
 * take either the positional array form or the keyed object form. A failure at any depth returns
 * at once through KV_TRY or KV_CHECK, so no partly filled value reaches the caller.
 */
#include "engine/src/tokenizer/pre_tokenized_json.h"

#include <array>
#include <optional>
#include <utility>

#include "common/src/json_record.h"
#include "common/src/json_writer.h"

namespace korvane {
namespace {

// What error messages name as the expected input; the array variants also state the element count,
// which must match the reads below.
constexpr std::string_view kStringStruct = "struct PreTokenizedString";
constexpr std::string_view kStringStructArray = "struct PreTokenizedString with 2 elements";
constexpr std::string_view kTokenStruct = "struct Token";
constexpr std::string_view kTokenStructArray = "struct Token with 5 elements";

// The members are written in the same order in which read_token takes the elements of its array
// form.
void write_token(JsonWriter& writer, const Token& token) {
  writer.begin_object();
  writer.key("offset_from");
  writer.u64_value(token.offset_from);
  writer.key("offset_to");
  writer.u64_value(token.offset_to);
  writer.key("position");
  writer.u64_value(token.position);
  writer.key("text");
  writer.string_value(token.text);
  writer.key("position_length");
  writer.u64_value(token.position_length);
  writer.end_object();
}

// Fails with the invalid-length text when the array has ended early.
JsonResult<void> require_element(JsonReader& reader, size_t index, std::string_view expected) {
  // `index` is also the number of elements already read: a token given as [0,5,0] fails at index
  // 3, where its text should be. The message goes through the reader's peek_error rather than
  // being returned bare.
  if (!KV_TRY(reader.next_element())) return json_fail(reader.peek_error(json_invalid_length(index, expected).message()));
  return {};
}

// Accepts a token as an array or an object. The array form is strictly positional and needs all
// five elements, while the object form collects members in whatever order they come and checks for
// missing ones at the end.
JsonResult<Token> read_token(JsonReader& reader) {
  const JsonKind kind = KV_TRY(reader.peek_kind());
  Token token;
  if (kind == JsonKind::Array) {
    KV_CHECK(reader.begin_array());
    KV_CHECK(require_element(reader, 0, kTokenStructArray));
    token.offset_from = KV_TRY(read_json_u64(reader));
    KV_CHECK(require_element(reader, 1, kTokenStructArray));
    token.offset_to = KV_TRY(read_json_u64(reader));
    KV_CHECK(require_element(reader, 2, kTokenStructArray));
    token.position = KV_TRY(read_json_u64(reader));
    KV_CHECK(require_element(reader, 3, kTokenStructArray));
    token.text = KV_TRY(read_json_string(reader));
    KV_CHECK(require_element(reader, 4, kTokenStructArray));
    token.position_length = KV_TRY(read_json_u64(reader));
    KV_CHECK(reader.end_array());
    return token;
  }
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type(kTokenStruct));

  // Optionals tell a member that was absent from one given as 0 or as an empty string.
  std::optional<uint64_t> offset_from, offset_to, position, position_length;
  std::optional<std::string> text;
  KV_CHECK(reader.begin_object());
  while (auto key = KV_TRY(reader.next_key())) {
    if (*key == "offset_from") {
      // The check comes before the value is read, so a repeated member is reported at its second
      // key instead of overwriting the first value.
      KV_CHECK(json_check_unset(reader, offset_from, "offset_from"));
      offset_from = KV_TRY(read_json_u64(reader));
    } else if (*key == "offset_to") {
      KV_CHECK(json_check_unset(reader, offset_to, "offset_to"));
      offset_to = KV_TRY(read_json_u64(reader));
    } else if (*key == "position") {
      KV_CHECK(json_check_unset(reader, position, "position"));
      position = KV_TRY(read_json_u64(reader));
    } else if (*key == "text") {
      KV_CHECK(json_check_unset(reader, text, "text"));
      text = KV_TRY(read_json_string(reader));
    } else if (*key == "position_length") {
      KV_CHECK(json_check_unset(reader, position_length, "position_length"));
      position_length = KV_TRY(read_json_u64(reader));
    } else {
      // The value of an unknown member must still be consumed, or the next next_key would start in
      // front of it.
      KV_CHECK(reader.skip_value());
    }
  }
  KV_CHECK(reader.end_object());
  // The first missing field in declaration order is the one reported.
  token.offset_from = KV_TRY(json_require(reader, std::move(offset_from), "offset_from"));
  token.offset_to = KV_TRY(json_require(reader, std::move(offset_to), "offset_to"));
  token.position = KV_TRY(json_require(reader, std::move(position), "position"));
  token.text = KV_TRY(json_require(reader, std::move(text), "text"));
  token.position_length = KV_TRY(json_require(reader, std::move(position_length), "position_length"));
  return token;
}

// An empty array gives an empty list; the first bad token fails the whole list.
JsonResult<std::vector<Token>> read_tokens(JsonReader& reader) {
  if (KV_TRY(reader.peek_kind()) != JsonKind::Array) return json_fail(reader.invalid_type(json_expected::kSequence));
  std::vector<Token> tokens;
  KV_CHECK(reader.begin_array());
  while (KV_TRY(reader.next_element())) tokens.push_back(KV_TRY(read_token(reader)));
  KV_CHECK(reader.end_array());
  return tokens;
}

}  // namespace

// Appends after whatever `out` already holds, so a caller can embed the value in a larger text.
void append_pre_tokenized_json(std::string& out, const PreTokenizedString& value) {
  JsonWriter writer(out, JsonLayout::Compact);
  writer.begin_object();
  writer.key("text");
  writer.string_value(value.text);
  writer.key("tokens");
  writer.begin_array();
  for (const Token& token : value.tokens) write_token(writer, token);
  writer.end_array();
  writer.end_object();
}

std::string pre_tokenized_to_json(const PreTokenizedString& value) {
  std::string out;
  append_pre_tokenized_json(out, value);
  return out;
}

// Reads one value and leaves the reader just after it, without calling finish, so it can be used
// in the middle of a larger document. The two forms follow the same scheme as read_token, with two
// elements or members.
JsonResult<PreTokenizedString> read_pre_tokenized(JsonReader& reader) {
  const JsonKind kind = KV_TRY(reader.peek_kind());
  PreTokenizedString value;
  if (kind == JsonKind::Array) {
    KV_CHECK(reader.begin_array());
    KV_CHECK(require_element(reader, 0, kStringStructArray));
    value.text = KV_TRY(read_json_string(reader));
    KV_CHECK(require_element(reader, 1, kStringStructArray));
    value.tokens = KV_TRY(read_tokens(reader));
    KV_CHECK(reader.end_array());
    return value;
  }
  if (kind != JsonKind::Object) return json_fail(reader.invalid_type(kStringStruct));

  std::optional<std::string> text;
  std::optional<std::vector<Token>> tokens;
  KV_CHECK(reader.begin_object());
  while (auto key = KV_TRY(reader.next_key())) {
    if (*key == "text") {
      KV_CHECK(json_check_unset(reader, text, "text"));
      text = KV_TRY(read_json_string(reader));
    } else if (*key == "tokens") {
      // An empty "tokens" array still counts as set, so a second one is refused and the
      // requirement below is met.
      KV_CHECK(json_check_unset(reader, tokens, "tokens"));
      tokens = KV_TRY(read_tokens(reader));
    } else {
      KV_CHECK(reader.skip_value());
    }
  }
  KV_CHECK(reader.end_object());
  // With both members missing, "text" is the one reported.
  value.text = KV_TRY(json_require(reader, std::move(text), "text"));
  value.tokens = KV_TRY(json_require(reader, std::move(tokens), "tokens"));
  return value;
}

JsonResult<PreTokenizedString> pre_tokenized_from_json(std::string_view text) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  auto value = KV_TRY(read_pre_tokenized(reader));
  // Reading stops at the end of the value, so only this call notices anything left behind it.
  KV_CHECK(reader.finish());
  return value;
}

JsonResult<PreTokenizedString> pre_tokenized_from_json_value(const JsonValue& value) {
  // One set of rules for both entry points: read the value's own compact text.
  const std::string text = json_compact_text(value);
  auto result = pre_tokenized_from_json(text);
  // Only the message is passed on: a position would point into the local compact text, which the
  // caller never sees.
  if (!result) return json_fail(result.error().message());
  return result;
}

}  // namespace korvane
