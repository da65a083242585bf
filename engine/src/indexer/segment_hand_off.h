#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/src/bit_set.h"
#include "common/src/future_result.h"
#include "common/src/result.h"
#include "engine/src/index/index.h"
#include "engine/src/index/segment.h"
#include "engine/src/indexer/stamper.h"
#include "engine/src/query/weight.h"

namespace korvane {

// A reader of the queue of deletes: the deletes it has not passed yet, in
// queue order. Copies move on independently. Used by one thread at a time.
class PendingDeletes {
 public:
  virtual ~PendingDeletes() = default;
  virtual std::unique_ptr<PendingDeletes> clone() const = 0;
  // Passes every delete stamped below `opstamp`.
  virtual void skip_to(Opstamp opstamp) = 0;
  // Whether a delete waits past the current position.
  virtual bool has_operation() = 0;
  // Applies to a segment just written the waiting deletes stamped up to
  // the largest of `doc_opstamps`; each removes the matching documents
  // stamped below it. Stops before the first later delete, which stays
  // pending. The alive set, or none when no document was removed.
  // Requires: has_operation(); doc_opstamps indexed by document id.
  virtual Result<std::optional<BitSet>> apply_to_new_segment(const Segment& segment,
                                                             std::span<const Opstamp> doc_opstamps) = 0;
};

// The shared queue of delete operations. Safe from any thread.
class DeleteQueueLink {
 public:
  virtual ~DeleteQueueLink() = default;
  // Requires: opstamps pushed in increasing order.
  virtual void push(Opstamp opstamp, std::shared_ptr<const Weight> weight) = 0;
  // A reader at the current end of the queue.
  virtual std::unique_ptr<PendingDeletes> cursor() = 0;
  // Drops every delete queued so far: no reader applies them any more.
  virtual void drop_pending() = 0;
};

// A segment a worker has written, as it is handed to the segment updater.
struct FinishedSegment {
  SegmentMeta meta;
  // Where the segment's deletes stand: past every delete already applied.
  std::unique_ptr<PendingDeletes> deletes;
  // Present when deletes already removed documents.
  std::optional<BitSet> alive_bitset;
};

// The segment updater as the index writer and its workers use it: the
// one place where segment lists change, commits are written and merges
// are started. Shared by the writer, its workers and merge jobs; safe from
// any thread.
class SegmentUpdaterLink {
 public:
  virtual ~SegmentUpdaterLink() = default;
  // Registers the segment as uncommitted; the answer comes once it is.
  virtual FutureResult<void> schedule_add_segment(FinishedSegment segment) = 0;
  // Applies pending deletes up to `opstamp`, commits every segment and
  // writes meta.json durably; answers the commit's opstamp.
  virtual FutureResult<Opstamp> schedule_commit(Opstamp opstamp, std::optional<std::string> payload) = 0;
  // Every later task fails with SystemError "Segment updater killed".
  virtual void kill() = 0;
  // Kills the updater, then waits until every queued task and running merge
  // has ended, so none of its threads outlives its owner.
  virtual void shutdown() = 0;
  virtual bool is_alive() const = 0;
  // Forgets every committed and uncommitted segment.
  virtual void remove_all_segments() = 0;
  // Blocks until no merge runs.
  virtual void wait_merging_threads() = 0;
  // Between the two, merges that have not begun wait: a commit writes and
  // syncs its last segments faster without a merge beside it. A merge waits
  // for the holds of its time, not for later ones. A link without merges
  // has nothing to hold.
  // Requires: each hold_merges is followed by one release_merges.
  virtual void hold_merges() {}
  virtual void release_merges() {}
};

// What one index writer builds indexing on: its segment updater and the
// queue of its deletes.
struct IndexingServices {
  std::shared_ptr<SegmentUpdaterLink> updater;
  std::shared_ptr<DeleteQueueLink> deletes;
};

// Builds the services of a new writer over `index`, sharing its stamper.
using IndexingServicesFactory =
    std::function<Result<IndexingServices>(const Index& index, std::shared_ptr<Stamper> stamper,
                                           uint64_t num_merge_threads)>;

}  // namespace korvane
