#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/src/korvane_error.h"
#include "engine/src/aggregation/aggregation_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// The stats of a one-segment u64 column of `values`, all documents matching.
std::string stats_of(const std::vector<uint64_t>& values) {
  SchemaBuilder builder;
  NumericOptions fast;
  fast.fast = true;
  const Field field = *builder.add_field(*FieldEntry::create("v", FieldType::u64(fast)));
  Index index = *Index::create_in_ram(std::move(builder).build());
  IndexWriter writer = *index.writer(1, 20'000'000);
  for (uint64_t value : values) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(field.id, OwnedValue::u64(value)));
    EXPECT_TRUE(writer.add_document(std::move(document)));
  }
  EXPECT_TRUE(writer.commit());
  IndexReader reader = *IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
  Result<std::string> json =
      aggregate_to_json(reader.searcher(), AllQuery(), *Aggregations::deserialize(R"({"s": {"stats": {"field": "v"}}})"));
  return json ? *json : "error: " + json.error().message();
}

// Values are summed and compared in several lanes: the smallest and the
// largest value are found wherever they sit and whatever the count.
TEST(StatsCollectorTest, ExtremesAtEveryPositionOfShortBlocks) {
  for (size_t count = 1; count <= 9; ++count) {
    for (size_t at = 0; at < count; ++at) {
      std::vector<uint64_t> values(count, 50);
      values[at] = 90;
      values[(at + 1) % count] = count == 1 ? 90 : 10;
      const uint64_t low = count == 1 ? 90 : 10;
      uint64_t sum = 0;
      for (uint64_t value : values) sum += value;
      const std::string expected = R"({"s":{"count":)" + std::to_string(count) + R"(,"sum":)" + std::to_string(sum) +
                                   R"(.0,"min":)" + std::to_string(low) + R"(.0,"max":90.0,"avg":)";
      const std::string got = stats_of(values);
      EXPECT_EQ(got.substr(0, expected.size()), expected) << count << " " << at;
    }
  }
}

}  // namespace
}  // namespace korvane
