#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <vector>

#include "common/src/bit_set.h"
#include "common/src/result.h"
#include "engine/src/indexer/segment_hand_off.h"
#include "engine/src/query/weight.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane {

// One queued delete: every document its weight matches that was stamped
// before `opstamp`. Immutable once queued; the weight is shared by every
// thread that applies the delete.
struct DeleteOperation {
  Opstamp opstamp = 0;
  std::shared_ptr<const Weight> target;
  // Set once delete-all dropped the operation: readers pass over it.
  std::shared_ptr<const std::atomic<bool>> dropped;
};

class DeleteQueue;

// An immutable run of queued deletes, shared by every cursor that reaches
// it; the following run is made from the queue's pending deletes the first
// time a cursor needs it.
struct DeleteBlock {
  std::shared_ptr<const std::vector<DeleteOperation>> operations;
  // Lock order: this lock may be held while the queue's lock is taken,
  // never the reverse.
  std::shared_mutex next_mutex;
  std::shared_ptr<DeleteQueue> next_writer;
  std::shared_ptr<DeleteBlock> next_closed;

  // The following block, or none while nothing new is queued.
  std::shared_ptr<DeleteBlock> next_block();
};

// A read position in the delete queue: sees every delete queued after it
// once, in queue order. Copies move on independently; one thread at a time.
class DeleteCursor final : public PendingDeletes {
 public:
  DeleteCursor(std::shared_ptr<DeleteBlock> block, size_t pos) : block_(std::move(block)), pos_(pos) {}

  // The current delete, or none at the end of the queue. Does not move.
  const DeleteOperation* get();
  // Moves past the current delete; false at the end of the queue.
  bool advance();

  std::unique_ptr<PendingDeletes> clone() const override { return std::make_unique<DeleteCursor>(*this); }
  void skip_to(Opstamp opstamp) override;
  bool has_operation() override { return get() != nullptr; }
  Result<std::optional<BitSet>> apply_to_new_segment(const Segment& segment,
                                                     std::span<const Opstamp> doc_opstamps) override;

 private:
  // Moves to the next block when this one is read through; false at the end.
  bool load();

  std::shared_ptr<DeleteBlock> block_;
  size_t pos_;
};

// The shared append-only queue of deletes. Safe from any thread.
class DeleteQueue final : public DeleteQueueLink, public std::enable_shared_from_this<DeleteQueue> {
 public:
  static std::shared_ptr<DeleteQueue> create() { return std::shared_ptr<DeleteQueue>(new DeleteQueue()); }

  void push(Opstamp opstamp, std::shared_ptr<const Weight> weight) override;
  std::unique_ptr<PendingDeletes> cursor() override { return std::make_unique<DeleteCursor>(make_cursor()); }
  void drop_pending() override;
  DeleteCursor make_cursor();

 private:
  friend struct DeleteBlock;
  DeleteQueue() = default;
  // Moves the pending deletes into a new block; none when nothing is pending.
  std::shared_ptr<DeleteBlock> flush();
  std::shared_ptr<DeleteBlock> new_block_locked(std::vector<DeleteOperation> operations);

  std::shared_mutex mutex_;
  std::vector<DeleteOperation> pending_;
  std::weak_ptr<DeleteBlock> last_block_;
  std::shared_ptr<std::atomic<bool>> generation_dropped_ = std::make_shared<std::atomic<bool>>(false);
};

// Which documents of a segment a delete may remove: all of them (none
// given), or those stamped below the delete's opstamp (by document id).
using DocOpstamps = std::optional<std::span<const Opstamp>>;

// Applies the cursor's deletes stamped up to `target_opstamp` to `alive`,
// leaving the cursor on the first later one (or on a failing one). True
// when some matching document passed the opstamp test.
Result<bool> compute_deleted_bitset(BitSet& alive, const SegmentReader& reader, DeleteCursor& cursor,
                                    DocOpstamps doc_opstamps, Opstamp target_opstamp);

}  // namespace korvane
