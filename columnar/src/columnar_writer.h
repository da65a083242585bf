#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "columnar/src/column_index.h"
#include "columnar/src/column_type.h"
#include "columnar/src/numerical_type.h"
#include "common/src/date_time.h"
#include "common/src/result.h"
#include "common/src/vint.h"
#include "common/src/write.h"
#include "stacker/src/exp_unrolled_linked_list.h"
#include "stacker/src/memory_arena.h"
#include "stacker/src/shared_arena_hash_map.h"

namespace korvane {

// What a column writer keeps per column in its map's arena: the last row
// that got a value, the column's operations (in the shared arena) and the
// cardinality seen so far.
struct ColumnWriterRecord {
  static constexpr uint32_t kNoRow = UINT32_MAX;
  uint32_t last_row = kNoRow;
  bool has_last_row = false;
  Cardinality cardinality = Cardinality::Full;
  ExpUnrolledLinkedList operations;
};

struct NumericalColumnRecord {
  ColumnWriterRecord column;
  CompatibleNumericalTypes types;
};

struct StrOrBytesColumnRecord {
  ColumnWriterRecord column;
  uint32_t dictionary_id = 0;
  bool sort_values_within_row = false;
};

// Builds one segment's columnar file in memory: values are recorded per
// column name for rows (documents) in ascending order, then serialize writes
// the whole file. One name may carry a column of each kind. Owned by one
// indexing thread; not safe to share.
class ColumnarWriter {
 public:
  ColumnarWriter();
  ColumnarWriter(const ColumnarWriter&) = delete;
  ColumnarWriter& operator=(const ColumnarWriter&) = delete;

  // Makes the column exist even if no row gets a value. Numerical types are
  // forced: later values of another type are skipped.
  // Requires: sort_values_within_row only for Bytes and Str; a numerical
  // column is declared before any value is recorded into it.
  IoResult<void> declare_column(std::span<const uint8_t> name, ColumnType type, bool sort_values_within_row = false);

  // Requires (every record): rows non-decreasing per column. Recording fails
  // only when an arena is exhausted.
  IoResult<void> record_numerical(uint32_t row, std::span<const uint8_t> name, NumericalValue value);
  IoResult<void> record_bool(uint32_t row, std::span<const uint8_t> name, bool value);
  IoResult<void> record_datetime(uint32_t row, std::span<const uint8_t> name, DateTime value);
  IoResult<void> record_ip_addr(uint32_t row, std::span<const uint8_t> name, u128 value);
  IoResult<void> record_str(uint32_t row, std::span<const uint8_t> name, std::span<const uint8_t> text);
  IoResult<void> record_bytes(uint32_t row, std::span<const uint8_t> name, std::span<const uint8_t> bytes);

  // Where a column's record lives, so that a caller recording into one
  // column again and again looks its name up once. Valid for the writer's
  // life; numerical types share one record per name.
  struct ColumnSlot {
    ColumnType type;
    ArenaAddr record_addr;
  };
  // The slot of the column `name` of `type`; none before it is declared or
  // gets a value.
  std::optional<ColumnSlot> column_slot(std::span<const uint8_t> name, ColumnType type) const;
  // The records above, into the column of `slot`.
  // Requires: a slot of this writer, of a numerical type for record_numerical,
  // Str for record_str, and of the value's own type for the others.
  IoResult<void> record_numerical(uint32_t row, ColumnSlot slot, NumericalValue value);
  IoResult<void> record_bool(uint32_t row, ColumnSlot slot, bool value);
  IoResult<void> record_datetime(uint32_t row, ColumnSlot slot, DateTime value);
  IoResult<void> record_ip_addr(uint32_t row, ColumnSlot slot, u128 value);
  IoResult<void> record_str(uint32_t row, ColumnSlot slot, std::span<const uint8_t> text);
  IoResult<void> record_bytes(uint32_t row, ColumnSlot slot, std::span<const uint8_t> bytes);

  // Bytes held: arena pages and hash-map tables.
  size_t mem_usage() const;

  // Writes the columnar file for `num_rows` rows; the sink's first error is
  // returned. Columns whose name holds a 0x00 byte are left out.
  IoResult<void> serialize(uint32_t num_rows, Write& output);

 private:
  struct Map {
    SharedArenaHashMap map;
    MemoryArena arena;
  };
  struct Dictionary {
    SharedArenaHashMap map;
  };
  IoResult<void> record_str_or_bytes(Map& map, uint32_t row, std::span<const uint8_t> name,
                                     std::span<const uint8_t> value);
  IoResult<void> record_str_or_bytes_at(Map& map, uint32_t row, ArenaAddr record_addr,
                                        std::span<const uint8_t> value);
  Map& map_of(ColumnType type);
  const Map& map_of(ColumnType type) const { return const_cast<ColumnarWriter&>(*this).map_of(type); }

  Map numerical_;
  Map datetime_;
  Map bool_;
  Map ip_addr_;
  Map bytes_;
  Map str_;
  MemoryArena arena_;
  std::vector<Dictionary> dictionaries_;
};

}  // namespace korvane
