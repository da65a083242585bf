/*
 * Opens a columnar file from its end and turns dictionary entries into column handles. open reads
 * the fixed-size footer, uses the length stored there to cut the body into column data and
 * dictionary, and builds the reader from both. Lookup by name and the full walk then stream
 * entries from that dictionary, and both go through handle_of_entry, which checks the type code
 * and the byte range before it slices the column data.
 */
#include "columnar/src/columnar_reader.h"

#include <cstring>

#include "columnar/src/columnar_serializer.h"
#include "common/src/fixed_width.h"
#include "common/src/utf8.h"

namespace korvane {

namespace {

IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

// The type code at the end of a dictionary key, and the handle of its range.
IoResult<DynamicColumnHandle> handle_of_entry(std::span<const uint8_t> key, const ByteRange& range,
                                              const FileSlice& column_data, uint32_t format_version,
                                              const std::shared_ptr<DecompressionContexts>& contexts) {
  if (key.empty()) return make_error(IoError::invalid_data("Empty column name."));
  const uint8_t code = key.back();
  const std::optional<ColumnType> type = column_type_from_code(code);
  if (!type) return make_error(IoError::invalid_data("Unknown column code `" + std::to_string(code) + "`"));
  // The range comes from the file, so it is checked before slicing: with 100 bytes of column data,
  // [40, 100) passes, while [40, 101) and [60, 40) fail. As the end is at most len(), the casts to
  // size_t lose nothing.
  if (range.start > range.end || range.end > column_data.len()) return make_error(invalid_data());
  return DynamicColumnHandle(column_data.slice(static_cast<size_t>(range.start), static_cast<size_t>(range.end)),
                             format_version, *type, contexts);
}

}  // namespace

IoResult<ColumnarReader> ColumnarReader::open(const FileSlice& file) {
  if (file.len() < kColumnarFooterLen) return make_error(IoError::unexpected_eof());
  auto [body, footer_slice] = file.split_from_end(kColumnarFooterLen);
  const OwnedBytes footer = KV_TRY(footer_slice.read_bytes());
  const uint64_t dictionary_len = load_u64_le(footer.data());
  const uint32_t num_rows = load_u32_le(footer.data() + 8);
  const uint32_t version = load_u32_le(footer.data() + 12);
  if (std::memcmp(footer.data() + 16, kColumnarMagic, 4) != 0 || (version != 1 && version != 2)) {
    return make_error(invalid_data());
  }
  // Compared as u64 before the cast below, so the subtraction cannot wrap. A body of 500 bytes
  // with a dictionary of 120 splits at 380.
  if (dictionary_len > body.len()) return make_error(IoError::unexpected_eof());
  auto [column_data, dictionary_slice] = body.split(body.len() - static_cast<size_t>(dictionary_len));
  RangeSSTableDictionary dictionary = KV_TRY(RangeSSTableDictionary::open(dictionary_slice));
  return ColumnarReader(std::move(dictionary), std::move(column_data), num_rows, version);
}

IoResult<std::vector<DynamicColumnHandle>> ColumnarReader::read_columns(std::span<const uint8_t> name) const {
  // For the name `a` the bounds are 61 00 and 61 01. Its keys, 61 00 and a type code, lie between
  // them, while those of `ab` start with 61 62 and lie above, so names that merely share the
  // prefix are left out.
  std::vector<uint8_t> lower(name.begin(), name.end());
  lower.push_back(0x00);
  // The prefix successor of name + 0x00.
  std::vector<uint8_t> upper(name.begin(), name.end());
  upper.push_back(0x01);
  auto stream = KV_TRY(SSTableStreamer<RangeSSTable>::open_range(dictionary_, std::span<const uint8_t>(lower),
                                                                  std::span<const uint8_t>(upper)));
  std::vector<DynamicColumnHandle> handles;
  while (KV_TRY(stream.try_advance())) {
    handles.push_back(KV_TRY(handle_of_entry(stream.key(), stream.value(), column_data_, format_version_,
                                             dictionary_.decompression_contexts())));
  }
  return handles;
}

IoResult<std::optional<DynamicColumnHandle>> ColumnarReader::read_column(std::string_view name,
                                                                         ColumnType type) const {
  // Handles are built for every type stored under the name, so a damaged entry of another type
  // also fails this lookup.
  for (DynamicColumnHandle& handle : KV_TRY(read_columns(name))) {
    if (handle.column_type() == type) return std::optional<DynamicColumnHandle>(std::move(handle));
  }
  return std::optional<DynamicColumnHandle>();
}

IoResult<ColumnIter> ColumnarReader::iter_columns() const {
  auto stream = KV_TRY(dictionary_.stream_all());
  return ColumnIter(std::move(stream), column_data_, format_version_, dictionary_.decompression_contexts());
}

IoResult<std::vector<NamedColumnHandle>> ColumnarReader::list_columns() const {
  // The first error ends the listing and drops the columns collected so far.
  ColumnIter iter = KV_TRY(iter_columns());
  std::vector<NamedColumnHandle> columns;
  while (auto column = KV_TRY(iter.next())) columns.push_back(std::move(*column));
  return columns;
}

IoResult<std::optional<NamedColumnHandle>> ColumnIter::next() {
  if (!KV_TRY(stream_.try_advance())) return std::optional<NamedColumnHandle>();
  const std::span<const uint8_t> key = stream_.key();
  // Fails on an empty key, but a key of one byte can pass, hence the length check that must come
  // before size() - 2 below.
  DynamicColumnHandle handle = KV_TRY(handle_of_entry(key, stream_.value(), column_data_, format_version_, contexts_));
  // name, 0x00, type code.
  if (key.size() < 2) return make_error(invalid_data());
  std::string raw_name(reinterpret_cast<const char*>(key.data()), key.size() - 2);
  std::string name = to_utf8_lossy(raw_name);
  return std::optional<NamedColumnHandle>(NamedColumnHandle{std::move(name), std::move(raw_name), std::move(handle)});
}

}  // namespace korvane
