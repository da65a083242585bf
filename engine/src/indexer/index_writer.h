#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/src/channel.h"
#include "common/src/result.h"
#include "common/src/task_group.h"
#include "engine/src/directory/directory_lock.h"
#include "engine/src/index/index.h"
#include "engine/src/indexer/add_operation.h"
#include "engine/src/indexer/index_writer_status.h"
#include "engine/src/indexer/segment_hand_off.h"
#include "engine/src/indexer/stamper.h"
#include "engine/src/postings/indexing_context.h"
#include "engine/src/query/query.h"
#include "engine/src/schema/term.h"
#include "fst/src/fst_registry.h"

namespace korvane {

// Documents the operation queue holds, about, before adds wait for the
// workers. The workers fill their segments at one pace and so finish them
// together, and none takes documents while it writes its segment out, 20
// to 40 ms: the queue holds what a fast caller adds meanwhile, rather than
// making it wait for the slowest of them.
inline constexpr size_t kOperationQueueCapacity = 40'000;
// Operations the writer gathers into one batch of the queue, at most, and
// the node bytes after which it sends a batch sooner: the adding thread
// hands over a run of documents at a time, so that the channel's lock and
// any wake-up are paid per run, and a run stays short next to a segment.
inline constexpr size_t kOperationsPerBatch = 256;
inline constexpr size_t kBatchNodeBytes = 256 * 1024;
// How long a worker done with its batch watches the queue for the next one
// before it sleeps: about twice the time a caller adding without pause
// takes to fill a batch, so that each send finds a worker watching and the
// adding thread pays no wake-up. Once adds stop, each watching worker spends
// this at most once.
inline constexpr std::chrono::microseconds kWorkerWatch{1000};
// Batches the queue holds: kOperationQueueCapacity documents, in full batches.
inline constexpr size_t kOperationQueueBatches = kOperationQueueCapacity / kOperationsPerBatch;

// The prefix of the indexing workers' thread names; the worker id follows.
inline constexpr std::string_view kIndexingThreadPrefix = "thrd-korvane-index";

class PreparedCommit;

// The single writer of an index: holds the writer lock for its whole life,
// stamps operations, feeds added documents to its indexing worker threads
// through a bounded queue, queues deletes and commits through the segment
// updater. Owned by one caller; its methods run on the calling thread.
class IndexWriter {
 public:
  // Checks the options, reads the committed opstamp from meta.json, builds
  // the segment updater and delete queue through `services` and starts the
  // workers. On failure everything, the lock included, is released.
  static Result<IndexWriter> create(Index index, IndexWriterOptions options, DirectoryLock directory_lock,
                                    IndexingServicesFactory services);
  // The writer of a checked lease (Index::lease_writer).
  static Result<IndexWriter> from_lease(Index index, IndexWriterLease lease, IndexingServicesFactory services) {
    return create(std::move(index), lease.options, std::move(lease.directory_lock), std::move(services));
  }

  IndexWriter(IndexWriter&&) noexcept = default;
  IndexWriter& operator=(IndexWriter&&) noexcept = default;
  IndexWriter(const IndexWriter&) = delete;
  IndexWriter& operator=(const IndexWriter&) = delete;
  // Kills the updater, ends the queue and joins every worker.
  ~IndexWriter();

  // Refuses a document whose values do not fit the schema at once, without
  // stamping it; otherwise stamps it and queues a copy with the documents
  // added just before (waiting while the queue is full), so that the caller
  // may fill the same document again. ErrorInThread once a worker of this
  // generation failed; the opstamp is spent then.
  Result<Opstamp> add_document(const CompactDocument& document);
  // add_document of what CompactDocument::parse_json makes of `text`, when
  // CompactDocument::parse_usual_json takes it: written straight into the
  // pending batch, without a document in between. None, with nothing
  // stamped, for any other text. `scratch` holds unescaped strings.
  Result<std::optional<Opstamp>> add_usual_json(std::string_view text, std::string& scratch);
  // Queues a delete of every document the query matches that was stamped
  // before it. The weight's error comes back unstamped.
  Result<Opstamp> delete_query(const Query& query);
  // delete_query of a term query over doc ids. A term no weight can be
  // built for queues nothing, yet still takes an opstamp.
  Opstamp delete_term(Term term);

  // Ends the worker generation (its workers write and hand over their
  // segments), starts the next one and stamps the commit.
  Result<PreparedCommit> prepare_commit();
  // prepare_commit, then the commit without payload.
  Result<Opstamp> commit();
  // Discards everything since the last commit, queued documents included,
  // and goes on as a writer built afresh from meta.json, keeping the lock.
  Result<Opstamp> rollback();
  // Forgets every segment and every document added so far, waiting for the
  // workers to hand over what they hold; the next commit makes it durable.
  Opstamp delete_all_documents();
  // Lets the workers finish, then waits for every merge; consumes the writer.
  Result<void> wait_merging_threads() &&;

  // The opstamp of meta.json when this writer was built.
  Opstamp commit_opstamp() const { return inner_->committed_opstamp; }
  const Index& index() const { return inner_->index; }
  size_t num_workers() const { return inner_->workers.size(); }

 private:
  friend class PreparedCommit;

  struct WorkerOutcome {
    std::optional<Result<void>> result;
    bool panicked = false;
  };
  struct Worker {
    Task thread;
    std::shared_ptr<WorkerOutcome> outcome;
  };
  struct Inner {
    explicit Inner(Index index) : index(std::move(index)) {}
    ~Inner();
    // The memory of finished segments, for the next ones; freed after the
    // threads below, which give it back.
    std::unique_ptr<SpareIndexingContexts> spare_contexts;
    std::unique_ptr<SpareFstRegistries> spare_registries;
    // The workers' and finalisations' threads. Ended after every member that
    // runs bodies on it.
    std::unique_ptr<TaskGroup> tasks = std::make_unique<TaskGroup>();
    Index index;
    IndexWriterOptions options;
    IndexingServicesFactory services_factory;
    std::optional<Sender<AddBatch>> sender;
    // Operations stamped and not yet sent, in opstamp order; sent before
    // anything that must come after them.
    AddBatch pending;
    std::shared_ptr<IndexWriterStatus> status;
    std::shared_ptr<Stamper> stamper;
    IndexingServices services;
    std::optional<DirectoryLock> directory_lock;
    std::vector<Worker> workers;
    uint64_t next_worker_id = 0;
    Opstamp committed_opstamp = 0;
    // value_kind_mismatch_bits of the index's schema.
    uint64_t value_kind_mismatch_bits = 0;
    std::mutex delete_order;

    // A failure of the workers a delete-all ended, for the next commit.
    std::optional<KorvaneError> deferred_error;

    // Starts a worker on the current queue.
    Result<void> add_indexing_worker();
    // Installs a new queue and status, joins the old workers once they have
    // handed their segments over and starts their replacements. The first
    // failure met, or one deferred before.
    Result<void> end_worker_generation();
    void drop_sender();
    // Sends the pending operations, if any; false when the workers are gone
    // and the operations with them.
    bool send_pending();
    // send_pending once the pending batch is full; true otherwise.
    bool send_pending_if_full() {
      return (pending.size() < kOperationsPerBatch && pending.node_bytes() < kBatchNodeBytes) || send_pending();
    }
  };

  explicit IndexWriter(std::unique_ptr<Inner> inner) : inner_(std::move(inner)) {}
  static Result<std::unique_ptr<Inner>> build(Index index, IndexWriterOptions options, DirectoryLock directory_lock,
                                              IndexingServicesFactory services);
  // The worker's error, or ErrorInThread when it ended by an exception.
  static Result<void> join(Worker& worker, const char* panic_text);

  std::unique_ptr<Inner> inner_;
};

// A commit whose opstamp is taken and whose segments are handed over, not
// yet written to meta.json. Refers to its writer, which must outlive it.
class PreparedCommit {
 public:
  Opstamp opstamp() const { return opstamp_; }
  void set_payload(std::string payload) { payload_ = std::move(payload); }
  // Commits every handed-over segment and writes meta.json.
  Result<Opstamp> commit() &&;

 private:
  friend class IndexWriter;
  PreparedCommit(IndexWriter& writer, Opstamp opstamp) : writer_(&writer), opstamp_(opstamp) {}
  IndexWriter* writer_;
  Opstamp opstamp_;
  std::optional<std::string> payload_;
};

// The text of writer failures caused by a failed worker.
inline constexpr std::string_view kWorkerFailureSuffix =
    ". A worker thread encountered an error (io::Error most likely) or panicked.";

}  // namespace korvane
