/*
 * Tests the index writer from its public calls down to the segments its workers write: option
 * checks, opstamps, the memory budget, worker failures, rollback and the writer lock. The workers
 * build real segments in an in-memory index, while the fake updater and delete queue only record
 * what reaches them, so a test can compare the record with the calls it made. Most tests follow
 * one path: create a writer through the fixture, add documents, commit to make the workers hand
 * over their segments, then read record_. Errors are injected through the record, or through the
 * gated directory for failing file registrations.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/fake_segment_updater.h"
#include "engine/tests/indexer/gated_directory.h"
#include "engine/tests/indexer/segment_read_back.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using namespace test_support;

// The smallest budget per thread the writer accepts, as the options test shows; it keeps the
// amount of text needed to fill a segment low.
constexpr uint64_t kBudget = 15'000'000;

class IndexWriterTest : public ::testing::Test {
 protected:
  // The body is stored and the year is indexed only, which the refill test relies on when it
  // counts stored values. schema_ is kept so that a test can build a second index, on another
  // directory, with the same fields.
  IndexWriterTest() {
    SchemaBuilder builder;
    const TextOptions text = test_support::stored_text_with_positions();
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
    NumericOptions year;
    year.indexed = true;
    year_ = *builder.add_field(FieldEntry::unchecked("year", FieldType::u64(year)));
    schema_ = std::move(builder).build();
    index_.emplace(*Index::create_in_ram(schema_));
  }

  // The lease is taken with fixed arguments whatever the caller asks for, so options under test
  // reach only IndexWriter::create. The directory lock moves into the writer, so a test must let
  // go of one writer before it asks for another.
  Result<IndexWriter> writer(uint64_t threads, uint64_t budget_per_thread = kBudget) {
    IndexWriterOptions options{budget_per_thread, threads, 4};
    auto lease = index_->lease_writer(1, kBudget);
    EXPECT_TRUE(lease.has_value());
    return IndexWriter::create(*index_, options, std::move(lease->directory_lock), fake_services(record_));
  }

  CompactDocument text_doc(const std::string& text) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(body_.id, OwnedValue::str(text)));
    return document;
  }

  // max_doc includes deleted documents, so this is the number of documents written, not the number
  // still alive.
  uint32_t docs_in(const std::vector<SegmentMeta>& metas) {
    uint32_t total = 0;
    for (const SegmentMeta& meta : metas) total += meta.max_doc();
    return total;
  }

  Schema schema_;
  Field body_, year_;
  std::optional<Index> index_;
  std::shared_ptr<UpdaterRecord> record_ = std::make_shared<UpdaterRecord>();
};

// The budget is checked before the thread count: with 14'999'999 bytes and 0 threads the error is
// about the budget. The upper bound is exclusive, so 4'293'967'294 passes and 4'293'967'295 does
// not.
TEST_F(IndexWriterTest, OptionsOutOfRangeAreRefusedInOrder) {
  struct Case {
    uint64_t budget;
    uint64_t threads;
    const char* text;  // nullptr: accepted
  };
  const Case cases[] = {
      {14'999'999, 1, "The memory arena in bytes per thread needs to be at least 15000000."},
      {14'999'999, 0, "The memory arena in bytes per thread needs to be at least 15000000."},
      {15'000'000, 1, nullptr},
      {4'293'967'294, 1, nullptr},
      {4'293'967'295, 1, "The memory arena in bytes per thread cannot exceed 4293967295"},
      {4'293'967'295, 0, "The memory arena in bytes per thread cannot exceed 4293967295"},
      {15'000'000, 0, "At least one worker thread is required, got 0"},
  };
  for (const Case& c : cases) {
    // Lives for one round of the loop, so an accepted writer gives its lock back before the next
    // case takes a lease.
    auto created = writer(c.threads, c.budget);
    if (c.text == nullptr) {
      EXPECT_TRUE(created.has_value()) << c.budget;
      continue;
    }
    ASSERT_FALSE(created.has_value()) << c.budget;
    EXPECT_EQ(created.error().kind(), KorvaneError::Kind::InvalidArgument);
    EXPECT_EQ(*created.error().text(), c.text);
  }
  // A refused writer gave its lock back.
  EXPECT_TRUE(index_->lease_writer(1, kBudget).has_value());
}

TEST_F(IndexWriterTest, ThreadsAddAndCommitEveryDocumentIntoSegments) {
  auto writer = this->writer(4);
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 2000; ++i) {
    auto added = writer->add_document(text_doc(i % 2 == 0 ? "even words" : "odd words"));
    ASSERT_TRUE(added.has_value());
    EXPECT_EQ(*added, static_cast<Opstamp>(i));
  }
  // The adds took the stamps 0 to 1999, one each, so the commit gets 2000.
  auto committed = writer->commit();
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(*committed, 2000u);
  EXPECT_EQ(writer->num_workers(), 4u);
  std::vector<SegmentMeta> segments = record_->committed;
  EXPECT_EQ(docs_in(segments), 2000u);
  uint32_t even = 0, words = 0;
  // How the documents spread over the four workers depends on timing, so the hits are summed over
  // all segments and no count per segment is expected.
  for (const SegmentMeta& meta : segments) {
    SegmentFiles files(index_->segment(meta));
    even += static_cast<uint32_t>(files.docs(body_, "even").size());
    words += static_cast<uint32_t>(files.docs(body_, "words").size());
    // Reads the last document of the segment, which shows that the store reaches as far as max_doc
    // says.
    EXPECT_EQ(files.store().get(meta.max_doc() - 1)->num_values(), 1u);
    EXPECT_FALSE(meta.counts_temp_store());
  }
  EXPECT_EQ(even, 1000u);
  EXPECT_EQ(words, 2000u);
  for (const std::string& name : record_->hand_off_threads) EXPECT_THAT(name, ::testing::StartsWith("thrd-korvane-index"));
}

// Merges wait from before the commit ends its workers' segments until it has
// written meta.json, and only then.
TEST_F(IndexWriterTest, ACommitHoldsMergesWhileItsSegmentsAreHandedOffAndCommitted) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(writer->add_document(text_doc("words")).has_value());
  ASSERT_TRUE(writer->commit().has_value());
  EXPECT_THAT(record_->held_at_hand_off, ::testing::Each(true));
  // Each(true) also matches an empty list, so this makes sure that at least one hand-off was seen.
  EXPECT_FALSE(record_->held_at_hand_off.empty());
  EXPECT_THAT(record_->held_at_commit, ElementsAre(true));
  EXPECT_EQ(record_->merge_holds, 0u);
  // A failed commit lets go of its hold too.
  record_->hand_off_error = KorvaneError::system_error("refused");
  ASSERT_TRUE(writer->add_document(text_doc("words")).has_value());
  EXPECT_FALSE(writer->commit().has_value());
  EXPECT_EQ(record_->merge_holds, 0u);
}

// The writer queues a copy: one document filled again for every add, with
// values of different sizes and counts, gives each added document only its
// own values.
TEST_F(IndexWriterTest, ADocumentRefilledAfterEachAddCarriesOnlyItsOwnValues) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  constexpr int kDocs = 3000;
  CompactDocument source;
  ASSERT_TRUE(source.add_field_value(body_.id, OwnedValue::str("shared words")));
  CompactDocument document;
  // Three shapes take turns: i % 3 == 0 shares the source's text, 1 has its own text and a year, 2
  // has its own text alone. A value left over from the previous fill would change the counts
  // below.
  for (int i = 0; i < kDocs; ++i) {
    if (i % 3 == 0) {
      // The source's nodes go in first, because the address pushed below was taken from the source
      // and must point at the same node here.
      document.reset_to_nodes_of(source.node_data());
      const CompactValue value = source.field_value(0).second;
      ASSERT_TRUE(document.push_field_value(body_.id, NodeRef{value.node_type, value.address}));
    } else {
      document.reset_to_nodes_of({});
      ASSERT_TRUE(document.add_field_value(body_.id, OwnedValue::str("own" + std::to_string(i))));
      if (i % 3 == 1) {
        ASSERT_TRUE(document.add_field_value(year_.id, OwnedValue::u64(i)));
      }
    }
    ASSERT_TRUE(writer->add_document(document).has_value());
  }
  ASSERT_TRUE(writer->commit().has_value());
  uint32_t shared = 0, own = 0, expected_own = 0, values = 0;
  for (const SegmentMeta& meta : record_->committed) {
    SegmentFiles files(index_->segment(meta));
    shared += static_cast<uint32_t>(files.docs(body_, "shared").size());
    for (uint32_t doc = 0; doc < meta.max_doc(); ++doc) values += static_cast<uint32_t>(files.store().get(doc)->num_values());
  }
  // Samples every 97th document and skips those with the shared text. That gives 31 values of i,
  // from 1 to 2911, of which 10 are multiples of 3, so 21 terms are looked up and each must be
  // found exactly once.
  for (int i = 1; i < kDocs; i += 97) {
    if (i % 3 == 0) continue;
    ++expected_own;
    for (const SegmentMeta& meta : record_->committed) {
      own += static_cast<uint32_t>(SegmentFiles(index_->segment(meta)).docs(body_, "own" + std::to_string(i)).size());
    }
  }
  EXPECT_EQ(shared, 1000u);
  EXPECT_EQ(own, expected_own);
  // One stored body each: the year is not stored.
  EXPECT_EQ(values, static_cast<uint32_t>(kDocs));
}

// With a single worker, more than one segment can't come from documents being spread over threads.
// Ten documents of about 2 MB each pass the 15 MB budget once, and the total of 10 shows that none
// is lost at the cut.
TEST_F(IndexWriterTest, ASegmentEndsOnceItsMemoryReachesTheBudget) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  // Distinct 39-byte terms: about 2 MB of memory per document.
  for (int doc = 0; doc < 10; ++doc) {
    std::string text;
    for (int i = 0; i < 25'000; ++i) {
      std::string token = "d" + std::to_string(doc) + "t" + std::to_string(i);
      token.resize(39, 'x');
      text += token + " ";
    }
    ASSERT_TRUE(writer->add_document(text_doc(text)));
  }
  ASSERT_TRUE(writer->commit());
  EXPECT_GT(record_->committed.size(), 1u);
  EXPECT_EQ(docs_in(record_->committed), 10u);
}

// The rest of the batch that filled a segment starts the next one, whose
// files are registered while the full one is written: a registration that
// fails there fails the worker, and the commit reports why.
TEST_F(IndexWriterTest, AFailedRegistrationOfTheNextSegmentFailsTheWorker) {
  auto gate = std::make_shared<MergeGate>();
  // The gate still has no limit on saves here, so creating the index is not affected. The gate
  // holds back merge threads only; the workers meet just the limit on managed list saves.
  index_.emplace(*IndexBuilder().set_schema(schema_).create(std::make_unique<GatedDirectory>(RamDirectory(), gate)));
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  // Distinct 39-byte terms, 25 KB of text a document: about ten documents
  // a batch, and the budget is reached inside one.
  const auto doc_of = [&](int doc) {
    std::string text;
    for (int i = 0; i < 625; ++i) {
      std::string token = "d" + std::to_string(doc) + "t" + std::to_string(i);
      token.resize(39, 'x');
      text += token + " ";
    }
    return text_doc(text);
  };
  // The first segment's files are listed; the next segment's are not.
  gate->managed_list_saves_left = 1;
  // Adding stops when the writer refuses a document, which can happen once the worker has failed,
  // or after 1000 documents of 25,000 bytes each, well past the budget.
  int added = 0;
  while (added < 1000 && writer->add_document(doc_of(added))) ++added;
  auto committed = writer->commit();
  // Lifted before the writer is used again, since the next segment has to register its files too.
  gate->managed_list_saves_left = -1;
  ASSERT_FALSE(committed.has_value());
  EXPECT_NE(committed.error().message().find("no room for the managed list"), std::string::npos)
      << committed.error().message();
  // Only the full segment was handed off, and the writer goes on.
  ASSERT_EQ(record_->uncommitted.size(), 1u);
  const uint32_t handed_off = record_->uncommitted[0].max_doc();
  EXPECT_GT(handed_off, 0u);
  // The documents of the failed segment are lost with the worker, so fewer were handed off than
  // were added.
  EXPECT_LT(handed_off, static_cast<uint32_t>(added));
  ASSERT_TRUE(writer->add_document(doc_of(added)));
  ASSERT_TRUE(writer->commit());
  // The full segment was still waiting in the record after the failed commit; this commit
  // publishes it together with the one new document.
  EXPECT_EQ(docs_in(record_->committed), handed_off + 1);
}

TEST_F(IndexWriterTest, WorkersAreNamedInStartOrderAcrossGenerations) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  // Makes each worker wait in skip_to until both have started a segment. Without it one fast
  // worker could take all the documents, and the other's name would be missing.
  record_->segment_starts_to_wait_for = 2;
  // Documents go to the workers a run at a time: enough of them for a run
  // each, the first worker waiting in its segment for the second.
  constexpr int kDocs = 1000;
  for (int i = 0; i < kDocs; ++i) ASSERT_TRUE(writer->add_document(text_doc("a")));
  ASSERT_TRUE(writer->commit());
  EXPECT_THAT(record_->batch_threads, UnorderedElementsAre("thrd-korvane-index0", "thrd-korvane-index1"));
  record_->batch_threads.clear();
  // Back to 0 so that the next two workers wait for each other as well; left at 2 or more, the
  // condition would already hold. A commit replaces the workers, and the numbering goes on, so the
  // second round runs as 2 and 3.
  record_->segment_starts = 0;
  for (int i = 0; i < kDocs; ++i) ASSERT_TRUE(writer->add_document(text_doc("c")));
  ASSERT_TRUE(writer->commit());
  EXPECT_THAT(record_->batch_threads, UnorderedElementsAre("thrd-korvane-index2", "thrd-korvane-index3"));
}

TEST_F(IndexWriterTest, OpstampsOfCommitsAndDeleteAll) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  // Nothing added: the commit takes the first opstamp and no segment is made.
  EXPECT_EQ(*writer->commit(), 0u);
  EXPECT_TRUE(record_->committed.empty());
  EXPECT_EQ(*writer->commit(), 1u);
  // The two empty commits took 0 and 1, so the ten adds get 2 to 11.
  for (Opstamp expected = 2; expected < 12; ++expected) EXPECT_EQ(*writer->add_document(text_doc("x")), expected);
  // Delete-all sets the stamps back: after 0 to 11 were given out it returns 0, and the next add
  // gets 0 again.
  EXPECT_EQ(writer->delete_all_documents(), 0u);
  EXPECT_EQ(record_->drops_of_pending_deletes, 1u);
  EXPECT_EQ(*writer->add_document(text_doc("x")), 0u);
  EXPECT_EQ(writer->commit_opstamp(), 0u);
}

TEST_F(IndexWriterTest, DeletesAreStampedAndQueuedInOrder) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(*writer->add_document(text_doc("x")), 0u);
  EXPECT_EQ(writer->delete_term(Term::from_field_text(body_, "x")), 1u);
  // No weight for a field the schema lacks: nothing queued, a stamp spent.
  EXPECT_EQ(writer->delete_term(Term::from_field_text(Field(99), "x")), 2u);
  TermQuery unknown(Term::from_field_text(Field(99), "x"), IndexOption::Basic);
  auto refused = writer->delete_query(unknown);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::SchemaError);
  // The refused query spent no stamp: the add took 0, the two delete_term calls 1 and 2, and this
  // query gets 3. delete_term, by contrast, spends one even when its field is unknown.
  EXPECT_EQ(*writer->delete_query(TermQuery(Term::from_field_u64(year_, 3), IndexOption::Basic)), 3u);
  EXPECT_EQ(*writer->add_document(text_doc("x")), 4u);
  // Stamp 2 is missing because its delete had no weight.
  EXPECT_THAT(record_->deletes, ElementsAre(1, 3));
}

TEST_F(IndexWriterTest, MismatchedValueIsRefusedBeforeItIsStamped) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  CompactDocument wrong;
  // The document itself accepts a signed value for the unsigned field; the mismatch is found when
  // the writer checks it against the schema.
  ASSERT_TRUE(wrong.add_field_value(year_.id, OwnedValue::i64(1999)));
  auto refused = writer->add_document(std::move(wrong));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*refused.error().text(), "Expected a U64 for field year");
  // Stamp 0 is still free, so the refused document took none.
  EXPECT_EQ(*writer->add_document(text_doc("fine")), 0u);
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(docs_in(record_->committed), 1u);
}

TEST_F(IndexWriterTest, FailedWorkerKillsAddsUntilTheNextCommit) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  record_->hand_off_error = KorvaneError::system_error("disk gone");
  ASSERT_TRUE(writer->add_document(text_doc("lost")));
  // The worker fails when the commit makes it write its segment; the
  // commit reports the worker's own error and still replaces every worker.
  auto committed = writer->commit();
  ASSERT_FALSE(committed.has_value());
  EXPECT_EQ(*committed.error().text(), "disk gone");
  EXPECT_EQ(writer->num_workers(), 2u);
  // The record keeps the error until it is reset; otherwise the new workers' hand-off would be
  // refused as well.
  record_->hand_off_error.reset();
  ASSERT_TRUE(writer->add_document(text_doc("kept")));
  ASSERT_TRUE(writer->commit());
  EXPECT_EQ(docs_in(record_->committed), 1u);
}

TEST_F(IndexWriterTest, AddAfterAWorkerDiedFailsAndSpendsItsOpstamp) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  record_->hand_off_error = KorvaneError::system_error("disk gone");
  // A document far over the budget makes the worker write its segment at
  // once, and fail.
  ASSERT_TRUE(writer->add_document(text_doc(std::string(15'000'000, 'a'))));
  Result<Opstamp> added;
  // The large document took stamp 0.
  Opstamp expected = 1;
  // The worker fails on its own thread at an unknown moment, and adds succeed until then. The loop
  // tries for about 5 seconds, 500 times 10 ms; on a break, expected keeps the stamp the failed
  // add would have had.
  for (int attempt = 0; attempt < 500; ++attempt, ++expected) {
    added = writer->add_document(text_doc("x"));
    if (!added) break;
    EXPECT_EQ(*added, expected);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(added.has_value());
  EXPECT_EQ(added.error().kind(), KorvaneError::Kind::ErrorInThread);
  EXPECT_EQ(*added.error().text(),
            "An index writer was killed.. A worker thread encountered an error (io::Error most likely) or panicked.");
  record_->hand_off_error.reset();
  auto committed = writer->commit();
  ASSERT_FALSE(committed.has_value());
  // Between them the failed add and the failed commit spent one stamp: if the first add in the
  // loop fails, expected is still 1 and this add gets 2. That it succeeds shows the commit
  // replaced the dead worker.
  EXPECT_EQ(*writer->add_document(text_doc("x")), expected + 1);
}

TEST_F(IndexWriterTest, WaitingForMergesReportsAFailedWorkerByItsFixedText) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  record_->hand_off_error = KorvaneError::system_error("disk gone");
  ASSERT_TRUE(writer->add_document(text_doc("lost")));
  // The call consumes the writer. Unlike a commit, which passes on the worker's own "disk gone",
  // it answers with a fixed text.
  auto waited = std::move(*writer).wait_merging_threads();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(*waited.error().text(),
            "Worker thread failed.. A worker thread encountered an error (io::Error most likely) or panicked.");
  // The error ends the call before it reaches the updater's wait for merges.
  EXPECT_EQ(record_->merge_waits, 0u);
}

TEST_F(IndexWriterTest, WaitingForMergesLetsWorkersFinishFirst) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->add_document(text_doc("x")));
  ASSERT_TRUE(std::move(*writer).wait_merging_threads());
  // No commit was made, so the segments the workers finished are handed over but stay uncommitted.
  EXPECT_EQ(docs_in(record_->uncommitted), 10u);
  EXPECT_EQ(record_->merge_waits, 1u);
  // Gone with its lock.
  EXPECT_TRUE(index_->lease_writer(1, kBudget).has_value());
}

TEST_F(IndexWriterTest, RollbackDiscardsUncommittedWorkAndKeepsTheLock) {
  auto writer = this->writer(2);
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(writer->add_document(text_doc("kept")));
  ASSERT_TRUE(writer->commit());
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(writer->add_document(text_doc("dropped")));
  auto rolled_back = writer->rollback();
  ASSERT_TRUE(rolled_back.has_value());
  // "kept" took stamp 0 and the commit 1, yet the rollback returns 0: the fake updater's commit
  // writes no meta.json, so the opstamp there has not moved.
  EXPECT_EQ(*rolled_back, 0u);
  EXPECT_GE(record_->kills, 1u);
  // Once when the writer was created and once by the rollback, which needs a new updater because
  // the old one was killed.
  EXPECT_EQ(record_->factory_calls, 2u);
  EXPECT_EQ(docs_in(record_->uncommitted), 0u);
  // The rolled-back writer still holds the directory lock, so a second lease is refused.
  EXPECT_FALSE(index_->lease_writer(1, kBudget).has_value());
  // The new writer stamps from meta.json again and indexes what follows.
  EXPECT_EQ(*writer->add_document(text_doc("after")), 0u);
  ASSERT_TRUE(writer->commit());
  // "kept" and "after": the 50 documents added before the rollback never reach a commit.
  EXPECT_EQ(docs_in(record_->committed), 2u);
}

TEST_F(IndexWriterTest, ARollbackAfterAFailedRollbackIsAnErrorNotAStop) {
  auto writer = this->writer(1);
  ASSERT_TRUE(writer.has_value());
  // Text that can't be parsed as the index's meta, so the first rollback fails while it sets the
  // writer up again.
  const std::string garbage = "{ not meta";
  ASSERT_TRUE(index_->directory().atomic_write(
      "meta.json", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(garbage.data()), garbage.size())));
  EXPECT_FALSE(writer->rollback().has_value());
  // The failed attempt left the writer without its lock, so the second one finds none to pass on
  // and must return an error.
  auto again = writer->rollback();
  ASSERT_FALSE(again.has_value());
  EXPECT_THAT(again.error().message(), ::testing::HasSubstr("does not have any lock"));
}

}  // namespace
}  // namespace korvane
