// An index whose meta.json was rewritten with a schema that no longer covers
// its segments: reading and merging give errors, never an abort.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/src/core/searcher.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/reader/index_reader.h"
#include "engine/src/schema/schema_json.h"

namespace korvane {
namespace {

// Records term frequencies but no positions, so a later schema that asks for positions wants data
// these segments never wrote. The single field has id 0, the id used when documents are added
// below.
constexpr const char* kWrittenSchema =
    R"([{"name":"title","type":"text","options":{"indexing":{"record":"freq","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}])";

// Two committed segments of titles written under kWrittenSchema, then
// meta.json rewritten with `meta_schema`; the index as opened from it.
Index reopened_with(const RamDirectory& ram, const char* meta_schema) {
  // The index works on a clone of `ram`, and the last line opens another clone. Both see the same
  // files, which is what carries the segments over to the reopened index.
  Index index = *IndexBuilder().set_schema(*parse_schema_json(kWrittenSchema)).create(ram.box_clone());
  {
    // The writer ends inside this scope, its merge threads waited for, so that nothing of it can
    // still save meta.json once the rewritten one is in place.
    IndexWriter writer = *index.writer(1, 15'000'000);
    for (const char* batch : {"old man sea", "whale sea"}) {
      CompactDocument document;
      EXPECT_TRUE(document.add_field_value(0, OwnedValue::str(batch)));
      EXPECT_TRUE(writer.add_document(std::move(document)));
      EXPECT_TRUE(writer.commit());
    }
    EXPECT_TRUE(std::move(writer).wait_merging_threads());
  }
  IndexMeta meta = *index.load_metas();
  // The schema alone is replaced. The segment list stays, so the reopened index still names both
  // segments although their files follow the old schema.
  meta.schema = *parse_schema_json(meta_schema);
  EXPECT_TRUE(write_meta_file(meta, index.directory()));
  return *Index::open(ram.box_clone());
}

TEST(MetaSchemaTest, StoredDocumentOfAFieldTheSchemaLacksIsDataCorruption) {
  const RamDirectory ram;
  Index index = reopened_with(ram, "[]");
  Searcher searcher = IndexReaderBuilder(index).reload_policy(ReloadPolicy::Manual).try_into()->searcher();
  // Opening and counting succeed under the empty schema. The mismatch shows when a stored document
  // is decoded and its value names field id 0.
  ASSERT_EQ(searcher.num_docs(), 2u);
  auto stored = searcher.doc(DocAddress{0, 0});
  ASSERT_FALSE(stored.has_value());
  ASSERT_NE(stored.error().data_corruption(), nullptr) << stored.error().message();
  EXPECT_NE(stored.error().message().find("field id 0"), std::string::npos) << stored.error().message();
}

TEST(MetaSchemaTest, MergeAskingForPositionsTheSegmentsLackFails) {
  const RamDirectory ram;
  Index index = reopened_with(ram, R"([{"name":"title","type":"text","options":{"indexing":)"
                                   R"({"record":"position","fieldnorms":true,"tokenizer":"default"},"stored":true,"fast":false}}])");
  std::vector<SegmentEntry> entries;
  const std::vector<SegmentMeta> metas = *index.searchable_segment_metas();
  for (const SegmentMeta& meta : metas) {
    entries.push_back(SegmentEntry{meta, DeleteQueue::create()->make_cursor(), std::nullopt});
  }
  ASSERT_EQ(entries.size(), 2u);
  auto merged = merge_segments(index, entries, 0);
  ASSERT_FALSE(merged.has_value());
  EXPECT_FALSE(merged.error().message().empty());
}

}  // namespace
}  // namespace korvane
