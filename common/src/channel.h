#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/src/assert.h"

namespace korvane {

// A send that found no receiver left; the value comes back to the sender.
template <class T>
struct SendError {
  T value;
};

template <class T>
struct TrySendError {
  enum class Kind : uint8_t { Full, Disconnected };
  Kind kind;
  T value;
};

enum class TryRecvError : uint8_t { Empty, Disconnected };
enum class RecvTimeoutError : uint8_t { Timeout, Disconnected };

namespace channel_detail {

// The queue of a channel: a ring of slots that doubles when full and never
// shrinks, so a channel in steady use allocates nothing per value (a deque
// allocates a block every few values, freed by another thread).
template <class T>
class Ring {
 public:
  Ring() = default;
  Ring(Ring&& other) noexcept
      : slots_(std::move(other.slots_)),
        head_(std::exchange(other.head_, 0)),
        size_(std::exchange(other.size_, 0)) {
    other.slots_.clear();
  }
  Ring& operator=(Ring&& other) noexcept {
    slots_ = std::move(other.slots_);
    other.slots_.clear();
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  void push_back(T value) {
    if (size_ == slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    slots_[(head_ + size_) & mask].emplace(std::move(value));
    ++size_;
  }
  // Requires: !empty().
  T pop_front() {
    std::optional<T>& slot = slots_[head_];
    T value = std::move(*slot);
    slot.reset();
    head_ = (head_ + 1) & (slots_.size() - 1);
    --size_;
    return value;
  }

 private:
  void grow() {
    std::vector<std::optional<T>> grown(slots_.empty() ? 16 : 2 * slots_.size());
    for (size_t i = 0; i < size_; ++i) grown[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::vector<std::optional<T>> slots_;  // a power of two of them, or none
  size_t head_ = 0;
  size_t size_ = 0;
};

// Pauses the core for a moment while a thread waits on another.
inline void spin_pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// How long a thread tries for the channel's lock before it sleeps on it. The
// lock is held only to move a few values, but with many receivers it is
// rarely free at the first try. A thread asleep on it waits for the scheduler
// far longer than the holder needed, and makes every unlock, the sender's
// first of all, a system call to wake it.
inline constexpr std::chrono::microseconds kLockSpin{30};

// Locks the channel, first trying for up to kLockSpin without sleeping.
inline std::unique_lock<std::mutex> lock_channel(std::mutex& mutex) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
    spin_pause();
  }
  const auto deadline = std::chrono::steady_clock::now() + kLockSpin;
  do {
    for (int attempt = 0; attempt < 64; ++attempt) {
      if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
      spin_pause();
    }
  } while (std::chrono::steady_clock::now() < deadline);
  return std::unique_lock<std::mutex>(mutex);
}

// How long a receiver that found the queue empty watches for a value before
// it sleeps. A sender feeding receivers that keep up with it then finds one
// awake, watching, and pays no wake-up: the sleep and the wake-up cost both
// sides a system call and the woken one a trip through the scheduler, far
// more than a value's wait. An idle receiver spends no more than this once.
// A receiver may set a watch of its own (Receiver::watch_for).
inline constexpr std::chrono::microseconds kReceiverSpin{50};
// Receivers watching at once, at most; the others sleep at once. More
// watchers than this only contend for the lock when a value shows.
inline constexpr size_t kMaxSpinningReceivers = 4;

template <class T>
struct State {
  explicit State(size_t capacity) : capacity(capacity) {}

  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  Ring<T> queue;
  const size_t capacity;  // 0: unbounded
  size_t num_senders = 1;
  size_t num_receivers = 1;
  size_t waiting_senders = 0;
  // Receivers asleep on not_empty.
  size_t waiting_receivers = 0;
  // Waiting receivers notified and not yet awake: a value sent meanwhile
  // needs no further wake-up, as the woken receiver will find it.
  size_t notified_receivers = 0;
  // Receivers watching `ready` outside the lock before they sleep.
  size_t spinning_receivers = 0;
  // Whether a value is queued or every sender is gone, for the watching
  // receivers; written under the lock whenever either changes.
  // On a line of its own, away from the lock and the queue that senders
  // write.
  alignas(64) std::atomic<bool> ready{false};
  char ready_line_end[64 - sizeof(std::atomic<bool>)];

  bool is_full() const { return capacity != 0 && queue.size() >= capacity; }
  bool has_value_or_ended() const { return !queue.empty() || num_senders == 0; }
  // Stored only on a change: the watchers read it in a loop, and each store
  // takes the line from them.
  // Requires: the lock is held.
  void update_ready() {
    const bool now = has_value_or_ended();
    if (ready.load(std::memory_order_relaxed) != now) ready.store(now, std::memory_order_release);
  }
  // Senders blocked on a full queue are woken once it has drained to here,
  // not at every value taken: a fast sender then refills in one go instead
  // of waking once per value.
  size_t wake_level() const { return capacity - (capacity / 4 > 1 ? capacity / 4 : 1); }
  // Whether a sleeping receiver is to be woken for the values queued: only
  // when more are queued than receivers already on their way to them,
  // watching or notified. Receivers busy elsewhere are not counted: they
  // may be gone for long.
  // Requires: the lock is held.
  bool wake_for_queued() {
    if (waiting_receivers <= notified_receivers) return false;
    if (queue.size() <= spinning_receivers + notified_receivers) return false;
    ++notified_receivers;
    return true;
  }
  // After a value went in: whether a sleeping receiver is to be woken. The
  // sender wakes one only when no receiver is on its way at all; a receiver
  // taking values passes the wake-up on (taken) when it leaves more behind,
  // so the sender, which every value waits on, is spared the system calls
  // of waking receivers faster than it.
  // Requires: the lock is held.
  bool pushed() {
    update_ready();
    if (spinning_receivers + notified_receivers > 0) return false;
    return wake_for_queued();
  }
  // After a receiver took values: whether the next sleeper is to be woken.
  // Requires: the lock is held.
  bool taken() {
    if (queue.empty()) {
      update_ready();
      return false;
    }
    return wake_for_queued();
  }
};

}  // namespace channel_detail

template <class T>
class Sender;
template <class T>
class Receiver;
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity);
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel();

// The sending side of a multi-producer, multi-consumer FIFO channel. Copies
// are further senders of the same channel; receivers see the end of the
// stream once the last sender is gone and the queue is drained. Each copy
// may be used from its own thread.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->num_senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value, waiting while a bounded channel is full. Fails, giving
  // the value back, when every receiver is gone (also while waiting).
  tl::expected<void, SendError<T>> send(T value) {
    KV_ASSERT(state_ != nullptr, "assertion failed: send on a released Sender");
    std::unique_lock lock = channel_detail::lock_channel(state_->mutex);
    if (state_->num_receivers != 0 && state_->is_full()) {
      ++state_->waiting_senders;
      state_->not_full.wait(lock, [&] { return state_->num_receivers == 0 || !state_->is_full(); });
      --state_->waiting_senders;
    }
    if (state_->num_receivers == 0) return tl::unexpected(SendError<T>{std::move(value)});
    state_->queue.push_back(std::move(value));
    const bool wake = state_->pushed();
    lock.unlock();
    if (wake) state_->not_empty.notify_one();
    return {};
  }

  // Queues the value only if that needs no waiting.
  tl::expected<void, TrySendError<T>> try_send(T value) {
    KV_ASSERT(state_ != nullptr, "assertion failed: send on a released Sender");
    std::unique_lock lock = channel_detail::lock_channel(state_->mutex);
    if (state_->num_receivers == 0) {
      return tl::unexpected(TrySendError<T>{TrySendError<T>::Kind::Disconnected, std::move(value)});
    }
    if (state_->is_full()) return tl::unexpected(TrySendError<T>{TrySendError<T>::Kind::Full, std::move(value)});
    state_->queue.push_back(std::move(value));
    const bool wake = state_->pushed();
    lock.unlock();
    if (wake) state_->not_empty.notify_one();
    return {};
  }

  // Gives up this sender now rather than at destruction.
  void release() {
    if (!state_) return;
    std::shared_ptr<channel_detail::State<T>> state = std::move(state_);
    std::lock_guard lock(state->mutex);
    if (--state->num_senders == 0) {
      state->update_ready();
      state->not_empty.notify_all();
    }
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(size_t capacity);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<channel_detail::State<T>> state_;
};

// The receiving side of the channel. Copies are further receivers; each value
// goes to exactly one of them. When the last receiver is gone, queued values
// are dropped and every send fails. Each copy may be used from its own thread.
template <class T>
class Receiver {
 public:
  Receiver(const Receiver& other) : state_(other.state_), watch_(other.watch_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->num_receivers;
    }
  }
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), watch_(other.watch_) {}
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    std::swap(watch_, other.watch_);
    return *this;
  }
  ~Receiver() { release(); }

  // Makes this receiver sleep as soon as it finds the queue empty, without
  // watching first: for a background thread whose values come far apart,
  // where the watch would only take a core from the threads that feed it.
  void sleep_at_once() { watch_ = std::chrono::microseconds(0); }
  // Makes this receiver watch for up to `duration` before it sleeps: for a
  // receiver fed at a steady rate, with a watch longer than the gap between
  // values, the sender finds it watching and pays no wake-up. Once values
  // stop, the receiver spends at most this once before it sleeps.
  void watch_for(std::chrono::microseconds duration) { watch_ = duration; }

  // The next value, waiting for one; none once the queue is empty and every
  // sender is gone.
  std::optional<T> recv() {
    KV_ASSERT(state_ != nullptr, "assertion failed: recv on a released Receiver");
    std::unique_lock lock = channel_detail::lock_channel(state_->mutex);
    wait_locked(lock);
    if (state_->queue.empty()) return std::nullopt;
    T value = state_->queue.pop_front();
    finish_taking(lock);
    return value;
  }

  tl::expected<T, TryRecvError> try_recv() {
    KV_ASSERT(state_ != nullptr, "assertion failed: recv on a released Receiver");
    std::unique_lock lock = channel_detail::lock_channel(state_->mutex);
    if (state_->queue.empty()) {
      return tl::unexpected(state_->num_senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty);
    }
    T value = state_->queue.pop_front();
    finish_taking(lock);
    return value;
  }

  template <class Rep, class Period>
  tl::expected<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    KV_ASSERT(state_ != nullptr, "assertion failed: recv on a released Receiver");
    std::unique_lock lock(state_->mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    if (state_->queue.empty() && state_->num_senders != 0) {
      ++state_->waiting_receivers;
      while (state_->queue.empty() && state_->num_senders != 0 && !timed_out) {
        timed_out = state_->not_empty.wait_until(lock, deadline) == std::cv_status::timeout;
        woken_locked();
      }
      --state_->waiting_receivers;
    }
    if (state_->queue.empty()) {
      return tl::unexpected(state_->num_senders == 0 ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout);
    }
    T value = state_->queue.pop_front();
    finish_taking(lock);
    return value;
  }

  // Values queued now.
  size_t len() const {
    std::lock_guard lock(state_->mutex);
    return state_->queue.size();
  }

  // Gives up this receiver now rather than at destruction.
  void release() {
    if (!state_) return;
    std::shared_ptr<channel_detail::State<T>> state = std::move(state_);
    channel_detail::Ring<T> dropped;
    {
      std::lock_guard lock(state->mutex);
      if (--state->num_receivers == 0) {
        std::swap(dropped, state->queue);
        state->not_full.notify_all();
      }
    }
    // `dropped` is destroyed here, outside the lock: a value may hold a sender
    // of this very channel.
  }

 private:
  friend std::pair<Sender<T>, Receiver<T>> bounded_channel<T>(size_t capacity);
  friend std::pair<Sender<T>, Receiver<T>> unbounded_channel<T>();
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}

  // Until a value is queued or every sender is gone: first watching for a
  // while outside the lock, then asleep.
  void wait_locked(std::unique_lock<std::mutex>& lock) {
    channel_detail::State<T>& state = *state_;
    if (state.has_value_or_ended()) return;
    if (watch_.count() > 0 && state.spinning_receivers < channel_detail::kMaxSpinningReceivers) {
      ++state.spinning_receivers;
      lock.unlock();
      const bool taken_lock = watch(lock);
      if (!taken_lock) lock = channel_detail::lock_channel(state.mutex);
      --state.spinning_receivers;
      if (state.has_value_or_ended()) return;
    }
    // Counted under the same lock that found the queue empty, so a sender
    // queueing after this point sees a sleeper to wake.
    ++state.waiting_receivers;
    while (!state.has_value_or_ended()) {
      state.not_empty.wait(lock);
      woken_locked();
    }
    --state.waiting_receivers;
  }
  // Watches `ready` until the watch has passed. Once it shows, the lock
  // is only tried, never waited for: a watcher queueing on the lock would
  // make the sender wait behind it, and every unlock a system call. True,
  // with `lock` holding the lock, once the queue has a value or has ended.
  bool watch(std::unique_lock<std::mutex>& lock) {
    channel_detail::State<T>& state = *state_;
    const auto deadline = std::chrono::steady_clock::now() + watch_;
    for (;;) {
      for (int i = 0; i < 64; ++i) {
        if (state.ready.load(std::memory_order_acquire) && state.mutex.try_lock()) {
          lock = std::unique_lock<std::mutex>(state.mutex, std::adopt_lock);
          if (state.has_value_or_ended()) return true;
          lock.unlock();
        }
        channel_detail::spin_pause();
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
    }
  }
  void woken_locked() {
    if (state_->notified_receivers > 0) --state_->notified_receivers;
  }

  // After values were taken: lets go of the lock, then wakes the next
  // receiver if values are left for it, and blocked senders once the queue
  // has drained far enough.
  void finish_taking(std::unique_lock<std::mutex>& lock) {
    channel_detail::State<T>& state = *state_;
    const bool wake_receiver = state.taken();
    const bool wake_senders = state.waiting_senders > 0 && state.queue.size() <= state.wake_level();
    lock.unlock();
    if (wake_receiver) state.not_empty.notify_one();
    if (wake_senders) state.not_full.notify_all();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
  std::chrono::microseconds watch_ = channel_detail::kReceiverSpin;
};

// A channel holding at most `capacity` values; senders wait while it is full.
// Requires: capacity > 0.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity) {
  KV_ASSERT(capacity > 0, "assertion failed: capacity > 0");
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel without limit; sending never waits.
template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded_channel() {
  auto state = std::make_shared<channel_detail::State<T>>(0);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace korvane
