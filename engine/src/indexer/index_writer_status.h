#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "common/src/channel.h"
#include "common/src/result.h"
#include "engine/src/indexer/add_operation.h"

namespace korvane {

// Whether the workers of one generation are alive, and the receiving end
// of their operation queue. Shared by the writer and those workers.
class IndexWriterStatus {
 public:
  explicit IndexWriterStatus(Receiver<AddBatch> receiver) : receiver_(std::move(receiver)) {}

  // A further receiver of the queue; ErrorInThread once a worker failed.
  Result<Receiver<AddBatch>> operation_receiver() const;
  bool is_alive() const { return alive_.load(); }
  // Marks the generation dead and lets go of its receiver.
  void kill();

 private:
  mutable std::shared_mutex mutex_;
  std::optional<Receiver<AddBatch>> receiver_;
  std::atomic<bool> alive_{true};
};

// Held by a worker: dropped while armed (the worker failed), it kills the
// worker's status so that later adds fail. Owned by the worker's thread.
class WorkerFailureGuard {
 public:
  explicit WorkerFailureGuard(std::shared_ptr<IndexWriterStatus> status) : status_(std::move(status)) {}
  WorkerFailureGuard(WorkerFailureGuard&&) noexcept = default;
  WorkerFailureGuard& operator=(WorkerFailureGuard&&) = delete;
  WorkerFailureGuard(const WorkerFailureGuard&) = delete;
  WorkerFailureGuard& operator=(const WorkerFailureGuard&) = delete;
  ~WorkerFailureGuard() {
    if (status_) status_->kill();
  }

  void disarm() { status_.reset(); }

 private:
  std::shared_ptr<IndexWriterStatus> status_;
};

}  // namespace korvane
