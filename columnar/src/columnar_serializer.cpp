/*
 * Streams columns to the sink and collects their byte ranges in an in-memory dictionary, which can
 * only be written after the last column. Calls go start_column, column bytes, finish_column for
 * one column after another, then finalize once.
 */
#include "columnar/src/columnar_serializer.h"

#include "common/src/fixed_width.h"

namespace korvane {

std::vector<uint8_t> column_dictionary_key(std::span<const uint8_t> name, ColumnType type) {
  std::vector<uint8_t> key;
  key.reserve(name.size() + 2);
  key.insert(key.end(), name.begin(), name.end());
  key.push_back(0x00);
  key.push_back(column_type_code(type));
  return key;
}

ColumnarSerializer::ColumnarSerializer(Write& output) : output_(&output), dictionary_(dictionary_bytes_) {
  dictionary_bytes_.buffer().reserve(100000);
}

void ColumnarSerializer::start_column(std::span<const uint8_t> name, ColumnType type) {
  key_ = column_dictionary_key(name, type);
  column_start_ = output_.written_bytes();
}

IoResult<void> ColumnarSerializer::finish_column() {
  // A column started at count 100 that wrote 40 bytes is stored as [100, 140).
  return dictionary_.insert(key_, ByteRange{column_start_, output_.written_bytes()});
}

IoResult<void> ColumnarSerializer::finalize(uint32_t num_rows) {
  // Must precede the use of the buffer: the footer stores the length of the completed dictionary.
  KV_CHECK(dictionary_.finish());
  const std::vector<uint8_t>& dictionary = dictionary_bytes_.buffer();
  KV_CHECK(output_.write_all(dictionary));
  std::vector<uint8_t> footer;
  write_u64_le(dictionary.size(), footer);
  write_u32_le(num_rows, footer);
  write_u32_le(kColumnarFormatVersion, footer);
  footer.insert(footer.end(), std::begin(kColumnarMagic), std::end(kColumnarMagic));
  KV_CHECK(output_.write_all(footer));
  return output_.flush();
}

}  // namespace korvane
