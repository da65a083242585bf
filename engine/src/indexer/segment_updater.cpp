/*
 * Applies new segments, commits and finished merges to the writer's segment lists, as tasks queued
 * to a pool of one thread, while the merges themselves run on a second pool. Each of these tasks,
 * when it succeeds, ends by asking the merge policy for more work, so one merge can set off the
 * next. A merge job builds its segment away from the updater thread, then queues the installation
 * there and waits for it. Jobs are queued under one mutex that also covers the killed flag, and
 * shutdown ends the updater's pool before the merges' pool.
 */
#include "engine/src/indexer/segment_updater.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "common/src/assert.h"
#include "engine/src/indexer/merger.h"

namespace korvane {

namespace {

constexpr const char* kTaskLostText = "A segment_updater future did not succeed. This should never happen.";

KorvaneError killed_error() { return KorvaneError::system_error("Segment updater killed"); }

// A lone segment is merged, alone, only to purge its deletes.
void drop_lone_clean_segment(std::vector<SegmentMeta>& metas) {
  // One segment without deletes is taken off the list; one with 3 deleted documents stays, as do
  // two clean ones, which can be merged with each other.
  if (metas.size() == 1 && metas.front().num_deleted_docs() == 0) metas.clear();
}

}  // namespace

// The same meta fills the committed register and becomes the active meta, so the two agree from
// the start. The pools are still empty here; create adds them once both have been spawned.
SegmentUpdater::SegmentUpdater(Index index, std::shared_ptr<Stamper> stamper, const IndexMeta& meta,
                               const DeleteCursor& delete_cursor)
    : index_(std::move(index)),
      stamper_(std::move(stamper)),
      segment_manager_(meta.segments, delete_cursor),
      active_index_meta_(std::make_shared<const IndexMeta>(meta)),
      merge_policy_(std::make_shared<const LogMergePolicy>()) {}

// Harmless after an explicit shutdown: the pools and the task group are already released then, and
// resetting them again does nothing.
SegmentUpdater::~SegmentUpdater() { shutdown(); }

// Leaves the pools standing: tasks already queued still run, while later ones are refused by
// schedule_task and start_merge.
void SegmentUpdater::kill() {
  killed_.store(true);
  wake_held_merges();
}

void SegmentUpdater::wake_held_merges() {
  // Taking the lock orders the wake after a waiter's test of `killed_`.
  { std::lock_guard lock(hold_mutex_); }
  holds_ended_.notify_all();
}

// Holds are counted, so they nest: after two calls, merges go on only at the second release.
void SegmentUpdater::hold_merges() {
  std::lock_guard lock(hold_mutex_);
  ++holds_;
}

void SegmentUpdater::release_merges() {
  {
    std::lock_guard lock(hold_mutex_);
    // The test for 0 comes first, so a release without a hold is ignored instead of wrapping the
    // unsigned count. With two holds, the first release returns here and the second goes on to end
    // the generation.
    if (holds_ == 0 || --holds_ > 0) return;
    ++hold_generation_;
  }
  holds_ended_.notify_all();
}

uint64_t SegmentUpdater::hold_generation() {
  std::lock_guard lock(hold_mutex_);
  return hold_generation_;
}

void SegmentUpdater::wait_while_merges_held(uint64_t generation) {
  std::unique_lock lock(hold_mutex_);
  // The generation lets a merge go even if it slept through a release and a new hold came at once.
  // Started in generation 4, it finds `holds_` at 1 again but the generation at 5, and proceeds. A
  // merge started before a hold but not yet running waits too, since the generation is still its
  // own.
  holds_ended_.wait(lock, [&] { return holds_ == 0 || hold_generation_ != generation || killed_.load(); });
}

void SegmentUpdater::shutdown() {
  {
    std::lock_guard lock(queue_mutex_);
    killed_.store(true);
  }
  wake_held_merges();
  // The updater thread first: its queued tasks may still wait on nothing
  // but themselves; merges then find every later task refused.
  pool_.reset();
  // A merge may be blocked in end_merge at this point. Its task was either run by the updater
  // thread or refused, so the wait ends and the job can finish.
  merge_pool_.reset();
  // Merge jobs use this group through a plain pointer, so it must outlast their pool.
  merge_tasks_.reset();
}

// Both pools are spawned into locals first. If the second fails, the updater is destroyed without
// ever having had a thread.
Result<std::shared_ptr<SegmentUpdater>> SegmentUpdater::create(Index index, std::shared_ptr<Stamper> stamper,
                                                               const DeleteCursor& delete_cursor,
                                                               uint64_t num_merge_threads) {
  const IndexMeta meta = KV_TRY(index.load_metas());
  std::shared_ptr<SegmentUpdater> updater(
      new SegmentUpdater(std::move(index), std::move(stamper), meta, delete_cursor));
  IoResult<ThreadPool> pool =
      ThreadPool::create({1, [](size_t) { return std::string(kSegmentUpdaterThreadName); }, nullptr});
  if (!pool) return make_error(KorvaneError::system_error("Failed to spawn segment updater thread"));
  IoResult<ThreadPool> merge_pool = ThreadPool::create(
      {static_cast<size_t>(num_merge_threads),
       [](size_t i) { return std::string(kMergeThreadPrefix) + std::to_string(i); }, [](std::string_view) {}});
  if (!merge_pool) return make_error(KorvaneError::system_error("Failed to spawn segment merging thread"));
  updater->pool_.emplace(std::move(*pool));
  updater->merge_pool_.emplace(std::move(*merge_pool));
  return updater;
}

// Queues `task` for the updater thread, or returns a future that already holds the killed error.
// The test and the queueing share one lock, so the pool cannot be released between them.
template <class F>
FutureResult<ThreadPool::RunResult<F>> SegmentUpdater::schedule_task(F&& task) {
  using T = ThreadPool::RunResult<F>;
  std::lock_guard lock(queue_mutex_);
  if (killed_.load()) return FutureResult<T>::from_error(killed_error());
  return pool_->run(std::forward<F>(task), kTaskLostText);
}

std::shared_ptr<const IndexMeta> SegmentUpdater::load_meta() const {
  std::shared_lock lock(meta_mutex_);
  return active_index_meta_;
}

void SegmentUpdater::store_meta(IndexMeta meta) {
  // The new meta is built before the lock is taken, which then covers only a pointer swap. Readers
  // that already hold the old meta keep it unchanged.
  auto stored = std::make_shared<const IndexMeta>(std::move(meta));
  std::unique_lock lock(meta_mutex_);
  active_index_meta_ = std::move(stored);
}

std::shared_ptr<const MergePolicy> SegmentUpdater::merge_policy() const {
  std::shared_lock lock(policy_mutex_);
  return merge_policy_;
}

void SegmentUpdater::set_merge_policy(std::shared_ptr<const MergePolicy> policy) {
  std::unique_lock lock(policy_mutex_);
  merge_policy_ = std::move(policy);
}

FutureResult<void> SegmentUpdater::schedule_add_segment(FinishedSegment segment) {
  // Precondition: `deletes` holds a DeleteCursor. The cast gives null for another type, and for an
  // empty pointer too, and the assertion then fails. The entry gets a cursor of its own, copied
  // from it.
  auto* cursor = dynamic_cast<DeleteCursor*>(segment.deletes.get());
  KV_ASSERT(cursor != nullptr, "assertion failed: a finished segment reads the updater's delete queue");
  return schedule_add_entry(SegmentEntry{std::move(segment.meta), *cursor, std::move(segment.alive_bitset)});
}

FutureResult<void> SegmentUpdater::schedule_add_entry(SegmentEntry entry) {
  return schedule_task([self = shared_from_this(), entry = std::move(entry)]() mutable -> Result<void> {
    // Added first, so that the new segment is itself a candidate in the round that follows.
    self->segment_manager_.add_segment(std::move(entry));
    self->consider_merge_options();
    return {};
  });
}

FutureResult<Opstamp> SegmentUpdater::schedule_commit(Opstamp opstamp, std::optional<std::string> payload) {
  return schedule_task([self = shared_from_this(), opstamp, payload = std::move(payload)]() mutable {
    return self->commit_task(opstamp, std::move(payload));
  });
}

// Works on copies of all entries, uncommitted and committed. If applying the deletes up to
// `opstamp` fails for one of them, the task returns with both registers as they were. On success
// every entry becomes committed.
Result<Opstamp> SegmentUpdater::commit_task(Opstamp opstamp, std::optional<std::string> payload) {
  std::vector<SegmentEntry> entries = segment_manager_.segment_entries();
  for (SegmentEntry& entry : entries) KV_CHECK(advance_deletes(index_.segment(entry.meta), entry, opstamp));
  segment_manager_.commit(std::move(entries));
  // Has to follow the register's commit, since it lists the committed segments from there. The
  // file collection after it is best effort: its outcome is dropped and cannot fail the commit.
  KV_CHECK(save_metas(opstamp, std::move(payload)));
  (void)index_.garbage_collect_files();
  consider_merge_options();
  return opstamp;
}

Result<void> SegmentUpdater::save_metas(Opstamp opstamp, std::optional<std::string> payload) {
  // Once killed, neither the meta file nor the active meta changes any more.
  if (killed_.load()) return {};
  std::vector<SegmentMeta> metas = segment_manager_.committed_segment_metas();
  // Largest first. Compared as they are: a meta.json may claim 2^31
  // documents or more, which a negated 32-bit key would misplace.
  std::stable_sort(metas.begin(), metas.end(),
                   [](const SegmentMeta& a, const SegmentMeta& b) { return a.max_doc() > b.max_doc(); });
  IndexMeta meta{index_.settings(), std::move(metas), index_.schema(), opstamp, std::move(payload)};
  // The file comes first: if writing it fails, load_meta goes on returning the meta of the last
  // successful save.
  KV_CHECK(write_meta_file(meta, index_.directory()));
  store_meta(std::move(meta));
  return {};
}

// Collects the segments no tracked merge has claimed, lets the policy group them, and starts a
// merge per group. Committed and uncommitted segments are offered separately, because start_merge
// refuses a list that mixes the two.
void SegmentUpdater::consider_merge_options() {
  std::unordered_set<SegmentId, SegmentIdHash> in_merge;
  for (const MergeOperation& operation : merge_operations_.list()) {
    in_merge.insert(operation->segment_ids.begin(), operation->segment_ids.end());
  }
  auto [committed, uncommitted] = segment_manager_.get_mergeable_segments(in_merge);
  drop_lone_clean_segment(committed);
  drop_lone_clean_segment(uncommitted);
  const std::shared_ptr<const MergePolicy> policy = merge_policy();
  // Uncommitted segments are merged up to a fresh opstamp, committed ones only up to the last
  // commit's. With a commit at 100 and a delete at 105, a committed merge targets 100: its result
  // goes into the meta file under opstamp 100, where the later delete has no place yet.
  const Opstamp current_opstamp = stamper_->stamp();
  std::vector<MergeOperation> operations;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(uncommitted)) {
    operations.push_back(make_merge_operation(current_opstamp, std::move(candidate)));
  }
  const Opstamp commit_opstamp = load_meta()->opstamp;
  for (MergeCandidate& candidate : policy->compute_merge_candidates(committed)) {
    operations.push_back(make_merge_operation(commit_opstamp, std::move(candidate)));
  }
  // The futures are dropped, so a merge that fails here is not reported to anyone.
  for (MergeOperation& operation : operations) (void)start_merge(std::move(operation));
}

FutureResult<void> SegmentUpdater::start_merge(MergeOperation operation) {
  // The segment manager would accept an empty list, as contains_all is true for it, so it has to
  // be stopped here.
  KV_ASSERT(!operation->segment_ids.empty(), "Segment_ids cannot be empty.");
  // These copies are what gets merged. The registers keep the sources, and searches for merge
  // candidates pass them over while the operation is tracked.
  Result<std::vector<SegmentEntry>> entries = segment_manager_.start_merge(operation->segment_ids);
  if (!entries) return FutureResult<void>::from_error(std::move(entries.error()));
  auto [completion, sender] = FutureResult<void>::create("Merge operation failed.");
  // Read now and not in the job: the merge is bound to the holds in force when it was asked for,
  // however late a thread picks it up.
  const uint64_t holds = hold_generation();
  std::lock_guard lock(queue_mutex_);
  if (killed_.load()) return FutureResult<void>::from_error(killed_error());
  merge_pool_->spawn([self = shared_from_this(), entries = std::move(*entries), operation = std::move(operation),
                      sender = std::move(sender), holds]() mutable {
    self->wait_while_merges_held(holds);
    // A merge that has not started when the updater dies could never be
    // installed.
    if (self->killed_.load()) {
      std::move(sender).send(make_error(killed_error()));
      return;
    }
    Result<std::optional<SegmentEntry>> merged =
        merge_segments(self->index_, std::move(entries), operation->target_opstamp, self->merge_tasks_.get());
    if (merged) {
      // Blocks this merge thread until the updater thread has installed the result.
      Result<void> ended = self->end_merge(operation, std::move(*merged));
      // The merged-away files are deleted here, before the merge is
      // reported done, not on the updater's thread: their deletion and the
      // syncs after it held up every segment handed off and every commit
      // queued behind it.
      if (ended) (void)self->index_.garbage_collect_files(self->merge_tasks_.get());
      std::move(sender).send(std::move(ended));
    } else {
      std::move(sender).send(make_error(std::move(merged.error())));
    }
    // The segments stay in merge until the job lets go of the operation.
    { MergeOperation released = std::move(operation); }
  });
  return std::move(completion);
}

// Called from a merge job. It must not run on the updater thread, which would then wait for a task
// only it can execute.
Result<void> SegmentUpdater::end_merge(const MergeOperation& operation, std::optional<SegmentEntry> entry) {
  return schedule_task([self = shared_from_this(), operation, entry = std::move(entry)]() mutable {
           return self->end_merge_task(operation, std::move(entry));
         })
      .wait();
}

Result<void> SegmentUpdater::end_merge_task(const MergeOperation& operation, std::optional<SegmentEntry> entry) {
  std::shared_ptr<const IndexMeta> previous = load_meta();
  if (entry) {
    // A commit may have passed while the merge ran. With the active meta at 200 and the next
    // unread delete at 150, the entry is advanced to 200, or the meta file would list a segment
    // lacking a committed delete. A next delete at 250 is not committed yet and stays pending.
    const DeleteOperation* pending = entry->delete_cursor.get();
    if (pending != nullptr && pending->opstamp < previous->opstamp) {
      KV_CHECK(advance_deletes(index_.segment(entry->meta), *entry, previous->opstamp));
    }
  }
  // The status reflects where the sources are now: segments that were uncommitted when the merge
  // began may have been committed since.
  const SegmentsStatus status = KV_TRY(segment_manager_.end_merge(operation->segment_ids, std::move(entry)));
  // Only a committed merge changes what the meta file lists. It is rewritten with the previous
  // opstamp and payload, because a merge is not a commit.
  if (status == SegmentsStatus::Committed) KV_CHECK(save_metas(previous->opstamp, previous->payload));
  // Follow-up merges are registered while this operation is still tracked, so wait_merging_threads
  // does not see the count touch 0 between the two.
  consider_merge_options();
  return {};
}

void SegmentUpdater::wait_merging_threads() {
  merge_operations_.wait_until_predicate([](size_t count) { return count == 0; });
}

IndexingServicesFactory segment_updater_services() {
  return [](const Index& index, std::shared_ptr<Stamper> stamper,
            uint64_t num_merge_threads) -> Result<IndexingServices> {
    // The updater's cursor comes from the very queue that is handed out beside it, so deletes put
    // there reach its segments.
    std::shared_ptr<DeleteQueue> deletes = DeleteQueue::create();
    std::shared_ptr<SegmentUpdater> updater =
        KV_TRY(SegmentUpdater::create(index, std::move(stamper), deletes->make_cursor(), num_merge_threads));
    return IndexingServices{std::move(updater), std::move(deletes)};
  };
}

}  // namespace korvane
