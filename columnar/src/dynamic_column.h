#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "columnar/src/column.h"
#include "columnar/src/column_type.h"
#include "common/src/date_time.h"
#include "common/src/file_slice.h"
#include "common/src/result.h"
#include "common/src/vint.h"
#include "sstable/src/sstable_dictionary.h"

namespace korvane {

// A column of byte strings: the sorted dictionary of its distinct values and
// the column of each value's ordinal in it. Copies share; thread-safe.
struct BytesColumn {
  VoidSSTableDictionary dictionary;
  Column<uint64_t> term_ord_column;

  uint32_t num_docs() const { return term_ord_column.num_docs(); }
  uint64_t num_terms() const { return dictionary.num_terms(); }
  // Writes the value of `ordinal` into `out`; false when there is none.
  IoResult<bool> ord_to_bytes(uint64_t ordinal, std::vector<uint8_t>& out) const {
    return dictionary.ord_to_term(ordinal, out);
  }
};

// A BytesColumn whose values are UTF-8 text.
struct StrColumn {
  BytesColumn bytes;

  uint32_t num_docs() const { return bytes.num_docs(); }
  const VoidSSTableDictionary& dictionary() const { return bytes.dictionary; }
  const Column<uint64_t>& term_ord_column() const { return bytes.term_ord_column; }
  IoResult<bool> ord_to_str(uint64_t ordinal, std::vector<uint8_t>& out) const {
    return bytes.ord_to_bytes(ordinal, out);
  }
};

// A column of any type, in the order of its kinds: Bool, I64, U64, F64,
// IpAddr, DateTime, Bytes, Str.
using DynamicColumn = std::variant<Column<bool>, Column<int64_t>, Column<uint64_t>, Column<double>, Column<u128>,
                                   Column<DateTime>, BytesColumn, StrColumn>;

ColumnType dynamic_column_type(const DynamicColumn& column);

// A column not opened yet: its bytes in the file, the file's format version
// and its type. Cheap to copy; opening reads the bytes and caches nothing.
// A dictionary it opens decompresses with `contexts`, those of its file.
class DynamicColumnHandle {
 public:
  DynamicColumnHandle(FileSlice slice, uint32_t format_version, ColumnType type,
                      std::shared_ptr<DecompressionContexts> contexts = nullptr)
      : slice_(std::move(slice)), format_version_(format_version), column_type_(type), contexts_(std::move(contexts)) {}

  ColumnType column_type() const { return column_type_; }
  uint32_t format_version() const { return format_version_; }
  const FileSlice& file_slice() const { return slice_; }

  IoResult<DynamicColumn> open() const;
  // The column as its u64 codes: numbers, booleans and dates as stored, IP
  // addresses as compact-space codes, strings and bytes as term ordinals.
  IoResult<Column<uint64_t>> open_as_u64() const;

 private:
  FileSlice slice_;
  uint32_t format_version_;
  ColumnType column_type_;
  std::shared_ptr<DecompressionContexts> contexts_;
};

// Opens every handle in order; stops at the first failure.
IoResult<std::vector<DynamicColumn>> open_all(const std::vector<DynamicColumnHandle>& handles);

}  // namespace korvane
