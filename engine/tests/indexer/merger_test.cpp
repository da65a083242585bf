#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/src/task_group.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/gated_directory.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

// Merges with a task group cut fields into runs of terms and write the
// fields after the first apart, on threads, and append them: the files must
// hold the bytes of a merge on one thread. The fields hold thousands of
// distinct terms, so that they are merged apart and in runs.
class MergerTest : public ::testing::Test {
 protected:
  // A fresh, empty index, over `directory` when given.
  void create_index(std::unique_ptr<Directory> directory = nullptr) {
    SchemaBuilder builder;
    const TextOptions text = test_support::stored_text_with_positions();
    const NumericOptions number{.indexed = true, .fast = true, .stored = true};
    title_ = *builder.add_field(FieldEntry::unchecked("title", FieldType::str(text)));
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
    id_ = *builder.add_field(FieldEntry::unchecked("id", FieldType::u64(number)));
    ram_ = RamDirectory();
    index_.reset();
    if (!directory) directory = ram_.box_clone();
    index_.emplace(*IndexBuilder().set_schema(std::move(builder).build()).create(std::move(directory)));
  }

  // Three committed segments of 6,000 documents; every tenth document
  // deleted afterwards when `with_deletes`.
  std::vector<SegmentMeta> committed_segments(bool with_deletes) {
    IndexWriter writer = *index_->writer(1, 15'000'000);
    uint64_t id = 0;
    for (size_t segment = 0; segment < 3; ++segment) {
      for (size_t i = 0; i < 6'000; ++i, ++id) {
        CompactDocument document;
        const std::string own = std::to_string(id);
        const std::string word = "w" + std::to_string(id * 7919 % 10'007);
        EXPECT_TRUE(document.add_field_value(title_.id, OwnedValue::str("title a" + own + " b" + own + " c" + own)));
        // A shared word with many positions, words of its own and a
        // recurring one.
        EXPECT_TRUE(document.add_field_value(body_.id, OwnedValue::str("the " + word + " the r" + std::to_string(id % 300) +
                                                                        " the u" + own + " v" + own + " end")));
        EXPECT_TRUE(document.add_field_value(id_.id, OwnedValue::u64(id)));
        EXPECT_TRUE(writer.add_document(std::move(document)));
      }
      EXPECT_TRUE(writer.commit());
    }
    if (with_deletes) {
      for (uint64_t deleted = 0; deleted < id; deleted += 10) writer.delete_term(Term::from_field_u64(id_, deleted));
      EXPECT_TRUE(writer.commit());
    }
    EXPECT_TRUE(std::move(writer).wait_merging_threads());
    return index_->load_metas()->segments;
  }

  // The merged segment's files by extension.
  std::map<std::string, std::vector<uint8_t>> merged_files(const std::vector<SegmentMeta>& segments,
                                                           TaskGroup* tasks) {
    std::vector<SegmentEntry> entries;
    std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
    for (const SegmentMeta& meta : segments) entries.push_back(SegmentEntry{meta, deletes->make_cursor(), std::nullopt});
    auto merged = merge_segments(*index_, entries, 0, tasks);
    EXPECT_TRUE(merged.has_value()) << merged.error().message();
    std::map<std::string, std::vector<uint8_t>> files;
    if (!merged || !merged->has_value()) return files;
    return read_files(**merged);
  }

  // A merged segment's files by extension.
  std::map<std::string, std::vector<uint8_t>> read_files(const SegmentEntry& merged) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const std::filesystem::path& path : merged.meta.list_files()) {
      auto slice = index_->directory().open_read(path);
      if (!slice) continue;
      OwnedBytes bytes = *slice->read_bytes();
      const std::string name = path.string();
      files[name.substr(name.find('.'))].assign(bytes.data(), bytes.data() + bytes.len());
    }
    return files;
  }

  RamDirectory ram_;
  Field title_, body_, id_;
  std::optional<Index> index_;
};

TEST_F(MergerTest, MergingFieldsOnThreadsWritesTheSameBytes) {
  for (bool with_deletes : {false, true}) {
    SCOPED_TRACE(with_deletes ? "with deletes" : "without deletes");
    create_index();
    const std::vector<SegmentMeta> segments = committed_segments(with_deletes);
    ASSERT_GE(segments.size(), 3u);
    TaskGroup tasks;
    const auto on_threads = merged_files(segments, &tasks);
    const auto on_one_thread = merged_files(segments, nullptr);
    for (const char* extension : {".idx", ".pos", ".term", ".fieldnorm", ".fast", ".store"}) {
      ASSERT_TRUE(on_threads.count(extension)) << extension;
      EXPECT_FALSE(on_threads.at(extension).empty()) << extension;
    }
    EXPECT_EQ(on_threads, on_one_thread);
  }
}

// The new files are registered on a thread of the group while the merge is
// planned: a failed registration is the merge's error, on threads or not,
// and nothing of the merge runs on once it has returned.
TEST_F(MergerTest, AFailedRegistrationOfTheNewFilesFailsTheMerge) {
  auto gate = std::make_shared<test_support::MergeGate>();
  create_index(std::make_unique<test_support::GatedDirectory>(ram_, gate));
  const std::vector<SegmentMeta> segments = committed_segments(false);
  ASSERT_GE(segments.size(), 3u);
  std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
  for (bool on_threads : {true, false}) {
    SCOPED_TRACE(on_threads ? "on threads" : "on one thread");
    std::vector<SegmentEntry> entries;
    for (const SegmentMeta& meta : segments) entries.push_back(SegmentEntry{meta, deletes->make_cursor(), std::nullopt});
    TaskGroup tasks;
    gate->managed_list_saves_left = 0;
    auto merged = merge_segments(*index_, entries, 0, on_threads ? &tasks : nullptr);
    gate->managed_list_saves_left = -1;
    ASSERT_FALSE(merged.has_value());
    EXPECT_NE(merged.error().message().find("no room for the managed list"), std::string::npos)
        << merged.error().message();
    // The same merge goes through once the list can be written.
    auto retried = merge_segments(*index_, entries, 0, on_threads ? &tasks : nullptr);
    ASSERT_TRUE(retried.has_value()) << retried.error().message();
    ASSERT_TRUE(retried->has_value());
    EXPECT_FALSE(read_files(**retried).at(".idx").empty());
  }
}

}  // namespace
}  // namespace korvane
