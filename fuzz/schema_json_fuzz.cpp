// Schema JSON: a schema that reads writes back, in both layouts, to text
// that reads as an equal schema; refusals point inside the text.
#include <algorithm>

#include "engine/src/schema/schema_json.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sample_schema.h"

using namespace korvane;

// Parses the input as a schema and, if that works, writes and rereads it in each layout, then
// looks up every field by name. A refusal is checked for a line number that the text really has.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::as_text(data, size);
  JsonResult<Schema> schema = parse_schema_json(text);
  if (!schema) {
    // Text without a newline has one line, and "a\nb" has two, so the count is the newlines plus
    // one.
    size_t lines = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_CHECK(schema.error().line() <= lines);
    return 0;
  }
  for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
    std::string written = schema_json_text(*schema, layout);
    JsonResult<Schema> reread = parse_schema_json(written);
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *schema);
    FUZZ_CHECK(schema_json_text(*reread, layout) == written);
  }
  for (const FieldEntry& entry : schema->fields()) {
    auto found = schema->get_field(entry.name());
    FUZZ_CHECK(found.has_value());
    // Comparing addresses shows that a name leads back to its own entry; two fields sharing a name
    // would fail here.
    FUZZ_CHECK(&schema->get_field_entry(*found) == &entry);
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  const Schema& schema = sample_schema();
  return {schema_json_text(schema, JsonLayout::Compact), schema_json_text(schema, JsonLayout::Pretty), "[]"};
}
