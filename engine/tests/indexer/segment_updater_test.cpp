/*
 * Checks how deletes, commits and merges change what an index holds, from the delete queue alone
 * up to a whole writer. SegmentUpdaterTest drives a real writer over a RAM directory and then
 * compares meta.json, delete files and segment contents; StoreMergeTest builds on it with small
 * store blocks and calls merge_segments itself. HeldMergesTest and the task tests run a
 * SegmentUpdater without a writer, mostly on segments without documents, whose merge just removes
 * them. Work runs on other threads, so its effect is certain once its future or
 * wait_merging_threads has returned.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/src/thread_name.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/index/segment.h"
#include "engine/src/indexer/delete_queue.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/indexer/segment_updater.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/segment_read_back.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace test_support;

constexpr uint64_t kBudget = 15'000'000;

// A cursor with nothing to read gives null, shown here as 0. The tests push opstamps from 1 up, so
// 0 cannot be mistaken for an operation.
Opstamp opstamp_of(const DeleteOperation* operation) { return operation == nullptr ? 0 : operation->opstamp; }

// The operations carry no target, since the order and number of opstamps seen are all that is
// compared.
TEST(DeleteQueueTest, CursorsSeeLaterOperationsOnceInOrder) {
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  queue->push(1, nullptr);
  queue->push(2, nullptr);
  // Pushed before the cursor, not yet in a block: still seen.
  DeleteCursor first = queue->make_cursor();
  // A copied cursor moves on its own: `second` stays at opstamp 1 while `first` goes on to the
  // end.
  DeleteCursor second = first;
  EXPECT_EQ(opstamp_of(first.get()), 1u);
  EXPECT_TRUE(first.advance());
  EXPECT_EQ(opstamp_of(first.get()), 2u);
  EXPECT_TRUE(first.advance());
  // Reaching the end is not final. The same cursor returns operation 3 below, once it has been
  // pushed, without being made again.
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_FALSE(first.advance());
  // A cursor made now starts after both.
  DeleteCursor late = queue->make_cursor();
  EXPECT_EQ(late.get(), nullptr);

  queue->push(3, nullptr);
  EXPECT_EQ(opstamp_of(first.get()), 3u);
  EXPECT_EQ(opstamp_of(late.get()), 3u);
  // Both reach the same block: one flush, shared.
  EXPECT_EQ(first.get(), late.get());
  // `second` still stands at 1, so this passes 1 and 2 and stops at 3, on the very operation that
  // `first` has reached.
  second.skip_to(3);
  EXPECT_EQ(second.get(), first.get());
}

TEST(DeleteQueueTest, DroppedOperationsAreSkipped) {
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  DeleteCursor cursor = queue->make_cursor();
  queue->push(5, nullptr);
  // Reading does not consume: `cursor` still stands on 5 when the operations are dropped, and 6
  // has been read by nobody.
  EXPECT_EQ(opstamp_of(cursor.get()), 5u);
  DeleteCursor unread = queue->make_cursor();
  queue->push(6, nullptr);
  queue->drop_pending();
  queue->push(1, nullptr);
  // Both cursors go straight to the new operation, the one that stood on 5 included. Its opstamp
  // is lower than the dropped ones, so cursors must follow the order of pushes rather than expect
  // growing numbers.
  EXPECT_EQ(opstamp_of(cursor.get()), 1u);
  EXPECT_EQ(opstamp_of(unread.get()), 1u);
}

class SegmentUpdaterTest : public ::testing::Test {
 protected:
  // The block size is a parameter so that a derived fixture can get stores of several blocks from
  // few documents. It has to be set here because the settings are fixed when the index is created.
  explicit SegmentUpdaterTest(size_t docstore_blocksize = 16384) {
    SchemaBuilder builder;
    const TextOptions text = test_support::stored_text_with_positions();
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
    NumericOptions year;
    year.indexed = true;
    year.fast = true;
    year.stored = true;
    year_ = *builder.add_field(FieldEntry::unchecked("year", FieldType::u64(year)));
    IndexSettings settings;
    settings.docstore_blocksize = docstore_blocksize;
    index_.emplace(*IndexBuilder()
                        .set_schema(std::move(builder).build())
                        .set_settings(settings)
                        .create(std::make_unique<RamDirectory>()));
  }

  // One indexing worker keeps documents in the order they were added, which lets tests name
  // document ids. The third option is the number of merge threads. The lease's directory lock
  // moves into the writer, so an earlier writer has to be gone before this is called again.
  IndexWriter writer() {
    auto lease = index_->lease_writer(1, kBudget);
    EXPECT_TRUE(lease.has_value());
    auto writer = IndexWriter::create(*index_, IndexWriterOptions{kBudget, 1, 4}, std::move(lease->directory_lock),
                                      segment_updater_services());
    EXPECT_TRUE(writer.has_value()) << (writer ? "" : writer.error().message());
    return std::move(*writer);
  }

  // The body goes in before the year. The merge test reads the year back as the second stored
  // value, so this order matters.
  CompactDocument doc(const std::string& text, uint64_t year) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(body_.id, OwnedValue::str(text)));
    EXPECT_TRUE(document.add_field_value(year_.id, OwnedValue::u64(year)));
    return document;
  }

  Opstamp delete_term(IndexWriter& writer, const std::string& word) {
    return *writer.delete_query(TermQuery(Term::from_field_text(body_, word), IndexOption::Basic));
  }

  // Read anew from the directory on each call, so it shows what has been published and not what a
  // writer still holds.
  IndexMeta meta() { return *index_->load_metas(); }

  std::vector<uint8_t> delete_file_body(const SegmentMeta& meta) {
    // The member hides the free function of the same name, so the call has to be qualified.
    return test_support::delete_file_body(index_->segment(meta));
  }

  Field body_, year_;
  std::optional<Index> index_;
};

TEST_F(SegmentUpdaterTest, WorkerAppliesOnlyDeletesOfEarlierDocuments) {
  IndexWriter w = writer();
  // With one worker these become documents 0, 1 and 2. All three contain "a", but the delete is
  // issued after the first, so document 0 alone may go.
  ASSERT_TRUE(w.add_document(doc("a x", 1)));
  delete_term(w, "a");
  ASSERT_TRUE(w.add_document(doc("a y", 2)));
  ASSERT_TRUE(w.add_document(doc("a z", 3)));
  const Opstamp commit = *w.commit();

  const IndexMeta committed = meta();
  EXPECT_EQ(committed.opstamp, commit);
  ASSERT_EQ(committed.segments.size(), 1u);
  const SegmentMeta& segment = committed.segments[0];
  EXPECT_EQ(segment.max_doc(), 3u);
  ASSERT_TRUE(segment.deletes().has_value());
  // One document is deleted, and the delete file bears the opstamp of the commit, not that of the
  // delete operation.
  EXPECT_EQ(*segment.deletes(), (DeleteMeta{1, commit}));
  // max_value 3, then one word with documents 1 and 2 alive.
  EXPECT_THAT(delete_file_body(segment), ElementsAre(3, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0));
  SegmentFiles files(index_->segment(segment));
  // The reader must come to the same result from the delete file as the raw bytes above.
  EXPECT_TRUE(files.reader().is_deleted(0));
  EXPECT_EQ(files.reader().num_docs(), 2u);
}

TEST_F(SegmentUpdaterTest, CommitAppliesDeletesAndKeepsOlderDeleteFiles) {
  IndexWriter w = writer();
  for (uint64_t i = 0; i < 3; ++i) ASSERT_TRUE(w.add_document(doc("word" + std::to_string(i), i)));
  const Opstamp first = *w.commit();
  EXPECT_FALSE(meta().segments.at(0).deletes().has_value());

  delete_term(w, "word1");
  const Opstamp second = *w.commit();
  EXPECT_GT(second, first);
  IndexMeta committed = meta();
  EXPECT_EQ(committed.opstamp, second);
  ASSERT_EQ(committed.segments.size(), 1u);
  EXPECT_EQ(*committed.segments[0].deletes(), (DeleteMeta{1, second}));
  // Documents 0 and 2 are alive, so the word is 1 + 4 = 5, its lowest byte first. The leading four
  // bytes again hold the max_value of 3.
  EXPECT_THAT(delete_file_body(committed.segments[0]), ElementsAre(3, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0));

  // A delete of documents already deleted writes no new delete file.
  delete_term(w, "word1");
  const Opstamp third = *w.commit();
  committed = meta();
  // The commit's opstamp moves on even though the segment is unchanged, so a delete file's opstamp
  // may lie behind that of the index.
  EXPECT_EQ(committed.opstamp, third);
  EXPECT_EQ(*committed.segments[0].deletes(), (DeleteMeta{1, second}));

  // Deleting the rest drops the segment from meta.json.
  delete_term(w, "word0");
  delete_term(w, "word2");
  ASSERT_TRUE(w.commit());
  EXPECT_TRUE(meta().segments.empty());
}

TEST_F(SegmentUpdaterTest, DeleteAllDropsDeletesIssuedBeforeIt) {
  IndexWriter w = writer();
  ASSERT_TRUE(w.add_document(doc("a", 1)));
  ASSERT_TRUE(w.commit());
  delete_term(w, "a");
  // The delete of "a" is still pending here. If it outlived this call, it could hit the new
  // document "a" added next.
  w.delete_all_documents();
  ASSERT_TRUE(w.add_document(doc("a", 2)));
  ASSERT_TRUE(w.commit());
  const IndexMeta committed = meta();
  ASSERT_EQ(committed.segments.size(), 1u);
  // One segment with one document: the segment committed first is gone, and the new one has no
  // deletes.
  EXPECT_EQ(committed.segments[0].max_doc(), 1u);
  EXPECT_FALSE(committed.segments[0].has_deletes());
}

TEST_F(SegmentUpdaterTest, CommitWithoutSegmentsWritesEmptyList) {
  IndexWriter w = writer();
  const Opstamp commit = *w.commit();
  const IndexMeta committed = meta();
  EXPECT_TRUE(committed.segments.empty());
  EXPECT_EQ(committed.opstamp, commit);
}

TEST_F(SegmentUpdaterTest, RolledBackWriterKillsItsUpdater) {
  IndexWriter w = writer();
  ASSERT_TRUE(w.add_document(doc("a", 1)));
  ASSERT_TRUE(w.rollback());
  // The same writer stays usable after the rollback. This commit must publish nothing of the
  // document added before it.
  ASSERT_TRUE(w.commit());
  EXPECT_TRUE(meta().segments.empty());
}

TEST_F(SegmentUpdaterTest, EightCommitsMergeInTheBackground) {
  IndexWriter w = writer();
  for (uint64_t i = 0; i < 8; ++i) {
    ASSERT_TRUE(w.add_document(doc("keep " + std::to_string(i), i)));
    ASSERT_TRUE(w.add_document(doc("gone " + std::to_string(i), 100 + i)));
    // Issued ahead of the last commit and after every "gone" document was added, so it reaches all
    // eight segments.
    if (i == 7) delete_term(w, "gone");
    ASSERT_TRUE(w.commit());
  }
  // The merge may or may not have ended by now. The value is the same either way, as the check
  // after the wait shows.
  const Opstamp last_commit = meta().opstamp;
  ASSERT_TRUE(std::move(w).wait_merging_threads());

  const IndexMeta merged = meta();
  // The merge of committed segments keeps the commit's opstamp.
  EXPECT_EQ(merged.opstamp, last_commit);
  ASSERT_EQ(merged.segments.size(), 1u);
  // Sixteen documents went in and eight were deleted. The merge leaves the deleted ones out and
  // numbers the rest from 0, so no delete file is needed.
  EXPECT_EQ(merged.segments[0].max_doc(), 8u);
  EXPECT_FALSE(merged.segments[0].deletes().has_value());

  SegmentFiles files(index_->segment(merged.segments[0]));
  const std::vector<std::string> keys = files.keys(body_);
  // A term whose documents are all deleted must vanish from the dictionary, not stay with an empty
  // list.
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "gone"), 0);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "keep"), 1);
  EXPECT_THAT(files.docs(body_, "keep"), ElementsAre(0, 1, 2, 3, 4, 5, 6, 7));
  auto year_column = *files.fast().u64_column_for_types("year");
  ASSERT_TRUE(year_column.has_value());
  std::set<uint64_t> years;
  // The order in which the merge takes its segments is not assumed. The loop checks that the parts
  // of a document agree under one id, and the set of years then proves that none is missing or
  // doubled.
  for (DocId doc = 0; doc < 8; ++doc) {
    // Store, fast field and postings agree on the order of the documents.
    auto stored = files.store().get(doc);
    ASSERT_TRUE(stored.has_value());
    const uint64_t stored_year = stored->read_value(stored->field_value(1).second)->as_u64();
    EXPECT_EQ(year_column->column.first(doc), stored_year);
    // The text is "keep N" with N the year, so the number is a term found in one document, once,
    // at position 1. The two words also give the field norm of 2.
    EXPECT_THAT(files.postings(body_, std::to_string(stored_year)),
                ElementsAre(ReadPosting{doc, 1, {1}}));
    EXPECT_EQ(files.fieldnorms(body_)->fieldnorm(doc), 2u);
    years.insert(stored_year);
  }
  EXPECT_EQ(years, (std::set<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// Names the operating system shows for this process's threads.
std::vector<std::string> os_thread_names() {
  std::vector<std::string> names;
  // Linux lists one directory per thread here. A thread may end between the listing and the read,
  // in which case getline fails and it is skipped.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

TEST_F(SegmentUpdaterTest, ADroppedWriterLeavesNoThreadBehind) {
  {
    IndexWriter w = writer();
    // The eighth commit starts a merge; the writer goes while it runs.
    for (uint64_t i = 0; i < 8; ++i) {
      ASSERT_TRUE(w.add_document(doc("word " + std::to_string(i), i)));
      auto committed = w.commit();
      ASSERT_TRUE(committed.has_value()) << committed.error().diagnostic();
    }
  }
  // A joined thread may stay listed a moment after its join returns.
  const auto writer_thread = [](const std::string& name) {
    // Linux keeps 15 characters of a thread name, so a longer prefix has to be cut to that length
    // before it can match.
    return name.starts_with(kMergeThreadPrefix) || name == kSegmentUpdaterThreadName ||
           name.starts_with(kIndexingThreadPrefix.substr(0, 15));
  };
  std::vector<std::string> left;
  // Up to 100 looks with 10 ms between them, so a thread that really stays behind fails the test
  // after about a second.
  for (int attempt = 0; attempt < 100; ++attempt) {
    left.clear();
    for (const std::string& name : os_thread_names()) {
      if (writer_thread(name)) left.push_back(name);
    }
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The message is evaluated on failure alone, when `left` has an element for front() to return.
  EXPECT_TRUE(left.empty()) << left.front();
  // Merged or not, the commit holds all eight documents.
  uint32_t docs = 0;
  for (const SegmentMeta& segment : meta().segments) docs += segment.num_docs();
  EXPECT_EQ(docs, 8u);
}

// Blocks of a few documents each, so that small segments have several.
class StoreMergeTest : public SegmentUpdaterTest {
 protected:
  StoreMergeTest() : SegmentUpdaterTest(128) {}

  // Two committed segments of `num_docs` documents each.
  std::vector<SegmentEntry> two_segments(uint32_t num_docs) {
    IndexWriter w = writer();
    // Lets one test call this repeatedly on the same index: the segments of the previous call are
    // gone once the first commit below is done.
    w.delete_all_documents();
    for (int segment = 0; segment < 2; ++segment) {
      for (uint32_t i = 0; i < num_docs; ++i) EXPECT_TRUE(w.add_document(doc("some stored words " + std::to_string(i), i)));
      EXPECT_TRUE(w.commit());
    }
    std::vector<SegmentEntry> entries;
    for (const SegmentMeta& segment : meta().segments) {
      entries.push_back(SegmentEntry{segment, queue_->make_cursor(), std::nullopt});
    }
    return entries;
  }

  size_t num_blocks(const SegmentMeta& meta) {
    SegmentFiles files(index_->segment(meta));
    return files.store().block_checkpoints()->size();
  }

  // Documents in a full block.
  uint32_t docs_per_block() {
    // Measures the block capacity instead of computing it, with the same texts that two_segments
    // writes. Forty documents far exceed 128 bytes, so the first block is a full one.
    IndexWriter w = writer();
    for (uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(w.add_document(doc("some stored words " + std::to_string(i), i)));
    EXPECT_TRUE(w.commit());
    SegmentFiles files(index_->segment(meta().segments.at(0)));
    const Checkpoint first = files.store().block_checkpoints()->at(0);
    // Comes after the checkpoint is read, since the segment leaves meta.json with the commit that
    // follows. The index is then empty for the test proper.
    w.delete_all_documents();
    EXPECT_TRUE(w.commit());
    return first.doc_end - first.doc_start;
  }

  // Nothing is pushed here, so cursors made from it bring no deletes into a merge. It is separate
  // from the queue of the writer that built the segments.
  std::shared_ptr<DeleteQueue> queue_ = DeleteQueue::create();
};

TEST_F(StoreMergeTest, StoresOfSixBlocksAreStackedAndOfFiveRewritten) {
  const uint32_t per_block = docs_per_block();
  // With one document per block the last block would already be full, and a rewritten store would
  // have as many blocks as its sources.
  ASSERT_GE(per_block, 2u);
  struct Case {
    uint32_t blocks;
    bool stacked;
  };
  for (const Case c : {Case{6, true}, Case{5, false}}) {
    // The last block holds one document: re-writing fills it up.
    std::vector<SegmentEntry> entries = two_segments((c.blocks - 1) * per_block + 1);
    ASSERT_EQ(entries.size(), 2u);
    // If a block held 4 documents, six blocks would mean 5 * 4 + 1 = 21 documents per segment.
    // Stacking keeps 12 blocks, while rewriting 42 documents would need 11. Five blocks mean 17
    // documents per segment, and rewriting 34 takes 9 blocks instead of 10. The block count
    // therefore tells which way was taken.
    const size_t source_blocks = num_blocks(entries[0].meta) + num_blocks(entries[1].meta);
    EXPECT_EQ(source_blocks, 2u * c.blocks);
    auto merged = merge_segments(*index_, entries, 0);
    ASSERT_TRUE(merged.has_value()) << merged.error().message();
    ASSERT_TRUE(merged->has_value());
    EXPECT_EQ((*merged)->meta.max_doc(), 2 * ((c.blocks - 1) * per_block + 1));
    if (c.stacked) {
      EXPECT_EQ(num_blocks((*merged)->meta), source_blocks) << c.blocks;
    } else {
      EXPECT_LT(num_blocks((*merged)->meta), source_blocks) << c.blocks;
    }
    SegmentFiles files(index_->segment((*merged)->meta));
    // Documents of the second store now have ids shifted by the length of the first, so each one
    // is looked up under its new id.
    for (DocId doc = 0; doc < (*merged)->meta.max_doc(); ++doc) EXPECT_TRUE(files.store().get(doc).has_value());
  }
}

TEST_F(StoreMergeTest, MergeOfOnlyDeletedDocumentsWritesNothing) {
  std::vector<SegmentEntry> entries = two_segments(3);
  // Marks all 3 documents as deleted in the meta alone, with no delete file written. The result
  // has to come from the counts.
  for (SegmentEntry& entry : entries) entry.meta = entry.meta.with_delete_meta(3, 1);
  auto merged = merge_segments(*index_, entries, 0);
  ASSERT_TRUE(merged.has_value());
  // Success without a segment: an empty result is not an error, and callers have to tell the two
  // apart.
  EXPECT_FALSE(merged->has_value());
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Proposes every uncommitted list of two or more segments as one merge and
// records where and with what it was asked.
class RecordingPolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "RecordingPolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    std::lock_guard lock(mutex);
    threads.insert(current_thread_name());
    ++calls;
    // A lone segment is not proposed, otherwise the result of a merge could be proposed for
    // merging again without end.
    if (segments.size() < 2) return {};
    MergeCandidate candidate;
    for (const SegmentMeta& meta : segments) candidate.push_back(meta.id());
    return {candidate};
  }
  // The policy is called on the updater's thread while the test reads from its own, so the mutex
  // guards the fields below. They are mutable because the interface's method is const.
  mutable std::mutex mutex;
  mutable std::set<std::string> threads;
  mutable size_t calls = 0;
};

TEST(SegmentUpdaterTasksTest, MergesAreConsideredOnTheUpdaterThreadWithAnOpstampEach) {
  SchemaBuilder builder;
  Index index = *Index::create_in_ram(std::move(builder).build());
  auto stamper = std::make_shared<Stamper>(10);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater = *SegmentUpdater::create(index, stamper, queue->make_cursor(), 2);
  auto policy = std::make_shared<RecordingPolicy>();
  // Set before the first segment is registered, so that no consideration escapes the count.
  updater->set_merge_policy(policy);

  // Segments without documents: their merge writes nothing and removes them.
  for (int i = 0; i < 2; ++i) {
    SegmentMeta meta = index.new_segment_meta(index.new_segment().id(), 0);
    // Waiting makes the registrations happen one after the other. The second one finds two
    // uncommitted segments, and the policy proposes their merge.
    ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{meta, queue->make_cursor(), std::nullopt}).wait());
  }
  // The merge has to end before the commit is scheduled, so that its own consideration is counted
  // and the commit finds no segments left.
  updater->wait_merging_threads();
  ASSERT_TRUE(updater->schedule_commit(20, std::string("p")).wait());
  EXPECT_TRUE(updater->segment_manager().segment_entries().empty());
  {
    std::lock_guard lock(policy->mutex);
    EXPECT_EQ(policy->threads, (std::set<std::string>{"segment_updater"}));
    // Two registrations, the end of the merge and the commit: two lists each.
    EXPECT_EQ(policy->calls, 8u);
  }
  // One opstamp per consideration.
  EXPECT_EQ(stamper->stamp(), 14u);
  EXPECT_EQ(updater->load_meta()->opstamp, 20u);
  EXPECT_EQ(updater->load_meta()->payload, std::optional<std::string>("p"));

  updater->kill();
  // A killed updater answers with an error through the future, so a caller that waits is not left
  // hanging.
  auto refused = updater->schedule_commit(21, std::nullopt).wait();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "System error.'Segment updater killed'");
}

class HeldMergesTest : public ::testing::Test {
 protected:
  // The updater is built from the index and the queue, so it is created in the body and declared
  // after them, which also makes it the first to be destroyed.
  HeldMergesTest() : index_(*Index::create_in_ram(SchemaBuilder().build())), queue_(DeleteQueue::create()) {
    updater_ = *SegmentUpdater::create(index_, std::make_shared<Stamper>(0), queue_->make_cursor(), 1);
  }

  // The merge of two segments without documents, which ends by removing them.
  FutureResult<void> start_merge_of_two_segments() {
    std::vector<SegmentId> ids;
    for (int i = 0; i < 2; ++i) {
      SegmentMeta meta = index_.new_segment_meta(index_.new_segment().id(), 0);
      ids.push_back(meta.id());
      EXPECT_TRUE(updater_->schedule_add_entry(SegmentEntry{meta, queue_->make_cursor(), std::nullopt}).wait());
    }
    // Started by hand rather than through a policy, so the test decides when. The two segments
    // stay registered until the merge ends, so a count of 2 means not merged and 0 means done.
    return updater_->start_merge(updater_->make_merge_operation(0, ids));
  }

  size_t segments() const { return updater_->segment_manager().segment_entries().size(); }

  Index index_;
  std::shared_ptr<DeleteQueue> queue_;
  std::shared_ptr<SegmentUpdater> updater_;
};

TEST_F(HeldMergesTest, AMergeStartedWhileHeldBeginsOnceReleased) {
  updater_->hold_merges();
  updater_->hold_merges();
  FutureResult<void> merge = start_merge_of_two_segments();
  // Nothing signals that a merge has not begun, so the test gives one that ignored the hold time
  // to finish and remove the segments.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(segments(), 2u);
  // Nested holds: the last release lets it go.
  updater_->release_merges();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(segments(), 2u);
  updater_->release_merges();
  ASSERT_TRUE(std::move(merge).wait().has_value());
  EXPECT_EQ(segments(), 0u);
}

TEST_F(HeldMergesTest, AMergeWaitsForTheHoldOfItsTimeNotForLaterOnes) {
  updater_->hold_merges();
  FutureResult<void> merge = start_merge_of_two_segments();
  updater_->release_merges();
  updater_->hold_merges();
  // The second hold is still on while this waits. A merge that waited for a moment without any
  // hold could miss the short gap between release and new hold, and this wait would not return.
  ASSERT_TRUE(std::move(merge).wait().has_value());
  EXPECT_EQ(segments(), 0u);
  updater_->release_merges();
}

TEST_F(HeldMergesTest, AKilledUpdaterLetsHeldMergesGoUnmerged) {
  updater_->hold_merges();
  FutureResult<void> merge = start_merge_of_two_segments();
  // The hold is not released: the kill itself has to wake the waiting merge. It ends with an
  // error, and its two segments stay registered.
  updater_->kill();
  auto ended = std::move(merge).wait();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message(), "System error.'Segment updater killed'");
  EXPECT_EQ(segments(), 2u);
  // Ending the updater with the hold still on returns.
  updater_->shutdown();
}

TEST(SegmentUpdaterTasksTest, MergeOfSegmentsInNoRegisterDoesNotStart) {
  Index index = *Index::create_in_ram(SchemaBuilder().build());
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater =
      *SegmentUpdater::create(index, std::make_shared<Stamper>(0), queue->make_cursor(), 1);
  // The id is new and was never registered with the updater, so the merge is refused with an error
  // through the same kind of future as a merge that runs.
  auto result = updater->start_merge(updater->make_merge_operation(0, {index.new_segment().id()})).wait();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "An invalid argument was passed: 'Merge operation sent for segments that are not all uncommitted or "
            "committed.'");
}

}  // namespace
}  // namespace korvane
