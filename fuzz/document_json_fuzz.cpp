// Document JSON: a document read from JSON against a schema with every field
// type stores (through the stored-record codec) and reads back equal, and
// holds the values that converting its members one by one in key order
// gives, or fails at the member that fails that way. The usual record,
// written straight into other buffers, is the same document.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/value_from_json.h"
#include "common/src/json_reader.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sample_schema.h"

using namespace korvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Schema& schema = fuzz::sample_schema();
  std::string_view text = fuzz::as_text(data, size);
  auto document = CompactDocument::parse_json(schema, text);

  // The usual record written after other bytes and values is that document,
  // addressed from the tail's start; any other text leaves them untouched.
  std::vector<uint8_t> nodes = {1, 2, 3};
  std::vector<FieldValueAddr> values(1, FieldValueAddr{0, 0, 0});
  DocumentTail tail{nodes, 1, values, values.size()};
  std::string scratch;
  if (CompactDocument::parse_usual_json(schema, text, scratch, tail)) {
    FUZZ_CHECK(document.has_value());
    const std::span<const uint8_t> expected = document->node_data();
    FUZZ_CHECK(nodes.size() == 3 + expected.size() && std::equal(expected.begin(), expected.end(), nodes.begin() + 3));
    const std::span<const FieldValueAddr> expected_values = document->field_value_addrs();
    FUZZ_CHECK(values.size() == 1 + expected_values.size());
    for (size_t i = 0; i < expected_values.size(); ++i) {
      const FieldValueAddr& got = values[i + 1];
      const FieldValueAddr& want = expected_values[i];
      FUZZ_CHECK(got.field == want.field && got.node_type == want.node_type && got.address == want.address + 2);
    }
    FUZZ_CHECK(tail.field_kind_mask == document->field_kind_mask());
  } else {
    FUZZ_CHECK(nodes == std::vector<uint8_t>({1, 2, 3}) && values.size() == 1 && tail.field_kind_mask == 0);
  }

  JsonResult<JsonValue> json = parse_json(text);
  if (!json.has_value() || !json->is_object()) {
    FUZZ_CHECK(!document && document.error().kind == DocumentParseError::Kind::NotJson);
    return 0;
  }

  // The members one by one: keys ascending, the later of repeated keys kept,
  // at every depth; arrays element by element.
  JsonObject members = *json->as_object();
  members.sort_keys_later_wins_recursively();
  CompactDocument expected;
  std::optional<std::string> failed_key;
  for (const JsonMember& member : members) {
    auto field = schema.field_by_name(member.key);
    if (!field) continue;
    const FieldType& type = schema.get_field_entry(*field).field_type();
    const JsonArray* array = member.value.as_array();
    const JsonValue* single = array ? nullptr : &member.value;
    for (size_t i = 0; !failed_key && (single != nullptr || (array && i < array->size())); ++i) {
      const JsonValue& element = single ? *single : (*array)[i];
      auto value = value_from_json(type, element);
      if (!value || !expected.add_field_value(field->id, *value)) failed_key = member.key;
      if (single) break;
    }
    if (failed_key) break;
  }
  if (!document) {
    FUZZ_CHECK(failed_key.has_value());
    if (document.error().kind == DocumentParseError::Kind::BadFieldValue) {
      FUZZ_CHECK(document.error().field_name == *failed_key);
    }
    return 0;
  }
  FUZZ_CHECK(!failed_key.has_value());
  FUZZ_CHECK(fuzz::owned_values(*document) == fuzz::owned_values(expected));

  std::vector<uint8_t> record;
  FUZZ_CHECK(BinaryDocumentSerializer::write_document(schema, *document, record).has_value());
  auto stored = BinaryDocumentDeserializer::read_document(record, 2);
  FUZZ_CHECK(stored.has_value());
  FUZZ_CHECK(fuzz::owned_values(*stored) == fuzz::owned_values(*document));
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  return {
      R"({"title":"Hello world","count":5,"delta":-3,"ratio":2.5,"flag":true,"when":"2024-01-02T03:04:05Z",)"
      R"("tag":"/a/b","blob":"AQI=","attrs":{"k":[1,"x",{"n":null}],"d":"2024-01-02T03:04:05Z"},"addr":"1.2.3.4"})",
      R"({"title":["a","b"],"count":[1,2,3],"tag":["/x","/y"],"addr":"::1","unknown":1})",
      R"({"count":"42","title":{"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]}})",
      "{}",
      R"({"title":"a \"quoted\" gloss","count":1740,"unknown":"x","title":"later"})",
  };
}
