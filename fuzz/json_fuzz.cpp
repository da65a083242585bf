// JSON text: what parses writes back to text that parses to the same value,
// in both layouts; skipping a value agrees with reading it on syntax; errors
// point inside the text; what the quick reader of flat objects takes parses
// to the same members.
#include <algorithm>

#include "common/src/json_reader.h"
#include "common/src/json_writer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

void check_position_inside(const JsonError& error, std::string_view text) {
  FUZZ_CHECK(error.has_position());
  size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  FUZZ_CHECK(error.line() >= 1 && error.line() <= lines);
  FUZZ_CHECK(error.column() <= text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  JsonResult<JsonValue> parsed = parse_json(text);

  JsonReader skipper(text, kJsonDefaultDepthLimit);
  bool skipped = skipper.skip_value().and_then([&] { return skipper.finish(); }).has_value();
  // Skipping checks syntax only, so it may pass a number too large to read.
  FUZZ_CHECK(skipped == parsed.has_value() || (skipped && parsed.error().message() == "number out of range"));

  std::string scratch;
  JsonObject flat;
  const bool read_flat = read_flat_json_object(text, scratch, [&](std::string_view key, const JsonFlatValue& value) {
    flat.push_back(std::string(key), value.is_number ? JsonValue(JsonNumber::from_u64(value.number))
                                                     : JsonValue(value.string));
  });
  if (read_flat) FUZZ_CHECK(parsed.has_value() && *parsed == JsonValue(std::move(flat)));

  if (!parsed) {
    check_position_inside(parsed.error(), text);
    return 0;
  }
  for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
    std::string written = json_text(*parsed, layout);
    JsonResult<JsonValue> reread = parse_json(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *parsed);
    FUZZ_CHECK(json_text(*reread, layout) == written);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  JsonObject object{{"segments", JsonArray{JsonValue(1), JsonValue(-2), JsonValue(2.5), JsonValue(nullptr)}},
                    {"name", JsonValue("caf\u00e9 \"q\"\n")},
                    {"nested", JsonObject{{"a", JsonValue(true)}, {"a", JsonValue(false)}}}};
  return {json_compact_text(JsonValue(object)), json_text(JsonValue(object), JsonLayout::Pretty), "[]", "{}",
          "18446744073709551615", "-9223372036854775808", "1e308",
          "{\"title\":\"a \\\"b\\\" c\\n\",\"body\":\"caf\u00e9\",\"offset\":1234567890123456789}",
          " { \"a\" : 0 ,\n\"b\":\"\\/\\t\" } "};
}
