/*
 * Buffers column values row by row in arenas and writes them out as one columnar file. Recording
 * finds or creates a small record per column in a hash map and appends encoded operations to it;
 * strings and bytes are first replaced by an id from the column's dictionary. serialize then
 * gathers the columns of all maps, sorts them by dictionary key, replays their operations into
 * flat buffers and writes index, values and, for strings and bytes, the sorted dictionary. Rows of
 * a column must be recorded in non-decreasing order, since only a higher row opens a new one.
 */
#include "columnar/src/columnar_writer.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>

#include "columnar/src/column_codec.h"
#include "columnar/src/column_operation.h"
#include "columnar/src/columnar_serializer.h"
#include "columnar/src/compact_space.h"
#include "columnar/src/iterable.h"
#include "columnar/src/u64_code.h"
#include "common/src/fixed_width.h"
#include "sstable/src/sstable_writer.h"

namespace korvane {

namespace {

using column_operation::Operation;
using column_operation::OperationReader;

// Appends a row's NewDoc when the row starts and its value, and tracks the
// cardinality: a skipped row makes the column Optional, a repeated row
// Multivalued.
IoResult<void> record_operation(ColumnWriterRecord& record, MemoryArena& arena, uint32_t row,
                                const EncodedOperation& value) {
  // The next row without a gap, 0 for a fresh column. Held in 64 bits so that a last row of
  // 4294967295 does not wrap to 0.
  const uint64_t expected = record.has_last_row ? uint64_t{record.last_row} + 1 : 0;
  if (row >= expected) {
    // Rows 0 then 2 give expected 1 and row 2, hence Optional. The max keeps a column that is
    // already Multivalued from being lowered.
    if (row > expected) record.cardinality = std::max(record.cardinality, Cardinality::Optional);
    record.last_row = row;
    record.has_last_row = true;
    // The row's NewDoc and its first value reach the arena in one copy.
    const EncodedOperation new_doc = column_operation::new_doc(row);
    // Both copies have a fixed size. The second starts at new_doc.len and overwrites the unused
    // tail of the first, and only new_doc.len + value.len bytes are appended.
    uint8_t both[8 + sizeof(value.bytes)];
    std::memcpy(both, new_doc.bytes, 8);
    std::memcpy(both + new_doc.len, value.bytes, sizeof(value.bytes));
    return record.operations.extend_from_slice(arena, std::span<const uint8_t>(both, new_doc.len + value.len));
  } else {
    // No NewDoc is written here, so on replay the value joins the row opened last.
    record.cardinality = Cardinality::Multivalued;
  }
  return record.operations.extend_from_slice(arena, value.span());
}

// Runs `change` on the record of `name` (a default one when absent).
template <class Record, class Change>
IoResult<void> update_record(SharedArenaHashMap& map, MemoryArena& map_arena, std::span<const uint8_t> name,
                             Change&& change) {
  // The callback has to return a record, so the error of `change` travels out through this
  // variable. A record is stored even when `change` fails or ignores the value, which means the
  // column then exists.
  IoResult<void> outcome;
  KV_CHECK(map.mutate_or_create<Record>(map_arena, name, [&](std::optional<Record> existing) {
    Record record = existing.value_or(Record{});
    outcome = change(record);
    return record;
  }));
  return outcome;
}

// Runs `change` on the record at `record_addr`, which a lookup found before.
template <class Record, class Change>
IoResult<void> update_record_at(MemoryArena& map_arena, ArenaAddr record_addr, Change&& change) {
  // Works on a copy and writes it back, also after a failure. The address must belong to
  // `map_arena` and to a record of this very type.
  Record record = map_arena.read<Record>(record_addr);
  const IoResult<void> outcome = change(record);
  map_arena.write_at(record_addr, record);
  return outcome;
}

// Recording cannot see rows that come after the last value, so the gap at the end is added here.
// With 5 rows and a last row of 2, expected is 3 and a Full column becomes Optional. A column
// without values becomes Optional too, unless there are no rows at all.
Cardinality final_cardinality(const ColumnWriterRecord& record, uint32_t num_rows) {
  const uint64_t expected = record.has_last_row ? uint64_t{record.last_row} + 1 : 0;
  if (expected < num_rows) return std::max(record.cardinality, Cardinality::Optional);
  return record.cardinality;
}

// The per-column buffers of serialization, reused from one column to the next.
struct ColumnBuffers {
  // The encoded operations of the current column, read from the arena before decode runs.
  std::vector<uint8_t> operations;
  // Rows that have a value, in recorded order; filled for Optional columns only.
  std::vector<RowId> rows;
  // Rows that have at least one value; filled for Multivalued columns only.
  std::vector<uint32_t> docs_with_values;
  // For Multivalued columns, where the values of each entry of docs_with_values start, plus one
  // closing offset.
  std::vector<uint64_t> start_offsets;
  // One entry per recorded value, for every cardinality.
  std::vector<uint64_t> values;

  // Turns the operations into the index inputs and the value codes.
  template <class ToCode>
  void decode(Cardinality cardinality, ToCode&& to_code) {
    // decode clears its outputs but not `operations`, its input. clear() keeps the capacity, so
    // later columns reuse the memory.
    rows.clear();
    docs_with_values.clear();
    start_offsets.clear();
    values.clear();
    OperationReader reader(operations);
    Operation op;
    uint32_t current_row = 0;
    bool current_has_value = false;
    while (reader.next(op)) {
      if (op.new_doc) {
        if (cardinality == Cardinality::Optional) rows.push_back(op.row());
        current_row = op.row();
        current_has_value = false;
        continue;
      }
      // The first value of a row opens its range. With one value in row 0 and two in row 2,
      // docs_with_values is [0, 2] and start_offsets is [0, 1, 3], the last entry being the total
      // added after the loop.
      if (cardinality == Cardinality::Multivalued && !current_has_value) {
        docs_with_values.push_back(current_row);
        start_offsets.push_back(values.size());
        current_has_value = true;
      }
      // Must follow the offset above, which is the count of values before this row.
      values.push_back(to_code(op));
    }
    // Lets the range of the last row be read like the others, from its offset to the next. With no
    // values the offsets are just [0].
    if (cardinality == Cardinality::Multivalued) start_offsets.push_back(values.size());
  }
};

IoError too_many_values() {
  return IoError::custom(IoErrorKind::InvalidInput, "A column holds more than 4294967295 values");
}

// [column index][values, Bitpacked or BlockwiseLinear][u32 LE index length]
IoResult<void> write_u64_column(const ColumnBuffers& buffers, Cardinality cardinality, uint32_t num_rows,
                                Write& out) {
  // Checked before anything of the index or the values is written, though the column has already
  // been started in the serializer.
  if (buffers.values.size() > UINT32_MAX) return make_error(too_many_values());
  // The multivalued index below takes a pointer to this object, so it has to live until
  // serialize_column_index returns.
  SpanIterable<uint64_t> start_offsets{std::span<const uint64_t>(buffers.start_offsets)};
  SerializableColumnIndex index = SerializableFullIndex{};
  if (cardinality == Cardinality::Optional) {
    index = SerializableOptionalIndex{buffers.rows, num_rows};
  } else if (cardinality == Cardinality::Multivalued) {
    index = SerializableMultivaluedIndex{buffers.docs_with_values, num_rows, &start_offsets};
  }
  // The length is known only once the index is written, which is why it is stored behind the
  // values and not in front of the index.
  const uint32_t index_len = KV_TRY(serialize_column_index(index, out));
  SpanIterable<uint64_t> values{std::span<const uint64_t>(buffers.values)};
  KV_CHECK(serialize_u64_column_values(values, kColumnValueCodecs, out));
  return write_u32_le(index_len, out);
}

// [column index][u128 values, compact space][u32 LE index length]; the
// buffers' u64 values only count the rows.
IoResult<void> write_ip_column(const ColumnBuffers& buffers, std::span<const u128> values, Cardinality cardinality,
                               uint32_t num_rows, Write& out) {
  if (values.size() > UINT32_MAX) return make_error(too_many_values());
  SpanIterable<uint64_t> start_offsets{std::span<const uint64_t>(buffers.start_offsets)};
  SerializableColumnIndex index = SerializableFullIndex{};
  if (cardinality == Cardinality::Optional) {
    index = SerializableOptionalIndex{buffers.rows, num_rows};
  } else if (cardinality == Cardinality::Multivalued) {
    index = SerializableMultivaluedIndex{buffers.docs_with_values, num_rows, &start_offsets};
  }
  // Same framing as write_u64_column: index, values, then the index length, so only the encoding
  // of the values differs.
  const uint32_t index_len = KV_TRY(serialize_column_index(index, out));
  KV_CHECK(serialize_u128_column_values(SpanIterable<u128>(values), out));
  return write_u32_le(index_len, out);
}

// The u64 code of a recorded number in a column written as `type`. A forced
// column only ever received its own type, and an unforced one only values
// its final type holds.
uint64_t numerical_code(const NumericalValue& value, NumericalType type) {
  // A column that received the integer 1 and the float 2.5 ends up as F64, so the 1 is converted
  // to 1.0 before it is coded. The integer cases assert that no float arrives, as there is no
  // conversion for one.
  switch (type) {
    case NumericalType::I64:
      KV_ASSERT(value.type != NumericalType::F64, "assertion failed: no f64 value in an i64 column");
      return i64_to_code(value.as_i64());
    case NumericalType::U64:
      KV_ASSERT(value.type != NumericalType::F64, "assertion failed: no f64 value in a u64 column");
      return value.as_u64();
    case NumericalType::F64:
      switch (value.type) {
        case NumericalType::I64: return f64_to_code(static_cast<double>(value.as_i64()));
        case NumericalType::U64: return f64_to_code(static_cast<double>(value.as_u64()));
        case NumericalType::F64: return f64_to_code(value.as_f64());
      }
  }
  return 0;
}

// Picks the map that holds a column's record and the way its operations are decoded. Numerical
// stands for three column types, which share one map.
enum class Kind : uint8_t { Numerical, DateTime, Bool, IpAddr, Bytes, Str };

// A column waiting to be written. `name` does not own its bytes, so the maps must stay unchanged
// while the list is in use.
struct PendingColumn {
  std::span<const uint8_t> name;
  ColumnType type;
  Kind kind;
  // Valid only in the arena of the map that `kind` selects.
  ArenaAddr record_addr;
};

}  // namespace

ColumnarWriter::ColumnarWriter() = default;

// Creates the column if it is absent. Declaring it again keeps its recorded values, but for
// strings and bytes the new sort flag replaces the old one, and for numbers the type becomes
// forced.
IoResult<void> ColumnarWriter::declare_column(std::span<const uint8_t> name, ColumnType type,
                                              bool sort_values_within_row) {
  KV_ASSERT(!sort_values_within_row || type == ColumnType::Bytes || type == ColumnType::Str,
            "sort_values_within_row is only allowed for Bytes and Str columns");
  switch (type) {
    case ColumnType::Bytes:
    case ColumnType::Str: {
      Map& map = type == ColumnType::Bytes ? bytes_ : str_;
      // A new column gets a new dictionary; an existing one keeps its own.
      const bool is_new = !map.map.value_addr(map.arena, name);
      // The index the new dictionary gets from the push_back below. For an existing column it is
      // computed but not used.
      const uint32_t id = static_cast<uint32_t>(dictionaries_.size());
      if (is_new) dictionaries_.push_back(Dictionary{});
      return update_record<StrOrBytesColumnRecord>(map.map, map.arena, name, [&](StrOrBytesColumnRecord& record) {
        if (is_new) record.dictionary_id = id;
        record.sort_values_within_row = sort_values_within_row;
        return IoResult<void>();
      });
    }
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: {
      const NumericalType forced = *numerical_type_of(type);
      return update_record<NumericalColumnRecord>(numerical_.map, numerical_.arena, name,
                                                  [&](NumericalColumnRecord& record) {
                                                    // Checked before forcing, because forcing replaces
                                                    // the set of types that the values so far have left
                                                    // open.
                                                    KV_ASSERT(record.types.accepts(forced),
                                                              "assertion failed: "
                                                              "self.compatible_numerical_types.is_type_accepted("
                                                              "numerical_type)");
                                                    record.types = CompatibleNumericalTypes::forced(forced);
                                                    return IoResult<void>();
                                                  });
    }
    case ColumnType::Bool:
    case ColumnType::IpAddr:
    case ColumnType::DateTime: {
      Map& map = type == ColumnType::Bool ? bool_ : type == ColumnType::IpAddr ? ip_addr_ : datetime_;
      // The empty change is enough: update_record stores a default record when the name is new and
      // writes an existing one back as it was.
      return update_record<ColumnWriterRecord>(map.map, map.arena, name,
                                               [](ColumnWriterRecord&) { return IoResult<void>(); });
    }
  }
  return {};
}

namespace {

// The change a numerical value makes to its column's record.
IoResult<void> record_numerical_into(NumericalColumnRecord& record, MemoryArena& arena, uint32_t row,
                                     NumericalValue value) {
  // A column forced to another type (a JSON path that names a typed field)
  // does not take the value.
  if (!record.types.accepts(value.type) && record.types.is_forced()) return {};
  // Has to see each value that is kept, as serialize takes the column's final type from this
  // state. A value ignored above leaves both the types and the operations untouched.
  record.types.accept_value(value);
  return record_operation(record.column, arena, row, column_operation::numerical(value));
}

// Dates travel as i64 nanoseconds, the form serialize reads back with as_i64. Their records carry
// no set of compatible types.
EncodedOperation datetime_operation(DateTime value) {
  return column_operation::numerical(NumericalValue::from_i64(value.into_timestamp_nanos()));
}

}  // namespace

// The record lives in the arena of its map, while the operations go to the shared arena_. The
// other record methods split them the same way, so appending operations never allocates in the
// arena the map is working on.
IoResult<void> ColumnarWriter::record_numerical(uint32_t row, std::span<const uint8_t> name, NumericalValue value) {
  return update_record<NumericalColumnRecord>(numerical_.map, numerical_.arena, name, [&](NumericalColumnRecord& record) {
    return record_numerical_into(record, arena_, row, value);
  });
}

IoResult<void> ColumnarWriter::record_bool(uint32_t row, std::span<const uint8_t> name, bool value) {
  return update_record<ColumnWriterRecord>(bool_.map, bool_.arena, name, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, column_operation::boolean(value));
  });
}

IoResult<void> ColumnarWriter::record_datetime(uint32_t row, std::span<const uint8_t> name, DateTime value) {
  return update_record<ColumnWriterRecord>(datetime_.map, datetime_.arena, name, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, datetime_operation(value));
  });
}

IoResult<void> ColumnarWriter::record_ip_addr(uint32_t row, std::span<const uint8_t> name, u128 value) {
  return update_record<ColumnWriterRecord>(ip_addr_.map, ip_addr_.arena, name, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, column_operation::ip_addr(value));
  });
}

IoResult<void> ColumnarWriter::record_str(uint32_t row, std::span<const uint8_t> name, std::span<const uint8_t> text) {
  return record_str_or_bytes(str_, row, name, text);
}

IoResult<void> ColumnarWriter::record_bytes(uint32_t row, std::span<const uint8_t> name,
                                            std::span<const uint8_t> bytes) {
  return record_str_or_bytes(bytes_, row, name, bytes);
}

// I64, U64 and F64 lead to the same map, so a name has at most one numerical column, whereas it
// may have a Bool and a Str column beside it.
ColumnarWriter::Map& ColumnarWriter::map_of(ColumnType type) {
  switch (type) {
    case ColumnType::I64:
    case ColumnType::U64:
    case ColumnType::F64: return numerical_;
    case ColumnType::Bool: return bool_;
    case ColumnType::IpAddr: return ip_addr_;
    case ColumnType::DateTime: return datetime_;
    case ColumnType::Bytes: return bytes_;
    case ColumnType::Str: return str_;
  }
  return str_;
}

// Looks the column up without creating it. The slot lets later calls skip the hashing of the name.
// For numbers its type is the one asked for, which may differ from the type the column is finally
// written with.
std::optional<ColumnarWriter::ColumnSlot> ColumnarWriter::column_slot(std::span<const uint8_t> name,
                                                                      ColumnType type) const {
  const Map& map = map_of(type);
  const std::optional<ArenaAddr> record_addr = map.map.value_addr(map.arena, name);
  if (!record_addr) return std::nullopt;
  return ColumnSlot{type, *record_addr};
}

// The slot must come from column_slot on this writer with a numerical type, since its address
// means something only in numerical_.arena. The other slot methods likewise need a slot of their
// own kind.
IoResult<void> ColumnarWriter::record_numerical(uint32_t row, ColumnSlot slot, NumericalValue value) {
  return update_record_at<NumericalColumnRecord>(numerical_.arena, slot.record_addr, [&](NumericalColumnRecord& record) {
    return record_numerical_into(record, arena_, row, value);
  });
}

IoResult<void> ColumnarWriter::record_bool(uint32_t row, ColumnSlot slot, bool value) {
  return update_record_at<ColumnWriterRecord>(bool_.arena, slot.record_addr, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, column_operation::boolean(value));
  });
}

IoResult<void> ColumnarWriter::record_datetime(uint32_t row, ColumnSlot slot, DateTime value) {
  return update_record_at<ColumnWriterRecord>(datetime_.arena, slot.record_addr, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, datetime_operation(value));
  });
}

IoResult<void> ColumnarWriter::record_ip_addr(uint32_t row, ColumnSlot slot, u128 value) {
  return update_record_at<ColumnWriterRecord>(ip_addr_.arena, slot.record_addr, [&](ColumnWriterRecord& record) {
    return record_operation(record, arena_, row, column_operation::ip_addr(value));
  });
}

IoResult<void> ColumnarWriter::record_str(uint32_t row, ColumnSlot slot, std::span<const uint8_t> text) {
  return record_str_or_bytes_at(str_, row, slot.record_addr, text);
}

IoResult<void> ColumnarWriter::record_bytes(uint32_t row, ColumnSlot slot, std::span<const uint8_t> bytes) {
  return record_str_or_bytes_at(bytes_, row, slot.record_addr, bytes);
}

IoResult<void> ColumnarWriter::record_str_or_bytes(Map& map, uint32_t row, std::span<const uint8_t> name,
                                                   std::span<const uint8_t> value) {
  std::optional<ArenaAddr> record_addr = map.map.value_addr(map.arena, name);
  if (!record_addr) {
    // Runs only for an unknown name, so the `false` cannot reset the sort flag of a declared
    // column. The map's address tells which of the two types to declare.
    KV_CHECK(declare_column(name, &map == &bytes_ ? ColumnType::Bytes : ColumnType::Str, false));
    // declare_column does not return the address of the new record, hence the second lookup.
    record_addr = map.map.value_addr(map.arena, name);
    KV_ASSERT(record_addr.has_value(), "assertion failed: a declared column has a record");
  }
  return record_str_or_bytes_at(map, row, *record_addr, value);
}

IoResult<void> ColumnarWriter::record_str_or_bytes_at(Map& map, uint32_t row, ArenaAddr record_addr,
                                                      std::span<const uint8_t> value) {
  // The record is changed in place: the map's arena does not move while the
  // dictionary grows.
  StrOrBytesColumnRecord record = map.arena.read<StrOrBytesColumnRecord>(record_addr);
  Dictionary& dictionary = dictionaries_[record.dictionary_id];
  // Ids follow first appearance: recording `b`, `a`, `b` gives 0, 1, 0. The length is taken before
  // the insert, so it is the id of the next new value.
  const uint32_t next_id = static_cast<uint32_t>(dictionary.map.len());
  uint32_t id = next_id;
  // A known value keeps its id. Terms are stored in arena_, next to the operations.
  KV_CHECK(dictionary.map.mutate_or_create<uint32_t>(arena_, value, [&](std::optional<uint32_t> existing) {
    id = existing.value_or(next_id);
    return id;
  }));
  // Stores the id and not a sorted position, which is unknown until all values have been seen;
  // serialize translates it.
  const IoResult<void> recorded = record_operation(record.column, arena_, row, column_operation::value_bytes(id));
  // Needed because record_operation changed a local copy: without it the new operations and the
  // last row would be lost.
  map.arena.write_at(record_addr, record);
  return recorded;
}

// arena_ is counted once, although it holds the operations of all columns and the terms of all
// dictionaries. The maps add their own arenas and tables.
size_t ColumnarWriter::mem_usage() const {
  size_t total = arena_.mem_usage();
  for (const Map* map : {&numerical_, &datetime_, &bool_, &ip_addr_, &bytes_, &str_}) {
    total += map->arena.mem_usage() + map->map.mem_usage();
  }
  for (const Dictionary& dictionary : dictionaries_) total += dictionary.map.mem_usage();
  return total;
}

// Any error leaves a partial file in the output, as columns are written while they are processed.
// The recorded data itself is only read.
IoResult<void> ColumnarWriter::serialize(uint32_t num_rows, Write& output) {
  std::vector<PendingColumn> columns;
  // Without a fixed type, the column type is worked out from the record, as only numerical columns
  // settle it from their values.
  auto collect = [&](Map& map, Kind kind, std::optional<ColumnType> type) {
    auto iter = map.map.iter(map.arena);
    while (auto entry = iter.iter_next()) {
      ColumnType column_type = ColumnType::I64;
      if (type) {
        column_type = *type;
      } else {
        const auto record = map.arena.read<NumericalColumnRecord>(entry->value_addr);
        column_type = numerical_column_type(record.types.to_numerical_type());
      }
      columns.push_back(PendingColumn{entry->key, column_type, kind, entry->value_addr});
    }
  };
  collect(numerical_, Kind::Numerical, std::nullopt);
  collect(bytes_, Kind::Bytes, ColumnType::Bytes);
  collect(str_, Kind::Str, ColumnType::Str);
  collect(bool_, Kind::Bool, ColumnType::Bool);
  collect(ip_addr_, Kind::IpAddr, ColumnType::IpAddr);
  collect(datetime_, Kind::DateTime, ColumnType::DateTime);
  // By name, a prefix before its extensions, then by type code: the order of
  // the column dictionary keys, since written names hold no 0x00.
  std::sort(columns.begin(), columns.end(), [](const PendingColumn& a, const PendingColumn& b) {
    // string_view compares char as unsigned bytes, which matches the byte order of the keys; for
    // instance, 0xC3 sorts after 0x7A. The serializer needs this order, as finish_column fails on
    // keys that do not increase.
    return std::forward_as_tuple(std::string_view(reinterpret_cast<const char*>(a.name.data()), a.name.size()),
                                 column_type_code(a.type)) <
           std::forward_as_tuple(std::string_view(reinterpret_cast<const char*>(b.name.data()), b.name.size()),
                                 column_type_code(b.type));
  });

  ColumnarSerializer serializer(output);
  ColumnBuffers buffers;
  std::vector<std::pair<std::span<const uint8_t>, uint32_t>> terms;
  std::vector<uint64_t> ordinals;
  std::vector<u128> ip_values;
  for (const PendingColumn& column : columns) {
    // Skipped, not reported: a 0x00 inside the name would clash with the separator in the key and
    // could break the order established by the sort.
    if (std::find(column.name.begin(), column.name.end(), uint8_t{0}) != column.name.end()) continue;
    const Map& map = column.kind == Kind::Numerical  ? numerical_
                     : column.kind == Kind::DateTime ? datetime_
                     : column.kind == Kind::Bool     ? bool_
                     : column.kind == Kind::IpAddr   ? ip_addr_
                     : column.kind == Kind::Bytes    ? bytes_
                                                     : str_;
    // Every record starts with its ColumnWriterRecord.
    const auto record = map.arena.read<ColumnWriterRecord>(column.record_addr);
    // The indexes are built for num_rows rows, so a row outside that range is refused. With 3
    // rows, a last row of 2 is the highest allowed.
    if (record.has_last_row && record.last_row >= num_rows) {
      return make_error(IoError::custom(IoErrorKind::InvalidInput, "A column has a value beyond the last row"));
    }
    const Cardinality cardinality = final_cardinality(record, num_rows);
    // Emptied here because decode does not do it; the next line fills it with this column's
    // operations.
    buffers.operations.clear();
    record.operations.read_to_end(arena_, buffers.operations);
    serializer.start_column(column.name, column.type);
    Write& out = serializer.column_output();
    switch (column.kind) {
      case Kind::Numerical: {
        const NumericalType type = *numerical_type_of(column.type);
        buffers.decode(cardinality, [&](const Operation& op) { return numerical_code(op.numerical_value(), type); });
        KV_CHECK(write_u64_column(buffers, cardinality, num_rows, out));
        break;
      }
      case Kind::DateTime:
        // Read as i64 without looking at a final type, matching what datetime_operation recorded.
        buffers.decode(cardinality, [](const Operation& op) { return i64_to_code(op.numerical_value().as_i64()); });
        KV_CHECK(write_u64_column(buffers, cardinality, num_rows, out));
        break;
      case Kind::Bool:
        buffers.decode(cardinality, [](const Operation& op) { return uint64_t{op.bool_value() ? 1u : 0u}; });
        KV_CHECK(write_u64_column(buffers, cardinality, num_rows, out));
        break;
      case Kind::IpAddr: {
        // The addresses are too wide for the u64 buffer and go to ip_values. The returned 0 still
        // adds an entry to `values`, whose size decode uses for the start offsets.
        buffers.decode(cardinality, [&](const Operation& op) {
          ip_values.push_back(op.ip_value());
          return uint64_t{0};
        });
        KV_CHECK(write_ip_column(buffers, ip_values, cardinality, num_rows, out));
        // decode clears only its own buffers, so without this the next address column would begin
        // with these values.
        ip_values.clear();
        break;
      }
      case Kind::Bytes:
      case Kind::Str: {
        const auto str_record = map.arena.read<StrOrBytesColumnRecord>(column.record_addr);
        const Dictionary& dictionary = dictionaries_[str_record.dictionary_id];
        terms.clear();
        auto iter = dictionary.map.iter(arena_);
        while (auto entry = iter.iter_next()) terms.emplace_back(entry->key, arena_.read<uint32_t>(entry->value_addr));
        // The map yields terms in its own order. Sorting them by bytes gives the increasing keys
        // the table is built from and makes a term's position its ordinal.
        std::sort(terms.begin(), terms.end(), [](const auto& a, const auto& b) {
          return std::lexicographical_compare(a.first.begin(), a.first.end(), b.first.begin(), b.first.end());
        });
        // Translates ids to ordinals. If `b` has id 0 and `a` id 1, the sorted terms are `a`, `b`,
        // so ordinals is [1, 0] and the recorded ids 0, 1, 0 become 1, 0, 1.
        ordinals.assign(terms.size(), 0);
        // The length is the difference of two counts, so finish() must have run before the second
        // one is taken.
        const uint64_t dictionary_start = serializer.written_bytes();
        {
          VoidSSTableWriter writer(out);
          for (size_t ordinal = 0; ordinal < terms.size(); ++ordinal) {
            KV_CHECK(writer.insert(terms[ordinal].first, VoidValue{}));
            ordinals[terms[ordinal].second] = ordinal;
          }
          KV_CHECK(writer.finish());
        }
        const uint64_t dictionary_len = serializer.written_bytes() - dictionary_start;
        // The length is stored in a u32 at the end of the column.
        if (dictionary_len > UINT32_MAX) return make_error(too_many_values());
        buffers.decode(cardinality, [&](const Operation& op) {
          const uint64_t id = op.unsigned_value();
          KV_ASSERT(id < ordinals.size(), "index out of bounds: the dictionary id has no ordinal");
          return ordinals[id];
        });
        // Only a Multivalued column can hold several values in a row. Ordinals follow the byte
        // order of the terms, so sorting them sorts the terms; duplicates stay.
        if (cardinality == Cardinality::Multivalued && str_record.sort_values_within_row) {
          // There is one offset more than there are rows with values. Offsets [0, 1, 3] sort the
          // ranges [0, 1) and [1, 3).
          for (size_t i = 0; i + 1 < buffers.start_offsets.size(); ++i) {
            std::sort(buffers.values.begin() + static_cast<ptrdiff_t>(buffers.start_offsets[i]),
                      buffers.values.begin() + static_cast<ptrdiff_t>(buffers.start_offsets[i + 1]));
          }
        }
        KV_CHECK(write_u64_column(buffers, cardinality, num_rows, out));
        // The column now reads dictionary, index, values, index length, dictionary length. The two
        // lengths at the end are what locates the parts in front of them.
        KV_CHECK(write_u32_le(static_cast<uint32_t>(dictionary_len), out));
        break;
      }
    }
    // Comes after the last byte of the column, trailing lengths included, because it takes the
    // current count as the end of the range.
    KV_CHECK(serializer.finish_column());
  }
  return serializer.finalize(num_rows);
}

}  // namespace korvane
