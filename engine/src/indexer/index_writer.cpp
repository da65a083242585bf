#include "engine/src/indexer/index_writer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/src/thread_name.h"
#include "engine/src/indexer/segment_files.h"
#include "engine/src/indexer/segment_writer.h"

namespace korvane {

namespace {

KorvaneError worker_failure(std::string_view context) {
  return KorvaneError::error_in_thread(std::string(context) + std::string(kWorkerFailureSuffix));
}

// A worker's end of the operation queue: the queued operations one at a
// time, each read into the same document of the worker's own. Owned by the
// worker's thread.
class OperationSource {
 public:
  explicit OperationSource(Receiver<AddBatch> receiver) : receiver_(std::move(receiver)) {}

  // The next operation, valid until the next call; none once the queue has
  // ended.
  const AddOperation* next() {
    while (next_ >= batch_.size()) {
      // The spent batch is freed before the wait for the next.
      batch_ = AddBatch();
      std::optional<AddBatch> batch = receiver_.recv();
      if (!batch) return nullptr;
      batch_ = std::move(*batch);
      next_ = 0;
    }
    // Room a far larger document grew is not kept for the worker's life.
    if (operation_.document.node_capacity() > kKeptNodeBytes) operation_.document = CompactDocument(0, 0);
    batch_.read(next_++, operation_);
    return &operation_;
  }

  // Whether next() has an operation at hand, without waiting.
  bool has_buffered() const { return next_ < batch_.size(); }

 private:
  static constexpr size_t kKeptNodeBytes = 64 * 1024;
  Receiver<AddBatch> receiver_;
  AddBatch batch_;
  size_t next_ = 0;
  AddOperation operation_;
};

// A finished segment writer's memory, tens of megabytes of mappings, is
// given back on a thread of the group: unmapped as eight workers finished
// together, the unmappings waited on each other, and the commit on the last.
void release_in_background(SegmentWriter writer, TaskGroup& tasks) {
  auto held = std::make_unique<SegmentWriter>(std::move(writer));
  IoResult<Task> thread =
      tasks.spawn("segment-release", [held = std::move(held)]() mutable {
        // Not idle priority: starved while it held the memory-map lock in
        // an unmapping, every thread mapping memory waited for it.
        mark_current_thread_as_batch_work();
        held.reset();
      });
  // Without a thread, the body was released here, and the memory with it.
  if (thread) thread->detach();
}

// Writes the rest of the segment, applies the deletes queued meanwhile and
// waits until the updater has registered it.
Result<void> finalize_and_hand_off(SegmentWriter writer, std::unique_ptr<PendingDeletes> segment_deletes,
                                   SegmentUpdaterLink& updater, TaskGroup& tasks) {
  const Segment segment = writer.segment();
  const uint32_t max_doc = writer.max_doc();
  const std::vector<Opstamp> doc_opstamps = KV_TRY(std::move(writer).finalize());
  release_in_background(std::move(writer), tasks);
  SegmentMeta meta = segment.index().new_segment_meta(segment.id(), max_doc);
  std::optional<BitSet> alive_bitset;
  if (segment_deletes->has_operation()) {
    alive_bitset = KV_TRY(segment_deletes->apply_to_new_segment(segment.index().segment(meta), doc_opstamps));
  }
  meta.untrack_temp_docstore();
  return updater.schedule_add_segment(FinishedSegment{std::move(meta), std::move(segment_deletes),
                                                      std::move(alive_bitset)})
      .wait();
}

// A segment whose files are registered on a thread of the group. The save
// of the list of managed files waits for the disk, behind the segment data
// the other workers write: registered while the full segment before it is
// written, it no longer holds the worker up.
struct NextSegment {
  Segment segment;
  Result<void> registered;
  Task registering;
};

// The segment the worker fills next, its files registered.
Result<Segment> registered_segment(const Index& index, std::unique_ptr<NextSegment>& next) {
  if (!next) {
    Segment segment = index.new_segment();
    KV_CHECK(register_new_segment_files(segment));
    return segment;
  }
  std::unique_ptr<NextSegment> taken = std::move(next);
  if (taken->registering.joinable()) taken->registering.join();
  KV_CHECK(std::move(taken->registered));
  return std::move(taken->segment);
}

// Starts registering the files of the worker's next segment; without a
// thread, registered_segment does it.
std::unique_ptr<NextSegment> register_in_background(const Index& index, TaskGroup& tasks) {
  auto next = std::make_unique<NextSegment>(NextSegment{index.new_segment(), {}, {}});
  IoResult<Task> task =
      tasks.spawn("segment-register", [next = next.get()] { next->registered = register_new_segment_files(next->segment); });
  if (!task) return nullptr;
  next->registering = std::move(*task);
  return next;
}

// The loop of one indexing worker: a segment per run of operations that
// fits the budget, until the queue ends. The budget is tested after every
// document, so a segment ends where it would with batches of one.
Result<void> index_documents(Receiver<AddBatch> receiver, WorkerFailureGuard& guard,
                             std::shared_ptr<SegmentUpdaterLink> updater, std::unique_ptr<PendingDeletes> deletes,
                             uint64_t memory_budget_per_thread, const Index& index, TaskGroup& tasks,
                             SpareIndexingContexts& spare, SpareFstRegistries& registries) {
  const uint64_t segment_limit = memory_budget_per_thread - kSegmentMemoryMargin;
  OperationSource operations(std::move(receiver));
  // Declared before the writer: a failure joins its registration last.
  std::unique_ptr<NextSegment> next;
  for (;;) {
    const AddOperation* operation = operations.next();
    if (operation == nullptr) {
      guard.disarm();
      return {};
    }
    deletes->skip_to(operation->opstamp);
    std::unique_ptr<PendingDeletes> segment_deletes = deletes->clone();
    Segment segment = KV_TRY(registered_segment(index, next));
    SegmentWriter writer = KV_TRY(
        SegmentWriter::for_segment(memory_budget_per_thread, std::move(segment), &tasks, &spare, &registries));
    while (operation) {
      KV_CHECK(writer.add_document(*operation));
      if (segment_is_full(writer.mem_usage(), writer.max_doc(), segment_limit)) break;
      operation = operations.next();
    }
    if (!updater->is_alive()) continue;
    // The rest of the batch that filled this segment starts the next one.
    if (operations.has_buffered()) next = register_in_background(index, tasks);
    KV_CHECK(finalize_and_hand_off(std::move(writer), std::move(segment_deletes), *updater, tasks));
  }
}

}  // namespace

Result<IndexWriter> IndexWriter::create(Index index, IndexWriterOptions options, DirectoryLock directory_lock,
                                        IndexingServicesFactory services) {
  std::unique_ptr<Inner> inner =
      KV_TRY(build(std::move(index), options, std::move(directory_lock), std::move(services)));
  return IndexWriter(std::move(inner));
}

Result<std::unique_ptr<IndexWriter::Inner>> IndexWriter::build(Index index, IndexWriterOptions options,
                                                               DirectoryLock directory_lock,
                                                               IndexingServicesFactory services) {
  if (options.memory_budget_per_thread < kMinMemoryBudgetPerThread) {
    return make_error(KorvaneError::invalid_argument("The memory arena in bytes per thread needs to be at least " +
                                                     std::to_string(kMinMemoryBudgetPerThread) + "."));
  }
  if (options.memory_budget_per_thread >= kFirstRefusedMemoryBudgetPerThread) {
    return make_error(KorvaneError::invalid_argument("The memory arena in bytes per thread cannot exceed " +
                                                     std::to_string(kFirstRefusedMemoryBudgetPerThread)));
  }
  if (options.num_worker_threads == 0) {
    return make_error(KorvaneError::invalid_argument("At least one worker thread is required, got 0"));
  }
  auto [sender, receiver] = bounded_channel<AddBatch>(kOperationQueueBatches);
  const IndexMeta meta = KV_TRY(index.load_metas());
  auto inner = std::make_unique<Inner>(std::move(index));
  inner->options = options;
  inner->spare_contexts = std::make_unique<SpareIndexingContexts>(options.num_worker_threads);
  // One per worker, about 2 MB each: all a commit of a few documents needs.
  inner->spare_registries = std::make_unique<SpareFstRegistries>(options.num_worker_threads);
  inner->services_factory = std::move(services);
  inner->committed_opstamp = meta.opstamp;
  inner->value_kind_mismatch_bits = value_kind_mismatch_bits(inner->index.schema());
  inner->stamper = std::make_shared<Stamper>(meta.opstamp);
  inner->services = KV_TRY(inner->services_factory(inner->index, inner->stamper, options.num_merge_threads));
  inner->sender.emplace(std::move(sender));
  inner->status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  inner->directory_lock.emplace(std::move(directory_lock));
  for (uint64_t i = 0; i < options.num_worker_threads; ++i) KV_CHECK(inner->add_indexing_worker());
  return inner;
}

Result<void> IndexWriter::Inner::add_indexing_worker() {
  Receiver<AddBatch> receiver = KV_TRY(status->operation_receiver());
  receiver.watch_for(kWorkerWatch);
  auto outcome = std::make_shared<WorkerOutcome>();
  std::string name = std::string(kIndexingThreadPrefix) + std::to_string(next_worker_id);
  auto thread = tasks->spawn(
      std::move(name), [receiver = std::move(receiver), guard_status = status,
                        tasks = tasks.get(), spare = spare_contexts.get(), registries = spare_registries.get(),
                        updater = services.updater,
                        deletes = services.deletes->cursor(),
                        budget = options.memory_budget_per_thread, index = this->index, outcome]() mutable {
        mark_current_thread_as_batch_work();
        try {
          WorkerFailureGuard guard(std::move(guard_status));
          outcome->result.emplace(
              index_documents(std::move(receiver), guard, std::move(updater), std::move(deletes),
                              budget, index, *tasks, *spare, *registries));
        } catch (...) {
          outcome->panicked = true;
        }
      });
  if (!thread) return make_error(thread.error());
  ++next_worker_id;
  workers.push_back(Worker{std::move(*thread), std::move(outcome)});
  return {};
}

void IndexWriter::Inner::drop_sender() {
  auto [replacement, receiver] = bounded_channel<AddBatch>(1);
  receiver.release();
  std::optional<Sender<AddBatch>> old = std::move(sender);
  sender.emplace(std::move(replacement));
}

IndexWriter::Inner::~Inner() {
  if (services.updater) services.updater->kill();
  drop_sender();
  for (Worker& worker : workers) {
    if (worker.thread.joinable()) worker.thread.join();
  }
  // Merges still running end here, not after the process has begun to exit.
  if (services.updater) services.updater->shutdown();
}

IndexWriter::~IndexWriter() = default;

Result<void> IndexWriter::join(Worker& worker, const char* panic_text) {
  worker.thread.join();
  if (worker.outcome->panicked || !worker.outcome->result) {
    return make_error(KorvaneError::error_in_thread(panic_text));
  }
  return std::move(*worker.outcome->result);
}

Result<Opstamp> IndexWriter::add_document(const CompactDocument& document) {
  KV_CHECK(check_document_value_kinds(inner_->index.schema(), inner_->value_kind_mismatch_bits, document));
  const Opstamp opstamp = inner_->stamper->stamp();
  if (!inner_->status->is_alive()) return make_error(worker_failure("An index writer was killed."));
  inner_->pending.push_back(opstamp, document);
  if (!inner_->send_pending_if_full()) return make_error(worker_failure("An index writer was killed."));
  return opstamp;
}

Result<std::optional<Opstamp>> IndexWriter::add_usual_json(std::string_view text, std::string& scratch) {
  AddBatch& pending = inner_->pending;
  DocumentTail tail = pending.tail();
  if (!CompactDocument::parse_usual_json(inner_->index.schema(), text, scratch, tail)) return std::nullopt;
  // Its values have their fields' kinds: the check of add_document passes
  // unless other fields share their bits, and such a text goes that way.
  if ((tail.field_kind_mask & inner_->value_kind_mismatch_bits) != 0) {
    pending.drop_tail(tail);
    return std::nullopt;
  }
  const Opstamp opstamp = inner_->stamper->stamp();
  if (!inner_->status->is_alive()) {
    pending.drop_tail(tail);
    return make_error(worker_failure("An index writer was killed."));
  }
  pending.push_tail(opstamp, tail);
  if (!inner_->send_pending_if_full()) return make_error(worker_failure("An index writer was killed."));
  return std::optional<Opstamp>(opstamp);
}

bool IndexWriter::Inner::send_pending() {
  if (pending.empty()) return true;
  AddBatch batch = std::move(pending);
  // The next batch is sized as this one: runs of documents are alike.
  pending = AddBatch();
  pending.reserve(kOperationsPerBatch, std::min(batch.node_bytes(), kBatchNodeBytes), batch.num_values());
  return status->is_alive() && sender->send(std::move(batch));
}

Result<void> IndexWriter::Inner::end_worker_generation() {
  // Documents added before the end of a generation belong to it; a writer
  // whose workers failed loses them, and the join below tells why.
  (void)send_pending();
  auto [new_sender, receiver] = bounded_channel<AddBatch>(kOperationQueueBatches);
  {
    std::optional<Sender<AddBatch>> old = std::move(sender);
    sender.emplace(std::move(new_sender));
  }
  status = std::make_shared<IndexWriterStatus>(std::move(receiver));
  std::vector<Worker> old_workers = std::move(workers);
  workers.clear();
  // Every old worker is joined and every worker replaced even when one
  // failed, so the writer never goes on without workers.
  std::optional<KorvaneError> first_error = std::move(deferred_error);
  deferred_error.reset();
  for (Worker& worker : old_workers) {
    Result<void> joined = join(worker, "An indexing worker panicked while the commit was prepared.");
    if (!joined && !first_error) first_error = std::move(joined).error();
  }
  for (uint64_t i = 0; i < options.num_worker_threads; ++i) {
    Result<void> started = add_indexing_worker();
    if (!started && !first_error) first_error = std::move(started).error();
  }
  if (first_error) return make_error(std::move(*first_error));
  return {};
}

Result<PreparedCommit> IndexWriter::prepare_commit() {
  KV_CHECK(inner_->end_worker_generation());
  return PreparedCommit(*this, inner_->stamper->stamp());
}

Result<Opstamp> PreparedCommit::commit() && {
  SegmentUpdaterLink& updater = *writer_->inner_->services.updater;
  if (!updater.is_alive()) return make_error(KorvaneError::system_error("Segment updater killed"));
  return updater.schedule_commit(opstamp_, std::move(payload_)).wait();
}

Result<Opstamp> IndexWriter::commit() {
  // Merges that the commit's own segments set off begin once it has ended.
  struct MergesHeld {
    std::shared_ptr<SegmentUpdaterLink> updater;
    explicit MergesHeld(std::shared_ptr<SegmentUpdaterLink> link) : updater(std::move(link)) { updater->hold_merges(); }
    ~MergesHeld() { updater->release_merges(); }
  } held(inner_->services.updater);
  PreparedCommit prepared = KV_TRY(prepare_commit());
  return std::move(prepared).commit();
}

Result<Opstamp> IndexWriter::rollback() {
  inner_->services.updater->kill();
  Result<Receiver<AddBatch>> old_receiver = inner_->status->operation_receiver();
  // A rollback whose rebuild failed has given its lock away already; the
  // writer stays unusable, and asking again is an error, not a stop.
  if (!inner_->directory_lock.has_value()) {
    return make_error(KorvaneError::internal_error("The IndexWriter does not have any lock. This is a bug, please report."));
  }
  DirectoryLock lock = std::move(*inner_->directory_lock);
  inner_->directory_lock.reset();
  std::unique_ptr<Inner> fresh =
      KV_TRY(build(inner_->index, inner_->options, std::move(lock), inner_->services_factory));
  std::swap(inner_, fresh);
  fresh.reset();
  if (old_receiver) {
    while (old_receiver->recv()) {
    }
  }
  return inner_->committed_opstamp;
}

Opstamp IndexWriter::delete_all_documents() {
  // Documents added before the call but still queued or in a worker's
  // segment go too: the workers hand their segments over first. A failed
  // worker's error comes back from the next commit.
  if (Result<void> ended = inner_->end_worker_generation(); !ended) inner_->deferred_error = std::move(ended).error();
  inner_->services.updater->remove_all_segments();
  // The stamper goes back, so a delete queued before now would outrank
  // documents added after it.
  std::lock_guard order(inner_->delete_order);
  inner_->services.deletes->drop_pending();
  inner_->stamper->revert(inner_->committed_opstamp);
  return inner_->committed_opstamp;
}

Result<void> IndexWriter::wait_merging_threads() && {
  std::unique_ptr<Inner> inner = std::move(inner_);
  (void)inner->send_pending();
  inner->drop_sender();
  std::vector<Worker> workers = std::move(inner->workers);
  inner->workers.clear();
  std::optional<KorvaneError> failure;
  for (Worker& worker : workers) {
    if (failure) {
      worker.thread.join();
      continue;
    }
    worker.thread.join();
    if (worker.outcome->panicked || !worker.outcome->result) {
      failure = worker_failure("Worker thread panicked.");
    } else if (!*worker.outcome->result) {
      failure = worker_failure("Worker thread failed.");
    }
  }
  if (failure) return make_error(std::move(*failure));
  inner->services.updater->wait_merging_threads();
  return {};
}

}  // namespace korvane
