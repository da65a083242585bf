#include "engine/src/indexer/add_operation.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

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

}  // namespace
}  // namespace korvane
