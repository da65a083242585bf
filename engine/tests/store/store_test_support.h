/*
 * Writes and reads document stores entirely in memory for the store tests. A writer made here
 * sends its output through a handle into a MemoryFile, which the test also holds, so the bytes,
 * thread names and termination can be inspected once the writer is gone. Setting a budget or a
 * fault on that object before writing provokes failures.
 */
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/src/task_group.h"
#include "common/src/thread_name.h"
#include "engine/src/directory/write_handle.h"
#include "engine/src/store/store_reader.h"
#include "engine/src/store/store_writer.h"

namespace korvane::test_support {

// What reached a file's raw writer, and from which threads.
struct MemoryFile {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  bool terminated = false;
  // One entry per write_all call, including a call the budget refuses; a call that throws leaves
  // none.
  std::vector<std::string> writer_threads;
  size_t budget = SIZE_MAX;     // writes past it fail
  bool throw_on_write = false;  // a fault no error value reports
};

class MemoryWrite final : public TerminatingWrite {
 public:
  explicit MemoryWrite(std::shared_ptr<MemoryFile> file) : file_(std::move(file)) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    std::lock_guard lock(file_->mutex);
    if (file_->throw_on_write) throw std::runtime_error("write fault");
    file_->writer_threads.push_back(current_thread_name());
    // A write is refused whole: with a budget of 10, 6 bytes leave 4, and a following 5 fail
    // without storing anything or changing the 4.
    if (bytes.size() > file_->budget) return make_error(IoError::custom(IoErrorKind::WriteZero, "disk full"));
    file_->budget -= bytes.size();
    file_->bytes.insert(file_->bytes.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override {
    std::lock_guard lock(file_->mutex);
    file_->terminated = true;
    return {};
  }

 private:
  std::shared_ptr<MemoryFile> file_;
};

inline WriteHandle memory_handle(std::shared_ptr<MemoryFile> file) {
  return WriteHandle(std::make_unique<MemoryWrite>(std::move(file)));
}

// Tests fill this by position, as in {compressor, 512, true}, so the order of the members matters.
struct StoreSettings {
  Compressor compressor = Compressor::Lz4;
  size_t block_size = 16384;
  bool dedicated_thread = false;
};

// The threads of the tests' compressors.
inline TaskGroup& store_test_tasks() {
  static TaskGroup group;
  return group;
}

inline StoreWriter new_store_writer(const StoreSettings& settings, std::shared_ptr<MemoryFile> file) {
  return StoreWriter::create(memory_handle(std::move(file)), settings.compressor, settings.block_size,
                             settings.dedicated_thread, &store_test_tasks())
      .value();
}

// Returns an empty vector when a write or the close fails. That can't be mistaken for a store,
// since even one without records has an index byte and a 28-byte footer.
inline std::vector<uint8_t> write_store(const StoreSettings& settings, const std::vector<std::string>& records) {
  auto file = std::make_shared<MemoryFile>();
  StoreWriter writer = new_store_writer(settings, file);
  for (const std::string& record : records) {
    if (!writer.store_bytes(std::span(reinterpret_cast<const uint8_t*>(record.data()), record.size()))) return {};
  }
  if (!std::move(writer).close()) return {};
  return file->bytes;
}

inline StoreReader open_store(const std::vector<uint8_t>& bytes, size_t cache_blocks = 0) {
  return StoreReader::open(FileSlice::from_bytes(bytes), cache_blocks).value();
}

inline std::string text_of(const OwnedBytes& bytes) { return std::string(bytes.as_string_view()); }

}  // namespace korvane::test_support
