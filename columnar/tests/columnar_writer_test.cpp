/*
 * Checks ColumnarWriter by reading back what it writes, down to the exact bytes for the smallest
 * files. A test declares columns where it needs a fixed type, records values by row and name or
 * through slots, and serializes with the total number of rows. write_and_open then hands the file
 * to ColumnarReader, and helpers such as values_by_doc list the codes of each row. Column type and
 * cardinality are not given when recording: they follow from the values and rows seen, unless a
 * declaration sets the type. The first test covers the encoding of the operations on its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "columnar/src/column_operation.h"
#include "columnar/src/columnar_reader.h"
#include "columnar/src/columnar_serializer.h"
#include "columnar/src/columnar_writer.h"
#include "columnar/src/u64_code.h"

namespace korvane {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The row count comes from the caller because rows without any value leave no trace in the writer.
ColumnarReader write_and_open(ColumnarWriter& writer, uint32_t num_rows) {
  VecWriter sink;
  auto written = writer.serialize(num_rows, sink);
  // The error is read only when the expectation fails, as a successful result has none.
  EXPECT_TRUE(written.has_value()) << written.error().message();
  auto reader = ColumnarReader::open(FileSlice::from_bytes(sink.take()));
  EXPECT_TRUE(reader.has_value()) << reader.error().message();
  return std::move(*reader);
}

// The values of every document of a u64-code column.
std::vector<std::vector<uint64_t>> values_by_doc(const Column<uint64_t>& column, uint32_t num_docs) {
  // Sized by the number of rows, so rows without values show up as empty lists.
  std::vector<std::vector<uint64_t>> docs(num_docs);
  for (uint32_t doc = 0; doc < num_docs; ++doc) {
    auto values = column.values_for_doc(doc);
    while (auto v = values.next()) docs[doc].push_back(*v);
  }
  return docs;
}

// Expects the name to have a single column and returns its codes. For strings these are ordinals
// and for signed numbers shifted values, so they are not always the recorded numbers.
Column<uint64_t> only_column(const ColumnarReader& reader, std::string_view name) {
  auto handles = *reader.read_columns(name);
  EXPECT_EQ(handles.size(), 1u) << name;
  return *handles.at(0).open_as_u64();
}

TEST(ColumnOperationTest, EncodingsTakeOnlySignificantBytes) {
  using V = std::vector<uint8_t>;
  auto bytes = [](const EncodedOperation& op) { return V(op.span().begin(), op.span().end()); };
  EXPECT_EQ(bytes(column_operation::new_doc(0)), V({0x00}));
  // The first byte tells how many bytes follow. 256 is 0x0100, stored low byte first as 00 01,
  // while 0 above needs no byte at all.
  EXPECT_EQ(bytes(column_operation::new_doc(256)), V({0x02, 0x00, 0x01}));
  EXPECT_EQ(bytes(column_operation::numerical(NumericalValue::from_i64(0))), V({0x41, 0x00}));
  // The byte after the header is the numerical type, 0 for signed and 1 for unsigned, so the two
  // zeros differ. The zero itself takes no byte.
  EXPECT_EQ(bytes(column_operation::numerical(NumericalValue::from_u64(0))), V({0x41, 0x01}));
  // The value is stored as 1, so a small negative number stays as short as a small positive one
  // and does not fill eight bytes.
  EXPECT_EQ(bytes(column_operation::numerical(NumericalValue::from_i64(-1))), V({0x42, 0x00, 0x01}));
  // A double is not shortened, even when all its bits are zero: one header byte, one type byte and
  // eight bytes of value.
  EXPECT_EQ(column_operation::numerical(NumericalValue::from_f64(0.0)).len, 10);
  EXPECT_EQ(column_operation::ip_addr(1).bytes[0], 0x50);
  // The extremes, zero and both signs have to survive the shortening unchanged.
  for (int64_t v : {INT64_MIN, int64_t{-5}, int64_t{0}, int64_t{7}, INT64_MAX}) {
    const EncodedOperation op = column_operation::numerical(NumericalValue::from_i64(v));
    // The reader works on the bytes held by op, so op has to live as long as the reader is used.
    column_operation::OperationReader reader(op.span());
    column_operation::Operation decoded;
    ASSERT_TRUE(reader.next(decoded));
    EXPECT_EQ(decoded.numerical_value().as_i64(), v);
  }
}

// Returns the raw bytes without opening them, for tests that compare whole files.
std::vector<uint8_t> serialized(ColumnarWriter& writer, uint32_t num_rows) {
  VecWriter sink;
  EXPECT_TRUE(writer.serialize(num_rows, sink));
  return sink.take();
}

TEST(ColumnarWriterTest, SmallestFilesByteForByte) {
  // No column: an empty column dictionary, then the footer.
  const std::vector<uint8_t> empty = {
      0x00, 0x00, 0x00, 0x00,                          // end marker
      0, 0, 0, 0, 0, 0, 0, 0,                          // index of fewer than two blocks
      0x04, 0, 0, 0, 0, 0, 0, 0,                       // index offset
      0, 0, 0, 0, 0, 0, 0, 0,                          // no key
      0x03, 0, 0, 0,                                   // table version
      0x20, 0, 0, 0, 0, 0, 0, 0,                       // dictionary length
      0, 0, 0, 0,                                      // num_rows
      0x02, 0, 0, 0,                                   // format version
      0x02, 0x71, 0x77, 0x42,                          // magic
  };
  ColumnarWriter none;
  EXPECT_EQ(serialized(none, 0), empty);
  // The dictionary part takes 4 + 8 + 8 + 8 + 4 = 32 bytes, the 0x20 stored as its length, and the
  // footer adds 8 + 4 + 4 + 4 = 20.
  EXPECT_EQ(empty.size(), 52u);

  // The U64 column "n" of two rows holding 1 and 2.
  const std::vector<uint8_t> two_rows = {
      0x00,                                            // Full index
      0x00, 0x81, 0x81, 0x81, 0x82, 0x02,              // Bitpacked: min 1, gcd 1, amplitude 1, 2 rows; 0b10
      0x01, 0, 0, 0,                                   // index length
      0x08, 0, 0, 0, 0x00, 0x02, 0x00, 0x0b,           // block of 8 plain bytes: range [0, 11)
      0x30, 'n', 0x00, 0x01,                           // key "n" 0x00 U64
      0, 0, 0, 0,                                      // end marker
      0, 0, 0, 0, 0, 0, 0, 0,                          // index
      0x10, 0, 0, 0, 0, 0, 0, 0,                       // index offset
      0x01, 0, 0, 0, 0, 0, 0, 0,                       // one key
      0x03, 0, 0, 0,                                   // table version
      0x2c, 0, 0, 0, 0, 0, 0, 0,                       // dictionary length
      0x02, 0, 0, 0,                                   // num_rows
      0x02, 0, 0, 0,                                   // format version
      0x02, 0x71, 0x77, 0x42,                          // magic
  };
  ColumnarWriter writer;
  // Without the declaration 1 and 2 would be stored as I64, with another type code in the key and
  // other codes in the values.
  ASSERT_TRUE(writer.declare_column(bytes_of("n"), ColumnType::U64));
  ASSERT_TRUE(writer.record_numerical(0, bytes_of("n"), NumericalValue::from_u64(1)));
  ASSERT_TRUE(writer.record_numerical(1, bytes_of("n"), NumericalValue::from_u64(2)));
  // The packed byte 0b10 holds both rows, lowest bit first: (1 - 1) / 1 = 0 and (2 - 1) / 1 = 1.
  EXPECT_EQ(serialized(writer, 2), two_rows);
  // The column takes 1 + 6 + 4 = 11 bytes, which is the range [0, 11) in the block. The dictionary
  // takes 4 + 8 + 4 + 28 = 44 (0x2c), and the footer 20.
  EXPECT_EQ(two_rows.size(), 75u);
  // Reads the literal bytes and not the writer's output, so the reader is held to the same layout.
  const auto reader = *ColumnarReader::open(FileSlice::from_bytes(two_rows));
  EXPECT_EQ(reader.num_rows(), 2u);
  const Column<uint64_t> column = only_column(reader, "n");
  EXPECT_EQ(values_by_doc(column, 2), (std::vector<std::vector<uint64_t>>{{1}, {2}}));
}

TEST(ColumnarWriterTest, CardinalityFollowsTheRecordedRows) {
  struct Case {
    std::vector<uint32_t> rows;
    uint32_t num_rows;
    Cardinality expected;
  };
  // A missing value makes a column Optional wherever it is: in the middle, at the end or at the
  // start. The end is noticed only through num_rows. Two values in one row make it Multivalued,
  // which also covers empty rows, as in {0, 0} with five rows.
  const std::vector<Case> cases = {
      {{0, 1, 2}, 3, Cardinality::Full},     {{0, 2}, 3, Cardinality::Optional},
      {{0, 1}, 3, Cardinality::Optional},    {{1, 2}, 3, Cardinality::Optional},
      {{0, 1, 1, 2}, 3, Cardinality::Multivalued}, {{0, 0}, 5, Cardinality::Multivalued},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    // Repeating a row number adds a second value to the same row and does not replace the first.
    for (uint32_t row : c.rows) ASSERT_TRUE(writer.record_numerical(row, bytes_of("n"), NumericalValue::from_u64(row + 10)));
    const ColumnarReader reader = write_and_open(writer, c.num_rows);
    const Column<uint64_t> column = only_column(reader, "n");
    EXPECT_EQ(column.cardinality(), c.expected) << c.rows.size();
    std::vector<std::vector<uint64_t>> expected(c.num_rows);
    // The values are recorded as unsigned but are small enough for an I64 column, so the codes to
    // expect are those of signed numbers.
    for (uint32_t row : c.rows) expected[row].push_back(i64_to_code(row + 10));
    EXPECT_EQ(values_by_doc(column, c.num_rows), expected);
  }
}

TEST(ColumnarWriterTest, DeclaredColumnWithoutValues) {
  // Without rows nothing is missing and the column is Full; with five rows all of them lack a
  // value.
  for (uint32_t num_rows : {0u, 5u}) {
    ColumnarWriter writer;
    ASSERT_TRUE(writer.declare_column(bytes_of("s"), ColumnType::Str));
    ASSERT_TRUE(writer.declare_column(bytes_of("u"), ColumnType::U64));
    const ColumnarReader reader = write_and_open(writer, num_rows);
    for (std::string_view name : {"s", "u"}) {
      const Column<uint64_t> column = only_column(reader, name);
      EXPECT_EQ(column.cardinality(), num_rows == 0 ? Cardinality::Full : Cardinality::Optional) << name;
      EXPECT_EQ(column.values->num_vals(), 0u);
    }
    // No value was there to decide the type, so it can only come from the declaration.
    EXPECT_EQ((*reader.read_columns("u"))[0].column_type(), ColumnType::U64);
  }
}

TEST(ColumnarWriterTest, NumericalTypeFollowsTheValues) {
  struct Case {
    std::vector<NumericalValue> values;
    ColumnType expected;
  };
  // The turning point for unsigned values is 9223372036854775807: with it the column is U64, one
  // below it is still I64. Together with -1 it fits neither integer type, so the column becomes
  // F64, as it does with any fraction.
  const std::vector<Case> cases = {
      {{NumericalValue::from_u64(1), NumericalValue::from_u64(9223372036854775807ull)}, ColumnType::U64},
      {{NumericalValue::from_u64(1), NumericalValue::from_u64(9223372036854775806ull)}, ColumnType::I64},
      {{NumericalValue::from_i64(-1), NumericalValue::from_u64(9223372036854775807ull)}, ColumnType::F64},
      {{NumericalValue::from_i64(-1), NumericalValue::from_i64(5)}, ColumnType::I64},
      {{NumericalValue::from_u64(1), NumericalValue::from_f64(0.5)}, ColumnType::F64},
  };
  for (const Case& c : cases) {
    ColumnarWriter writer;
    for (uint32_t row = 0; row < c.values.size(); ++row) {
      ASSERT_TRUE(writer.record_numerical(row, bytes_of("n"), c.values[row]));
    }
    const ColumnarReader reader = write_and_open(writer, static_cast<uint32_t>(c.values.size()));
    const auto handles = *reader.read_columns("n");
    // The values are recorded under different numerical types, yet one name ends up with one
    // numerical column.
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0].column_type(), c.expected);
    const DynamicColumn column = *handles[0].open();
    if (c.expected == ColumnType::F64) {
      const auto& f64 = std::get<Column<double>>(column);
      for (uint32_t row = 0; row < c.values.size(); ++row) {
        const NumericalValue& v = c.values[row];
        // Follows the type each value was recorded under, since the column converts it in the same
        // way. The conversion may round: 9223372036854775807 becomes 9223372036854775808.0.
        const double want = v.type == NumericalType::I64   ? static_cast<double>(v.as_i64())
                            : v.type == NumericalType::U64 ? static_cast<double>(v.as_u64())
                                                           : v.as_f64();
        EXPECT_EQ(*f64.first(row), want);
      }
    }
  }
}

TEST(ColumnarWriterTest, ForcedColumnSkipsValuesOfAnotherType) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.declare_column(bytes_of("n"), ColumnType::U64));
  ASSERT_TRUE(writer.record_numerical(0, bytes_of("n"), NumericalValue::from_u64(3)));
  // Recording reports success even though a U64 column cannot hold 2.5, and the same goes for -4
  // below. The values are dropped and their rows read as empty; the column does not change its
  // type.
  ASSERT_TRUE(writer.record_numerical(1, bytes_of("n"), NumericalValue::from_f64(2.5)));
  ASSERT_TRUE(writer.record_numerical(2, bytes_of("n"), NumericalValue::from_i64(-4)));
  const ColumnarReader reader = write_and_open(writer, 3);
  const auto handles = *reader.read_columns("n");
  ASSERT_EQ(handles.size(), 1u);
  EXPECT_EQ(handles[0].column_type(), ColumnType::U64);
  EXPECT_EQ(values_by_doc(*handles[0].open_as_u64(), 3), (std::vector<std::vector<uint64_t>>{{3}, {}, {}}));
}

TEST(ColumnarWriterTest, StrAndBytesOfOneNameAreTwoColumnsBytesFirst) {
  ColumnarWriter writer;
  // Strings and bytes are kept apart by type, so one name can have both, unlike two numerical
  // types.
  ASSERT_TRUE(writer.record_str(0, bytes_of("a"), bytes_of("x")));
  ASSERT_TRUE(writer.record_bytes(0, bytes_of("a"), bytes_of("y")));
  // A name holding 0x00 is left out; the others are unaffected.
  const std::string with_zero("a\0b", 3);
  // The call succeeds all the same, so the caller does not learn from it that the column will be
  // absent from the file.
  ASSERT_TRUE(writer.record_str(0, bytes_of(with_zero), bytes_of("z")));
  const ColumnarReader reader = write_and_open(writer, 1);
  const auto listed = *reader.list_columns();
  ASSERT_EQ(listed.size(), 2u);
  // Columns of one name are ordered by type code and not by the order of recording, in which the
  // string came first.
  EXPECT_EQ(listed[0].handle.column_type(), ColumnType::Bytes);
  EXPECT_EQ(listed[1].handle.column_type(), ColumnType::Str);
  EXPECT_EQ(listed[0].name, "a");
}

TEST(ColumnarWriterTest, StringsAreOrdinalsOfASortedDictionary) {
  // Documents: 0 {pear, apple}, 1 {}, 2 {fig}, 3 {apple}. "tags" sorts each
  // document's values; "plain" keeps them as recorded.
  ColumnarWriter writer;
  // The last argument asks for sorted values within each document. "plain" is not declared and so
  // keeps the recorded order.
  ASSERT_TRUE(writer.declare_column(bytes_of("tags"), ColumnType::Str, true));
  for (std::string_view name : {"tags", "plain"}) {
    ASSERT_TRUE(writer.record_str(0, bytes_of(name), bytes_of("pear")));
    ASSERT_TRUE(writer.record_str(0, bytes_of(name), bytes_of("apple")));
    ASSERT_TRUE(writer.record_str(2, bytes_of(name), bytes_of("fig")));
    ASSERT_TRUE(writer.record_str(3, bytes_of(name), bytes_of("apple")));
  }
  const ColumnarReader reader = write_and_open(writer, 4);
  using Docs = std::vector<std::vector<uint64_t>>;
  // apple 0, fig 1, pear 2.
  EXPECT_EQ(values_by_doc(only_column(reader, "tags"), 4), Docs({{0, 2}, {}, {1}, {0}}));
  // Document 0 recorded pear before apple, hence 2 before 0. Only the order within a document
  // differs from "tags"; the ordinals are the same.
  EXPECT_EQ(values_by_doc(only_column(reader, "plain"), 4), Docs({{2, 0}, {}, {1}, {0}}));
  const auto handle = *reader.read_column("plain", ColumnType::Str);
  ASSERT_TRUE(handle.has_value());
  const StrColumn column = std::get<StrColumn>(*handle->open());
  // Four strings were recorded, and the repeated "apple" is stored once.
  EXPECT_EQ(column.dictionary().num_terms(), 3u);
  std::vector<uint8_t> term;
  ASSERT_TRUE(*column.ord_to_str(1, term));
  EXPECT_EQ(std::string(term.begin(), term.end()), "fig");
}

TEST(ColumnarWriterTest, BoolDateAndNegativeNumbersRoundTrip) {
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_bool(0, bytes_of("b"), true));
  ASSERT_TRUE(writer.record_bool(1, bytes_of("b"), false));
  // Only row 1 gets a date, so the column is Optional, and the time before 1970 tests a negative
  // count of nanoseconds.
  ASSERT_TRUE(writer.record_datetime(1, bytes_of("d"), DateTime::from_timestamp_nanos(-7)));
  ASSERT_TRUE(writer.record_numerical(0, bytes_of("i"), NumericalValue::from_i64(-1)));
  ASSERT_TRUE(writer.record_numerical(1, bytes_of("i"), NumericalValue::from_i64(INT64_MIN)));
  const ColumnarReader reader = write_and_open(writer, 2);
  EXPECT_EQ(reader.num_rows(), 2u);
  const auto b = std::get<Column<bool>>(*(*reader.read_columns("b"))[0].open());
  EXPECT_EQ(b.first(0), true);
  EXPECT_EQ(b.first(1), false);
  const auto d = std::get<Column<DateTime>>(*(*reader.read_columns("d"))[0].open());
  EXPECT_EQ(d.first(0), std::nullopt);
  EXPECT_EQ(d.first(1)->into_timestamp_nanos(), -7);
  // Signed numbers are stored so that the codes sort as the numbers do. The code of -1 is
  // 0x7FFFFFFFFFFFFFFF, in the lower half of the unsigned range.
  EXPECT_EQ(only_column(reader, "i").first(0), 0x7FFFFFFFFFFFFFFFull);
  const auto i = std::get<Column<int64_t>>(*(*reader.read_columns("i"))[0].open());
  // Reading through the typed column turns the code back into the signed number, even at the
  // lowest one.
  EXPECT_EQ(i.first(1), INT64_MIN);
}

// Slots stay valid while other columns grow the maps behind them, and a
// numerical slot takes every numerical type as its name would.
TEST(ColumnarWriterTest, RecordingThroughSlotsWritesTheBytesOfRecordingByName) {
  ColumnarWriter by_name;
  ColumnarWriter by_slot;
  const std::vector<std::pair<std::string, ColumnType>> columns = {
      {"n", ColumnType::U64}, {"f", ColumnType::F64}, {"b", ColumnType::Bool}, {"d", ColumnType::DateTime},
      {"ip", ColumnType::IpAddr}, {"s", ColumnType::Str}, {"y", ColumnType::Bytes}};
  std::vector<ColumnarWriter::ColumnSlot> slots;
  for (const auto& [name, type] : columns) {
    // Both writers get the same declarations, as the files could not be equal otherwise. The slots
    // come from by_slot alone.
    for (ColumnarWriter* writer : {&by_name, &by_slot}) ASSERT_TRUE(writer->declare_column(bytes_of(name), type));
    // The slots are addressed by position below: 0 is "n", 1 "f", 2 "b", 3 "d", 4 "ip", 5 "s" and
    // 6 "y".
    slots.push_back(*by_slot.column_slot(bytes_of(name), type));
  }
  // The name exists, but only as a numerical column, so there is no slot for strings under it.
  EXPECT_FALSE(by_slot.column_slot(bytes_of("n"), ColumnType::Str).has_value());
  for (uint32_t row = 0; row < 300; ++row) {
    // Only 37 different texts occur in 300 rows, so most strings are ones the writer has met
    // before.
    const std::string text = "v" + std::to_string(row % 37);
    // Columns met only by name, one per row, grow every map's table.
    const std::string other = "other" + std::to_string(row);
    for (ColumnarWriter* writer : {&by_name, &by_slot}) {
      // Both writers record these by name. The slots were taken before the loop, so they must
      // still point to their columns after 300 new names have been added.
      ASSERT_TRUE(writer->record_str(row, bytes_of(other), bytes_of(text)));
      ASSERT_TRUE(writer->record_numerical(row, bytes_of(other), NumericalValue::from_u64(row)));
    }
    // Leaves every third row without a number, which makes "n" Optional in both files.
    if (row % 3 != 0) {
      ASSERT_TRUE(by_name.record_numerical(row, bytes_of("n"), NumericalValue::from_u64(row * 1000)));
      ASSERT_TRUE(by_slot.record_numerical(row, slots[0], NumericalValue::from_u64(row * 1000)));
    }
    // Skipped: the column is forced to U64.
    ASSERT_TRUE(by_name.record_numerical(row, bytes_of("n"), NumericalValue::from_f64(0.5)));
    ASSERT_TRUE(by_slot.record_numerical(row, slots[0], NumericalValue::from_f64(0.5)));
    ASSERT_TRUE(by_name.record_numerical(row, bytes_of("f"), NumericalValue::from_f64(row / 4.0)));
    ASSERT_TRUE(by_slot.record_numerical(row, slots[1], NumericalValue::from_f64(row / 4.0)));
    ASSERT_TRUE(by_name.record_bool(row, bytes_of("b"), row % 2 == 0));
    ASSERT_TRUE(by_slot.record_bool(row, slots[2], row % 2 == 0));
    const DateTime date = DateTime::from_timestamp_nanos(int64_t{row} * 1'000'000'007);
    ASSERT_TRUE(by_name.record_datetime(row, bytes_of("d"), date));
    ASSERT_TRUE(by_slot.record_datetime(row, slots[3], date));
    // The shift moves the row number above the lower 64 bits, so both halves of the address
    // matter.
    ASSERT_TRUE(by_name.record_ip_addr(row, bytes_of("ip"), u128{row} << 70));
    ASSERT_TRUE(by_slot.record_ip_addr(row, slots[4], u128{row} << 70));
    // Two equal strings in each row make "s" multivalued; repeats within a row are kept.
    for (int repeat = 0; repeat < 2; ++repeat) {
      ASSERT_TRUE(by_name.record_str(row, bytes_of("s"), bytes_of(text)));
      ASSERT_TRUE(by_slot.record_str(row, slots[5], bytes_of(text)));
    }
    ASSERT_TRUE(by_name.record_bytes(row, bytes_of("y"), bytes_of(other)));
    ASSERT_TRUE(by_slot.record_bytes(row, slots[6], bytes_of(other)));
  }
  VecWriter name_sink;
  VecWriter slot_sink;
  ASSERT_TRUE(by_name.serialize(300, name_sink));
  ASSERT_TRUE(by_slot.serialize(300, slot_sink));
  // Comparing whole files covers the order of columns, the dictionaries and the chosen encodings,
  // and not just the values.
  EXPECT_EQ(name_sink.take(), slot_sink.take());
}

TEST(ColumnarWriterTest, IpAddressesRoundTripAsCompactCodes) {
  const u128 v4 = (u128{0xFFFF} << 32) | 0x0A000001;  // ::ffff:10.0.0.1
  // The highest possible address, far away from the other one, so the two can only share a column
  // of short codes if the gap between them is left out.
  const u128 big = ~u128{0};
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_ip_addr(0, bytes_of("ip"), v4));
  ASSERT_TRUE(writer.record_ip_addr(0, bytes_of("ip"), big));
  ASSERT_TRUE(writer.record_ip_addr(2, bytes_of("ip"), v4));
  const ColumnarReader reader = write_and_open(writer, 3);
  const auto handle = (*reader.read_columns("ip")).at(0);
  EXPECT_EQ(handle.column_type(), ColumnType::IpAddr);
  const auto ips = std::get<Column<u128>>(*handle.open());
  EXPECT_EQ(ips.cardinality(), Cardinality::Multivalued);
  std::vector<u128> doc0;
  auto values = ips.values_for_doc(0);
  while (auto v = values.next()) doc0.push_back(*v);
  // The addresses come back in full width and in recorded order, which shows that the codes are
  // turned back into addresses.
  EXPECT_EQ(doc0, (std::vector<u128>{v4, big}));
  EXPECT_EQ(ips.first(1), std::nullopt);
  EXPECT_EQ(ips.first(2), v4);
  // Codes keep the order of the addresses.
  const Column<uint64_t> codes = *handle.open_as_u64();
  // first takes a row and get_val a position among all values. Row 0 owns positions 0 and 1, so
  // position 1 is big, and the v4 address of row 2 must have the lower code.
  EXPECT_LT(*codes.first(2), codes.values->get_val(1));
}

}  // namespace
}  // namespace korvane
