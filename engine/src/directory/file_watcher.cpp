/*
 * Polls one file and runs the subscribed callbacks when the checksum of its lines differs from the
 * last one seen. The first registration starts a detached thread; path, callback list and state
 * are shared pointers, so the thread can outlive the watcher and learns of its end through the
 * state alone.
 */
#include "engine/src/directory/file_watcher.h"

#include <zlib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/src/thread_name.h"
#include "common/src/utf8.h"

namespace korvane {
namespace {

// The checksum of the file now, or none when it cannot be read as text.
std::optional<uint32_t> file_checksum(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string content;
  // The last block is usually short and makes read() fail, so gcount() decides whether bytes
  // remain: 10000 bytes arrive as 8192 and then 1808.
  char buffer[8192];
  while (file.read(buffer, sizeof buffer) || file.gcount() > 0) content.append(buffer, static_cast<size_t>(file.gcount()));
  if (file.bad()) return std::nullopt;
  return line_checksum(content);
}

void poll_until_stopped(std::shared_ptr<const std::filesystem::path> path, std::shared_ptr<WatchCallbackList> callbacks,
                        std::shared_ptr<std::atomic<int>> state) {
  std::optional<uint32_t> previous;
  while (state->load() == 1) {
    std::optional<uint32_t> checksum = file_checksum(*path);
    // An unreadable poll leaves `previous` as it was, so a file that vanishes and comes back with
    // the same lines notifies nobody.
    if (checksum && checksum != previous) {
      previous = checksum;
      // The callbacks of one change have all run before the next poll.
      (void)callbacks->broadcast().wait();
    }
    std::this_thread::sleep_for(FileWatcher::kPollInterval);
  }
}

}  // namespace

std::optional<uint32_t> line_checksum(std::string_view content) {
  if (!is_valid_utf8(content)) return std::nullopt;
  // The starting value is 0, so empty text has checksum 0, which differs from having none.
  uLong crc = crc32_z(0, nullptr, 0);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    size_t next = end == std::string_view::npos ? content.size() : end + 1;
    std::string_view line = content.substr(start, (end == std::string_view::npos ? content.size() : end) - start);
    // A carriage return counts as content unless a line feed follows: "a\r\nb\r" feeds "a" and
    // then "b\r".
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(line.data()), line.size());
    start = next;
  }
  return static_cast<uint32_t>(crc);
}

FileWatcher::FileWatcher(std::filesystem::path path)
    : path_(std::make_shared<const std::filesystem::path>(std::move(path))),
      callbacks_(std::make_shared<WatchCallbackList>()),
      state_(std::make_shared<std::atomic<int>>(kNotStarted)) {}

FileWatcher::~FileWatcher() { state_->store(kStopped); }

Result<WatchHandle> FileWatcher::watch(WatchCallback callback) {
  // Subscribing comes before the thread starts, so that the first poll already finds this
  // callback.
  WatchHandle handle = callbacks_->subscribe(std::move(callback));
  int expected = kNotStarted;
  // Of several simultaneous first calls, one wins this exchange and starts the thread; the others
  // see kRunning and only subscribe.
  if (state_->compare_exchange_strong(expected, kRunning)) {
    auto thread = spawn_named_thread("thread-korvane-meta-file-watcher",
                                     [path = path_, callbacks = callbacks_, state = state_]() mutable {
                                       poll_until_stopped(std::move(path), std::move(callbacks), std::move(state));
                                     });
    if (!thread) {
      // The next watch tries again; this one's callback is dropped with its handle.
      state_->store(kNotStarted);
      return make_error(KorvaneError::system_error("Failed to spawn meta file watcher thread: " +
                                                   thread.error().message()));
    }
    thread->detach();
  }
  return handle;
}

}  // namespace korvane
