/*
 * Builds the keys and tables the sstable tests share, and converts between strings and byte spans.
 * spread_keys makes a sorted list, write_void_table turns it into table bytes, and those can be
 * opened directly or through a RecordingHandle that logs each read.
 */
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/src/file_slice.h"
#include "common/src/fixed_width.h"
#include "common/src/write.h"
#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_writer.h"

namespace korvane::sstable_test {

// A view, not a copy: the string must outlive the span.
inline std::span<const uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) { write_u32_le(v, out); }
inline void put_u64(std::vector<uint8_t>& out, uint64_t v) { write_u64_le(v, out); }

inline std::string text_of(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

// Keys that share only a short prefix with their neighbours, so that a table
// of a few thousand fills many blocks.
inline std::vector<std::string> spread_keys(size_t count) {
  std::vector<std::string> keys;
  keys.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    uint64_t h = (i + 1) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    char buf[64];
    // Zero padding makes byte order match numeric order while i * 2 has at most seven digits. Only
    // even numbers are used, so odd ones serve as absent keys.
    std::snprintf(buf, sizeof buf, "%07zu/%016llx", i * 2, static_cast<unsigned long long>(h));
    keys.emplace_back(buf);
  }
  return keys;
}

inline std::vector<uint8_t> write_void_table(const std::vector<std::string>& keys) {
  VecWriter sink;
  VoidSSTableWriter writer(sink);
  for (const auto& key : keys) {
    auto inserted = writer.insert(key, VoidValue{});
    if (!inserted) std::abort();
  }
  // The bytes are a complete table only after finish, so it must come before take.
  if (!writer.finish()) std::abort();
  return sink.take();
}

// Records every read so that tests can see which bytes a lookup touched.
class RecordingHandle final : public FileHandle {
 public:
  explicit RecordingHandle(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  size_t len() const override { return bytes_.len(); }
  std::string diagnostic() const override { return "RecordingHandle"; }
  IoResult<OwnedBytes> read_bytes(size_t start, size_t end) const override {
    std::lock_guard lock(mutex_);
    // Logged before the slice, so a read that fails is recorded too.
    reads_.emplace_back(start, end);
    return bytes_.slice(start, end);
  }
  std::vector<std::pair<size_t, size_t>> take_reads() const {
    std::lock_guard lock(mutex_);
    // Hands over the log and leaves it empty, so each call returns only the reads since the
    // previous one.
    return std::exchange(reads_, {});
  }

 private:
  OwnedBytes bytes_;
  // Mutable because read_bytes is const yet has to lock and log.
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<size_t, size_t>> reads_;
};

}  // namespace korvane::sstable_test
