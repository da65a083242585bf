#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "common/src/korvane_error.h"
#include "engine/src/aggregation/aggregation_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/range_query.h"
#include "engine/src/schema/term.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// Builds one segment of a fast field "v" holding `values`, one document
// each; with `gaps` a document without a value follows each one, so that the
// column is no longer full. Calls use(searcher, field).
template <class Use>
void with_segment(FieldType type, const std::vector<OwnedValue>& values, bool gaps, Use use) {
  SchemaBuilder builder;
  const Field field = *builder.add_field(*FieldEntry::create("v", type));
  Index index = *Index::create_in_ram(std::move(builder).build());
  IndexWriter writer = *index.writer(1, 20'000'000);
  for (const OwnedValue& value : values) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(field.id, value));
    EXPECT_TRUE(writer.add_document(std::move(document)));
    if (gaps) EXPECT_TRUE(writer.add_document(CompactDocument()));
  }
  EXPECT_TRUE(writer.commit());
  IndexReader reader = *IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into();
  const Searcher searcher = reader.searcher();
  EXPECT_EQ(searcher.num_segments(), 1u);
  use(searcher, field);
}

// The stats of with_segment's field, all documents matching.
std::string stats_of_field(FieldType type, const std::vector<OwnedValue>& values, bool gaps) {
  std::string out;
  with_segment(type, values, gaps, [&](const Searcher& searcher, Field) {
    Result<std::string> json =
        aggregate_to_json(searcher, AllQuery(), *Aggregations::deserialize(R"({"s": {"stats": {"field": "v"}}})"));
    out = json ? *json : "error: " + json.error().message();
  });
  return out;
}

// The stats of a one-segment u64 column of `values`, all documents matching.
std::string stats_of(const std::vector<uint64_t>& values) {
  NumericOptions fast;
  fast.fast = true;
  std::vector<OwnedValue> owned;
  for (uint64_t value : values) owned.push_back(OwnedValue::u64(value));
  return stats_of_field(FieldType::u64(fast), owned, false);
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

// Runs of documents of a full column are summarised inside the codec; the
// result is the one of fetching the values, for integers summed exactly and
// for those summed with compensation (beyond 2^53), over ramps and noise
// that give blocks of several widths and a short last one.
TEST(StatsCollectorTest, RunsOfRowsGiveTheStatsOfFetchedValues) {
  NumericOptions numeric;
  numeric.fast = true;
  DateOptions date;
  date.fast = true;
  std::mt19937_64 rng(17);
  struct Case {
    const char* name;
    FieldType type;
    std::vector<OwnedValue> values;
  };
  std::vector<Case> cases = {{"u64 small", FieldType::u64(numeric), {}},
                             {"u64 beyond 2^53", FieldType::u64(numeric), {}},
                             {"i64 around zero", FieldType::i64(numeric), {}},
                             {"i64 large negative", FieldType::i64(numeric), {}},
                             {"date", FieldType::date(date), {}}};
  constexpr int64_t kCount = 4999;
  for (int64_t i = 0; i < kCount; ++i) {
    const uint64_t noise = rng() % (uint64_t{1} << (i / 512 % 5 * 7));
    cases[0].values.push_back(OwnedValue::u64(static_cast<uint64_t>(i) * 1000 + noise));
    cases[1].values.push_back(OwnedValue::u64((uint64_t{1} << 60) - static_cast<uint64_t>(i) * 977 + noise));
    cases[2].values.push_back(OwnedValue::i64(-2'000'000 + i * 811 - static_cast<int64_t>(noise)));
    cases[3].values.push_back(OwnedValue::i64(-(int64_t{1} << 61) + i * 3 + static_cast<int64_t>(noise)));
    cases[4].values.push_back(
        OwnedValue::date(DateTime::from_timestamp_nanos(1'577'836'800'000'000'000 + i * 60'000'000'000)));
  }
  for (const Case& c : cases) {
    const std::string runs = stats_of_field(c.type, c.values, false);
    EXPECT_EQ(runs, stats_of_field(c.type, c.values, true)) << c.name;
    EXPECT_EQ(runs.find("error"), std::string::npos) << c.name << ": " << runs;
  }
  // An odd count of negative codes: the exact sum of the values themselves.
  int64_t sum = 0;
  for (int64_t i = 0; i < kCount; ++i) sum += -2'000'000 + i * 811;
  std::vector<OwnedValue> ramp;
  for (int64_t i = 0; i < kCount; ++i) ramp.push_back(OwnedValue::i64(-2'000'000 + i * 811));
  const std::string expected = R"({"s":{"count":4999,"sum":)" + std::to_string(sum) + R"(.0,"min":-2000000.0,"max":)" +
                               std::to_string(-2'000'000 + (kCount - 1) * 811) + ".0";
  EXPECT_EQ(stats_of_field(FieldType::i64(numeric), ramp, false).substr(0, expected.size()), expected);
}

// All documents of a segment without deletes are handed to the collectors
// in blocks made without a scorer; they are the blocks a scorer's documents
// would be gathered into, so every kind gives the same result, the sum too
// where it turns from exact to compensated between two blocks.
TEST(StatsCollectorTest, AllDocumentsGiveWhatAScorerGives) {
  NumericOptions fast;
  fast.fast = true;
  std::mt19937_64 rng(23);
  std::vector<OwnedValue> values;
  for (int i = 0; i < 10'000; ++i) values.push_back(OwnedValue::u64((uint64_t{1} << 41) + rng() % 1'000'003));
  with_segment(FieldType::u64(fast), values, false, [](const Searcher& searcher, Field field) {
    // Every value lies above 2^41: the range matches every document.
    const RangeQuery scored_query(RangeBound<Term>::included(Term::from_field_u64(field, uint64_t{1} << 41)),
                                  RangeBound<Term>::unbounded());
    for (const char* request :
         {R"({"s": {"stats": {"field": "v"}}})", R"({"e": {"extended_stats": {"field": "v"}}})",
          R"({"t": {"terms": {"field": "v", "size": 3}}})", R"({"h": {"histogram": {"field": "v", "interval": 100000}}})",
          R"({"k": {"cardinality": {"field": "v"}}})"}) {
      const Aggregations aggregations = *Aggregations::deserialize(request);
      Result<std::string> all = aggregate_to_json(searcher, AllQuery(), aggregations);
      Result<std::string> scored = aggregate_to_json(searcher, scored_query, aggregations);
      ASSERT_TRUE(all && scored) << request;
      EXPECT_EQ(*all, *scored) << request;
    }
  });
}

}  // namespace
}  // namespace korvane
