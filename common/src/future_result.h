#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/src/assert.h"
#include "common/src/korvane_error.h"
#include "common/src/result.h"

namespace korvane {

namespace future_result_detail {

// The slot both sides of one completion share.
template <class T>
struct Slot {
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Result<T>> answer;
  bool sender_released = false;
};

}  // namespace future_result_detail

template <class T>
class FutureSender;

// The one-shot completion of an operation that runs on another thread: one
// waiter receives the single answer of its FutureSender. Move-only; the
// waiter and the sender may live on different threads.
template <class T>
class FutureResult {
 public:
  // A completion and its sending side. When the sender is released without
  // answering, waiting yields SystemError carrying `failure_text`.
  static std::pair<FutureResult, FutureSender<T>> create(std::string failure_text) {
    auto slot = std::make_shared<future_result_detail::Slot<T>>();
    return {FutureResult(slot, std::move(failure_text)), FutureSender<T>(slot)};
  }

  // A completion whose operation failed before it started.
  static FutureResult from_error(KorvaneError error) { return FutureResult(std::move(error)); }

  FutureResult(FutureResult&&) noexcept = default;
  FutureResult& operator=(FutureResult&&) noexcept = default;
  FutureResult(const FutureResult&) = delete;
  FutureResult& operator=(const FutureResult&) = delete;

  // Blocks until the sender answers and returns the answer.
  // Requires: called once; the completion is spent afterwards.
  Result<T> wait() && {
    if (early_error_) return make_error(std::move(*early_error_));
    KV_ASSERT(slot_ != nullptr, "assertion failed: FutureResult waited on once");
    auto slot = std::move(slot_);
    std::unique_lock lock(slot->mutex);
    slot->answered.wait(lock, [&] { return slot->answer.has_value() || slot->sender_released; });
    if (slot->answer) return std::move(*slot->answer);
    return make_error(KorvaneError::system_error(std::move(failure_text_)));
  }

 private:
  FutureResult(std::shared_ptr<future_result_detail::Slot<T>> slot, std::string failure_text)
      : slot_(std::move(slot)), failure_text_(std::move(failure_text)) {}
  explicit FutureResult(KorvaneError error) : early_error_(std::move(error)) {}

  std::optional<KorvaneError> early_error_;
  std::shared_ptr<future_result_detail::Slot<T>> slot_;
  std::string failure_text_;
};

// The sending side of a FutureResult. Move-only; hand it to the thread that
// runs the operation. Releasing it without sending makes the waiter fail.
template <class T>
class FutureSender {
 public:
  FutureSender(FutureSender&&) noexcept = default;
  FutureSender& operator=(FutureSender&& other) noexcept {
    if (this != &other) {
      release();
      slot_ = std::move(other.slot_);
    }
    return *this;
  }
  FutureSender(const FutureSender&) = delete;
  FutureSender& operator=(const FutureSender&) = delete;
  ~FutureSender() { release(); }

  // Delivers the answer without blocking; a completion dropped already never
  // sees it. Requires: called at most once.
  void send(Result<T> answer) && {
    KV_ASSERT(slot_ != nullptr, "assertion failed: FutureSender sends once");
    auto slot = std::move(slot_);
    std::lock_guard lock(slot->mutex);
    slot->answer.emplace(std::move(answer));
    slot->answered.notify_all();
  }

 private:
  friend class FutureResult<T>;
  explicit FutureSender(std::shared_ptr<future_result_detail::Slot<T>> slot) : slot_(std::move(slot)) {}

  void release() {
    if (slot_ == nullptr) return;
    auto slot = std::move(slot_);
    std::lock_guard lock(slot->mutex);
    slot->sender_released = true;
    slot->answered.notify_all();
  }

  std::shared_ptr<future_result_detail::Slot<T>> slot_;
};

}  // namespace korvane
