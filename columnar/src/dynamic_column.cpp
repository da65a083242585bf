/*
 * Turns a column's stored bytes into a typed column or its u64 codes, choosing the layout by
 * column type. Numbers, booleans, dates and IP addresses are read whole and split into column
 * index and values. Strings and bytes first have their dictionary cut off, and the rest is opened
 * as an ordinary u64 column of term ordinals. The lengths sit at the end, so they are read and
 * checked before the cut they describe.
 */
#include "columnar/src/dynamic_column.h"

#include <utility>

#include "columnar/src/column_codec.h"
#include "columnar/src/column_index.h"
#include "columnar/src/compact_space.h"
#include "common/src/fixed_width.h"

namespace korvane {

namespace {

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

// u64-based and u128 layouts: [column index][values][u32 LE index length].
struct IndexAndValues {
  ColumnIndex index;
  OwnedBytes values;
};
IoResult<IndexAndValues> split_column(OwnedBytes bytes, uint32_t format_version) {
  if (bytes.len() < 4) return make_error(IoError::unexpected_eof());
  auto [body, len_bytes] = std::move(bytes).rsplit(4);
  const uint32_t index_len = load_u32_le(len_bytes.data());
  // Checked before the split, which must stay within the body. In 100 bytes with a stored length
  // of 30, the body is 96 bytes, the index its first 30 and the values the other 66. A length
  // equal to the body passes and leaves the values empty.
  if (index_len > body.len()) return make_error(invalid_data());
  auto [index_bytes, values] = std::move(body).split(index_len);
  ColumnIndex index = KV_TRY(ColumnIndex::open(std::move(index_bytes), format_version));
  return IndexAndValues{std::move(index), std::move(values)};
}

template <class T>
IoResult<Column<T>> open_u64_based(OwnedBytes bytes, uint32_t format_version) {
  IndexAndValues parts = KV_TRY(split_column(std::move(bytes), format_version));
  ColumnValuesHandle<T> values = KV_TRY(open_u64_mapped<T>(std::move(parts.values)));
  return Column<T>{std::move(parts.index), std::move(values)};
}

// Dictionary layout: [sorted-string table][term-ordinal column][u32 LE table length].
IoResult<BytesColumn> open_bytes_column(const FileSlice& slice, uint32_t format_version,
                                        const std::shared_ptr<DecompressionContexts>& contexts) {
  if (slice.len() < 4) return make_error(IoError::unexpected_eof());
  auto [body, len_slice] = slice.split_from_end(4);
  const OwnedBytes len_bytes = KV_TRY(len_slice.read_bytes());
  const uint32_t dictionary_len = load_u32_le(len_bytes.data());
  if (dictionary_len > body.len()) return make_error(invalid_data());
  auto [dictionary_slice, ords_slice] = body.split(dictionary_len);
  // The dictionary gets its slice and the contexts, not loaded bytes; of the two parts only the
  // ordinals are read in full here.
  VoidSSTableDictionary dictionary = KV_TRY(VoidSSTableDictionary::open(dictionary_slice, contexts));
  OwnedBytes ords = KV_TRY(ords_slice.read_bytes());
  // The ordinals carry their own trailing index length, just before the table length. With 200
  // bytes and a table of 120, 76 are left for this column, the last 4 of them its index length.
  Column<uint64_t> term_ords = KV_TRY(open_u64_based<uint64_t>(std::move(ords), format_version));
  return BytesColumn{std::move(dictionary), std::move(term_ords)};
}

IoResult<Column<u128>> open_ip_column(OwnedBytes bytes, uint32_t format_version) {
  IndexAndValues parts = KV_TRY(split_column(std::move(bytes), format_version));
  ColumnValuesHandle<u128> values = KV_TRY(open_u128_column_values(std::move(parts.values)));
  return Column<u128>{std::move(parts.index), std::move(values)};
}

IoResult<Column<uint64_t>> open_ip_codes(OwnedBytes bytes, uint32_t format_version) {
  IndexAndValues parts = KV_TRY(split_column(std::move(bytes), format_version));
  ColumnValuesHandle<uint64_t> codes = KV_TRY(open_u128_as_compact_u64(std::move(parts.values)));
  return Column<uint64_t>{std::move(parts.index), std::move(codes)};
}

}  // namespace

ColumnType dynamic_column_type(const DynamicColumn& column) {
  // The cases follow the order of the alternatives in DynamicColumn, and the default stands for
  // index 7, so a change to the variant must be matched here.
  switch (column.index()) {
    case 0: return ColumnType::Bool;
    case 1: return ColumnType::I64;
    case 2: return ColumnType::U64;
    case 3: return ColumnType::F64;
    case 4: return ColumnType::IpAddr;
    case 5: return ColumnType::DateTime;
    case 6: return ColumnType::Bytes;
    default: return ColumnType::Str;
  }
}

IoResult<DynamicColumn> DynamicColumnHandle::open() const {
  if (column_type_ == ColumnType::Bytes) {
    return DynamicColumn(KV_TRY(open_bytes_column(slice_, format_version_, contexts_)));
  }
  if (column_type_ == ColumnType::Str) {
    return DynamicColumn(StrColumn{KV_TRY(open_bytes_column(slice_, format_version_, contexts_))});
  }
  OwnedBytes bytes = KV_TRY(slice_.read_bytes());
  switch (column_type_) {
    case ColumnType::I64: return DynamicColumn(KV_TRY(open_u64_based<int64_t>(std::move(bytes), format_version_)));
    case ColumnType::U64: return DynamicColumn(KV_TRY(open_u64_based<uint64_t>(std::move(bytes), format_version_)));
    case ColumnType::F64: return DynamicColumn(KV_TRY(open_u64_based<double>(std::move(bytes), format_version_)));
    case ColumnType::Bool: return DynamicColumn(KV_TRY(open_u64_based<bool>(std::move(bytes), format_version_)));
    case ColumnType::DateTime:
      return DynamicColumn(KV_TRY(open_u64_based<DateTime>(std::move(bytes), format_version_)));
    case ColumnType::IpAddr: return DynamicColumn(KV_TRY(open_ip_column(std::move(bytes), format_version_)));
    case ColumnType::Bytes:
    case ColumnType::Str: break;
  }
  // Reached only for a type value that no branch above returns for.
  return make_error(invalid_data());
}

IoResult<Column<uint64_t>> DynamicColumnHandle::open_as_u64() const {
  switch (column_type_) {
    case ColumnType::Bytes:
    case ColumnType::Str: {
      BytesColumn column = KV_TRY(open_bytes_column(slice_, format_version_, contexts_));
      // The dictionary is opened and then dropped, so an error in it fails this call too. The
      // explicit move is needed because a plain return does not move a member out of a local.
      return std::move(column.term_ord_column);
    }
    case ColumnType::IpAddr: {
      OwnedBytes bytes = KV_TRY(slice_.read_bytes());
      return open_ip_codes(std::move(bytes), format_version_);
    }
    default: {
      OwnedBytes bytes = KV_TRY(slice_.read_bytes());
      // Reading as uint64_t whatever the column type skips the mapping to that type, so an F64
      // column gives its stored codes.
      return open_u64_based<uint64_t>(std::move(bytes), format_version_);
    }
  }
}

IoResult<std::vector<DynamicColumn>> open_all(const std::vector<DynamicColumnHandle>& handles) {
  std::vector<DynamicColumn> columns;
  columns.reserve(handles.size());
  // Results keep the order of the handles; on a failure the columns opened so far are dropped.
  for (const DynamicColumnHandle& handle : handles) columns.push_back(KV_TRY(handle.open()));
  return columns;
}

}  // namespace korvane
