#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "common/src/result.h"
#include "engine/src/directory/watch_callback.h"

namespace korvane {

// The CRC-32 of a text's lines without their terminators (a line feed, and
// one carriage return before it), so that only a change of content counts.
// None when the bytes are not UTF-8 text.
std::optional<uint32_t> line_checksum(std::string_view content);

// Watches one file (an index's meta.json) from a thread that reads it twice
// a second and notifies the callbacks when its line checksum changes; the
// first readable poll notifies too. The thread starts with the first
// registration and ends within a poll after the watcher is destroyed; it
// holds only what it needs, never the watcher, and is never joined. Owned
// by one directory; safe to share between threads.
class FileWatcher {
 public:
  static constexpr auto kPollInterval = std::chrono::milliseconds(500);

  explicit FileWatcher(std::filesystem::path path);
  ~FileWatcher();
  FileWatcher(const FileWatcher&) = delete;
  FileWatcher& operator=(const FileWatcher&) = delete;

  // Registers the callback and starts the thread if it is not running.
  // SystemError, and nothing registered, when the thread cannot start.
  [[nodiscard]] Result<WatchHandle> watch(WatchCallback callback);

 private:
  enum State : int { kNotStarted = 0, kRunning = 1, kStopped = 2 };

  std::shared_ptr<const std::filesystem::path> path_;
  std::shared_ptr<WatchCallbackList> callbacks_;
  std::shared_ptr<std::atomic<int>> state_;
};

}  // namespace korvane
