/*
 * Hands out copies of a generation's queue receiver under a shared lock until kill empties the
 * slot under the exclusive one.
 */
#include "engine/src/indexer/index_writer_status.h"

#include <mutex>

namespace korvane {

Result<Receiver<AddBatch>> IndexWriterStatus::operation_receiver() const {
  std::shared_lock lock(mutex_);
  if (!receiver_) {
    return make_error(KorvaneError::error_in_thread(
        "The index writer was killed. It can happen if an indexing worker encountered an Io error for instance."));
  }
  return *receiver_;
}

void IndexWriterStatus::kill() {
  alive_.store(false);
  // Declared before the lock, so the receiver is destroyed only after the mutex is released.
  std::optional<Receiver<AddBatch>> released;
  std::unique_lock lock(mutex_);
  released.swap(receiver_);
}

}  // namespace korvane
