#include "engine/src/indexer/add_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

std::vector<uint8_t> bytes_of(std::span<const uint8_t> span) { return {span.begin(), span.end()}; }

std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> values_of(const CompactDocument& document) {
  std::vector<std::tuple<uint16_t, uint8_t, uint32_t>> values;
  for (const FieldValueAddr& addr : document.field_value_addrs()) {
    // Copied out first: the entry is packed.
    const uint16_t field = addr.field;
    const uint8_t node_type = addr.node_type;
    const uint32_t address = addr.address;
    values.emplace_back(field, node_type, address);
  }
  return values;
}

// Each document read back from a batch is the one pushed, whatever came
// before it: empty ones, one far larger than the rest, many values.
TEST(AddBatch, ReadsBackEachDocumentAsPushed) {
  std::vector<CompactDocument> documents(5);
  ASSERT_TRUE(documents[0].add_field_value(0, OwnedValue::str("first")));
  ASSERT_TRUE(documents[0].add_field_value(3, OwnedValue::u64(42)));
  ASSERT_TRUE(documents[2].add_field_value(1, OwnedValue::str(std::string(300'000, 'x'))));
  for (uint32_t field = 0; field < 40; ++field) {
    ASSERT_TRUE(documents[3].add_field_value(field % 7, OwnedValue::str("value " + std::to_string(field))));
  }
  ASSERT_TRUE(documents[4].add_field_value(2, OwnedValue::boolean(true)));

  AddBatch batch;
  for (size_t i = 0; i < documents.size(); ++i) batch.push_back(100 + i, documents[i]);
  ASSERT_EQ(batch.size(), documents.size());

  // Read into one document, as a worker does, in a changing order.
  AddOperation operation;
  for (size_t i : {3, 0, 1, 4, 2, 0}) {
    batch.read(i, operation);
    SCOPED_TRACE(i);
    EXPECT_EQ(operation.opstamp, 100 + i);
    EXPECT_EQ(batch.opstamp(i), 100 + i);
    EXPECT_EQ(bytes_of(operation.document.node_data()), bytes_of(documents[i].node_data()));
    EXPECT_EQ(values_of(operation.document), values_of(documents[i]));
    EXPECT_EQ(operation.document.field_kind_mask(), documents[i].field_kind_mask());
  }
}

// A document written in place at the end of a batch reads back as the one
// parse_json gives, between documents pushed whole; one taken back leaves
// no trace.
TEST(AddBatch, DocumentsWrittenInPlaceReadBackAsParsed) {
  SchemaBuilder builder;
  TextOptions text;
  text.stored = true;
  NumericOptions numeric;
  numeric.stored = true;
  ASSERT_TRUE(builder.add_field(*FieldEntry::create("title", FieldType::str(text))));
  ASSERT_TRUE(builder.add_field(*FieldEntry::create("offset", FieldType::u64(numeric))));
  const Schema schema = std::move(builder).build();
  const std::string usual = R"({"title":"a \"cat\"","offset":1740})";
  auto parsed = CompactDocument::parse_json(schema, usual);
  ASSERT_TRUE(parsed.has_value());

  CompactDocument pushed;
  ASSERT_TRUE(pushed.add_field_value(1, OwnedValue::u64(7)));
  ASSERT_TRUE(pushed.add_field_value(0, OwnedValue::str("pushed whole")));
  AddBatch batch;
  std::string scratch;
  batch.push_back(1, pushed);
  DocumentTail dropped = batch.tail();
  ASSERT_TRUE(CompactDocument::parse_usual_json(schema, R"({"title":"taken back"})", scratch, dropped));
  batch.drop_tail(dropped);
  DocumentTail tail = batch.tail();
  ASSERT_TRUE(CompactDocument::parse_usual_json(schema, usual, scratch, tail));
  batch.push_tail(2, tail);
  batch.push_back(3, pushed);
  ASSERT_EQ(batch.size(), 3u);

  AddOperation operation;
  for (size_t i : {1, 0, 2}) {
    SCOPED_TRACE(i);
    batch.read(i, operation);
    const CompactDocument& expected = i == 1 ? *parsed : pushed;
    EXPECT_EQ(operation.opstamp, i + 1);
    EXPECT_EQ(bytes_of(operation.document.node_data()), bytes_of(expected.node_data()));
    EXPECT_EQ(values_of(operation.document), values_of(expected));
    EXPECT_EQ(operation.document.field_kind_mask(), expected.field_kind_mask());
  }
  EXPECT_EQ(batch.node_bytes(), 2 * pushed.node_data().size() + parsed->node_data().size());
}

}  // namespace
}  // namespace korvane
