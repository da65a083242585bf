/*
 * Checks the one-byte encoding of field norms and their path from FieldNormsWriter through a file
 * to FieldNormReaders. A norm is rounded down to the nearest of 256 table values and stored as
 * that value's index, its id. The writer takes records in rising document order for each field,
 * serialize writes one id per document for each field that is indexed and keeps norms, and the
 * readers return a separate reader for each such field.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/fieldnorm/fieldnorm_table.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// Norms up to 40 have their own entry. From there the step doubles every eight ids: 2 from 40 to
// 56, 4 from 56 to 88, then 8, so 88 at id 56 is followed by 96 at id 57.
TEST(FieldNormTableTest, TableShape) {
  EXPECT_EQ(FIELD_NORMS_TABLE[39], 39u);
  EXPECT_EQ(FIELD_NORMS_TABLE[40], 40u);
  EXPECT_EQ(FIELD_NORMS_TABLE[41], 42u);
  EXPECT_EQ(FIELD_NORMS_TABLE[47], 54u);
  EXPECT_EQ(FIELD_NORMS_TABLE[48], 56u);
  EXPECT_EQ(FIELD_NORMS_TABLE[49], 60u);
  EXPECT_EQ(FIELD_NORMS_TABLE[56], 88u);
  EXPECT_EQ(FIELD_NORMS_TABLE[57], 96u);
  EXPECT_EQ(FIELD_NORMS_TABLE[254], 1879048216u);
  EXPECT_EQ(FIELD_NORMS_TABLE[255], 2013265944u);
  // Strict growth gives each id a value of its own, which rounding down to one id depends on.
  for (size_t id = 1; id < 256; ++id) EXPECT_LT(FIELD_NORMS_TABLE[id - 1], FIELD_NORMS_TABLE[id]);
}

TEST(FieldNormTableTest, FieldNormToId) {
  // 41 lies between 40 (id 40) and 42 (id 41), so it becomes id 40; 55 lies between 54 and 56 and
  // becomes id 47. Norms above the last table value stay at id 255.
  const std::vector<std::pair<uint32_t, uint8_t>> cases = {
      {0, 0}, {40, 40}, {41, 40}, {42, 41}, {55, 47}, {56, 48}, {2013265943u, 254}, {2013265944u, 255},
      {3000000000u, 255}, {0xFFFFFFFFu, 255},
  };
  for (const auto& [fieldnorm, id] : cases) EXPECT_EQ(fieldnorm_to_id(fieldnorm), id) << fieldnorm;
  for (uint32_t n = 0; n <= 40; ++n) EXPECT_EQ(id_to_fieldnorm(fieldnorm_to_id(n)), n);
  // Every id is the largest whose value does not exceed the norm.
  for (uint32_t id = 0; id < 256; ++id) {
    const uint32_t value = FIELD_NORMS_TABLE[id];
    EXPECT_EQ(fieldnorm_to_id(value), id);
    // Id 0 has the value 0, and subtracting 1 from that would wrap around to the largest uint32_t.
    if (id > 0) {
      EXPECT_EQ(fieldnorm_to_id(value - 1), id - 1);
    }
  }
}

struct TestSchema {
  Schema schema;
  Field text_with_norms;
  Field text_without_norms;
  Field u64_with_norms;
  Field u64_not_indexed;
};

TestSchema make_schema() {
  SchemaBuilder builder;
  TextOptions with_norms;
  with_norms.indexing = TextFieldIndexing{};
  TextOptions without_norms;
  without_norms.indexing = TextFieldIndexing{};
  without_norms.indexing->fieldnorms = false;
  NumericOptions indexed_norms{.indexed = true, .fieldnorms = true};
  // Asking for norms is not enough without indexing. This field and the one with norms switched
  // off cover the two ways to be left out of the file.
  NumericOptions not_indexed{.indexed = false, .fieldnorms = true};
  TestSchema out;
  // The order of these calls sets the field ids: title is 0 and count is 2, and the expected file
  // bytes below rely on it.
  out.text_with_norms = builder.add_field(FieldEntry::unchecked("title", FieldType::str(with_norms))).value();
  out.text_without_norms = builder.add_field(FieldEntry::unchecked("body", FieldType::str(without_norms))).value();
  out.u64_with_norms = builder.add_field(FieldEntry::unchecked("count", FieldType::u64(indexed_norms))).value();
  out.u64_not_indexed = builder.add_field(FieldEntry::unchecked("stored", FieldType::u64(not_indexed))).value();
  out.schema = std::move(builder).build();
  return out;
}

// Serializes `writer` into a fresh file and opens it again.
FieldNormReaders write_and_open(FieldNormsWriter writer, uint32_t max_doc, std::vector<uint8_t>* file_bytes = nullptr) {
  // The directory is destroyed on return, so the readers have to keep the file's bytes alive
  // themselves.
  RamDirectory directory;
  auto handle = directory.open_write("x.fieldnorm").value();
  EXPECT_TRUE(std::move(writer).serialize(FieldNormsSerializer(std::move(handle)), max_doc).has_value());
  FileSlice slice = directory.open_read("x.fieldnorm").value();
  if (file_bytes != nullptr) {
    auto bytes = slice.read_bytes().value();
    file_bytes->assign(bytes.begin(), bytes.end());
  }
  return FieldNormReaders::open(slice).value();
}

std::vector<uint8_t> ids_of(const FieldNormReader& reader) {
  std::vector<uint8_t> ids;
  for (uint32_t doc = 0; doc < reader.num_docs(); ++doc) ids.push_back(reader.fieldnorm_id(doc));
  return ids;
}

TEST(FieldNormsWriterTest, FileBytesAndReadBack) {
  TestSchema s = make_schema();
  FieldNormsWriter writer(s.schema);
  writer.record(0, s.text_with_norms, 3);
  // Documents 1 to 4 were skipped and read back as id 0. The norm 41 is stored as id 40.
  writer.record(5, s.text_with_norms, 41);
  writer.record(2, s.text_without_norms, 7);  // keeps no norms: ignored
  writer.record(1, s.u64_not_indexed, 7);     // not indexed: ignored
  writer.record(1, Field(99), 7);             // outside the schema: ignored
  std::vector<uint8_t> bytes;
  FieldNormReaders readers = write_and_open(std::move(writer), 8, &bytes);

  // Field 0's ids, then field 2's (never recorded), then the table.
  const std::vector<uint8_t> expected = {
      3, 0, 0, 0, 0, 40, 0, 0,                // field 0
      0, 0, 0, 0, 0, 0, 0, 0,                 // field 2
      0x82,                                   // two sub-files
      0x80, 0x00, 0x00, 0x00, 0x00, 0x80,     // +0, field 0, idx 0
      0x88, 0x02, 0x00, 0x00, 0x00, 0x80,     // +8, field 2, idx 0
      0x0D, 0x00, 0x00, 0x00,                 // table length
  };
  // The table length 0x0D is 13: one byte for the count and two entries of 6 bytes each. The
  // length itself is not included.
  EXPECT_EQ(bytes, expected);

  auto title = readers.get_field(s.text_with_norms).value();
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(title->num_docs(), 8u);
  EXPECT_EQ(ids_of(*title), (std::vector<uint8_t>{3, 0, 0, 0, 0, 40, 0, 0}));
  // Decoding gives the table value 40, not the recorded 41: the rounding is not undone.
  EXPECT_EQ(title->fieldnorm(5), 40u);
  EXPECT_EQ(title->fieldnorm_id(8), 0) << "a document outside the reader reads as 0";
  EXPECT_EQ(title->fieldnorm_id(0xFFFFFFFFu), 0);

  // An indexed field without any record still gets a full list of zeros, while a field that keeps
  // no norms has no reader at all, which is an empty optional and not an error.
  auto count = readers.get_field(s.u64_with_norms).value();
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(ids_of(*count), std::vector<uint8_t>(8, 0));
  EXPECT_FALSE(readers.get_field(s.text_without_norms).value().has_value());
  EXPECT_FALSE(readers.get_field(s.u64_not_indexed).value().has_value());
  EXPECT_FALSE(readers.get_field(Field(99)).value().has_value());
}

TEST(FieldNormsWriterTest, ListsCutToMaxDoc) {
  TestSchema s = make_schema();
  FieldNormsWriter writer(s.schema);
  writer.record(0, s.text_with_norms, 1);
  writer.record(3, s.text_with_norms, 2);
  // With max_doc at 2 only documents 0 and 1 are written, so the record of document 3 is dropped
  // and document 1 is filled with 0.
  auto readers = write_and_open(std::move(writer), 2);
  EXPECT_EQ(ids_of(*readers.get_field(s.text_with_norms).value()), (std::vector<uint8_t>{1, 0}));
}

TEST(FieldNormsWriterTest, EmptySegment) {
  TestSchema s = make_schema();
  auto readers = write_and_open(FieldNormsWriter(s.schema), 0);
  // The field is still listed in a segment without documents, so its reader exists and is empty.
  EXPECT_EQ(readers.get_field(s.text_with_norms).value()->num_docs(), 0u);
}

TEST(FieldNormsWriterDeathTest, RecordingOutOfOrderIsRefused) {
  TestSchema s = make_schema();
  FieldNormsWriter writer(s.schema);
  writer.record(4, s.text_with_norms, 1);
  // A death test runs its statement in a child process, so the writer here still has document 4 as
  // its last one for the next check. Both a lower and an equal document are refused.
  EXPECT_DEATH(writer.record(3, s.text_with_norms, 1), "Cannot register a given fieldnorm twice");
  EXPECT_DEATH(writer.record(4, s.text_with_norms, 1), "Cannot register a given fieldnorm twice");
}

TEST(FieldNormReaderTest, Constant) {
  auto reader = FieldNormReader::constant(10, 1);
  EXPECT_TRUE(reader.is_constant());
  EXPECT_EQ(reader.num_docs(), 10u);
  EXPECT_EQ(reader.fieldnorm_id(3), 1);
  EXPECT_EQ(reader.fieldnorm(9), 1u);
  // The constant is given as a norm and not as an id, so 41 is rounded down to id 40 like any
  // recorded norm.
  EXPECT_EQ(FieldNormReader::constant(4, 41).fieldnorm_id(0), 40);
}

// The last four bytes give the table length. The first input claims 255 bytes with only one in
// front, and the second is too short to hold the length.
TEST(FieldNormReadersTest, DamagedFileIsAnError) {
  // A table length pointing before the file's start.
  auto result = FieldNormReaders::open(FileSlice::from_bytes({0x80, 0xFF, 0x00, 0x00, 0x00}));
  EXPECT_FALSE(result.has_value());
  EXPECT_FALSE(FieldNormReaders::open(FileSlice::from_bytes({0x01, 0x02})).has_value());
}

}  // namespace
}  // namespace korvane
