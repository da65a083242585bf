/*
 * Runs merges against an in-memory directory whose gate can hold a merge at a chosen file
 * creation, and checks what is left in meta.json, in the segment registers and on the directory.
 * Some tests go through an IndexWriter, others drive a SegmentUpdater directly to control
 * opstamps, delete queues and merge policies. The fixture shares one gate, one set of recorded
 * services and one index. A race is staged in a fixed order: close the gate, start the merge, wait
 * until it is held, act, open the gate, then wait for the merge threads before reading results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/indexer/index_writer.h"
#include "engine/src/indexer/merger.h"
#include "engine/src/indexer/segment_updater.h"
#include "engine/src/query/enable_scoring.h"
#include "engine/src/query/term_query.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/tests/indexer/gated_directory.h"
#include "engine/tests/indexer/recorded_services.h"
#include "engine/tests/indexer/segment_read_back.h"
#include "engine/tests/support/schema_support.h"

namespace korvane {
namespace {

using namespace test_support;


// The segment id stem of a segment file name.
std::string stem_of(const std::string& file) { return file.substr(0, file.find('.')); }

// Gives each test a fresh index with the single text field `body`, stored and indexed with
// positions, on a gated RAM directory. GoogleTest builds a new fixture per test, so gate settings
// and policies do not leak between tests.
class MergeLifecycleTest : public ::testing::Test {
 protected:
  // The default member initialisers of `gate_` and `services_` run before this body, so the
  // directory can share the gate the tests control. The field must be added before the builder is
  // moved into the index.
  MergeLifecycleTest() {
    SchemaBuilder builder;
    const TextOptions text = test_support::stored_text_with_positions();
    body_ = *builder.add_field(FieldEntry::unchecked("body", FieldType::str(text)));
    index_.emplace(*IndexBuilder()
                        .set_schema(std::move(builder).build())
                        .create(std::make_unique<GatedDirectory>(RamDirectory(), gate_)));
  }

  // Writers opened here take their merge policy from `services_->policy`, so a test sets that
  // factory before calling this. The updaters they use can then be fetched by generation with
  // `services_->updater(n)`.
  IndexWriter writer(uint64_t merge_threads) { return recorded_writer(*index_, services_, merge_threads); }

  CompactDocument doc(const std::string& text) {
    CompactDocument document;
    EXPECT_TRUE(document.add_field_value(body_.id, OwnedValue::str(text)));
    return document;
  }

  // Commits `count` segments with a writer that never merges, and gives
  // their metas as meta.json lists them. Document j of segment i reads
  // "segment si sidj".
  std::vector<SegmentMeta> committed_segments(size_t count, size_t docs_per_segment = 1) {
    // Set before the writer is opened. Without it the commits below could start merges, and
    // callers would not get the `count` segments they assert.
    services_->policy = [](size_t) { return std::make_shared<NoMergePolicy>(); };
    {
      // The inner scope ends the writer before the metas are read, so a caller can build its own
      // SegmentUpdater on the index without this writer still being open.
      IndexWriter w = writer(1);
      for (size_t i = 0; i < count; ++i) {
        const std::string segment = "s" + std::to_string(i);
        for (size_t j = 0; j < docs_per_segment; ++j) {
          EXPECT_TRUE(w.add_document(doc("segment " + segment + " " + segment + "d" + std::to_string(j))));
        }
        // One commit per round closes the round's documents into a segment of their own: `count` 2
        // with `docs_per_segment` 2 gives two segments of two documents, not one of four.
        EXPECT_TRUE(w.commit());
      }
    }
    // Clears the factory so that a writer opened later by the test does not inherit the policy set
    // here.
    services_->policy = nullptr;
    return index_->load_metas()->segments;
  }

  // Asks the directory itself, not the metas, so it also sees files that no segment refers to any
  // more.
  bool exists(const std::string& file) { return *index_->directory().exists(file); }

  Field body_;
  // Declared before `index_`, so it is destroyed after the index and the directory that uses it.
  std::shared_ptr<MergeGate> gate_ = std::make_shared<MergeGate>();
  std::shared_ptr<RecordedServices> services_ = std::make_shared<RecordedServices>();
  // Optional because the index can be created only once the constructor body has built the schema.
  std::optional<Index> index_;
};

// Rolls back while one merge is held and another is queued, then checks that the late result of
// the held merge reaches neither the old nor the new updater, and that its files go at the next
// commit.
TEST_F(MergeLifecycleTest, RollbackDuringAMergeKeepsTheLastCommitAndCollectsTheMergedFiles) {
  auto policy = std::make_shared<PairsPolicy>();
  // Generation 0 is the updater that exists before the rollback, generation 1 the one after it.
  // Giving the second no merges keeps its later commit at a countable five segments.
  services_->policy = [policy](size_t generation) -> std::shared_ptr<const MergePolicy> {
    if (generation == 0) return policy;
    return std::make_shared<NoMergePolicy>();
  };
  // Closed before the first commit, so the merge started by the second commit cannot slip through.
  gate_->close();
  IndexWriter w = writer(1);
  // The second commit starts a merge of the first two segments, held at the
  // gate; the fourth queues a merge of the other two behind it on the one
  // merge thread.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(w.add_document(doc("document " + std::to_string(i))));
    ASSERT_TRUE(w.commit());
  }
  ASSERT_TRUE(gate_->wait_for_waiting(1));
  // Keeps the old updater reachable after the rollback has replaced it, both for the opener thread
  // and for the checks on its register.
  std::shared_ptr<SegmentUpdater> old_updater = services_->updater(0);
  // The queued merge counts as live as well as the one at the gate, since its operation already
  // exists.
  EXPECT_EQ(old_updater->merge_operations().count(), 2u);

  // Copied by value as the reference state: the rollback has to return to this opstamp and these
  // four segments.
  const IndexMeta before = *index_->load_metas();
  ASSERT_EQ(before.segments.size(), 4u);
  const std::set<SegmentId> committed = ids_of(before.segments);
  // Segments in the running merge were offered to the policy once only.
  const std::vector<std::vector<SegmentId>> asked = policy->lists();
  size_t offered_with_merged = 0;
  std::set<SegmentId> in_first_merge;
  for (const std::vector<SegmentId>& list : asked) {
    // The first list of exactly two segments is the pair the held merge took; the `empty()` test
    // keeps later pairs from replacing it.
    if (list.size() == 2 && in_first_merge.empty()) in_first_merge = {list[0], list[1]};
  }
  ASSERT_EQ(in_first_merge.size(), 2u);
  for (const std::vector<SegmentId>& list : asked) {
    // Adds one for each sighting of either segment. Two sightings in total mean one each; a second
    // offer while the merge was running would raise the sum to three or more.
    for (const SegmentId& id : list) offered_with_merged += in_first_merge.contains(id);
  }
  EXPECT_EQ(offered_with_merged, 2u);

  // The gate opens once the rollback has killed the old updater, so the
  // running merge ends after it.
  std::thread opener([&] {
    // The deadline opens the gate after ten seconds even if the updater stays alive, so a broken
    // rollback ends in failed checks and not in a merge held forever.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (old_updater->is_alive() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate_->open();
  });
  auto rolled_back = w.rollback();
  // Joined before the assertions: a failing ASSERT returns from the test at once, and destroying a
  // thread that is still joinable terminates the program.
  opener.join();
  ASSERT_TRUE(rolled_back.has_value()) << rolled_back.error().message();
  EXPECT_EQ(*rolled_back, before.opstamp);

  // The running merge wrote its segment; the queued one never started.
  const std::vector<std::string> merged_files = gate_->files();
  // The checks rely on the gate listing files created by merges and not those of the four commits,
  // which went through the same directory.
  ASSERT_FALSE(merged_files.empty());
  const std::string merged_stem = stem_of(merged_files.front());
  // A single stem shows that one merge wrote files. Had the queued merge started too, a second
  // segment id would appear here.
  for (const std::string& file : merged_files) EXPECT_EQ(stem_of(file), merged_stem) << file;
  for (const SegmentId& id : committed) EXPECT_NE(id.uuid_string(), merged_stem);

  // Its end was refused: neither meta.json nor the registers know it.
  const IndexMeta after = *index_->load_metas();
  EXPECT_EQ(after.opstamp, before.opstamp);
  EXPECT_EQ(ids_of(after.segments), committed);
  EXPECT_EQ(ids_of(old_updater->segment_manager().segment_entries()), committed);
  EXPECT_EQ(old_updater->merge_operations().count(), 0u);
  EXPECT_EQ(ids_of(services_->updater(1)->segment_manager().segment_entries()), committed);
  // The rollback itself leaves the orphaned files in place, which is what makes the collection
  // below a meaningful check.
  for (const std::string& file : merged_files) EXPECT_TRUE(exists(file)) << file;

  // The next commit's collection removes the merged files, nothing else.
  ASSERT_TRUE(w.add_document(doc("after the rollback")));
  ASSERT_TRUE(w.commit());
  for (const std::string& file : merged_files) EXPECT_FALSE(exists(file)) << file;
  const IndexMeta next = *index_->load_metas();
  // Four segments from before the rollback plus the new one; generation 1 never merges.
  EXPECT_EQ(next.segments.size(), 5u);
  for (const SegmentMeta& meta : next.segments) {
    EXPECT_NE(meta.id().uuid_string(), merged_stem);
    // Guards against a collection that removes too much: the files of the listed segments have to
    // be there still.
    for (SegmentComponent component : {SegmentComponent::Store, SegmentComponent::Postings, SegmentComponent::Terms}) {
      EXPECT_TRUE(exists(meta.relative_path(component).string())) << meta.relative_path(component);
    }
  }
}

// Same situation as a rollback, but with a bare updater that is killed directly, so the futures of
// both merges can be examined.
TEST_F(MergeLifecycleTest, AKilledUpdaterFinishesTheRunningMergeAndSkipsTheQueuedOne) {
  const std::vector<SegmentMeta> segments = committed_segments(4);
  ASSERT_EQ(segments.size(), 4u);
  // Starts at the last committed opstamp so that new stamps do not fall behind what meta.json
  // records.
  auto stamper = std::make_shared<Stamper>(index_->load_metas()->opstamp);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  // One merge thread: with the first merge held at the gate, the second has to queue.
  std::shared_ptr<SegmentUpdater> updater = *SegmentUpdater::create(*index_, stamper, queue->make_cursor(), 1);
  const Opstamp opstamp = updater->load_meta()->opstamp;

  gate_->close();
  FutureResult<void> running =
      updater->start_merge(updater->make_merge_operation(opstamp, {segments[0].id(), segments[1].id()}));
  FutureResult<void> queued =
      updater->start_merge(updater->make_merge_operation(opstamp, {segments[2].id(), segments[3].id()}));
  // The kill has to come after the first merge has reached the gate. Killed earlier, that merge
  // might not start at all and would leave no files to check.
  ASSERT_TRUE(gate_->wait_for_waiting(1));
  updater->kill();
  gate_->open();

  // Both futures report the same error although the first merge ran to its end and wrote its
  // files: a finished merge is refused when it tries to register its result.
  for (FutureResult<void>* merge : {&running, &queued}) {
    auto result = std::move(*merge).wait();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "System error.'Segment updater killed'");
  }
  updater->wait_merging_threads();
  const std::vector<std::string> merged_files = gate_->files();
  ASSERT_FALSE(merged_files.empty());
  std::set<std::string> stems;
  for (const std::string& file : merged_files) stems.insert(stem_of(file));
  EXPECT_EQ(stems.size(), 1u) << "the queued merge wrote files";
  // Neither merge replaced its sources, in the register or in meta.json.
  EXPECT_EQ(ids_of(updater->segment_manager().segment_entries()), ids_of(segments));
  EXPECT_EQ(ids_of(index_->load_metas()->segments), ids_of(segments));

  // Nothing refers to the merged segment: a collection removes its files.
  for (const std::string& file : merged_files) EXPECT_TRUE(exists(file)) << file;
  ASSERT_TRUE(index_->garbage_collect_files());
  for (const std::string& file : merged_files) EXPECT_FALSE(exists(file)) << file;
  for (const SegmentMeta& meta : segments) EXPECT_TRUE(exists(meta.relative_path(SegmentComponent::Store).string()));
}

// Proposes, once armed, every uncommitted list of two or more segments as
// one merge; records each list it is asked about with the number of merges
// live at that moment.
class WatchingPolicy final : public MergePolicy {
 public:
  // What one question to the policy looked like: the segments offered and the merge operations
  // alive when it was put.
  struct Asked {
    std::set<SegmentId> ids;
    size_t live_merges;
  };
  // Keeps a reference to the updater's inventory, so the policy must not be asked after that
  // updater is gone.
  explicit WatchingPolicy(const MergeOperationInventory& inventory) : inventory_(inventory) {}
  std::string fmt() const override { return "WatchingPolicy"; }
  // Const by interface, hence the mutable members. The lock covers the record because the test
  // thread may read it while the updater asks.
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    std::lock_guard lock(mutex_);
    Asked asked{{}, inventory_.count()};
    MergeCandidate candidate;
    for (const SegmentMeta& meta : segments) {
      asked.ids.insert(meta.id());
      candidate.push_back(meta.id());
    }
    asked_.push_back(std::move(asked));
    // The size test comes first, so a list too short to merge leaves `armed` set for a later one.
    // The exchange then disarms the policy, so one arming yields one proposal at most.
    if (segments.size() < 2 || !armed.exchange(false)) return {};
    // Index of the record just pushed, so a test can tell the questions asked after the proposal
    // from those before it.
    proposal_ = asked_.size() - 1;
    return {candidate};
  }
  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // The last non-empty list asked about.
  std::set<SegmentId> last_list() const {
    std::lock_guard lock(mutex_);
    // Walks backwards past empty lists, which would otherwise hide the last list that held
    // segments.
    for (auto it = asked_.rbegin(); it != asked_.rend(); ++it) {
      if (!it->ids.empty()) return it->ids;
    }
    return {};
  }
  size_t proposal() const {
    std::lock_guard lock(mutex_);
    return proposal_;
  }
  // Set by a test just before the addition that should trigger the merge; atomic because the test
  // writes it without taking the mutex.
  mutable std::atomic<bool> armed{false};

 private:
  const MergeOperationInventory& inventory_;
  mutable std::mutex mutex_;
  mutable std::vector<Asked> asked_;
  mutable size_t proposal_ = 0;
};

// Checks that a segment is withheld from the policy for as long as a MergeOperation naming it
// lives, first with an operation held by the test and then with a real merge.
TEST_F(MergeLifecycleTest, SegmentsInMergeAreNoCandidatesUntilTheJobLetsGoOfItsOperation) {
  auto stamper = std::make_shared<Stamper>(0);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater = *SegmentUpdater::create(*index_, stamper, queue->make_cursor(), 1);
  auto policy = std::make_shared<WatchingPolicy>(updater->merge_operations());
  updater->set_merge_policy(policy);
  std::vector<SegmentId> ids;
  // Segments without documents: a merge of them writes nothing.
  auto add = [&] {
    // A document count of 0 lets the test register the segment without writing files for it.
    SegmentMeta meta = index_->new_segment_meta(index_->new_segment().id(), 0);
    ids.push_back(meta.id());
    // Waiting for the future lets the caller read the policy's record right after `add()`. The
    // ASSERT leaves only the lambda, not the test.
    ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{meta, queue->make_cursor(), std::nullopt}).wait());
  };
  for (int i = 0; i < 3; ++i) add();
  {
    // Reserves the first two of the three segments without running a merge. The fourth addition
    // then offers just ids 2 and 3, and leaving the scope releases the pair.
    MergeOperation held = updater->make_merge_operation(0, {ids[0], ids[1]});
    add();
    EXPECT_EQ(policy->last_list(), (std::set<SegmentId>{ids[2], ids[3]}));
  }
  add();
  // The fifth addition offers all five segments, the two formerly held ones included.
  EXPECT_EQ(policy->last_list(), (std::set<SegmentId>(ids.begin(), ids.end())));

  // A real merge: while its end-of-merge task considers merges again, the
  // job still holds the operation.
  policy->armed = true;
  // The sixth addition triggers the armed proposal, a merge of six empty segments that removes its
  // sources and adds nothing.
  add();
  updater->wait_merging_threads();
  EXPECT_TRUE(updater->segment_manager().segment_entries().empty());
  const std::vector<WatchingPolicy::Asked> asked = policy->asked();
  const size_t proposal = policy->proposal();
  EXPECT_EQ(asked.at(proposal).ids.size(), 6u);
  // Without a question after the proposal, the loop below would check nothing and pass.
  ASSERT_GT(asked.size(), proposal + 1) << "the end of the merge considered no merge";
  // A count of 1 means the operation was still alive when the end of the merge asked again; 0
  // would mean that its segments had been released too early.
  for (size_t i = proposal + 1; i < asked.size(); ++i) EXPECT_EQ(asked[i].live_merges, 1u) << i;
  EXPECT_EQ(updater->merge_operations().count(), 0u);
}

// Calls `merge_segments` directly with metas that claim huge document counts for small real
// segments, so the limit is tested without writing billions of documents.
TEST_F(MergeLifecycleTest, MergedDocumentCountMustStayBelowTwoToTheThirtyFirst) {
  const std::vector<SegmentMeta> segments = committed_segments(3);
  ASSERT_EQ(segments.size(), 3u);
  // 2^31 - 1, one below the limit named in the error. One more document makes 2147483648, which is
  // already refused: reaching the limit counts as exceeding it.
  constexpr uint32_t kMax = 2'147'483'647;
  struct Case {
    std::vector<uint32_t> max_docs;
    const char* refused;  // nullptr: merged
  };
  const Case cases[] = {
      {{1, 1, 1}, nullptr},
      {{1u << 30, 1u << 30}, "2147483648"},
      {{kMax, 1}, "2147483648"},
      // A 32-bit sum would wrap to 2147483645 and pass.
      {{kMax, kMax, kMax}, "6442450941"},
  };
  for (const Case& c : cases) {
    std::vector<SegmentEntry> entries;
    for (size_t i = 0; i < c.max_docs.size(); ++i) {
      // Reuses the id of a real one-document segment with a claimed count. The accepted case
      // claims the true counts, because there the files really are read.
      SegmentMeta claimed = SegmentMeta::from_committed(index_->inventory(), segments[i].id(), c.max_docs[i], std::nullopt);
      entries.push_back(SegmentEntry{claimed, DeleteQueue::create()->make_cursor(), std::nullopt});
    }
    auto merged = merge_segments(*index_, entries, 0);
    if (c.refused == nullptr) {
      ASSERT_TRUE(merged.has_value()) << merged.error().message();
      // Two layers: the outer value says that the merge did not fail, the inner one that it
      // produced a segment.
      ASSERT_TRUE(merged->has_value());
      EXPECT_EQ((*merged)->meta.max_doc(), 3u);
      continue;
    }
    ASSERT_FALSE(merged.has_value()) << c.refused;
    EXPECT_EQ(merged.error().kind(), KorvaneError::Kind::InvalidArgument);
    EXPECT_EQ(*merged.error().text(), std::string("The segment resulting from this merge would have ") + c.refused +
                                          " docs,which exceeds the limit 2147483648.");
  }
}

// Makes a merge fail on the document limit and checks that its operation is released, by looking
// for the sources in the next list offered to the policy.
TEST_F(MergeLifecycleTest, AFailedMergeLeavesItsSegmentsMergeableAgain) {
  const std::vector<SegmentMeta> segments = committed_segments(2);
  ASSERT_EQ(segments.size(), 2u);
  auto stamper = std::make_shared<Stamper>(100);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  std::shared_ptr<SegmentUpdater> updater = *SegmentUpdater::create(*index_, stamper, queue->make_cursor(), 1);
  // Drops the entries loaded from meta.json, so the same segment ids can be added again with the
  // claimed counts.
  updater->remove_all_segments();
  auto policy = std::make_shared<WatchingPolicy>(updater->merge_operations());
  updater->set_merge_policy(policy);
  // Over the limit together: every merge of the two fails.
  for (const SegmentMeta& segment : segments) {
    // 2^30 documents each, so the two together make 2^31 and hit the limit.
    SegmentMeta claimed = SegmentMeta::from_committed(index_->inventory(), segment.id(), 1u << 30, std::nullopt);
    ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{claimed, queue->make_cursor(), std::nullopt}).wait());
  }
  // Armed after both large segments are in, so the proposal falls on the next addition and covers
  // all three. The empty segment adds nothing to the sum.
  policy->armed = true;
  SegmentMeta empty = index_->new_segment_meta(index_->new_segment().id(), 0);
  ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{empty, queue->make_cursor(), std::nullopt}).wait());
  updater->wait_merging_threads();
  // The sources stay, no segment was added, and the next consideration
  // offers them again.
  std::set<SegmentId> expected = ids_of(segments);
  expected.insert(empty.id());
  EXPECT_EQ(ids_of(updater->segment_manager().segment_entries()), expected);
  // The merge is refused before it creates a file, so there is nothing to collect.
  EXPECT_TRUE(gate_->files().empty());
  SegmentMeta later = index_->new_segment_meta(index_->new_segment().id(), 0);
  ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{later, queue->make_cursor(), std::nullopt}).wait());
  expected.insert(later.id());
  // The new list holds the three segments of the failed merge and the later one; had the operation
  // leaked, `later` would stand alone.
  EXPECT_EQ(policy->last_list(), expected);
}

// Proposes every list it is given as one merge.
class AllPolicy final : public MergePolicy {
 public:
  std::string fmt() const override { return "AllPolicy"; }
  std::vector<MergeCandidate> compute_merge_candidates(std::span<const SegmentMeta> segments) const override {
    // An empty list yields no candidate at all, rather than one candidate without segments.
    if (segments.empty()) return {};
    MergeCandidate candidate;
    for (const SegmentMeta& meta : segments) candidate.push_back(meta.id());
    return {candidate};
  }
};

// Follows a commit whose only change is a delete, and checks that the merge rewriting the segment
// keeps the commit's opstamp and payload.
TEST_F(MergeLifecycleTest, ALoneSegmentWithDeletesIsMergedAloneKeepingTheCommitsOpstampAndPayload) {
  services_->policy = [](size_t) { return std::make_shared<AllPolicy>(); };
  IndexWriter w = writer(1);
  ASSERT_TRUE(w.add_document(doc("gone")));
  ASSERT_TRUE(w.add_document(doc("kept")));
  ASSERT_TRUE(w.commit());
  // A lone segment without deletes is not offered.
  EXPECT_EQ(services_->updater(0)->merge_operations().count(), 0u);
  const SegmentId first = index_->load_metas()->segments.at(0).id();

  // Removes one of the two documents, which is what makes the lone segment worth rewriting.
  w.delete_term(Term::from_field_text(body_, "gone"));
  auto prepared = w.prepare_commit();
  ASSERT_TRUE(prepared.has_value());
  prepared->set_payload("the payload");
  const Opstamp commit = *std::move(*prepared).commit();
  // The merge starts after the commit and runs on its own thread; reading the metas sooner could
  // still show the old segment.
  services_->updater(0)->wait_merging_threads();

  const IndexMeta merged = *index_->load_metas();
  EXPECT_EQ(merged.opstamp, commit);
  EXPECT_EQ(merged.payload, std::optional<std::string>("the payload"));
  ASSERT_EQ(merged.segments.size(), 1u);
  EXPECT_NE(merged.segments[0].id(), first);
  // The deleted document is gone from the new segment, not merely marked: one document and no
  // deletes, where the old segment had two documents.
  EXPECT_EQ(merged.segments[0].max_doc(), 1u);
  EXPECT_FALSE(merged.segments[0].has_deletes());
}

TEST_F(MergeLifecycleTest, AMergeOfUncommittedSegmentsLeavesMetaJsonAlone) {
  auto updater = *SegmentUpdater::create(*index_, std::make_shared<Stamper>(0), DeleteQueue::create()->make_cursor(), 1);
  updater->set_merge_policy(std::make_shared<AllPolicy>());
  // Taken as raw bytes, so that even a rewrite with an equal list but another opstamp would show.
  const std::vector<uint8_t> before = *index_->directory().atomic_read("meta.json");
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  for (int i = 0; i < 2; ++i) {
    SegmentMeta meta = index_->new_segment_meta(index_->new_segment().id(), 0);
    ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{meta, queue->make_cursor(), std::nullopt}).wait());
  }
  updater->wait_merging_threads();
  // Two empty segments merge into nothing: the sources leave the register and no result takes
  // their place.
  EXPECT_TRUE(updater->segment_manager().segment_entries().empty());
  EXPECT_EQ(*index_->directory().atomic_read("meta.json"), before);
}

// Here the merge applies a delete that no commit has applied to the segments, and the delete
// leaves no document to write.
TEST_F(MergeLifecycleTest, DeletesAppliedByTheMergeItselfLeaveNoSegment) {
  const std::vector<SegmentMeta> segments = committed_segments(2);
  ASSERT_EQ(segments.size(), 2u);
  const IndexMeta before = *index_->load_metas();
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  auto updater = *SegmentUpdater::create(*index_, std::make_shared<Stamper>(100), queue->make_cursor(), 1);
  updater->set_merge_policy(std::make_shared<AllPolicy>());
  // Stamped before the last commit, so the merge of committed segments
  // applies it; it matches every document.
  TermQuery every(Term::from_field_text(body_, "segment"), IndexOption::Basic);
  // Pushed straight into the queue with opstamp 1. The weight is built without scoring, as a
  // delete needs just the matching documents.
  queue->push(1, std::shared_ptr<const Weight>(*every.weight(EnableScoring::disabled_from_schema(index_->schema()))));
  // Its addition makes the updater consider merges, and the two committed segments are then merged
  // as well.
  SegmentMeta empty = index_->new_segment_meta(index_->new_segment().id(), 0);
  ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{empty, queue->make_cursor(), std::nullopt}).wait());
  updater->wait_merging_threads();

  // The merged segment had no document: meta.json lists nothing, at the
  // same opstamp, and what the merge wrote is collected.
  const IndexMeta after = *index_->load_metas();
  EXPECT_TRUE(after.segments.empty());
  EXPECT_EQ(after.opstamp, before.opstamp);
  const std::vector<std::string> merge_files = gate_->files();
  EXPECT_FALSE(merge_files.empty());
  for (const std::string& file : merge_files) EXPECT_FALSE(exists(file)) << file;
}

// A merge of uncommitted segments that ends after a commit took its
// sources: the end of the merge applies the deletes the commit applied to
// the sources, and rewrites meta.json at the commit's opstamp.
TEST_F(MergeLifecycleTest, AMergeEndingAfterACommitCatchesUpWithTheCommitsDeletes) {
  // Two segments of two documents, so a merge of both has four and a delete of `s0d0` hits exactly
  // one.
  std::vector<SegmentMeta> segments = committed_segments(2, 2);
  ASSERT_EQ(segments.size(), 2u);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  auto updater = *SegmentUpdater::create(*index_, std::make_shared<Stamper>(100), queue->make_cursor(), 1);
  // Unregisters the committed entries so that they can be added back as uncommitted ones, which
  // the commit below then takes.
  updater->remove_all_segments();
  auto policy = std::make_shared<WatchingPolicy>(updater->merge_operations());
  updater->set_merge_policy(policy);
  gate_->close();
  ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{segments[0], queue->make_cursor(), std::nullopt}).wait());
  policy->armed = true;
  // Merged up to opstamp 101.
  ASSERT_TRUE(updater->schedule_add_entry(SegmentEntry{segments[1], queue->make_cursor(), std::nullopt}).wait());
  ASSERT_TRUE(gate_->wait_for_waiting(1));

  TermQuery first(Term::from_field_text(body_, "s0d0"), IndexOption::Basic);
  // 150 lies between the merge's 101 and the commit's 200, so the merged files miss this delete
  // while the commit applies it to the source segment.
  queue->push(150, std::shared_ptr<const Weight>(*first.weight(EnableScoring::disabled_from_schema(index_->schema()))));
  // Commits while the merge is held, so meta.json first lists the two sources and the merge has to
  // replace them in a committed state.
  ASSERT_TRUE(updater->schedule_commit(200, std::string("p")).wait());
  const IndexMeta committed = *index_->load_metas();
  EXPECT_EQ(ids_of(committed.segments), ids_of(segments));
  gate_->open();
  updater->wait_merging_threads();

  const IndexMeta merged = *index_->load_metas();
  EXPECT_EQ(merged.opstamp, 200u);
  EXPECT_EQ(merged.payload, std::optional<std::string>("p"));
  ASSERT_EQ(merged.segments.size(), 1u);
  const SegmentMeta& segment = merged.segments[0];
  EXPECT_EQ(ids_of(merged.segments).count(segments[0].id()), 0u);
  // Still four documents: the merge wrote them before it knew of the delete, which is added
  // afterwards as a mark on the finished segment.
  EXPECT_EQ(segment.max_doc(), 4u);
  // One deleted document as of opstamp 200, the commit's and not the delete's own 150.
  EXPECT_EQ(segment.deletes(), (std::optional<DeleteMeta>(DeleteMeta{1, 200})));
  SegmentFiles files(index_->segment(segment));
  EXPECT_EQ(files.reader().num_docs(), 3u);
  // The posting of the deleted document is still there; the reader's delete marks are what hide
  // it, leaving 4 - 1 = 3 live documents.
  const std::vector<DocId> deleted = files.docs(body_, "s0d0");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_TRUE(files.reader().is_deleted(deleted[0]));
  // Segment 0 merged first or second: document 0 or 2 is the deleted one.
  const uint8_t alive_word = deleted[0] == 0 ? 0b1110 : 0b1011;
  // Bit d of the word is set while document d is alive. Four live documents would give 1111;
  // deleting document 2 clears bit 2 and leaves 1011.
  EXPECT_THAT(delete_file_body(index_->segment(segment)),
              ::testing::ElementsAre(4, 0, 0, 0, alive_word, 0, 0, 0, 0, 0, 0, 0));
}

// A collection while a merge writes keeps its sources and the files the
// merge has created so far: at its first file, and with five of its six
// files created.
TEST_F(MergeLifecycleTest, ACollectionDuringAMergeKeepsItsFiles) {
  const std::vector<SegmentMeta> segments = committed_segments(4, 3);
  ASSERT_EQ(segments.size(), 4u);
  std::shared_ptr<DeleteQueue> queue = DeleteQueue::create();
  auto updater = *SegmentUpdater::create(*index_, std::make_shared<Stamper>(100), queue->make_cursor(), 1);
  // Keeps the updater from starting merges of its own, so the held one is the merge the test asked
  // for.
  updater->set_merge_policy(std::make_shared<NoMergePolicy>());
  for (size_t round = 0; round < 2; ++round) {
    // Round 0 merges segments 0 and 1, round 1 merges segments 2 and 3.
    const std::vector<SegmentId> sources = {segments[2 * round].id(), segments[2 * round + 1].id()};
    gate_->close(round == 0 ? 0 : 5);
    FutureResult<void> merge =
        updater->start_merge(updater->make_merge_operation(updater->load_meta()->opstamp, sources));
    ASSERT_TRUE(gate_->wait_for_waiting(1));
    auto collected = index_->garbage_collect_files();
    ASSERT_TRUE(collected.has_value());
    const std::vector<std::string> merge_files = gate_->files();
    for (const std::filesystem::path& path : collected->deleted_paths) {
      for (const std::string& file : merge_files) EXPECT_NE(path.string(), file);
      // File names begin with the segment id, so the prefix test covers every component of a
      // source.
      for (const SegmentId& source : sources) EXPECT_FALSE(path.string().starts_with(source.uuid_string())) << path;
    }
    gate_->open();
    auto merged = std::move(merge).wait();
    ASSERT_TRUE(merged.has_value()) << merged.error().message();
  }
  const IndexMeta meta = *index_->load_metas();
  ASSERT_EQ(meta.segments.size(), 2u);
  for (const SegmentMeta& segment : meta.segments) {
    EXPECT_EQ(segment.max_doc(), 6u);
    SegmentFiles files(index_->segment(segment));
    // Reading each document back shows that the collection took nothing the finished segment
    // needs: two sources of three documents make six.
    for (DocId doc = 0; doc < 6; ++doc) EXPECT_TRUE(files.store().get(doc).has_value()) << doc;
    EXPECT_EQ(files.docs(body_, "segment").size(), 6u);
  }
}

// A merge that fails half way is reported nowhere: its sources stay,
// mergeable again, and the files it created go at the next collection.
TEST_F(MergeLifecycleTest, AMergeFailingHalfWayLeavesItsSourcesAndItsFilesAreCollected) {
  auto policy = std::make_shared<PairsPolicy>();
  services_->policy = [policy](size_t) { return policy; };
  {
    // The merge thread reads the suffix too, so it is changed under the gate's mutex.
    std::lock_guard lock(gate_->mutex);
    gate_->failing_suffix = ".term";
  }
  IndexWriter w = writer(1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(w.add_document(doc("document " + std::to_string(i))));
    ASSERT_TRUE(w.commit());
  }
  // Returns normally although the merge failed, which is why the failure has to be read from the
  // segments left behind.
  services_->updater(0)->wait_merging_threads();
  const IndexMeta before = *index_->load_metas();
  EXPECT_EQ(before.segments.size(), 2u);
  EXPECT_EQ(ids_of(services_->updater(0)->segment_manager().segment_entries()), ids_of(before.segments));
  const std::vector<std::string> partial = gate_->files();
  ASSERT_FALSE(partial.empty());
  // The files made before the failure stay until a collection runs.
  for (const std::string& file : partial) EXPECT_TRUE(exists(file)) << file;

  {
    // Lifted before the next commit, so the retried merge can create its term file.
    std::lock_guard lock(gate_->mutex);
    gate_->failing_suffix.clear();
  }
  ASSERT_TRUE(w.add_document(doc("document 2")));
  ASSERT_TRUE(w.commit());
  services_->updater(0)->wait_merging_threads();
  for (const std::string& file : partial) EXPECT_FALSE(exists(file)) << file;
  // Merged this time, pair after pair: one segment of the three documents.
  const IndexMeta after = *index_->load_metas();
  ASSERT_EQ(after.segments.size(), 1u);
  // The first pair merges into a segment of two documents, which then pairs with the third: 2 + 1
  // = 3.
  EXPECT_EQ(after.segments[0].max_doc(), 3u);
}

}  // namespace
}  // namespace korvane
