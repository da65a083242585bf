// Columnar files from untrusted bytes: opening, listing and looking up
// columns, opening each as its type and as u64 codes, and reading values of
// the first documents either work or return an error; so does merging the
// file with itself, and what a merge writes opens again.
#include <algorithm>
#include <variant>

#include "columnar/src/columnar_merge.h"
#include "columnar/src/columnar_reader.h"
#include "columnar/src/columnar_writer.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Samples each listed column twice, as u64 codes and as its own type, and adds up how many values
// its rows reach. That sum, with the row count, decides whether the file is merged with itself,
// once stacked and once shuffled. A column that fails to open is passed over, while a file that
// fails to open or list ends the run. The seed is one file from ColumnarWriter that mixes column
// types and row patterns.
template <class T>
void read_some(const Column<T>& column) {
  const uint32_t docs = std::min<uint32_t>(column.num_docs(), 64);
  for (uint32_t doc = 0; doc < docs; ++doc) {
    auto values = column.values_for_doc(doc);
    // The loop condition does the reading. The cap of 256 is needed because a damaged index can
    // give one document a very long row range.
    for (int read = 0; read < 256 && values.next(); ++read) {
    }
  }
  const uint32_t rows = std::min<uint32_t>(column.values->num_vals(), 64);
  for (RowId row = 0; row < rows; ++row) (void)column.values->get_val(row);
}

// Sums row ranges document by document instead of asking for the column's value count, so values
// shared by several documents count once for each of them.
template <class T>
uint64_t values_reached(const Column<T>& column, uint32_t num_rows) {
  uint64_t reached = 0;
  for (uint32_t doc = 0; doc < num_rows; ++doc) reached += column.row_range(doc).size();
  return reached;
}

void read_bytes_column(const BytesColumn& column) {
  read_some(column.term_ord_column);
  std::vector<uint8_t> term;
  // The ordinals are tried whether or not the dictionary holds that many terms, so failing lookups
  // are covered too. The lookup after the loop uses whatever bytes the last call left in term.
  for (uint64_t ordinal = 0; ordinal < 8; ++ordinal) (void)column.ord_to_bytes(ordinal, term);
  (void)column.dictionary.term_ord(std::span<const uint8_t>(term));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto reader = ColumnarReader::open(FileSlice::from_bytes(std::vector<uint8_t>(data, data + size)));
  if (!reader) return 0;
  auto listed = reader->list_columns();
  if (!listed) return 0;
  // A few bytes can declare billions of values (a constant run packs into
  // none); merges walk every value rows reach, so only those with few are
  // merged.
  const bool few_rows = reader->num_rows() <= 4096;
  uint64_t reached = 0;
  for (const NamedColumnHandle& named : *listed) {
    (void)reader->read_columns(named.name);
    // The u64 view is tried before the typed one, so a column whose typed open fails has still
    // been read as codes.
    if (auto codes = named.handle.open_as_u64()) read_some(*codes);
    auto column = named.handle.open();
    if (!column) continue;
    std::visit(
        [&](const auto& typed) {
          using T = std::decay_t<decltype(typed)>;
          // The choice is made at compile time because the byte and string columns are not a
          // Column themselves: their rows hang on the inner term ordinal column, which is what
          // gets counted.
          if constexpr (std::is_same_v<T, BytesColumn>) {
            read_bytes_column(typed);
            if (few_rows) reached += values_reached(typed.term_ord_column, reader->num_rows());
          } else if constexpr (std::is_same_v<T, StrColumn>) {
            read_bytes_column(typed.bytes);
            if (few_rows) reached += values_reached(typed.bytes.term_ord_column, reader->num_rows());
          } else {
            read_some(typed);
            if (few_rows) reached += values_reached(typed, reader->num_rows());
          }
        },
        *column);
  }
  // reached covers one copy of the file, summed over its columns; the merge sees two copies, so it
  // handles up to twice the limit.
  if (few_rows && reached <= (1u << 20)) {
    const std::vector<ColumnarReader> inputs = {*reader, *reader};
    std::vector<RowAddr> new_to_old;
    // The test runs before the decrement, so the unsigned counter stops cleanly after 0. With 3
    // rows the list is {1, 2}, {1, 1}, {1, 0}: the second input reversed, and nothing from the
    // first.
    for (uint32_t row = reader->num_rows(); row-- > 0;) new_to_old.push_back({1, row});
    // The stacked order takes running row ends, not counts: 40 rows per input give 40 and 80.
    for (const MergeRowOrder& order : {MergeRowOrder::stacked({reader->num_rows(), 2 * reader->num_rows()}),
                                       MergeRowOrder::shuffled(new_to_old, {std::nullopt, std::nullopt})}) {
      VecWriter sink;
      // A merge may refuse damaged input, but output it reports as written must open.
      if (merge_columnar(inputs, {}, order, sink)) {
        FUZZ_CHECK(ColumnarReader::open(FileSlice::from_bytes(sink.take())).has_value());
      }
    }
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  auto name = [](std::string_view text) { return fuzz::as_bytes(text); };
  ColumnarWriter writer;
  (void)writer.declare_column(name("declared"), ColumnType::U64);
  // The conditions vary how many values a row has: "full" has one in each row, "optional" one in
  // 14 of the 40, and "multi" two per row.
  for (uint32_t row = 0; row < 40; ++row) {
    (void)writer.record_numerical(row, name("full"), NumericalValue::from_i64(static_cast<int64_t>(row) * 7 - 100));
    if (row % 3 == 0) (void)writer.record_numerical(row, name("optional"), NumericalValue::from_f64(row * 0.5));
    (void)writer.record_bool(row, name("multi"), row % 2 == 0);
    (void)writer.record_bool(row, name("multi"), true);
    (void)writer.record_str(row, name("text"), name(row % 4 == 0 ? "red" : "blue"));
    // Reuses the name "text" with another type, so one name leads to both a string and a bytes
    // column.
    if (row % 5 == 0) (void)writer.record_bytes(row, name("text"), name("\x01\x02"));
    (void)writer.record_datetime(row, name("date"), DateTime::from_timestamp_nanos(row * 1000000000ll));
    if (row % 2 == 1) (void)writer.record_ip_addr(row, name("ip"), (u128{0xFFFF} << 32) | (row * 977));
  }
  VecWriter sink;
  (void)writer.serialize(40, sink);
  const std::vector<uint8_t>& bytes = sink.buffer();
  return {std::string(bytes.begin(), bytes.end())};
}
