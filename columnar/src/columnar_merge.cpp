/*
 * Merges the columns of several readers into one columnar output, in the row order that a
 * MergeRowOrder gives. merge_columnar derives the row count of each segment, groups the column
 * handles by name and type category, and hands each group to merge_group. That opens the columns,
 * settles one output type, turns them into SegmentColumns and writes a body: u64 codes, IP
 * addresses, or a merged dictionary followed by its ordinals. A body's index is computed in one
 * walk over the rows and its values in later ones through MergedValues, so the walks must reach
 * the same rows in the same order.
 */
#include "columnar/src/columnar_merge.h"

#include <algorithm>
#include <map>
#include <memory>
#include <queue>

#include "columnar/src/column_codec.h"
#include "columnar/src/column_index.h"
#include "columnar/src/columnar_serializer.h"
#include "columnar/src/compact_space.h"
#include "columnar/src/iterable.h"
#include "columnar/src/numerical_type.h"
#include "columnar/src/u64_code.h"
#include "common/src/fixed_width.h"
#include "sstable/src/sstable_writer.h"

namespace korvane {

namespace {

IoError invalid_input(std::string text) { return IoError::custom(IoErrorKind::InvalidInput, std::move(text)); }
IoError invalid_data() { return IoError::invalid_data("Invalid data"); }

// Codes of a numerical column seen as another numerical type. `Coding::code`
// maps a stored value to the output type's code, monotonically.
template <class From, class Coding>
class CoercedCodes final : public ColumnValues<uint64_t> {
 public:
  explicit CoercedCodes(ColumnValuesHandle<From> inner) : inner_(std::move(inner)) {}
  uint64_t get_val(RowId row) const override { return Coding::code(inner_->get_val(row)); }
  // Converts through a stack buffer of 64 values, so that the inner column is read in ranges and
  // not row by row. A request for 150 values makes reads of 64, 64 and 22.
  void get_range(uint64_t start, std::span<uint64_t> output) const override {
    From buffer[64];
    while (!output.empty()) {
      const size_t len = std::min<size_t>(64, output.size());
      inner_->get_range(start, std::span<From>(buffer, len));
      for (size_t i = 0; i < len; ++i) output[i] = Coding::code(buffer[i]);
      output = output.subspan(len);
      start += len;
    }
  }
  // The code of the smallest value is the smallest code only because the coding is monotonic; a
  // coding that reorders values would make both bounds wrong.
  uint64_t min_value() const override { return Coding::code(inner_->min_value()); }
  uint64_t max_value() const override { return Coding::code(inner_->max_value()); }
  uint32_t num_vals() const override { return inner_->num_vals(); }

 private:
  ColumnValuesHandle<From> inner_;
};

// Requires v >= 0, which coerce_numerical checks on the column minimum. A value of -1 would become
// the largest u64 and sort after every positive one.
struct I64AsU64Code {
  static uint64_t code(int64_t v) { return static_cast<uint64_t>(v); }
};
// Requires v to fit in an i64, which coerce_numerical checks on the column maximum; the cast then
// keeps the number.
struct U64AsI64Code {
  static uint64_t code(uint64_t v) { return i64_to_code(static_cast<int64_t>(v)); }
};
// Large integers round to a double, so neighbours may end up with one code: 9007199254740993 and
// 9007199254740992 do. Their order is not reversed, which is all that the bounds need.
struct I64AsF64Code {
  static uint64_t code(int64_t v) { return f64_to_code(static_cast<double>(v)); }
};
struct U64AsF64Code {
  static uint64_t code(uint64_t v) { return f64_to_code(static_cast<double>(v)); }
};

template <class From, class Coding>
Column<uint64_t> coerced(const Column<From>& column) {
  // Coercion changes values but not which rows hold them, so the row index carries over. Values
  // are converted when they are read, not here.
  return Column<uint64_t>{column.index, std::make_shared<CoercedCodes<From, Coding>>(column.values)};
}

// The codes of a numerical column in the code space of `output`; an empty
// invalid-input error when its values do not fit.
IoResult<Column<uint64_t>> coerce_numerical(const DynamicColumn& column, NumericalType output) {
  if (const auto* i64 = std::get_if<Column<int64_t>>(&column)) {
    switch (output) {
      case NumericalType::I64: return i64->to_u64_codes();
      case NumericalType::U64:
        // The minimum decides for the whole column. It is looked at only when there are values,
        // since a column without any has no meaningful minimum.
        if (i64->values->num_vals() > 0 && i64->values->min_value() < 0) return make_error(invalid_input(""));
        return coerced<int64_t, I64AsU64Code>(*i64);
      case NumericalType::F64: return coerced<int64_t, I64AsF64Code>(*i64);
    }
  }
  if (const auto* u64 = std::get_if<Column<uint64_t>>(&column)) {
    switch (output) {
      case NumericalType::I64:
        if (u64->values->num_vals() > 0 && u64->values->max_value() >= kHighBit) return make_error(invalid_input(""));
        return coerced<uint64_t, U64AsI64Code>(*u64);
      case NumericalType::U64: return *u64;
      case NumericalType::F64: return coerced<uint64_t, U64AsF64Code>(*u64);
    }
  }
  if (const auto* f64 = std::get_if<Column<double>>(&column)) {
    if (output == NumericalType::F64) return f64->to_u64_codes();
  }
  // Reached by a double column when an integer type is wanted, as doubles are not narrowed, and by
  // every column that is not i64, u64 or f64.
  return make_error(invalid_input(""));
}

// One input segment's share of an output column.
struct SegmentColumn {
  // Stays false when the reader lacks the column or when none of its values survives the merge;
  // the segment's rows then count as rows without a value.
  bool present = false;
  // u64 kinds: the codes; dictionary kinds: the term ordinals.
  Column<uint64_t> codes = Column<uint64_t>::empty(0);
  Column<u128> ips = Column<u128>::empty(0);
  std::optional<VoidSSTableDictionary> dictionary;

  // `ip` selects which of the two columns was filled in; the other one is still the empty default.
  // An absent column answers with an empty range before either is touched.
  RowRange rows_of(uint32_t doc, bool ip) const {
    if (!present) return RowRange{};
    return ip ? ips.row_range(doc) : codes.row_range(doc);
  }
};

const ColumnIndex& index_of(const DynamicColumn& column) {
  return std::visit(
      [](const auto& typed) -> const ColumnIndex& {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, BytesColumn>) {
          return typed.term_ord_column.index;
        } else if constexpr (std::is_same_v<T, StrColumn>) {
          return typed.bytes.term_ord_column.index;
        } else {
          return typed.index;
        }
      },
      column);
}

uint32_t num_vals_of(const DynamicColumn& column) {
  return std::visit(
      [](const auto& typed) -> uint32_t {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, BytesColumn>) {
          return typed.term_ord_column.values->num_vals();
        } else if constexpr (std::is_same_v<T, StrColumn>) {
          return typed.bytes.term_ord_column.values->num_vals();
        } else {
          return typed.values->num_vals();
        }
      },
      column);
}

// Whether a column keeps any value once the order's deletes are applied.
bool keeps_a_value(const DynamicColumn& column, uint32_t num_rows, const AliveBitSet* alive) {
  if (num_vals_of(column) == 0) return false;
  const ColumnIndex& index = index_of(column);
  if (index.as_empty()) return false;
  if (alive == nullptr) return true;
  // The scan ends at the first alive row with a value, so it is long only for columns whose values
  // are mostly deleted.
  for (uint32_t doc = 0; doc < num_rows; ++doc) {
    if (alive->is_alive(doc) && index.has_value(doc)) return true;
  }
  return false;
}

// The cardinality a segment brings to the merged index.
Cardinality segment_cardinality(const SegmentColumn& column, bool ip, uint32_t num_rows, const AliveBitSet* alive) {
  // A missing column leaves its rows empty, which makes the merged index at least optional. A
  // segment without rows adds nothing, and Full, the lowest cardinality, leaves the maximum as it
  // is.
  if (!column.present) return num_rows != 0 ? Cardinality::Optional : Cardinality::Full;
  const Cardinality own = ip ? column.ips.cardinality() : column.codes.cardinality();
  if (alive == nullptr || own == Cardinality::Full) return own;
  // Deletes can lower the need: an optional column whose empty rows are all deleted becomes full,
  // and a multivalued one left with one value per row does too. The loop starts at the lowest
  // cardinality and stops once it reaches the column's own, as further rows could not change the
  // answer.
  Cardinality measured = Cardinality::Full;
  for (uint32_t doc = 0; doc < num_rows && measured < own; ++doc) {
    if (!alive->is_alive(doc)) continue;
    const uint32_t count = column.rows_of(doc, ip).size();
    if (count == 0) measured = std::max(measured, Cardinality::Optional);
    if (count > 1) measured = Cardinality::Multivalued;
  }
  return measured;
}

// Calls fn(segment, old row) for every new row in order.
template <class Fn>
void for_each_new_row(const MergeRowOrder& order, std::span<const uint32_t> segment_rows, Fn&& fn) {
  if (order.is_shuffled()) {
    for (const RowAddr& addr : order.new_to_old()) {
      KV_ASSERT(addr.segment_ord < segment_rows.size(), "assertion failed: segment ordinal within the merge");
      fn(addr.segment_ord, addr.row_id);
    }
    return;
  }
  // Stacked order takes the segments one after the other: row counts of 2 and 1 give (0, 0), (0,
  // 1), (1, 0). No deletes are applied here.
  for (uint32_t segment = 0; segment < segment_rows.size(); ++segment) {
    for (uint32_t doc = 0; doc < segment_rows[segment]; ++doc) fn(segment, doc);
  }
}

// rows_with_values holds new row numbers in ascending order, and start_offsets has one entry more,
// so that entries k and k + 1 enclose the values of the k-th such row. Rows with 2, 0 and 1 values
// give rows {0, 2} and offsets {0, 2, 3}.
struct MergedIndex {
  Cardinality cardinality = Cardinality::Full;
  std::vector<RowId> rows_with_values;
  std::vector<uint64_t> start_offsets;
};

IoResult<MergedIndex> merge_column_index(std::span<const SegmentColumn> columns, bool ip, const MergeRowOrder& order,
                                         std::span<const uint32_t> segment_rows) {
  MergedIndex merged;
  for (size_t segment = 0; segment < columns.size(); ++segment) {
    // Only a shuffled order leaves out rows, so a stacked merge takes each segment's own
    // cardinality without measuring it.
    const AliveBitSet* alive = order.is_shuffled() ? order.alive_set(segment) : nullptr;
    merged.cardinality =
        std::max(merged.cardinality, segment_cardinality(columns[segment], ip, segment_rows[segment], alive));
  }
  uint64_t total = 0;
  uint32_t new_row = 0;
  merged.start_offsets.push_back(0);
  bool some_row_empty = false;
  bool some_row_multi = false;
  for_each_new_row(order, segment_rows, [&](uint32_t segment, uint32_t old_row) {
    const uint32_t count = columns[segment].rows_of(old_row, ip).size();
    if (count > 0) {
      merged.rows_with_values.push_back(new_row);
      total += count;
      merged.start_offsets.push_back(total);
    }
    some_row_empty |= count == 0;
    some_row_multi |= count > 1;
    ++new_row;
  });
  // Value positions are 32-bit RowIds. The total is summed in 64 bits so that passing this limit
  // shows up here instead of wrapping.
  if (total > UINT32_MAX) return make_error(invalid_input("A merged column holds more than 4294967295 values"));
  // Damaged inputs may disagree with their own index kinds; the rows decide.
  if (some_row_empty) merged.cardinality = std::max(merged.cardinality, Cardinality::Optional);
  if (some_row_multi) merged.cardinality = Cardinality::Multivalued;
  return merged;
}

IoResult<uint32_t> write_merged_index(const MergedIndex& merged, uint32_t num_rows, Write& out) {
  // The multivalued index keeps a pointer to `starts`, which therefore has to live until
  // serialize_column_index returns.
  SpanIterable<uint64_t> starts{std::span<const uint64_t>(merged.start_offsets)};
  SerializableColumnIndex index = SerializableFullIndex{};
  if (merged.cardinality == Cardinality::Optional) {
    index = SerializableOptionalIndex{merged.rows_with_values, num_rows};
  } else if (merged.cardinality == Cardinality::Multivalued) {
    index = SerializableMultivaluedIndex{merged.rows_with_values, num_rows, &starts};
  }
  return serialize_column_index(index, out);
}

// The merged values in new row order, re-walked on every pass. Term
// ordinals go through `mapping` when given; an ordinal it lacks marks
// `damaged` (and yields 0) so that the merge can fail afterwards.
template <class T>
class MergedValues final : public Iterable<T> {
 public:
  // Keeps references and spans to its arguments, which must outlive it. `damaged` may be null only
  // when `mapping` is, because it is written through without a test.
  MergedValues(std::span<const SegmentColumn> columns, const MergeRowOrder& order,
               std::span<const uint32_t> segment_rows, const std::vector<std::vector<uint64_t>>* mapping,
               bool* damaged)
      : columns_(columns), order_(order), segment_rows_(segment_rows), mapping_(mapping), damaged_(damaged) {}

  std::unique_ptr<BatchIter<T>> boxed_iter() const override { return std::make_unique<Pass>(*this); }

 private:
  static constexpr bool kIp = std::is_same_v<T, u128>;

  class Pass final : public BatchIter<T> {
   public:
    explicit Pass(const MergedValues& source) : source_(source) {}
    // Copies as much of the current run as fits and goes on with the next run, so a count below
    // out.size() means that the walk has ended. With room for 64 values, a run of 100 fills one
    // call and leaves 36 for the next.
    size_t next_batch(std::span<T> out) override {
      size_t filled = 0;
      while (filled < out.size()) {
        // row_ and range_end_ both start at 0, so the first call fetches a run the same way as any
        // later one.
        if (row_ == range_end_ && !next_range()) break;
        const size_t len = std::min<size_t>(out.size() - filled, range_end_ - row_);
        const SegmentColumn& column = source_.columns_[segment_];
        if constexpr (kIp) {
          column.ips.values->get_range(row_, out.subspan(filled, len));
        } else {
          column.codes.values->get_range(row_, out.subspan(filled, len));
          if (source_.mapping_ != nullptr) {
            // A run stays inside one segment, so one table serves the whole batch. The ordinals
            // are replaced in place, each being read before its slot is overwritten.
            const std::vector<uint64_t>& map = (*source_.mapping_)[segment_];
            for (size_t i = filled; i < filled + len; ++i) {
              if (out[i] < map.size()) {
                out[i] = map[out[i]];
              } else {
                *source_.damaged_ = true;
                out[i] = 0;
              }
            }
          }
        }
        row_ += static_cast<RowId>(len);
        filled += len;
      }
      return filled;
    }

   private:
    // Moves to the next run of values, joining the runs of consecutive rows
    // that follow each other in the same segment; false at the end. Only the
    // values the rows reference are walked, in both orders: a damaged column
    // may hold values no row reaches, and the merged index counts rows.
    bool next_range() {
      // next_rows reads one range ahead. A range that does not continue the run waits in
      // next_segment_rows_ with pending_ set and opens the next run. Ranges [0, 2), [2, 3) and [5,
      // 6) of one segment give the run [0, 3), then [5, 6). Without pending_, the range that ended
      // a run would be lost.
      if (!pending_ && !next_rows()) return false;
      pending_ = false;
      segment_ = next_segment_rows_.first;
      row_ = next_segment_rows_.second.start;
      range_end_ = next_segment_rows_.second.end;
      while (next_rows()) {
        if (next_segment_rows_.first != segment_ || next_segment_rows_.second.start != range_end_) {
          pending_ = true;
          break;
        }
        range_end_ = next_segment_rows_.second.end;
      }
      return true;
    }

    // The next old row with values, in new row order, into next_segment_rows_.
    bool next_rows() {
      const MergeRowOrder& order = source_.order_;
      if (order.is_shuffled()) {
        while (next_new_row_ < order.new_to_old().size()) {
          // The address is used without a bounds check, because merge_columnar has already
          // compared every address with the segments' row counts.
          const RowAddr addr = order.new_to_old()[next_new_row_++];
          const RowRange rows = source_.columns_[addr.segment_ord].rows_of(addr.row_id, kIp);
          if (rows.empty()) continue;
          next_segment_rows_ = {addr.segment_ord, rows};
          return true;
        }
        return false;
      }
      while (stacked_segment_ < source_.columns_.size()) {
        const SegmentColumn& column = source_.columns_[stacked_segment_];
        // An absent column is passed over as a whole. The document counter must go back to 0 with
        // each change of segment, or the first rows of the next one would be skipped.
        if (!column.present || stacked_doc_ >= source_.segment_rows_[stacked_segment_]) {
          ++stacked_segment_;
          stacked_doc_ = 0;
          continue;
        }
        const RowRange rows = column.rows_of(stacked_doc_++, kIp);
        if (rows.empty()) continue;
        next_segment_rows_ = {static_cast<uint32_t>(stacked_segment_), rows};
        return true;
      }
      return false;
    }

    // A pass borrows the MergedValues that made it and keeps its own position, so several passes
    // over one source do not disturb each other, apart from the shared `damaged` flag.
    const MergedValues& source_;
    size_t stacked_segment_ = 0;
    uint32_t stacked_doc_ = 0;
    size_t next_new_row_ = 0;
    std::pair<uint32_t, RowRange> next_segment_rows_{};
    bool pending_ = false;
    uint32_t segment_ = 0;
    RowId row_ = 0;
    RowId range_end_ = 0;
  };

  std::span<const SegmentColumn> columns_;
  const MergeRowOrder& order_;
  std::span<const uint32_t> segment_rows_;
  const std::vector<std::vector<uint64_t>>* mapping_;
  bool* damaged_;
};

// [merged index][values][u32 LE index length]
IoResult<void> write_u64_body(std::span<const SegmentColumn> columns, const MergeRowOrder& order,
                              std::span<const uint32_t> segment_rows, uint32_t num_rows,
                              const std::vector<std::vector<uint64_t>>* mapping, Write& out) {
  const MergedIndex merged = KV_TRY(merge_column_index(columns, false, order, segment_rows));
  const uint32_t index_len = KV_TRY(write_merged_index(merged, num_rows, out));
  // The iterator has no way to return an error, so it raises this flag, which is read once the
  // values are written. By then bytes have gone to `out`, so a failure here leaves an incomplete
  // column behind.
  bool damaged = false;
  MergedValues<uint64_t> values(columns, order, segment_rows, mapping, &damaged);
  KV_CHECK(serialize_u64_column_values(values, kColumnValueCodecs, out));
  if (damaged) return make_error(invalid_data());
  return write_u32_le(index_len, out);
}

IoResult<void> write_ip_body(std::span<const SegmentColumn> columns, const MergeRowOrder& order,
                             std::span<const uint32_t> segment_rows, uint32_t num_rows, Write& out);

// The term ordinals of a segment's column that alive rows use.
std::vector<bool> alive_ordinals(const SegmentColumn& column, uint32_t num_rows, const AliveBitSet& alive,
                                 uint64_t num_terms) {
  std::vector<bool> used(static_cast<size_t>(num_terms), false);
  for (uint32_t doc = 0; doc < num_rows; ++doc) {
    if (!alive.is_alive(doc)) continue;
    const RowRange rows = column.codes.row_range(doc);
    for (RowId row = rows.start; row < rows.end; ++row) {
      const uint64_t ordinal = column.codes.values->get_val(row);
      // An ordinal beyond the dictionary has no bit to set and is passed over. MergedValues finds
      // the same ordinal missing from the mapping and makes the merge fail.
      if (ordinal < used.size()) used[static_cast<size_t>(ordinal)] = true;
    }
  }
  return used;
}

// [merged dictionary][ordinal column][u32 LE dictionary length]
IoResult<void> write_dictionary_body(std::span<const SegmentColumn> columns, const MergeRowOrder& order,
                                     std::span<const uint32_t> segment_rows, uint32_t num_rows,
                                     ColumnarSerializer& serializer) {
  const size_t num_segments = columns.size();
  std::vector<std::vector<uint64_t>> mapping(num_segments);
  std::vector<std::optional<std::vector<bool>>> used(num_segments);
  std::vector<std::optional<SSTableStreamer<VoidSSTable>>> streams(num_segments);
  for (size_t segment = 0; segment < num_segments; ++segment) {
    const SegmentColumn& column = columns[segment];
    if (!column.present) continue;
    const uint64_t num_terms = column.dictionary->num_terms();
    // Every key costs at least one byte of block data.
    if (num_terms > column.dictionary->sstable_data().len()) return make_error(invalid_data());
    // One slot per term, filled with the new ordinal when the term is kept. The check above has to
    // come first, as it bounds this allocation by the size of the dictionary data instead of by a
    // count read from the input.
    mapping[segment].assign(static_cast<size_t>(num_terms), 0);
    const AliveBitSet* alive = order.is_shuffled() ? order.alive_set(segment) : nullptr;
    // `used` stays unset for a segment without an alive set, which below means that all of its
    // terms are kept.
    if (alive != nullptr) used[segment] = alive_ordinals(column, segment_rows[segment], *alive, num_terms);
    streams[segment] = KV_TRY(column.dictionary->stream());
  }
  // Streams on their current key, smallest (key, segment) first.
  auto after = [&](uint32_t a, uint32_t b) {
    // priority_queue puts the greatest element on top, so this returns true when `a` belongs
    // later. Equal keys make both comparisons false and the lower segment comes first. The order
    // depends on the streams' current keys, so a stream must not advance while its segment is in
    // the queue.
    const auto ka = streams[a]->key();
    const auto kb = streams[b]->key();
    const bool a_less = std::lexicographical_compare(ka.begin(), ka.end(), kb.begin(), kb.end());
    const bool b_less = std::lexicographical_compare(kb.begin(), kb.end(), ka.begin(), ka.end());
    if (a_less != b_less) return b_less;
    return a > b;
  };
  std::priority_queue<uint32_t, std::vector<uint32_t>, decltype(after)> heads(after);
  for (uint32_t segment = 0; segment < num_segments; ++segment) {
    if (streams[segment] && KV_TRY(streams[segment]->try_advance())) heads.push(segment);
  }
  Write& out = serializer.column_output();
  const uint64_t dictionary_start = serializer.written_bytes();
  {
    VoidSSTableWriter writer(out);
    std::vector<uint8_t> key;
    std::vector<uint32_t> on_key;
    uint64_t next_ordinal = 0;
    // Each round takes the smallest key, collects every segment that stands on it, writes it once
    // and records its new ordinal for all of them. Segments with terms {a, c} and {b, c} give the
    // dictionary a, b, c and the mappings {0, 2} and {1, 2}.
    while (!heads.empty()) {
      const uint32_t first = heads.top();
      heads.pop();
      key.assign(streams[first]->key().begin(), streams[first]->key().end());
      on_key.assign(1, first);
      while (!heads.empty() && std::ranges::equal(streams[heads.top()]->key(), key)) {
        on_key.push_back(heads.top());
        heads.pop();
      }
      bool keep = true;
      if (order.is_shuffled()) {
        // One segment that still uses the term is enough to keep it. A dropped key does not raise
        // next_ordinal, so the new ordinals stay dense and match the positions in the written
        // dictionary.
        keep = std::any_of(on_key.begin(), on_key.end(), [&](uint32_t segment) {
          const uint64_t ordinal = streams[segment]->term_ord();
          return !used[segment] || (ordinal < used[segment]->size() && (*used[segment])[ordinal]);
        });
      }
      if (keep) {
        KV_CHECK(writer.insert(key, VoidValue{}));
        for (uint32_t segment : on_key) {
          const uint64_t ordinal = streams[segment]->term_ord();
          // The table was sized from num_terms(), so a stream that yields more keys than its
          // dictionary announces is reported as invalid data instead of being written past the
          // end.
          if (ordinal >= mapping[segment].size()) return make_error(invalid_data());
          mapping[segment][static_cast<size_t>(ordinal)] = next_ordinal;
        }
        ++next_ordinal;
      }
      // These segments have left the queue, so their streams can move on now. An exhausted stream
      // is not pushed back, and the merge ends when the queue is empty.
      for (uint32_t segment : on_key) {
        if (KV_TRY(streams[segment]->try_advance())) heads.push(segment);
      }
    }
    KV_CHECK(writer.finish());
  }
  // Measured after writer.finish(), so that whatever the writer emits at the end is counted too.
  // The length is stored as a u32, hence the limit below.
  const uint64_t dictionary_len = serializer.written_bytes() - dictionary_start;
  if (dictionary_len > UINT32_MAX) return make_error(invalid_input("A merged dictionary exceeds 4 GiB"));
  KV_CHECK(write_u64_body(columns, order, segment_rows, num_rows, &mapping, out));
  return write_u32_le(static_cast<uint32_t>(dictionary_len), out);
}

// The inputs of one output column: the type the caller demands, if any, and one slot per reader,
// empty where the reader has no such column.
struct Group {
  std::optional<ColumnType> required;
  std::vector<std::optional<DynamicColumnHandle>> handles;
};

IoResult<void> merge_group(const std::string& name, Group& group, std::span<const uint32_t> segment_rows,
                           const MergeRowOrder& order, uint32_t num_rows, ColumnarSerializer& serializer) {
  const size_t num_segments = segment_rows.size();
  KV_ASSERT(group.handles.size() == num_segments, "assertion failed: one column slot per reader");
  std::vector<std::optional<DynamicColumn>> opened(num_segments);
  for (size_t segment = 0; segment < num_segments; ++segment) {
    if (!group.handles[segment]) continue;
    DynamicColumn column = KV_TRY(group.handles[segment]->open());
    const AliveBitSet* alive = order.is_shuffled() ? order.alive_set(segment) : nullptr;
    // Columns that lose all their values are left out before the type is chosen, so a deleted i64
    // column does not influence the type of what remains.
    if (keeps_a_value(column, segment_rows[segment], alive)) opened[segment] = std::move(column);
  }
  std::optional<ColumnType> output = group.required;
  if (!output) {
    std::optional<ColumnType> single;
    bool mixed = false;
    CompatibleNumericalTypes types;
    for (const auto& column : opened) {
      if (!column) continue;
      const ColumnType type = dynamic_column_type(*column);
      if (single && *single != type) mixed = true;
      single = type;
      // The two extremes stand for the whole column: when both fit an integer type, so does
      // everything between them.
      if (const auto* i64 = std::get_if<Column<int64_t>>(&*column)) {
        types.accept_value(NumericalValue::from_i64(i64->values->min_value()));
        types.accept_value(NumericalValue::from_i64(i64->values->max_value()));
      } else if (const auto* u64 = std::get_if<Column<uint64_t>>(&*column)) {
        types.accept_value(NumericalValue::from_u64(u64->values->min_value()));
        types.accept_value(NumericalValue::from_u64(u64->values->max_value()));
      } else if (std::holds_alternative<Column<double>>(*column)) {
        types.accept_value(NumericalValue::from_f64(0.0));
      }
    }
    // Without a required type and without surviving values there is nothing to write, and the
    // column disappears. A required column goes on and is written even when no segment has a value
    // for it.
    if (!single) return {};
    if (mixed) {
      KV_ASSERT(column_type_category(*single) == ColumnTypeCategory::Numerical,
                "assertion failed: only numerical columns of one name have several types");
      output = numerical_column_type(types.to_numerical_type());
    } else {
      output = single;
    }
  }
  std::vector<SegmentColumn> columns(num_segments);
  for (size_t segment = 0; segment < num_segments; ++segment) {
    if (!opened[segment]) continue;
    const DynamicColumn& column = *opened[segment];
    const ColumnType type = dynamic_column_type(column);
    SegmentColumn& target = columns[segment];
    target.present = true;
    // Runs even when the column already has the output type, since the values have to become codes
    // in any case. A required type that cannot hold the values ends the merge with an
    // invalid-input error.
    if (const auto numerical = numerical_type_of(*output)) {
      target.codes = KV_TRY(coerce_numerical(column, *numerical));
      continue;
    }
    // Only a required type can differ here: a type taken from the columns is either shared by all
    // of them or numerical and handled above.
    if (type != *output) {
      return make_error(invalid_input("Cannot coerce column of type `" + std::string(column_type_name(type)) +
                                      "` to `" + std::string(column_type_name(*output)) + "`"));
    }
    std::visit(
        [&](const auto& typed) {
          using T = std::decay_t<decltype(typed)>;
          if constexpr (std::is_same_v<T, BytesColumn>) {
            target.codes = typed.term_ord_column;
            target.dictionary = typed.dictionary;
          } else if constexpr (std::is_same_v<T, StrColumn>) {
            target.codes = typed.bytes.term_ord_column;
            target.dictionary = typed.bytes.dictionary;
          } else if constexpr (std::is_same_v<T, Column<u128>>) {
            target.ips = typed;
          } else {
            target.codes = typed.to_u64_codes();
          }
        },
        column);
  }
  serializer.start_column(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(name.data()), name.size()),
                          *output);
  switch (*output) {
    case ColumnType::Bytes:
    case ColumnType::Str:
      KV_CHECK(write_dictionary_body(columns, order, segment_rows, num_rows, serializer));
      break;
    case ColumnType::IpAddr:
      KV_CHECK(write_ip_body(columns, order, segment_rows, num_rows, serializer.column_output()));
      break;
    // The remaining types share the u64 body. Their codes are already final, so there is no
    // mapping.
    default:
      KV_CHECK(write_u64_body(columns, order, segment_rows, num_rows, nullptr, serializer.column_output()));
  }
  return serializer.finish_column();
}

IoResult<void> write_ip_body(std::span<const SegmentColumn> columns, const MergeRowOrder& order,
                             std::span<const uint32_t> segment_rows, uint32_t num_rows, Write& out) {
  const MergedIndex merged = KV_TRY(merge_column_index(columns, true, order, segment_rows));
  const uint32_t index_len = KV_TRY(write_merged_index(merged, num_rows, out));
  // Addresses are copied unchanged, so neither a mapping nor a damage flag is needed.
  MergedValues<u128> values(columns, order, segment_rows, nullptr, nullptr);
  KV_CHECK(serialize_u128_column_values(values, out));
  return write_u32_le(index_len, out);
}

}  // namespace

MergeRowOrder MergeRowOrder::stacked_from(std::span<const ColumnarReader> readers) {
  std::vector<uint32_t> cumulated;
  uint32_t total = 0;
  for (const ColumnarReader& reader : readers) {
    // Running totals: readers of 3, 2 and 4 rows give 3, 5, 9. A sum beyond 32 bits wraps to a
    // smaller total, which merge_columnar refuses as a decreasing count.
    total += reader.num_rows();
    cumulated.push_back(total);
  }
  return stacked(std::move(cumulated));
}

uint32_t MergeRowOrder::num_rows() const {
  if (is_shuffled_) return static_cast<uint32_t>(new_to_old_.size());
  return cumulated_row_counts_.empty() ? 0 : cumulated_row_counts_.back();
}

IoResult<void> merge_columnar(std::span<const ColumnarReader> readers,
                              std::span<const std::pair<std::string, ColumnType>> required,
                              const MergeRowOrder& order, Write& output) {
  ColumnarSerializer serializer(output);
  const size_t num_segments = readers.size();
  std::vector<uint32_t> segment_rows(num_segments);
  for (size_t segment = 0; segment < num_segments; ++segment) {
    if (order.is_shuffled()) {
      segment_rows[segment] = readers[segment].num_rows();
    } else {
      const auto& cumulated = order.cumulated_row_counts();
      KV_ASSERT(cumulated.size() == num_segments, "assertion failed: one cumulated row count per reader");
      const uint32_t before = segment == 0 ? 0 : cumulated[segment - 1];
      if (cumulated[segment] < before) return make_error(invalid_input("Cumulated row counts must not decrease"));
      // Undoes the running total: 3, 5, 9 gives back 3, 2, 4. A stacked merge relies on these
      // counts and not on those of the readers.
      segment_rows[segment] = cumulated[segment] - before;
    }
  }
  if (order.is_shuffled()) {
    for (const RowAddr& addr : order.new_to_old()) {
      if (addr.segment_ord >= num_segments || addr.row_id >= segment_rows[addr.segment_ord]) {
        return make_error(invalid_input("A merged row names a row no input segment has"));
      }
    }
  }
  // Keyed by name and type category, so an i64 and an f64 column of one name merge into one output
  // while a string column of that name stays apart. The map is ordered because the final loop
  // writes the columns in key order.
  std::map<std::pair<std::string, uint8_t>, Group> groups;
  auto group_of = [&](const std::string& name, ColumnType type) -> Group& {
    Group& group = groups[{name, static_cast<uint8_t>(column_type_category(type))}];
    // Gives a new group its slots and changes nothing on later calls.
    group.handles.resize(num_segments);
    return group;
  };
  // Required columns register first, so that each has a group even when no reader contains it.
  // Naming one twice with the same type is accepted.
  for (const auto& [name, type] : required) {
    Group& group = group_of(name, type);
    if (!group.required) {
      group.required = type;
    } else if (*group.required != type) {
      return make_error(invalid_input("Required column conflicts with another required column of the same type category."));
    }
  }
  for (size_t segment = 0; segment < num_segments; ++segment) {
    for (NamedColumnHandle& column : KV_TRY(readers[segment].list_columns())) {
      group_of(column.raw_name, column.handle.column_type()).handles[segment] = std::move(column.handle);
    }
  }
  for (auto& [key, group] : groups) {
    // As when writing: such a name would break the order of the column
    // dictionary keys.
    if (key.first.find('\0') != std::string::npos) continue;
    KV_CHECK(merge_group(key.first, group, segment_rows, order, order.num_rows(), serializer));
  }
  return serializer.finalize(order.num_rows());
}

}  // namespace korvane
