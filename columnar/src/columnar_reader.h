#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "columnar/src/dynamic_column.h"
#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "sstable/src/sstable_dictionary.h"

namespace korvane {

// One entry of a column listing.
struct NamedColumnHandle {
  // The stored name; invalid UTF-8 shown as U+FFFD.
  std::string name;
  // The stored name's bytes as they are.
  std::string raw_name;
  DynamicColumnHandle handle;
};

// Walks every column of a columnar file in dictionary key order. Holds the
// file; single-threaded.
class ColumnIter {
 public:
  ColumnIter(SSTableStreamer<RangeSSTable> stream, FileSlice column_data, uint32_t format_version,
             std::shared_ptr<DecompressionContexts> contexts)
      : stream_(std::move(stream)),
        column_data_(std::move(column_data)),
        format_version_(format_version),
        contexts_(std::move(contexts)) {}
  // The next column, none at the end, or the error of a damaged dictionary.
  IoResult<std::optional<NamedColumnHandle>> next();

 private:
  SSTableStreamer<RangeSSTable> stream_;
  FileSlice column_data_;
  uint32_t format_version_;
  std::shared_ptr<DecompressionContexts> contexts_;
};

// A segment's columnar file opened for reading: its column dictionary and
// the bytes of its columns, which are opened on demand. Immutable; shared by
// every reader of the segment; safe to share between threads.
class ColumnarReader {
 public:
  // Reads the footer and opens the column dictionary. A wrong magic or a
  // version other than 1 or 2 fails with invalid data "Invalid data".
  static IoResult<ColumnarReader> open(const FileSlice& file);

  uint32_t num_rows() const { return num_rows_; }
  uint32_t format_version() const { return format_version_; }

  // The columns stored under exactly `name`, one per type, in ascending type
  // code; empty when there is none.
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::span<const uint8_t> name) const;
  IoResult<std::vector<DynamicColumnHandle>> read_columns(std::string_view name) const {
    return read_columns(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()));
  }
  // The column of `name` with exactly `type`, if stored.
  IoResult<std::optional<DynamicColumnHandle>> read_column(std::string_view name, ColumnType type) const;

  IoResult<ColumnIter> iter_columns() const;
  // Every column, collected.
  IoResult<std::vector<NamedColumnHandle>> list_columns() const;

 private:
  ColumnarReader(RangeSSTableDictionary dictionary, FileSlice column_data, uint32_t num_rows, uint32_t version)
      : dictionary_(std::move(dictionary)),
        column_data_(std::move(column_data)),
        num_rows_(num_rows),
        format_version_(version) {}

  RangeSSTableDictionary dictionary_;
  FileSlice column_data_;
  uint32_t num_rows_;
  uint32_t format_version_;
};

}  // namespace korvane
