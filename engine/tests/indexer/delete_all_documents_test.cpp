/*
 * Checks that an error a worker meets while delete_all_documents runs is not lost: the call itself
 * succeeds, the next commit returns the error, and the commit after that works. The writer runs on
 * the fake services, so the test plants the error in the shared UpdaterRecord and later reads the
 * committed segments from it.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/fake_segment_updater.h"

namespace korvane {
namespace {

using namespace test_support;

constexpr uint64_t kBudget = 15'000'000;

TEST(DeleteAllDocuments, AWorkerFailureItMeetsComesBackFromTheNextCommit) {
  SchemaBuilder builder;
  TextOptions text;
  text.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  const Field body = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
  Index index = *Index::create_in_ram(std::move(builder).build());
  auto record = std::make_shared<UpdaterRecord>();
  auto lease = index.lease_writer(1, kBudget);
  ASSERT_TRUE(lease.has_value());
  auto writer = IndexWriter::create(index, IndexWriterOptions{kBudget, 2, 1}, std::move(lease->directory_lock),
                                    fake_services(record));
  ASSERT_TRUE(writer.has_value());
  auto doc = [&](const std::string& word) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(body.id, OwnedValue::str(word)));
    return document;
  };

  // Set before the add, because the worker may hand its segment over at any moment after that; the
  // fake refuses hand-offs for as long as this is set.
  record->hand_off_error = KorvaneError::system_error("disk gone");
  ASSERT_TRUE(writer->add_document(doc("lost")));
  // The worker fails while delete-all makes it hand its segment over.
  EXPECT_EQ(writer->delete_all_documents(), 0u);
  EXPECT_EQ(writer->num_workers(), 2u);
  record->hand_off_error.reset();
  ASSERT_TRUE(writer->add_document(doc("kept")));
  auto committed = writer->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(*committed.error().text(), "disk gone");
  ASSERT_TRUE(writer->commit());
  // One segment with one document remains after both commits: "lost" is gone, while "kept"
  // outlives the commit that reported the old error.
  ASSERT_EQ(record->committed.size(), 1u);
  EXPECT_EQ(record->committed[0].max_doc(), 1u);
}

}  // namespace
}  // namespace korvane
