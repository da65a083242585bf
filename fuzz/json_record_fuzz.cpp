// Typed-record helpers: reading a scalar from the text and converting the
// parsed value must agree, on the value and on the refusal text.
#include "common/src/json_reader.h"
#include "common/src/json_record.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Runs one conversion along two paths: from a fresh reader over the text, and from the value
// already parsed out of the same text. Refusals must match in message, but only the reader's must
// carry a position, as from_value never sees the text.
template <class T, class FromReader, class FromValue>
void check_agree(std::string_view text, const JsonValue& value, FromReader from_reader, FromValue from_value) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  JsonResult<T> read = from_reader(reader);
  if (read) {
    // The whole value was consumed, so only whitespace is left.
    FUZZ_CHECK(reader.finish().has_value());
  }
  JsonResult<T> converted = from_value(value);
  FUZZ_CHECK(read.has_value() == converted.has_value());
  if (read) {
    // NaN differs from itself, so the second half lets two NaN results agree.
    FUZZ_CHECK(*read == *converted || (*read != *read && *converted != *converted));
  } else {
    FUZZ_CHECK(read.error().message() == converted.error().message());
    FUZZ_CHECK(read.error().has_position());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  JsonResult<JsonValue> value = parse_json(text);
  // Without a parsed value there is nothing to convert, so malformed text ends the run here.
  if (!value) return 0;
  check_agree<bool>(text, *value, read_json_bool, json_to_bool);
  check_agree<std::string>(text, *value, read_json_string, json_to_string);
  check_agree<uint64_t>(text, *value, read_json_u64, json_to_u64);
  check_agree<uint32_t>(text, *value, read_json_u32, json_to_u32);
  check_agree<int64_t>(text, *value, read_json_i64, json_to_i64);
  check_agree<double>(text, *value, read_json_f64, json_to_f64);
  // Limit and description must be the same in both lambdas, since the refusal texts are compared.
  check_agree<uint64_t>(
      text, *value, [](JsonReader& r) { return read_json_unsigned(r, 1000, "a small count"); },
      [](const JsonValue& v) { return json_to_unsigned(v, 1000, "a small count"); });
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  // 4294967295 is the largest uint32_t and the next seed is one above it; 1000 equals the limit
  // given to the unsigned helpers.
  return {"true", "\"text\"", "4294967295", "4294967296", "-9223372036854775808", "2.5", "1000", "null", "[1]",
          "{\"a\":1}"};
}
