#pragma once

#include <cstddef>
#include <utility>

#include "common/src/spare_pool.h"
#include "engine/src/indexer/add_operation.h"

namespace korvane {

// Batches whose documents the workers have indexed, handed back so that the
// adding thread builds its next documents in their memory: memory taken by
// that thread and freed by a worker cost the one a page fault per few
// documents and the other a wait on the first's heap. One per writer, shared
// with its workers; safe to use from any thread. take() gives the batch put
// last.
class SpentBatches : public SparePool<AddBatch> {
 public:
  // Holds at most `capacity` batches; a worker frees those beyond.
  explicit SpentBatches(size_t capacity) : SparePool(capacity) {}

  // Keeps the batch for take(), or frees it here, outside the lock, when
  // enough are held.
  void put(AddBatch batch) { give(std::move(batch)); }
  size_t num_held() const { return idle(); }
};

}  // namespace korvane
