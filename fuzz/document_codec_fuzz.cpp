// Stored records: a record that decodes stores again and decodes to the same
// values; damage is always an error value. The first byte picks the store
// version the record is read as.
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/document_codec.h"
#include "engine/src/schema/schema_builder.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/sample_schema.h"

using namespace korvane;

namespace {

// Every field id stored, whatever its type: the codec does not look at types.
const Schema& all_stored_schema() {
  static const Schema* schema = [] {
    SchemaBuilder builder;
    NumericOptions stored;
    stored.stored = true;
    for (int i = 0; i < 64; ++i) {
      (void)builder.add_field(*FieldEntry::create("f" + std::to_string(i), FieldType::u64(stored)));
    }
    return new Schema(std::move(builder).build());
  }();
  return *schema;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  uint32_t version = 1 + (data[0] & 1);
  auto document = BinaryDocumentDeserializer::read_document({data + 1, size - 1}, version);
  if (!document) return 0;
  std::vector<uint8_t> record;
  FUZZ_CHECK(BinaryDocumentSerializer::write_document(all_stored_schema(), *document, record).has_value());
  auto again = BinaryDocumentDeserializer::read_document(record, 2);
  FUZZ_CHECK(again.has_value());
  // Only the fields of the schema are stored.
  FUZZ_CHECK(fuzz::owned_values(*again) == fuzz::owned_values(*document, 64));
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  const Schema& schema = fuzz::sample_schema();
  std::vector<std::string> seeds;
  for (std::string_view json : {
           R"({"title":"Hello","count":5,"delta":-3,"ratio":2.5,"flag":true,"when":"2024-01-02T03:04:05.5Z",)"
           R"("tag":"/a/b","blob":"AQI=","attrs":{"k":[1,"x",{"n":null}]},"addr":"1.2.3.4"})",
           R"({"title":{"text":"hi","tokens":[{"offset_from":0,"offset_to":2,"position":0,"text":"hi","position_length":1}]}})",
           R"({"title":["a","b","c"],"addr":"::1"})"}) {
    auto document = CompactDocument::parse_json(schema, json);
    std::vector<uint8_t> record;
    if (!document || !BinaryDocumentSerializer::write_document(schema, *document, record)) std::abort();
    seeds.push_back(std::string(1, '\x01') + std::string(record.begin(), record.end()));
  }
  return seeds;
}
