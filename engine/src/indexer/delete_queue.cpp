/*
 * Turns pushed deletes into a chain of immutable blocks that cursors walk, and applies them to a
 * segment's set of living documents. A push only appends to the pending list; the first cursor to
 * run off the last block flushes that list into the next one, which other cursors then share. Each
 * block owns its successor while the queue refers to the last one only weakly, so blocks that
 * every cursor has passed can be freed.
 */
#include "engine/src/indexer/delete_queue.h"

#include <algorithm>
#include <mutex>

namespace korvane {

std::shared_ptr<DeleteBlock> DeleteBlock::next_block() {
  {
    std::shared_lock lock(next_mutex);
    if (next_closed) return next_closed;
  }
  std::unique_lock lock(next_mutex);
  // Another thread may have linked the next block between the two locks; a second flush would fork
  // the chain.
  if (next_closed) return next_closed;
  if (!next_writer) return nullptr;
  std::shared_ptr<DeleteBlock> block = next_writer->flush();
  if (!block) return nullptr;
  next_closed = std::move(block);
  // Only the end of the chain needs the queue, so a linked block stops keeping it alive.
  next_writer.reset();
  return next_closed;
}

bool DeleteCursor::load() {
  // A loop, since a block can be empty: make_cursor starts a chain with one.
  while (pos_ >= block_->operations->size()) {
    std::shared_ptr<DeleteBlock> next = block_->next_block();
    if (!next) return false;
    block_ = std::move(next);
    pos_ = 0;
  }
  return true;
}

const DeleteOperation* DeleteCursor::get() {
  for (;;) {
    if (!load()) return nullptr;
    const DeleteOperation& operation = (*block_->operations)[pos_];
    if (!operation.dropped->load()) return &operation;
    ++pos_;
  }
}

bool DeleteCursor::advance() {
  if (get() == nullptr) return false;
  ++pos_;
  return true;
}

void DeleteCursor::skip_to(Opstamp opstamp) {
  for (const DeleteOperation* operation = get(); operation != nullptr && operation->opstamp < opstamp;
       operation = get()) {
    advance();
  }
}

Result<std::optional<BitSet>> DeleteCursor::apply_to_new_segment(const Segment& segment,
                                                                 std::span<const Opstamp> doc_opstamps) {
  // With stamps 5 and 9, deletes up to 9 are applied here; one stamped 12 stays ahead of the
  // cursor.
  const Opstamp max_opstamp = doc_opstamps.empty() ? 0 : *std::max_element(doc_opstamps.begin(), doc_opstamps.end());
  const SegmentReader reader = KV_TRY(SegmentReader::open(segment));
  BitSet alive = BitSet::with_max_value_and_full(segment.max_doc());
  KV_CHECK(compute_deleted_bitset(alive, reader, *this, doc_opstamps, max_opstamp));
  if (alive.len() == segment.max_doc()) return std::optional<BitSet>();
  return std::optional<BitSet>(std::move(alive));
}

void DeleteQueue::push(Opstamp opstamp, std::shared_ptr<const Weight> weight) {
  std::unique_lock lock(mutex_);
  pending_.push_back(DeleteOperation{opstamp, std::move(weight), generation_dropped_});
}

void DeleteQueue::drop_pending() {
  std::unique_lock lock(mutex_);
  // Operations already moved into blocks are beyond the reach of clear(), but share this flag, so
  // cursors pass over them. Later pushes need a fresh flag, or they would count as dropped too.
  generation_dropped_->store(true);
  generation_dropped_ = std::make_shared<std::atomic<bool>>(false);
  pending_.clear();
}

std::shared_ptr<DeleteBlock> DeleteQueue::new_block_locked(std::vector<DeleteOperation> operations) {
  auto block = std::make_shared<DeleteBlock>();
  block->operations = std::make_shared<const std::vector<DeleteOperation>>(std::move(operations));
  block->next_writer = shared_from_this();
  last_block_ = block;
  return block;
}

DeleteCursor DeleteQueue::make_cursor() {
  {
    std::shared_lock lock(mutex_);
    if (std::shared_ptr<DeleteBlock> block = last_block_.lock()) {
      // Starting past this block still leaves the pending deletes ahead, even those pushed before
      // this call.
      const size_t end = block->operations->size();
      return DeleteCursor(std::move(block), end);
    }
  }
  std::unique_lock lock(mutex_);
  std::shared_ptr<DeleteBlock> block = last_block_.lock();
  if (!block) block = new_block_locked({});
  const size_t end = block->operations->size();
  return DeleteCursor(std::move(block), end);
}

std::shared_ptr<DeleteBlock> DeleteQueue::flush() {
  std::unique_lock lock(mutex_);
  if (pending_.empty()) return nullptr;
  std::vector<DeleteOperation> operations = std::move(pending_);
  pending_.clear();
  return new_block_locked(std::move(operations));
}

Result<bool> compute_deleted_bitset(BitSet& alive, const SegmentReader& reader, DeleteCursor& cursor,
                                    DocOpstamps doc_opstamps, Opstamp target_opstamp) {
  bool might_have_changed = false;
  for (const DeleteOperation* operation = cursor.get();
       operation != nullptr && operation->opstamp <= target_opstamp; operation = cursor.get()) {
    const Opstamp delete_opstamp = operation->opstamp;
    KV_CHECK(operation->target->for_each_no_score(reader, [&](std::span<const DocId> docs) {
      for (DocId doc : docs) {
        if (doc >= alive.max_value()) continue;
        // A delete stamped 7 removes a document stamped 6 but spares one stamped 7, or one the
        // span has no stamp for.
        if (doc_opstamps && (doc >= doc_opstamps->size() || (*doc_opstamps)[doc] >= delete_opstamp)) continue;
        alive.remove(doc);
        might_have_changed = true;
      }
    }));
    // Moving on only after the weight succeeded keeps a failing delete current.
    cursor.advance();
  }
  return might_have_changed;
}

}  // namespace korvane
