#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "columnar/src/column_type.h"
#include "common/src/counting_writer.h"
#include "common/src/result.h"
#include "common/src/write.h"
#include "sstable/src/sstable_writer.h"

namespace korvane {

// Columnar file:
//
//   column data | column dictionary (L bytes) | u64 L | u32 num_rows | u32 version | magic 02 71 77 42
//
// The dictionary is a sorted-string table from column_dictionary_key(name,
// type) to the column's byte range [start, end) in the column data.
inline constexpr uint32_t kColumnarFormatVersion = 2;
inline constexpr size_t kColumnarFooterLen = 20;
inline constexpr uint8_t kColumnarMagic[4] = {0x02, 0x71, 0x77, 0x42};

// The name bytes, 0x00, then the type code.
std::vector<uint8_t> column_dictionary_key(std::span<const uint8_t> name, ColumnType type);

// Writes a columnar file column after column, recording each column's byte
// range in the column dictionary. Borrows the sink; one thread.
class ColumnarSerializer {
 public:
  explicit ColumnarSerializer(Write& output);
  ColumnarSerializer(const ColumnarSerializer&) = delete;
  ColumnarSerializer& operator=(const ColumnarSerializer&) = delete;

  // Starts a column; its bytes go through column_output() until
  // finish_column. Requires: (name, type) beyond the previous column's.
  void start_column(std::span<const uint8_t> name, ColumnType type);
  Write& column_output() { return output_; }
  uint64_t written_bytes() const { return output_.written_bytes(); }
  // Fails when the keys were not increasing.
  IoResult<void> finish_column();
  // Writes the dictionary and the footer, then flushes the sink.
  IoResult<void> finalize(uint32_t num_rows);

 private:
  CountingWriter<Write*> output_;
  VecWriter dictionary_bytes_;
  RangeSSTableWriter dictionary_;
  std::vector<uint8_t> key_;
  uint64_t column_start_ = 0;
};

}  // namespace korvane
