/*
 * Runs JSON aggregation requests over a small in-memory index and compares the resulting JSON, or
 * the error text, character for character. SetUp builds the index anew for each test: it writes
 * two groups of documents with a commit after each, deletes one document and opens the reader
 * last. aggregate() then takes a request through parsing, a searcher and aggregate_to_json over
 * all documents. The expected values follow from the five documents left, whose n values are 1,
 * 11, 2, 25 and 3.
 */
#include "engine/src/aggregation/aggregation_collector.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/src/korvane_error.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/all_query.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/term.h"

namespace korvane {
namespace {

// An absent tag or an empty n adds no value for that field: document 3 has no tag and document 6
// has no n, which the missing-value cases rely on.
struct Doc {
  uint64_t id;
  std::optional<std::string> tag;
  std::vector<uint64_t> n;
};

// Two segments of a "tag" text column, a multi-valued "n" u64 column and an
// indexed "id"; the document with id 5 is deleted.
class AggregationCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SchemaBuilder builder;
    TextOptions tag;
    tag.fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw"));
    NumericOptions fast;
    fast.fast = true;
    NumericOptions indexed;
    indexed.indexed = true;
    id_ = *builder.add_field(*FieldEntry::create("id", FieldType::u64(indexed)));
    tag_ = *builder.add_field(*FieldEntry::create("tag", FieldType::str(tag)));
    n_ = *builder.add_field(*FieldEntry::create("n", FieldType::u64(fast)));
    index_.emplace(*Index::create_in_ram(std::move(builder).build()));
    IndexWriter writer = *index_->writer(1, 20'000'000);
    const std::vector<std::vector<Doc>> segments = {
        {{1, "a", {1, 11}}, {2, "b", {2}}, {3, std::nullopt, {25}}},
        {{4, "a", {3}}, {5, "a", {100}}, {6, "c", {}}},
    };
    for (const auto& docs : segments) {
      for (const Doc& doc : docs) {
        CompactDocument document;
        ASSERT_TRUE(document.add_field_value(id_.id, OwnedValue::u64(doc.id)));
        if (doc.tag) ASSERT_TRUE(document.add_field_value(tag_.id, OwnedValue::str(*doc.tag)));
        for (uint64_t value : doc.n) ASSERT_TRUE(document.add_field_value(n_.id, OwnedValue::u64(value)));
        ASSERT_TRUE(writer.add_document(std::move(document)));
      }
      // One commit per group gives each group its own segment, so results must be merged across
      // segments.
      ASSERT_TRUE(writer.commit());
    }
    // Document 5 is already committed, so the deletion needs the commit below to take effect. Its
    // n of 100 would show up in every maximum and sum if it were still counted.
    writer.delete_term(Term::from_field_u64(id_, 5));
    ASSERT_TRUE(writer.commit());
    // With manual reloading the reader keeps the state it was opened on, so it is opened after the
    // last commit.
    reader_.emplace(*IndexReaderBuilder(*index_).reload_policy(ReloadPolicy::Manual).try_into());
  }

  std::string aggregate(const std::string& request_json, AggregationLimits limits = AggregationLimits()) {
    auto request = Aggregations::deserialize(request_json);
    EXPECT_TRUE(request) << request.error().to_text();
    Searcher searcher = reader_->searcher();
    // Guards the premise of the tests: with a single segment, no merging would be exercised.
    EXPECT_EQ(searcher.num_segments(), 2u);
    Result<std::string> json = aggregate_to_json(searcher, AllQuery(), *request, std::move(limits));
    // Failures come back as text with a prefix, so a test can compare either outcome as one
    // string.
    if (!json) return "error: " + json.error().message();
    return *json;
  }

  Field id_{0}, tag_{0}, n_{0};
  std::optional<Index> index_;
  std::optional<IndexReader> reader_;
};

// The stats row gives 1 + 11 + 2 + 25 + 3 = 42 over 5 values, hence 8.4. Document 1 holds two
// values and so falls into two histogram buckets. In the range row it enters "*-2" through its 1,
// yet the maximum there is 11, because the sub-aggregation reads all values of the document.
TEST_F(AggregationCollectorTest, EveryKindOverSegmentsWithDeletes) {
  const struct {
    const char* request;
    const char* json;
  } cases[] = {
      {R"({"s": {"stats": {"field": "n"}}})", R"({"s":{"count":5,"sum":42.0,"min":1.0,"max":25.0,"avg":8.4}})"},
      {R"({"c": {"value_count": {"field": "tag"}}})", R"({"c":{"value":4.0}})"},
      {R"({"t": {"terms": {"field": "tag", "missing": "none", "order": {"_key": "asc"}}}})",
       R"({"t":{"buckets":[{"key":"a","doc_count":2},{"key":"b","doc_count":1},{"key":"c","doc_count":1},)"
       R"({"key":"none","doc_count":1}],"sum_other_doc_count":0}})"},
      {R"({"t": {"terms": {"field": "n", "order": {"_key": "desc"}, "size": 2}}})",
       R"({"t":{"buckets":[{"key":25,"doc_count":1},{"key":11,"doc_count":1}],"sum_other_doc_count":3}})"},
      {R"({"h": {"histogram": {"field": "n", "interval": 10}, "aggs": {"t": {"terms": {"field": "tag"}}}}})",
       R"({"h":{"buckets":[{"key":0.0,"doc_count":3,"t":{"buckets":[{"key":"a","doc_count":2},{"key":"b","doc_count":1}],)"
       R"("sum_other_doc_count":0,"doc_count_error_upper_bound":0}},{"key":10.0,"doc_count":1,"t":{"buckets":)"
       R"([{"key":"a","doc_count":1}],"sum_other_doc_count":0,"doc_count_error_upper_bound":0}},{"key":20.0,)"
       R"("doc_count":1,"t":{"buckets":[],"sum_other_doc_count":0,"doc_count_error_upper_bound":0}}]}})"},
      {R"({"r": {"range": {"field": "n", "ranges": [{"from": 2, "to": 11}]}, "aggs": {"m": {"max": {"field": "n"}}}}})",
       R"({"r":{"buckets":[{"key":"*-2","doc_count":1,"m":{"value":11.0},"to":2.0},{"key":"2-11","doc_count":2,)"
       R"("m":{"value":3.0},"from":2.0,"to":11.0},{"key":"11-*","doc_count":2,"m":{"value":25.0},"from":11.0}]}})"},
      {R"({"k": {"cardinality": {"field": "tag"}}, "j": {"cardinality": {"field": "n"}}})",
       R"({"j":{"value":5.0},"k":{"value":3.0}})"},
      {R"({"top": {"top_hits": {"sort": [{"n": "asc"}], "size": 2, "docvalue_fields": ["tag"]}}})",
       R"({"top":{"hits":[{"sort":[null],"docvalue_fields":{"tag":["c"]}},{"sort":[1],"docvalue_fields":{"tag":["a"]}}]}})"},
  };
  for (const auto& row : cases) EXPECT_EQ(aggregate(row.request), row.json) << row.request;
}

TEST_F(AggregationCollectorTest, BuildingChecksAndLimitsFailTheRequest) {
  EXPECT_EQ(aggregate(R"({"h": {"histogram": {"field": "n", "interval": -1}}})"),
            "error: An invalid argument was passed: 'interval must be a positive value'");
  EXPECT_EQ(aggregate(R"({"t": {"terms": {"field": "n"}}})", AggregationLimits(100)),
            "error: Aborting aggregation because memory limit was exceeded. Limit: 100 B, Current: 104 B");
  // The live documents hold the tags a, b and c, so the third bucket breaks the limit of 2.
  EXPECT_EQ(aggregate(R"({"t": {"terms": {"field": "tag"}}})", AggregationLimits(500'000'000, 2)),
            "error: Aborting aggregation because bucket limit was exceeded. Limit: 2, Current: 3");
  EXPECT_EQ(aggregate(R"({"r": {"range": {"field": "n", "ranges": [{"to": 5}]}}})", AggregationLimits(100)),
            "error: Aborting aggregation because memory limit was exceeded. Limit: 100 B, Current: 192 B");
}

}  // namespace
}  // namespace korvane
