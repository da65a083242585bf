// Field norms: any .fieldnorm file opens or fails with an error value and
// reads only its own bytes; recorded norms read back as their ids, zeros in
// between, for every document of the segment.
#include <map>
#include <vector>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/schema/schema_builder.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// All three fields are indexed, since the check below expects a reader for each of Field(0),
// Field(1) and Field(2).
Schema three_text_fields() {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{};
  for (const char* name : {"a", "b", "c"}) (void)builder.add_field(FieldEntry::unchecked(name, FieldType::str(text)));
  return std::move(builder).build();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input as a file.
  if (auto readers = FieldNormReaders::open(FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)))) {
    for (uint32_t field = 0; field < 4; ++field) {
      auto reader = readers->get_field(Field(field));
      if (reader && *reader) {
        // The ids straddle the end of the field: with 100 documents they run from 65 to 134, so
        // the second half asks past the end. With fewer than 35 documents the subtraction wraps to
        // very large ids.
        for (uint32_t doc = 0; doc < 70; ++doc) (void)(*reader)->fieldnorm((*reader)->num_docs() - 35 + doc);
      }
    }
  }

  // The input as recordings: (doc step, field, norm) in 6-byte records.
  static const Schema schema = three_text_fields();
  FieldNormsWriter writer(schema);
  std::map<std::pair<uint32_t, uint32_t>, uint8_t> expected;
  uint32_t last_doc[3] = {0, 0, 0};
  bool recorded[3] = {false, false, false};
  for (size_t i = 0; i + 6 <= size; i += 6) {
    const uint32_t field = data[i] % 3;
    // Documents rise strictly within a field, while fields may interleave. With last document 5
    // and step byte 10 the next is 5 + 1 + 2 = 8; as a field's first record the same byte gives 2,
    // so document 0 can be reached.
    const uint32_t doc = last_doc[field] + (recorded[field] ? 1 : 0) + data[i + 1] % 8;
    const uint32_t norm = static_cast<uint32_t>(data[i + 2]) | static_cast<uint32_t>(data[i + 3]) << 8 |
                          static_cast<uint32_t>(data[i + 4]) << 16 | static_cast<uint32_t>(data[i + 5]) << 24;
    writer.record(doc, Field(field), norm);
    expected[{field, doc}] = fieldnorm_to_id(norm);
    last_doc[field] = doc;
    recorded[field] = true;
  }
  // The last byte also sets the document count, 0 to 255, whatever was recorded. Documents without
  // a recording must read as id 0, and recordings at or past the count are not looked up.
  const uint32_t max_doc = size > 0 ? data[size - 1] : 0;
  RamDirectory directory;
  auto handle = directory.open_write("f.fieldnorm");
  FUZZ_CHECK(handle.has_value());
  FUZZ_CHECK(std::move(writer).serialize(FieldNormsSerializer(std::move(*handle)), max_doc).has_value());
  auto readers = FieldNormReaders::open(*directory.open_read("f.fieldnorm"));
  FUZZ_CHECK(readers.has_value());
  for (uint32_t field = 0; field < 3; ++field) {
    auto reader = readers->get_field(Field(field));
    FUZZ_CHECK(reader.has_value() && reader->has_value());
    FUZZ_CHECK((*reader)->num_docs() == max_doc);
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      auto found = expected.find({field, doc});
      FUZZ_CHECK((*reader)->fieldnorm_id(doc) == (found == expected.end() ? 0 : found->second));
    }
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  std::string records;
  // Record i = 2 has step 2, field 2 and norm 14 + 2 * 65536 = 131086. The 40 added afterwards is
  // too short for a record and only sets the document count.
  for (uint8_t i = 0; i < 12; ++i) records += std::string{char(i), char(i % 3), char(i * 7), 0, char(i), 0};
  records.push_back(char(40));
  return {records, std::string(1, char(8))};
}
