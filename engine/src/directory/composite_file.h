#pragma once

// A composite file holds per-field sub-files back to back, then a table
// mapping (field, idx) to each sub-file's start:
//
//   [sub-file 0][sub-file 1]...[N: VInt][(delta: VInt, field: u32 LE, idx: VInt) x N][table length: u32 LE]
//
// A sub-file ends where the next one starts; the last ends at the table.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/src/counting_writer.h"
#include "common/src/file_slice.h"
#include "common/src/fixed_width.h"
#include "common/src/result.h"
#include "common/src/vint.h"

namespace korvane {

struct FileAddr {
  uint32_t field = 0;
  uint64_t idx = 0;
  bool operator==(const FileAddr&) const = default;
};

struct FileAddrHash {
  size_t operator()(const FileAddr& addr) const { return std::hash<uint64_t>()((addr.idx << 32) ^ addr.field); }
};

// Writer of one composite file. `W` is a sink with `IoResult<void>
// terminate()` (a write handle); it is owned and terminated by `close`.
// Used by one thread.
template <class W>
class CompositeWrite {
 public:
  static CompositeWrite wrap(W writer) { return CompositeWrite(std::move(writer)); }

  // Opens the sub-file of `field` at the current offset; the caller writes
  // its bytes into the returned writer.
  // Requires: `field` not opened before in this file.
  CountingWriter<W>& for_field(uint32_t field) { return for_field_with_idx(field, 0); }

  // Requires: (field, idx) not opened before in this file.
  CountingWriter<W>& for_field_with_idx(uint32_t field, uint64_t idx) {
    FileAddr addr{field, idx};
    for (const auto& entry : offsets_) {
      KV_ASSERT(!(entry.first == addr), "assertion failed: !self.offsets.iter().any(|el| el.0 == file_addr)");
    }
    offsets_.emplace_back(addr, write_.written_bytes());
    return write_;
  }

  // Hands the buffered bytes on toward the file.
  IoResult<void> flush() { return write_.flush(); }

  // Writes the table and its length, then terminates the file.
  IoResult<void> close() && {
    const uint64_t table_start = write_.written_bytes();
    std::vector<uint8_t> table;
    vint_serialize_into_vec(offsets_.size(), table);
    uint64_t previous = 0;
    for (const auto& [addr, start] : offsets_) {
      vint_serialize_into_vec(start - previous, table);
      write_u32_le(addr.field, table);
      vint_serialize_into_vec(addr.idx, table);
      previous = start;
    }
    KV_CHECK(write_.write_all(table));
    KV_CHECK(write_u32_le(static_cast<uint32_t>(write_.written_bytes() - table_start), write_));
    W inner = std::move(write_).finish();
    return terminate(inner);
  }

 private:
  explicit CompositeWrite(W writer) : write_(std::move(writer)) {}

  static IoResult<void> terminate(W& inner) {
    if constexpr (requires { std::move(inner).terminate(); }) {
      return std::move(inner).terminate();
    } else if constexpr (requires { inner->terminate_ref(); }) {
      return inner->terminate_ref();
    } else {
      return inner->terminate();
    }
  }

  CountingWriter<W> write_;
  std::vector<std::pair<FileAddr, uint64_t>> offsets_;
};

// A composite file opened for reading. Immutable; shared between threads.
// Sub-file slices share the file's handle.
class CompositeFile {
 public:
  CompositeFile() = default;
  static IoResult<CompositeFile> open(const FileSlice& slice);
  // A composite file without sub-files.
  static CompositeFile empty();

  // The sub-file (field, 0), or none when the file holds no such sub-file.
  std::optional<FileSlice> open_read(uint32_t field) const { return open_read_with_idx(field, 0); }
  std::optional<FileSlice> open_read_with_idx(uint32_t field, uint64_t idx) const;

  // Sizes of every sub-file, for space accounting.
  std::vector<std::pair<FileAddr, uint64_t>> space_usage() const;

 private:
  FileSlice data_;
  std::unordered_map<FileAddr, std::pair<uint64_t, uint64_t>, FileAddrHash> offsets_;
};

}  // namespace korvane
