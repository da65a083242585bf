#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/index/index.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/recorded_services.h"
#include "engine/tests/indexer/segment_read_back.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace test_support;


// A writer with its real segment updater and delete queue over an index
// whose meta.json was last committed at a chosen opstamp.
class WriterOverUpdaterTest : public ::testing::Test {
 protected:
  WriterOverUpdaterTest() {
    SchemaBuilder builder;
    const TextOptions text = test_support::stored_text_with_positions();
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
    index_.emplace(*Index::create_in_ram(std::move(builder).build()));
  }

  void commit_meta_at(Opstamp opstamp) {
    const IndexMeta meta = *index_->load_metas();
    ASSERT_TRUE(write_meta_file(IndexMeta{meta.index_settings, meta.segments, meta.schema, opstamp, std::nullopt},
                                index_->directory()));
  }

  IndexWriter writer() { return recorded_writer(*index_, services_, 1); }

  CompactDocument doc(const std::string& text) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(body_.id, OwnedValue::str(text)));
    return document;
  }

  Opstamp delete_word(IndexWriter& writer, const std::string& word) {
    return *writer.delete_query(TermQuery(Term::from_field_text(body_, word), IndexOption::Basic));
  }

  std::vector<uint8_t> delete_file_body(const SegmentMeta& meta) {
    return test_support::delete_file_body(index_->segment(meta));
  }

  Field body_;
  std::optional<Index> index_;
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
};

// Every consideration of merges on the updater thread takes an opstamp too:
// one per segment a worker hands over and one per commit.
TEST_F(WriterOverUpdaterTest, OpstampsFollowTheCommittedOneThroughCommitAndRollback) {
  commit_meta_at(12);
  IndexWriter w = writer();
  EXPECT_EQ(w.commit_opstamp(), 12u);
  EXPECT_EQ(*w.add_document(doc("a")), 12u);
  EXPECT_EQ(delete_word(w, "a"), 13u);
  // A term no weight can be built for still spends its opstamp.
  EXPECT_EQ(w.delete_term(Term::from_field_text(Field(99), "a")), 14u);
  EXPECT_EQ(*w.add_document(doc("b")), 15u);
  // The hand-over of the one segment takes 16.
  EXPECT_EQ(*w.commit(), 17u);
  EXPECT_EQ(index_->load_metas()->opstamp, 17u);
  EXPECT_EQ(w.commit_opstamp(), 12u);
  // The commit's own consideration took 18.
  EXPECT_EQ(*w.add_document(doc("c")), 19u);

  // The replacement writer starts over from meta.json.
  EXPECT_EQ(*w.rollback(), 17u);
  EXPECT_EQ(w.commit_opstamp(), 17u);
  EXPECT_EQ(*w.add_document(doc("d")), 17u);
  EXPECT_EQ(*w.commit(), 19u);
  EXPECT_EQ(w.commit_opstamp(), 17u);

  const IndexMeta committed = *index_->load_metas();
  EXPECT_EQ(committed.opstamp, 19u);
  uint32_t docs = 0;
  for (const SegmentMeta& meta : committed.segments) docs += meta.num_docs();
  // "a" was deleted, "c" rolled back.
  EXPECT_EQ(docs, 2u);
}

TEST_F(WriterOverUpdaterTest, CommitsWithNothingAddedStampOnlyThemselvesAndTheirMergeCheck) {
  commit_meta_at(12);
  IndexWriter w = writer();
  // What the first operation would have received.
  EXPECT_EQ(*w.commit(), 12u);
  EXPECT_EQ(index_->load_metas()->opstamp, 12u);
  EXPECT_EQ(*w.commit(), 14u);
  EXPECT_EQ(*w.add_document(doc("a")), 16u);
  EXPECT_EQ(w.commit_opstamp(), 12u);
}

TEST_F(WriterOverUpdaterTest, DeleteAllRevertsTheStamperToTheCommittedOpstamp) {
  commit_meta_at(9);
  IndexWriter w = writer();
  for (Opstamp expected = 9; expected <= 18; ++expected) EXPECT_EQ(*w.add_document(doc("x")), expected);
  EXPECT_EQ(w.delete_all_documents(), 9u);
  EXPECT_EQ(*w.add_document(doc("y")), 9u);
  EXPECT_EQ(w.commit_opstamp(), 9u);
  // The ten documents added before it are gone too, though no worker had
  // handed them over yet.
  ASSERT_TRUE(w.commit());
  const IndexMeta committed = *index_->load_metas();
  ASSERT_EQ(committed.segments.size(), 1u);
  EXPECT_EQ(committed.segments[0].num_docs(), 1u);
  SegmentFiles files(index_->segment(committed.segments[0]));
  EXPECT_EQ(files.docs(body_, "y").size(), 1u);
}

// Three documents stamped 5, 7 and 8 with a delete stamped 6 between them:
// the worker deletes only the document stamped 5, and leaves the delete
// stamped 9 to the commit.
TEST_F(WriterOverUpdaterTest, WorkerAppliesQueuedDeletesByOpstampToItsNewSegment) {
  commit_meta_at(5);
  IndexWriter w = writer();
  ASSERT_EQ(*w.add_document(doc("a five")), 5u);
  ASSERT_EQ(delete_word(w, "a"), 6u);
  ASSERT_EQ(*w.add_document(doc("a seven")), 7u);
  ASSERT_EQ(*w.add_document(doc("a eight")), 8u);
  ASSERT_EQ(delete_word(w, "eight"), 9u);

  auto prepared = w.prepare_commit();
  ASSERT_TRUE(prepared.has_value()) << prepared.error().message();
  // Handed over, not yet committed: the entry the worker built.
  std::vector<SegmentEntry> entries = services_->updater(0)->segment_manager().segment_entries();
  ASSERT_EQ(entries.size(), 1u);
  SegmentEntry& entry = entries[0];
  EXPECT_EQ(entry.meta.max_doc(), 3u);
  EXPECT_FALSE(entry.meta.has_deletes());
  ASSERT_TRUE(entry.alive_bitset.has_value());
  EXPECT_FALSE(entry.alive_bitset->contains(0));
  EXPECT_TRUE(entry.alive_bitset->contains(1));
  EXPECT_TRUE(entry.alive_bitset->contains(2));
  ASSERT_NE(entry.delete_cursor.get(), nullptr);
  EXPECT_EQ(entry.delete_cursor.get()->opstamp, 9u);
  // Nothing is written for the worker's deletes.
  EXPECT_FALSE(*index_->directory().exists(entry.meta.relative_path(SegmentComponent::Delete)));

  const Opstamp commit = *std::move(*prepared).commit();
  const IndexMeta committed = *index_->load_metas();
  ASSERT_EQ(committed.segments.size(), 1u);
  const SegmentMeta& segment = committed.segments[0];
  EXPECT_EQ(*segment.deletes(), (DeleteMeta{2, commit}));
  // max_value 3, then one word: only document 1 alive.
  EXPECT_THAT(delete_file_body(segment), ElementsAre(3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0));
}

// Deletes queued before a worker's first document of a segment are passed
// at the start of the segment; the segment is registered without an alive
// set and without anything to apply.
TEST_F(WriterOverUpdaterTest, DeletesOlderThanTheSegmentAreNotAppliedToIt) {
  IndexWriter w = writer();
  delete_word(w, "a");
  ASSERT_TRUE(w.add_document(doc("a b")));
  auto prepared = w.prepare_commit();
  ASSERT_TRUE(prepared.has_value());
  std::vector<SegmentEntry> entries = services_->updater(0)->segment_manager().segment_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].alive_bitset.has_value());
  EXPECT_EQ(entries[0].delete_cursor.get(), nullptr);
  ASSERT_TRUE(std::move(*prepared).commit());
  const IndexMeta committed = *index_->load_metas();
  ASSERT_EQ(committed.segments.size(), 1u);
  EXPECT_FALSE(committed.segments[0].has_deletes());
}

TEST_F(WriterOverUpdaterTest, MetaJsonListsSegmentsByDecreasingMaxDoc) {
  services_->policy = [](size_t) { return std::make_shared<NoMergePolicy>(); };
  IndexWriter w = writer();
  for (int docs : {1, 3, 2}) {
    for (int i = 0; i < docs; ++i) ASSERT_TRUE(w.add_document(doc("x")));
    ASSERT_TRUE(w.commit());
  }
  std::vector<uint32_t> max_docs;
  const IndexMeta committed = *index_->load_metas();
  for (const SegmentMeta& meta : committed.segments) max_docs.push_back(meta.max_doc());
  EXPECT_THAT(max_docs, ElementsAre(3, 2, 1));

  // Counts no segment can hold, as a damaged meta.json may claim them, are
  // refused before any writer orders them.
  IndexMeta claimed = *index_->load_metas();
  claimed.segments.clear();
  for (uint32_t max_doc : {5u, 3'000'000'000u, 2'147'483'648u, 7u}) {
    claimed.segments.push_back(SegmentMeta::from_committed(index_->inventory(), SegmentId::generate(), max_doc, std::nullopt));
  }
  ASSERT_TRUE(write_meta_file(claimed, index_->directory()));
  auto updater = SegmentUpdater::create(*index_, std::make_shared<Stamper>(50), DeleteQueue::create()->make_cursor(), 1);
  ASSERT_FALSE(updater.has_value());
  EXPECT_NE(updater.error().data_corruption(), nullptr);
}

// A delete removes the documents of a new segment stamped before it, and
// only once the segment holds a document stamped after it.
TEST_F(WriterOverUpdaterTest, DeletesOfANewSegmentCompareOpstamps) {
  {
    IndexWriter w = writer();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.add_document(doc("a")));
    ASSERT_TRUE(w.commit());
  }
  const Segment segment = index_->segment(index_->load_metas()->segments.at(0));
  TermQuery query(Term::from_field_text(body_, "a"), IndexOption::Basic);
  std::shared_ptr<const Weight> weight(*query.weight(EnableScoring::disabled_from_schema(index_->schema())));
  struct Case {
    std::vector<Opstamp> doc_opstamps;
    std::optional<std::vector<bool>> alive;  // none: nothing removed
    bool delete_left_pending;
  };
  const Case cases[] = {
      // A document stamped like the delete survives it.
      {{5, 6, 7}, std::vector<bool>{false, true, true}, false},
      {{7, 8, 9}, std::nullopt, false},
      {{1, 2, 7}, std::vector<bool>{false, false, true}, false},
      // Every document older: the delete waits for the commit.
      {{1, 2, 3}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
    DeleteCursor cursor = queue->make_cursor();
    queue->push(6, weight);
    auto alive = cursor.apply_to_new_segment(segment, c.doc_opstamps);
    ASSERT_TRUE(alive.has_value()) << alive.error().message();
    ASSERT_EQ(alive->has_value(), c.alive.has_value()) << c.doc_opstamps[0];
    if (c.alive) {
      for (uint32_t doc = 0; doc < 3; ++doc) EXPECT_EQ((*alive)->contains(doc), (*c.alive)[doc]) << doc;
    }
    EXPECT_EQ(cursor.has_operation(), c.delete_left_pending) << c.doc_opstamps[0];
  }
  // Without opstamps every matching document goes.
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  DeleteCursor cursor = queue->make_cursor();
  queue->push(6, weight);
  BitSet alive = BitSet::with_max_value_and_full(3);
  auto reader = SegmentReader::open(segment);
  ASSERT_TRUE(reader.has_value());
  auto changed = compute_deleted_bitset(alive, *reader, cursor, std::nullopt, 6);
  ASSERT_TRUE(changed.has_value());
  EXPECT_TRUE(*changed);
  EXPECT_EQ(alive.len(), 0u);
}

// A segment already advanced to an opstamp is not advanced to it again:
// doing so would write a second delete file of the same name.
TEST_F(WriterOverUpdaterTest, AdvancingDeletesToTheSegmentsOwnDeleteOpstampChangesNothing) {
  Opstamp commit = 0;
  {
    IndexWriter w = writer();
    ASSERT_TRUE(w.add_document(doc("a")));
    ASSERT_TRUE(w.add_document(doc("b")));
    ASSERT_TRUE(w.commit());
    delete_word(w, "a");
    commit = *w.commit();
  }
  const SegmentMeta meta = index_->load_metas()->segments.at(0);
  ASSERT_EQ(meta.deletes(), (std::optional<DeleteMeta>(DeleteMeta{1, commit})));
  TermQuery query(Term::from_field_text(body_, "b"), IndexOption::Basic);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  SegmentEntry entry{meta, queue->make_cursor(), std::nullopt};
  queue->push(1, std::shared_ptr<const Weight>(*query.weight(EnableScoring::disabled_from_schema(index_->schema()))));

  auto same = advance_deletes(index_->segment(entry.meta), entry, commit);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(entry.meta.deletes(), meta.deletes());
  EXPECT_NE(entry.delete_cursor.get(), nullptr);

  auto later = advance_deletes(index_->segment(entry.meta), entry, commit + 1);
  ASSERT_TRUE(later.has_value()) << later.error().message();
  EXPECT_EQ(entry.meta.deletes(), (std::optional<DeleteMeta>(DeleteMeta{2, commit + 1})));
  EXPECT_EQ(entry.delete_cursor.get(), nullptr);
  EXPECT_THAT(delete_file_body(entry.meta), ElementsAre(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace korvane
