#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/src/indexer/add_operation.h"

namespace korvane {

// Batches whose documents the workers have indexed, handed back so that the
// adding thread builds its next documents in their memory: memory taken by
// that thread and freed by a worker cost the one a page fault per few
// documents and the other a wait on the first's heap. One per writer, shared
// with its workers; safe to use from any thread.
class SpentBatches {
 public:
  // Holds at most `capacity` batches; a worker frees those beyond.
  explicit SpentBatches(size_t capacity) : capacity_(capacity) { held_.reserve(capacity); }

  // Keeps the batch for take(), or frees it here when enough are held.
  void put(AddBatch batch) {
    {
      std::lock_guard lock(mutex_);
      if (held_.size() < capacity_) {
        held_.push_back(std::move(batch));
        return;
      }
    }
    // `batch` is freed here, outside the lock.
  }

  // The batch put last, if any.
  std::optional<AddBatch> take() {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return std::nullopt;
    AddBatch batch = std::move(held_.back());
    held_.pop_back();
    return batch;
  }

  size_t num_held() const {
    std::lock_guard lock(mutex_);
    return held_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mutex_;
  std::vector<AddBatch> held_;
};

}  // namespace korvane
