/*
 * Runs the cardinality aggregation over a real in-memory index and compares its JSON output with a
 * count made by a std::set. The three generator functions feed both sides: SetUp indexes their
 * values, and expected() calls them again to find the true count. They must therefore stay pure
 * functions of the document number. Each test gets a freshly built index, and cardinality() checks
 * that it has one segment.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "common/src/korvane_error.h"
#include "engine/src/aggregation/aggregation_collector.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// No column can have more distinct values than documents, plus one for `missing`, which keeps the
// counts well below 8192.
constexpr uint64_t kNumDocs = 3000;

// One segment large enough that blocks of values are deduplicated before
// hashing: "narrow" is a full column with a small code range, "sparse" an
// optional column with a small range and "wide" an optional column whose
// range is far larger than its rows. Fewer than 8192 distinct values keep
// the sketch exact, so each count is the true one.
class CardinalityCollectorTest : public ::testing::Test {
 protected:
  // 7 and 500 share no factor, so the values run through all of 1000 to 1499: 500 distinct.
  static uint64_t narrow(uint64_t i) { return 1000 + i * 7 % 500; }
  // The skipped documents are multiples of 4, and 4 divides 40, so 10, 14, 18 and so on never
  // occur. That leaves 30 distinct values from 11 to 49.
  static std::optional<uint64_t> sparse(uint64_t i) {
    return i % 4 == 0 ? std::nullopt : std::optional<uint64_t>(10 + i % 40);
  }
  // 700 is no multiple of 3, so each remainder survives in some document: 700 distinct values from
  // 0 to 699000004893.
  static std::optional<uint64_t> wide(uint64_t i) {
    return i % 3 == 0 ? std::nullopt : std::optional<uint64_t>(i % 700 * 1'000'000'007);
  }

  void SetUp() override {
    SchemaBuilder builder;
    NumericOptions fast;
    fast.fast = true;
    const Field narrow_field = *builder.add_field(*FieldEntry::create("narrow", FieldType::u64(fast)));
    const Field sparse_field = *builder.add_field(*FieldEntry::create("sparse", FieldType::u64(fast)));
    const Field wide_field = *builder.add_field(*FieldEntry::create("wide", FieldType::u64(fast)));
    index_.emplace(*Index::create_in_ram(std::move(builder).build()));
    IndexWriter writer = *index_->writer(1, 20'000'000);
    for (uint64_t i = 0; i < kNumDocs; ++i) {
      CompactDocument document;
      ASSERT_TRUE(document.add_field_value(narrow_field.id, OwnedValue::u64(narrow(i))));
      // A document without a value leaves the field out altogether, which is what makes the column
      // optional.
      if (auto value = sparse(i)) {
        ASSERT_TRUE(document.add_field_value(sparse_field.id, OwnedValue::u64(*value)));
      }
      if (auto value = wide(i)) {
        ASSERT_TRUE(document.add_field_value(wide_field.id, OwnedValue::u64(*value)));
      }
      ASSERT_TRUE(writer.add_document(std::move(document)));
    }
    // One commit after the last document; the reader below is opened afterwards and so sees all of
    // them.
    ASSERT_TRUE(writer.commit());
    reader_.emplace(*IndexReaderBuilder(*index_).reload_policy(ReloadPolicy::Manual).try_into());
  }

  std::string cardinality(const std::string& body) {
    auto request = Aggregations::deserialize(R"({"c": {"cardinality": )" + body + "}}");
    EXPECT_TRUE(request) << request.error().to_text();
    Searcher searcher = reader_->searcher();
    EXPECT_EQ(searcher.num_segments(), 1u);
    Result<std::string> json = aggregate_to_json(searcher, AllQuery(), *request);
    // A failed aggregation is returned as text, so the caller's comparison prints the reason.
    if (!json) return "error: " + json.error().message();
    return *json;
  }

  template <class Fn>
  static std::string expected(Fn values, std::optional<uint64_t> missing) {
    std::set<uint64_t> distinct;
    for (uint64_t i = 0; i < kNumDocs; ++i) {
      std::optional<uint64_t> value = values(i);
      // The replacement joins the set like a stored value. For "sparse", 12 is already present and
      // the count stays 30, while 14 is new and makes it 31.
      if (!value) value = missing;
      if (value) distinct.insert(*value);
    }
    // The count is printed as a floating point number, for example 500.0.
    return R"({"c":{"value":)" + std::to_string(distinct.size()) + ".0}}";
  }

  std::optional<Index> index_;
  std::optional<IndexReader> reader_;
};

TEST_F(CardinalityCollectorTest, CountsEveryDistinctValueInsideAndOutsideTheCodeRange) {
  const auto full = [](uint64_t i) { return std::optional<uint64_t>(narrow(i)); };
  EXPECT_EQ(cardinality(R"({"field": "narrow"})"), expected(full, std::nullopt));
  EXPECT_EQ(cardinality(R"({"field": "sparse"})"), expected(sparse, std::nullopt));
  EXPECT_EQ(cardinality(R"({"field": "wide"})"), expected(wide, std::nullopt));
  // `missing` below, inside (a present value), inside (a new value) and above the range.
  for (uint64_t missing : {uint64_t{3}, uint64_t{12}, uint64_t{14}, uint64_t{1000}}) {
    const std::string body = R"({"field": "sparse", "missing": )" + std::to_string(missing) + "}";
    EXPECT_EQ(cardinality(body), expected(sparse, missing)) << missing;
  }
  // 5 lies inside the range but is never stored, and 700000000000 is just above the largest value;
  // each adds one.
  for (uint64_t missing : {uint64_t{5}, uint64_t{700'000'000'000}}) {
    const std::string body = R"({"field": "wide", "missing": )" + std::to_string(missing) + "}";
    EXPECT_EQ(cardinality(body), expected(wide, missing)) << missing;
  }
}

}  // namespace
}  // namespace korvane
