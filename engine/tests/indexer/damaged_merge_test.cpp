#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/src/task_group.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

// Merges of a segment with deletes whose postings, positions or terms were
// damaged after it was written (the footers' CRCs are not checked on open):
// the merge reads the source document by document, and damage must end it
// with an error value, never an abort, whatever the bytes say.
class DamagedMergeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SchemaBuilder builder;
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(test_support::stored_text_with_positions())));
    id_ = *builder.add_field(
        FieldEntry::unchecked("id", FieldType::u64(NumericOptions{.indexed = true, .fast = true, .stored = true})));
    index_.emplace(*IndexBuilder().set_schema(std::move(builder).build()).create(ram_.box_clone()));
    IndexWriter writer = *index_->writer(1, 15'000'000);
    uint64_t id = 0;
    // 200 documents, then 50: "the" twice in each (a full block and a
    // tail of frequencies), "x<id>" once (a tail of one document).
    for (const uint64_t count : {200, 50}) {
      for (uint64_t i = 0; i < count; ++i, ++id) {
        CompactDocument document;
        const std::string own = std::to_string(id);
        ASSERT_TRUE(document.add_field_value(
            body_.id, OwnedValue::str("the x" + own + " w" + std::to_string(id % 7) + " the")));
        ASSERT_TRUE(document.add_field_value(id_.id, OwnedValue::u64(id)));
        ASSERT_TRUE(writer.add_document(std::move(document)));
      }
      ASSERT_TRUE(writer.commit());
    }
    for (uint64_t deleted = 0; deleted < id; deleted += 10) writer.delete_term(Term::from_field_u64(id_, deleted));
    ASSERT_TRUE(writer.commit());
    ASSERT_TRUE(std::move(writer).wait_merging_threads());
    segments_ = index_->load_metas()->segments;
    ASSERT_EQ(segments_.size(), 2u);
    if (segments_[0].max_doc() != 200) std::swap(segments_[0], segments_[1]);
    ASSERT_EQ(segments_[0].max_doc(), 200u);
    ASSERT_TRUE(segments_[0].has_deletes());
  }

  Segment damaged_segment() const { return index_->segment(segments_[0]); }

  std::vector<uint8_t> body(SegmentComponent component) const {
    OwnedBytes bytes = *damaged_segment().open_read(component)->read_bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  // Replaces the component's body, under a sound footer.
  void rewrite(SegmentComponent component, const std::vector<uint8_t>& bytes) const {
    const Segment segment = damaged_segment();
    ASSERT_TRUE(index_->directory().delete_file(segment.relative_path(component)));
    auto handle = segment.open_write(component);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->write_all(bytes));
    ASSERT_TRUE(std::move(*handle).terminate());
  }

  // Where the body field's sub-file starts in the component.
  size_t field_start(SegmentComponent component) const {
    return CompositeFile::open(*damaged_segment().open_read(component))->open_read(body_.id)->start();
  }

  TermInfo term_info(const std::string& text) const {
    SegmentReader reader = *SegmentReader::open(damaged_segment());
    const Term term = Term::from_field_text(body_, text);
    return **(*reader.inverted_index(body_))->terms().get(term.serialized_value_bytes());
  }

  // Merges both segments, on one thread and on threads; the new segment's
  // files are dropped again.
  std::vector<Result<std::optional<SegmentEntry>>> merge() const {
    std::vector<Result<std::optional<SegmentEntry>>> results;
    for (const bool on_threads : {false, true}) {
      std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
      std::vector<SegmentEntry> entries;
      for (const SegmentMeta& meta : segments_) entries.push_back(SegmentEntry{meta, deletes->make_cursor(), std::nullopt});
      TaskGroup tasks;
      results.push_back(merge_segments(*index_, entries, 0, on_threads ? &tasks : nullptr));
      if (results.back() && results.back()->has_value()) {
        for (const std::filesystem::path& path : (*results.back())->meta.list_files()) {
          (void)index_->directory().delete_file(path);
        }
      }
    }
    return results;
  }

  RamDirectory ram_;
  Field body_, id_;
  std::optional<Index> index_;
  std::vector<SegmentMeta> segments_;
};

// Damage the reader lets through as values (frequencies the positions
// cannot back, widths past 32 bits, blocks running past the term) fails the
// merge as corrupted data; the same merge goes through on the sound bytes.
TEST_F(DamagedMergeTest, DamagedPostingsAndPositionsFailTheMerge) {
  const TermInfo the = term_info("the");
  const TermInfo own = term_info("x5");
  ASSERT_GE(the.doc_freq, 128u);
  ASSERT_EQ(own.doc_freq, 1u);
  const size_t postings = field_start(SegmentComponent::Postings) + 8;
  const size_t positions = field_start(SegmentComponent::Positions);
  struct Case {
    const char* name;
    SegmentComponent component;
    size_t offset;
    uint8_t value;
  };
  const Case cases[] = {
      // A tail of one document: gap, then frequency, one VInt byte each.
      {"a tail frequency past the term's positions", SegmentComponent::Postings, postings + own.postings_range.start + 1,
       0xFF},
      {"the last tail frequency of a term with a full block past its positions", SegmentComponent::Postings,
       postings + the.postings_range.end - 1, 0xFF},
      // Skip length, last doc (4 bytes), doc width, frequency width.
      {"a full block's frequency width past the term's bytes", SegmentComponent::Postings,
       postings + the.postings_range.start + 6, 32},
      {"a full block's positions sum past the stream", SegmentComponent::Postings,
       postings + the.postings_range.start + 10, 0xFF},
      // Block count, then a width per block.
      {"a position block wider than 32 bits", SegmentComponent::Positions, positions + the.positions_range.start + 1,
       33},
      {"more position blocks than bytes", SegmentComponent::Positions, positions + the.positions_range.start, 0xFF},
  };
  const std::vector<uint8_t> sound_postings = body(SegmentComponent::Postings);
  const std::vector<uint8_t> sound_positions = body(SegmentComponent::Positions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = c.component == SegmentComponent::Postings ? sound_postings : sound_positions;
    ASSERT_LT(c.offset, bytes.size());
    ASSERT_NE(bytes[c.offset], c.value);
    bytes[c.offset] = c.value;
    rewrite(c.component, bytes);
    for (const auto& merged : merge()) {
      ASSERT_FALSE(merged.has_value());
      EXPECT_NE(merged.error().message().find("orrupt"), std::string::npos) << merged.error().message();
    }
    rewrite(c.component, c.component == SegmentComponent::Postings ? sound_postings : sound_positions);
  }
  for (const auto& merged : merge()) ASSERT_TRUE(merged.has_value()) << merged.error().message();
}

}  // namespace
}  // namespace korvane
