/*
 * Checks how ColumnarReader opens files, finds columns by name and reports damaged input. file_of
 * writes chosen column bytes and type codes through ColumnarSerializer, and the tests then alter
 * the result or open it as it is. Errors appear in stages: opening a file checks the footer and
 * the dictionary length, looking up a column checks its type code, and only opening the column
 * checks its body. That is why most bodies here can be plain text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "columnar/src/columnar_reader.h"
#include "columnar/src/columnar_serializer.h"
#include "columnar/src/columnar_writer.h"
#include "common/src/fixed_width.h"

namespace korvane {
namespace {

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A file whose columns hold the given bytes, written through the serializer.
std::vector<uint8_t> file_of(const std::vector<std::tuple<std::string, uint8_t, std::string>>& columns,
                             uint32_t num_rows) {
  // The bodies are stored as given, without any check that they form a column. Callers list the
  // columns by rising name and then type code, the order in which the reader lists them.
  VecWriter sink;
  ColumnarSerializer serializer(sink);
  for (const auto& [name, code, body] : columns) {
    // The cast lets a test store a code that belongs to no column type, such as 9.
    serializer.start_column(bytes_of(name), static_cast<ColumnType>(code));
    EXPECT_TRUE(serializer.column_output().write_all(bytes_of(body)));
    EXPECT_TRUE(serializer.finish_column());
  }
  EXPECT_TRUE(serializer.finalize(num_rows));
  return sink.take();
}

std::string error_text(const IoError& error) { return error.message(); }

TEST(ColumnarReaderTest, FooterIsChecked) {
  const std::vector<uint8_t> good = file_of({{"a", 1, "xyz"}}, 7);
  const auto reader = ColumnarReader::open(FileSlice::from_bytes(good));
  ASSERT_TRUE(reader.has_value());
  EXPECT_EQ(reader->num_rows(), 7u);
  EXPECT_EQ(reader->format_version(), 2u);
  // Offset 8 is the lowest byte of the version: 1 still opens, while 0 and 3 fall outside the
  // accepted versions. Offset 1 is the last byte of the magic.
  struct Case {
    size_t offset_from_end;
    uint8_t byte;
    bool opens;
  };
  // Version (bytes -8..-5) and magic (bytes -4..-1).
  for (const Case& c : {Case{8, 3, false}, Case{8, 1, true}, Case{8, 0, false}, Case{1, 0x43, false}}) {
    // Each case starts from an intact copy, so only one byte differs from a file that opens.
    std::vector<uint8_t> bytes = good;
    bytes[bytes.size() - c.offset_from_end] = c.byte;
    const auto opened = ColumnarReader::open(FileSlice::from_bytes(bytes));
    ASSERT_EQ(opened.has_value(), c.opens) << c.offset_from_end << " " << int(c.byte);
    if (!opened) {
      EXPECT_EQ(opened.error().kind(), IoErrorKind::InvalidData);
      EXPECT_EQ(error_text(opened.error()), "Invalid data");
    }
  }
  // Truncated files and a dictionary length beyond the file fail cleanly.
  for (size_t len = 0; len < good.size(); ++len) {
    // Lengths run from the empty file to one byte short of the whole, so every prefix lacks at
    // least the end of the magic.
    std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<ptrdiff_t>(len));
    EXPECT_FALSE(ColumnarReader::open(FileSlice::from_bytes(bytes)).has_value()) << len;
  }
  std::vector<uint8_t> long_dictionary = good;
  // The last 20 bytes are the dictionary length (8), the row count (4), the version (4) and the
  // magic (4). Byte 7 of the little-endian length is its highest, so 0x10 there claims at least
  // 2^60 bytes.
  long_dictionary[long_dictionary.size() - 20 + 7] = 0x10;
  EXPECT_FALSE(ColumnarReader::open(FileSlice::from_bytes(long_dictionary)).has_value());
}

TEST(ColumnarReaderTest, ReadColumnsFindsExactlyOneName) {
  // Shares the prefix "a" and continues with the highest byte values, so a lookup of "a" that ran
  // over all keys with that prefix would wrongly return it.
  const std::string high("a\xff\xff");
  const std::vector<uint8_t> file =
      file_of({{"a", 0, "1"}, {"a", 4, "22"}, {"a", 7, "333"}, {"ab", 1, "5"}, {high, 1, "4"}}, 1);
  const auto reader = *ColumnarReader::open(FileSlice::from_bytes(file));
  const auto a = *reader.read_columns("a");
  ASSERT_EQ(a.size(), 3u);
  // The columns of one name come in the order of their type codes, here 0, 4 and 7.
  EXPECT_EQ(a[0].column_type(), ColumnType::I64);
  EXPECT_EQ(a[1].column_type(), ColumnType::Str);
  EXPECT_EQ(a[2].column_type(), ColumnType::DateTime);
  // The bodies have different lengths, so the length tells which column a handle refers to.
  EXPECT_EQ(a[2].file_slice().len(), 3u);
  const auto high_columns = *reader.read_columns(high);
  ASSERT_EQ(high_columns.size(), 1u);
  EXPECT_EQ(high_columns[0].file_slice().len(), 1u);
  EXPECT_TRUE(reader.read_columns("b")->empty());
  // The lookup itself succeeds and holds an empty optional: a missing column is not an error.
  EXPECT_FALSE(reader.read_column("a", ColumnType::U64)->has_value());
  const auto listed = *reader.list_columns();
  ASSERT_EQ(listed.size(), 5u);
  EXPECT_EQ(listed[3].name, "ab");
  // Listed names are text, so each 0xFF, which is not valid UTF-8, becomes U+FFFD. The lookup
  // above needs the raw bytes.
  EXPECT_EQ(listed[4].name, "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(ColumnarReaderTest, UnknownTypeCodeAndBadColumnBytes) {
  const auto reader = *ColumnarReader::open(FileSlice::from_bytes(file_of({{"a", 9, "x"}}, 1)));
  const auto found = reader.read_columns("a");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(error_text(found.error()), "Unknown column code `9`");
  // One unknown code makes the whole listing fail; the column is not skipped.
  EXPECT_EQ(error_text(reader.list_columns().error()), "Unknown column code `9`");

  // Column bodies that cannot be opened.
  std::vector<uint8_t> no_codec = {0x00};  // Full index, then no values.
  // A body is the index, the values and then the index length in four bytes. A length of 1 covers
  // just the 0x00, which leaves no byte for the codec.
  write_u32_le(1, no_codec);
  std::vector<uint8_t> bad_codec = {0x00, 0x07};
  write_u32_le(1, bad_codec);
  std::vector<uint8_t> long_index = {0x00};
  // The index would be 100 bytes long in a body of 5.
  write_u32_le(100, long_index);
  // The file opens although none of its four columns can. Column "d" has two bytes, too few even
  // for the index length.
  const auto bad = *ColumnarReader::open(FileSlice::from_bytes(
      file_of({{"a", 1, std::string(no_codec.begin(), no_codec.end())},
               {"b", 1, std::string(bad_codec.begin(), bad_codec.end())},
               {"c", 1, std::string(long_index.begin(), long_index.end())},
               {"d", 4, "ab"}},
              1)));
  for (std::string_view name : {"a", "b"}) {
    const auto opened = (*bad.read_columns(name))[0].open();
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(error_text(opened.error()), "Failed to read codec type");
  }
  EXPECT_FALSE((*bad.read_columns("c"))[0].open().has_value());
  EXPECT_FALSE((*bad.read_columns("d"))[0].open().has_value());
  EXPECT_FALSE((*bad.read_columns("d"))[0].open_as_u64().has_value());
}

}  // namespace
}  // namespace korvane
