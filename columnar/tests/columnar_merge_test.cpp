/*
 * Checks merge_columnar mostly against a reference: one ColumnarWriter writes the documents the
 * merge should yield, and the FileDump of that file must equal the dump of the merged one.
 * Documents pass through write_docs into file bytes, which merge opens, combines under a
 * MergeRowOrder and returns as new file bytes. A stacked order appends the inputs, while a
 * shuffled one maps each new row to an old one and may leave rows out. Dictionary sizes and stored
 * value counts are checked apart, as a dump does not hold them. Files with a zero byte in a name
 * or in format version 1 are built through ColumnarSerializer.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>
#include <vector>

#include "columnar/src/column_codec.h"
#include "columnar/src/columnar_merge.h"
#include "columnar/src/columnar_serializer.h"
#include "common/src/fixed_width.h"
#include "columnar/src/columnar_reader.h"
#include "columnar/src/columnar_writer.h"
#include "common/src/bit_set.h"

namespace korvane {
namespace {

// The span borrows the characters, so the string has to outlive the call it is passed to. The
// length comes from the view, so zero bytes inside a name are kept.
std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// One value of a document: a number, or a string.
using Value = std::variant<NumericalValue, std::string>;
// A document: (column name, value) in recording order.
using Doc = std::vector<std::pair<std::string, Value>>;

// The tag given here is not always the type of the written column: u(1) and u(5) stacked with
// i(-3) end up in an I64 column.
Value u(uint64_t v) { return NumericalValue::from_u64(v); }
Value i(int64_t v) { return NumericalValue::from_i64(v); }
Value f(double v) { return NumericalValue::from_f64(v); }
Value s(std::string v) { return v; }

std::vector<uint8_t> write_docs(const std::vector<Doc>& docs,
                                const std::vector<std::pair<std::string, ColumnType>>& declared = {}) {
  // The position of a document in the list is its row number. An empty document records nothing
  // and still takes up a row.
  ColumnarWriter writer;
  // Declaring comes before the first value, so the column has its type whatever values follow, and
  // it exists even if none do.
  for (const auto& [name, type] : declared) EXPECT_TRUE(writer.declare_column(bytes_of(name), type));
  for (uint32_t row = 0; row < docs.size(); ++row) {
    for (const auto& [name, value] : docs[row]) {
      if (const auto* number = std::get_if<NumericalValue>(&value)) {
        EXPECT_TRUE(writer.record_numerical(row, bytes_of(name), *number));
      } else {
        EXPECT_TRUE(writer.record_str(row, bytes_of(name), bytes_of(std::get<std::string>(value))));
      }
    }
  }
  VecWriter sink;
  // The row count is passed on its own because the writer cannot tell from the recorded values
  // that empty documents follow the last one.
  EXPECT_TRUE(writer.serialize(static_cast<uint32_t>(docs.size()), sink));
  return sink.take();
}

// The result is dereferenced without a check, so this is for bytes that are expected to open.
ColumnarReader open(std::vector<uint8_t> bytes) { return *ColumnarReader::open(FileSlice::from_bytes(std::move(bytes))); }

// Every column of a file as (name, type) -> cardinality and the values of
// each document, strings as their text and numbers as their codes.
struct ColumnDump {
  Cardinality cardinality;
  std::vector<std::vector<std::string>> docs;
  // Cardinality takes part in the comparison, so two columns with equal values differ if one is
  // Full and the other Optional.
  bool operator==(const ColumnDump&) const = default;
};
using FileDump = std::map<std::pair<std::string, ColumnType>, ColumnDump>;

FileDump dump(const ColumnarReader& reader) {
  FileDump out;
  const auto listed = *reader.list_columns();
  for (const NamedColumnHandle& named : listed) {
    // Strings can be read this way too: their codes are the ordinals of the terms in the column's
    // own dictionary.
    const Column<uint64_t> codes = *named.handle.open_as_u64();
    std::optional<StrColumn> text;
    // Ordinals have a meaning only within one file, so they are turned into text before two files
    // are compared. Only Str gets this; a Bytes column would be dumped as bare ordinals.
    if (named.handle.column_type() == ColumnType::Str) text = std::get<StrColumn>(*named.handle.open());
    // There is one entry for each row of the file, so a row without values stays visible as an
    // empty list and trailing empty rows count in the comparison.
    ColumnDump column{codes.cardinality(), std::vector<std::vector<std::string>>(reader.num_rows())};
    for (uint32_t doc = 0; doc < reader.num_rows(); ++doc) {
      auto values = codes.values_for_doc(doc);
      while (auto code = values.next()) {
        if (text) {
          // A new buffer for each value means nothing of the previous term can remain in it.
          std::vector<uint8_t> term;
          EXPECT_TRUE(*text->ord_to_str(*code, term));
          column.docs[doc].emplace_back(term.begin(), term.end());
        } else {
          // This is the order-keeping code and not the number itself; an I64 value of -1 appears
          // as 9223372036854775807. The column type is part of the map key, so codes are compared
          // only within one type.
          column.docs[doc].push_back(std::to_string(*code));
        }
      }
    }
    out[{named.name, named.handle.column_type()}] = std::move(column);
  }
  return out;
}

// The position of a file in the list is its segment number in the order. Required columns are
// passed on as they are and have to exist in the output even if no input has them.
std::vector<uint8_t> merge(const std::vector<std::vector<uint8_t>>& files, const MergeRowOrder& order,
                           const std::vector<std::pair<std::string, ColumnType>>& required = {}) {
  std::vector<ColumnarReader> readers;
  for (const auto& file : files) readers.push_back(open(file));
  VecWriter sink;
  auto merged = merge_columnar(readers, required, order, sink);
  // The message is built only when the expectation fails, so error() is not called on a successful
  // result.
  EXPECT_TRUE(merged.has_value()) << merged.error().message();
  return sink.take();
}

std::optional<AliveBitSet> alive_of(uint32_t num_docs, const std::vector<uint32_t>& deleted) {
  // Starts with every document alive and clears the deleted ones: alive_of(3, {1}) leaves 0 and 2.
  // The result is optional because a shuffled order takes nullopt for a segment without a deletion
  // set.
  BitSet bits = BitSet::with_max_value_and_full(num_docs);
  for (uint32_t doc : deleted) bits.remove(doc);
  return AliveBitSet::from_bit_set(bits);
}

// The inputs differ in every way stacking has to level out: "t" and "only_c" exist in one file
// each, "n" is unsigned in one and signed in another, and some documents hold two values or none.
TEST(ColumnarMergeTest, StackedMergeEqualsWritingTheDocumentsInOrder) {
  const std::vector<Doc> a = {{{"n", u(1)}, {"s", s("pear")}}, {{"n", u(5)}}, {{"s", s("fig")}, {"s", s("apple")}}};
  const std::vector<Doc> b = {{{"n", i(-3)}, {"t", s("x")}}, {}, {{"n", i(4)}, {"n", i(2)}, {"s", s("fig")}}};
  const std::vector<Doc> c = {{{"only_c", f(0.5)}}};
  std::vector<Doc> all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  // The numbers are the running ends of the segments, not their sizes: 3 rows, then 3 + 3 = 6,
  // then 6 + 1 = 7.
  const auto merged = open(merge({write_docs(a), write_docs(b), write_docs(c)}, MergeRowOrder::stacked({3, 6, 7})));
  EXPECT_EQ(merged.num_rows(), 7u);
  EXPECT_EQ(dump(merged), dump(open(write_docs(all))));
  // The values of "n" are 1, 5, -3, 4 and 2. The negative one rules out U64, and the others fit a
  // signed column.
  EXPECT_EQ(merged.read_columns("n")->at(0).column_type(), ColumnType::I64);
}

TEST(ColumnarMergeTest, ShuffledMergeDropsDeletedRowsAndTheirStrings) {
  // Document 1 of a ("gone", the only multivalued one) and document 0 of b
  // are deleted; the new order interleaves the survivors.
  const std::vector<Doc> a = {{{"s", s("kept")}, {"n", u(7)}}, {{"s", s("gone")}, {"s", s("z")}}, {{"n", u(9)}}};
  // Document 1 of b also holds two strings and survives, so the merged "s" is still multivalued.
  const std::vector<Doc> b = {{{"only_deleted", u(1)}, {"s", s("b0")}}, {{"s", s("kept")}, {"s", s("b1")}}};
  // Entry k names the segment and the old row of new row k: new row 0 is document 1 of b, then
  // come documents 2 and 0 of a.
  const std::vector<RowAddr> new_to_old = {{1, 1}, {0, 2}, {0, 0}};
  const auto order = MergeRowOrder::shuffled(new_to_old, {alive_of(3, {1}), alive_of(2, {0})});
  const auto merged = open(merge({write_docs(a), write_docs(b)}, order));
  std::vector<Doc> survivors;
  // The reference follows the same map, so it has the survivors in their new order and knows
  // nothing of the deleted documents.
  for (const RowAddr& addr : new_to_old) survivors.push_back((addr.segment_ord == 0 ? a : b)[addr.row_id]);
  EXPECT_EQ(dump(merged), dump(open(write_docs(survivors))));
  // Its single value sat in a deleted document, and a column left with no value is not written
  // unless it is required.
  EXPECT_TRUE(merged.read_columns("only_deleted")->empty());
  const StrColumn text = std::get<StrColumn>(*merged.read_columns("s")->at(0).open());
  // b1, kept: "gone", "z" and "b0" were only used by deleted documents.
  EXPECT_EQ(text.dictionary().num_terms(), 2u);
}

TEST(ColumnarMergeTest, StackedMergeKeepsEveryString) {
  const std::vector<Doc> a = {{{"s", s("b")}}, {{"s", s("a")}}};
  const std::vector<Doc> b = {{{"s", s("c")}}, {{"s", s("a")}}};
  // The dictionaries {a, b} and {a, c} unite to a, b, c, hence three terms. Rows 1 and 3 both hold
  // "a", one from each file.
  const auto merged = open(merge({write_docs(a), write_docs(b)}, MergeRowOrder::stacked({2, 4})));
  const StrColumn text = std::get<StrColumn>(*merged.read_columns("s")->at(0).open());
  EXPECT_EQ(text.dictionary().num_terms(), 3u);
  // Equal keys of both inputs share one ordinal.
  EXPECT_EQ(text.term_ord_column().first(1), text.term_ord_column().first(3));
}

TEST(ColumnarMergeTest, NumericalTypeOfMergedColumns) {
  struct Case {
    std::vector<Value> first;
    std::vector<Value> second;
    ColumnType expected;
  };
  // Unsigned values count as signed only below 9223372036854775807, so 1 and 5 join -3 in I64.
  // With that limit itself next to -3 neither integer type holds both, which leaves F64. Without a
  // negative value large numbers give U64, and a single fraction turns the whole column to F64.
  const std::vector<Case> cases = {
      {{u(1), u(5)}, {i(-3), i(4)}, ColumnType::I64},
      {{u(1), u(9223372036854775807ull)}, {i(-3), i(4)}, ColumnType::F64},
      {{u(1), u(5)}, {u(1), u(18446744073709551615ull)}, ColumnType::U64},
      {{u(1)}, {f(2.5)}, ColumnType::F64},
  };
  for (const Case& c : cases) {
    std::vector<Doc> first;
    std::vector<Doc> second;
    for (const Value& v : c.first) first.push_back({{"n", v}});
    for (const Value& v : c.second) second.push_back({{"n", v}});
    std::vector<Doc> all = first;
    all.insert(all.end(), second.begin(), second.end());
    const auto rows = static_cast<uint32_t>(all.size());
    const auto merged =
        open(merge({write_docs(first), write_docs(second)}, MergeRowOrder::stacked({uint32_t(first.size()), rows})));
    const auto handles = *merged.read_columns("n");
    // Inputs of different numerical types must join in one column and not stay side by side under
    // the same name.
    ASSERT_EQ(handles.size(), 1u);
    EXPECT_EQ(handles[0].column_type(), c.expected);
    EXPECT_EQ(dump(merged), dump(open(write_docs(all))));
  }
}

TEST(ColumnarMergeTest, RequiredColumnsExistWithoutValues) {
  for (uint32_t rows : {0u, 2u}) {
    // The documents are all empty, so the file has no column at all and "tag" can only come from
    // the required list.
    std::vector<Doc> docs(rows);
    const auto merged = open(merge({write_docs(docs)}, MergeRowOrder::stacked({rows}), {{"tag", ColumnType::Str}}));
    const auto handles = *merged.read_columns("tag");
    ASSERT_EQ(handles.size(), 1u);
    const StrColumn text = std::get<StrColumn>(*handles[0].open());
    // With no rows there is no row that lacks a value, so the column counts as Full; with two rows
    // both lack one.
    EXPECT_EQ(text.term_ord_column().cardinality(), rows == 0 ? Cardinality::Full : Cardinality::Optional);
    EXPECT_EQ(text.dictionary().num_terms(), 0u);
  }
  std::vector<ColumnarReader> none;
  VecWriter sink;
  // U64 and I64 are both numerical, and one name can have only one numerical column. No file is
  // merged here, so the conflict is found in the list alone.
  const std::vector<std::pair<std::string, ColumnType>> conflicting = {{"n", ColumnType::U64}, {"n", ColumnType::I64}};
  const auto failed = merge_columnar(none, conflicting, MergeRowOrder::stacked({}), sink);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "Required column conflicts with another required column of the same type category.");
}

TEST(ColumnarMergeTest, StackingFullOptionalAndEmptyGivesOptional) {
  const std::vector<Doc> full = {{{"n", u(1)}}, {{"n", u(2)}}};
  const std::vector<Doc> optional = {{}, {{"n", u(3)}}};
  // This file has no column "n" at all, unlike the second, where only a row lacks its value. Both
  // must come out as rows without a value: 1, 2, none, 3, none, none.
  const std::vector<Doc> empty = {{}, {}};
  std::vector<Doc> all = full;
  all.insert(all.end(), optional.begin(), optional.end());
  all.insert(all.end(), empty.begin(), empty.end());
  const auto merged =
      open(merge({write_docs(full), write_docs(optional), write_docs(empty)}, MergeRowOrder::stacked({2, 4, 6})));
  const FileDump dumped = dump(merged);
  EXPECT_EQ(dumped.at({"n", ColumnType::I64}).cardinality, Cardinality::Optional);
  EXPECT_EQ(dumped, dump(open(write_docs(all))));
}

TEST(ColumnarMergeTest, DeletingTheMultivaluedDocumentsLowersTheCardinality) {
  const std::vector<Doc> docs = {{{"n", u(1)}}, {{"n", u(2)}, {"n", u(3)}}, {{"n", u(4)}}, {}};
  struct Case {
    std::vector<uint32_t> deleted;
    Cardinality expected;
  };
  // Without documents 1 and 3 the rest hold exactly one value each, so the column is Full. Without
  // document 1 alone the empty document 3 stays, which makes it Optional.
  for (const Case& c : {Case{{1, 3}, Cardinality::Full}, Case{{1}, Cardinality::Optional}}) {
    std::vector<RowAddr> new_to_old;
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
      // The row map and the alive set are derived from the same list, so they agree on which
      // documents are gone.
      if (std::find(c.deleted.begin(), c.deleted.end(), doc) == c.deleted.end()) new_to_old.push_back({0, doc});
    }
    const auto order = MergeRowOrder::shuffled(new_to_old, {alive_of(4, c.deleted)});
    const auto merged = open(merge({write_docs(docs)}, order));
    EXPECT_EQ(merged.read_columns("n")->at(0).open_as_u64()->cardinality(), c.expected);
  }
}

TEST(ColumnarMergeTest, IpColumnsMergeIntoOneCompactSpace) {
  // Addresses are recorded directly because Value has no alternative for them.
  auto ip_file = [](const std::vector<std::vector<u128>>& docs) {
    ColumnarWriter writer;
    for (uint32_t doc = 0; doc < docs.size(); ++doc) {
      for (u128 ip : docs[doc]) EXPECT_TRUE(writer.record_ip_addr(doc, bytes_of("ip"), ip));
    }
    VecWriter sink;
    EXPECT_TRUE(writer.serialize(static_cast<uint32_t>(docs.size()), sink));
    return sink.take();
  };
  // Needs more than 64 bits, so an address cut to its low half would show up as 0.
  const u128 far = u128{1} << 100;
  // The first file has no deletion set, and the second loses document 1 with the address 1.
  const auto order = MergeRowOrder::shuffled({{1, 0}, {0, 1}, {0, 0}}, {std::nullopt, alive_of(2, {1})});
  const auto merged = open(merge({ip_file({{5}, {far, 7}}), ip_file({{9}, {1}})}, order));
  const auto ips = std::get<Column<u128>>(*merged.read_columns("ip")->at(0).open());
  std::vector<std::vector<u128>> docs(3);
  for (uint32_t doc = 0; doc < 3; ++doc) {
    auto values = ips.values_for_doc(doc);
    while (auto v = values.next()) docs[doc].push_back(*v);
  }
  // Document 1 keeps far before 7, so values stay in recorded order and are not sorted by address.
  EXPECT_EQ(docs, (std::vector<std::vector<u128>>{{9}, {far, 7}, {5}}));
}

TEST(ColumnarMergeTest, NamesHoldingZeroBytesAreLeftOut) {
  // Column bodies taken from a written file, stored again under "a" (Bool)
  // and "a" 0x00 0x01 (U64), whose keys sort the other way round than
  // their names.
  ColumnarWriter writer;
  ASSERT_TRUE(writer.record_bool(0, bytes_of("b"), true));
  // Declared because an undeclared 3 would be stored as I64, while the body is stored again below
  // under U64.
  ASSERT_TRUE(writer.declare_column(bytes_of("u"), ColumnType::U64));
  ASSERT_TRUE(writer.record_numerical(0, bytes_of("u"), NumericalValue::from_u64(3)));
  VecWriter written;
  ASSERT_TRUE(writer.serialize(1, written));
  const auto source = open(written.take());
  auto body = [&](std::string_view name) {
    const OwnedBytes bytes = *source.read_columns(name)->at(0).file_slice().read_bytes();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  };
  VecWriter crafted;
  ColumnarSerializer serializer(crafted);
  // The explicit length is needed, as the constructor would otherwise stop at the zero byte and
  // give "a".
  const std::string zero_name("a\0\x01", 3);
  // A key is the name, a zero byte and the type code. This one therefore begins with the very
  // bytes that form the whole key of a U64 column named "a".
  serializer.start_column(bytes_of(zero_name), ColumnType::U64);
  ASSERT_TRUE(serializer.column_output().write_all(body("u")));
  ASSERT_TRUE(serializer.finish_column());
  serializer.start_column(bytes_of("a"), ColumnType::Bool);
  ASSERT_TRUE(serializer.column_output().write_all(body("b")));
  ASSERT_TRUE(serializer.finish_column());
  ASSERT_TRUE(serializer.finalize(1));
  const auto merged = open(merge({crafted.take()}, MergeRowOrder::stacked({1})));
  const auto listed = *merged.list_columns();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "a");
  EXPECT_EQ(listed[0].handle.column_type(), ColumnType::Bool);
}

// A format-version-1 file with one multivalued U64 column "n" whose three
// documents hold 2, 0 and 1 values (start offsets 0, 2, 2, 3): 30 31, none,
// 50, then whatever `codes` holds beyond those.
std::vector<uint8_t> version_1_multivalued_file(const std::vector<uint64_t>& codes = {30, 31, 50}) {
  std::vector<uint8_t> column = {uint8_t(Cardinality::Multivalued)};
  VecWriter index;
  // Document d owns the values from starts[d] up to but not including starts[d + 1], so three
  // documents need four offsets, and the equal pair 2, 2 is the empty one.
  const std::vector<uint64_t> starts = {0, 2, 2, 3};
  EXPECT_TRUE(serialize_u64_column_values(SpanIterable<uint64_t>(starts), kRowStartCodecs, index));
  column.insert(column.end(), index.buffer().begin(), index.buffer().end());
  // Taken before the values are appended, and it counts the cardinality byte as part of the index.
  const uint32_t index_len = static_cast<uint32_t>(column.size());
  VecWriter values;
  EXPECT_TRUE(serialize_u64_column_values(SpanIterable<uint64_t>(codes), kColumnValueCodecs, values));
  column.insert(column.end(), values.buffer().begin(), values.buffer().end());
  write_u32_le(index_len, column);
  VecWriter sink;
  ColumnarSerializer serializer(sink);
  serializer.start_column(bytes_of("n"), ColumnType::U64);
  EXPECT_TRUE(serializer.column_output().write_all(column));
  EXPECT_TRUE(serializer.finish_column());
  EXPECT_TRUE(serializer.finalize(3));
  std::vector<uint8_t> file = sink.take();
  // The format version is a little-endian number in the four bytes before the magic, so setting
  // its lowest byte turns 2 into 1.
  file[file.size() - 8] = 1;
  return file;
}

// Two documents with one U64 value each in "n": 10 and 20.
std::vector<uint8_t> full_u64_file() {
  // The declaration keeps the column U64, the type of the version 1 column it is merged with; 10
  // and 20 alone would give I64.
  return write_docs({{{"n", u(10)}}, {{"n", u(20)}}}, {{"n", ColumnType::U64}});
}

// Version 1 has an offset for every row, empty ones included. The merged index instead lists the
// rows that have values and keeps offsets for those alone, so the offsets have to be rewritten as
// well as shifted.
TEST(ColumnarMergeTest, StackingAVersion1MultivaluedSegment) {
  const auto merged = open(merge({full_u64_file(), version_1_multivalued_file()}, MergeRowOrder::stacked({2, 5})));
  const Column<uint64_t> column = *merged.read_columns("n")->at(0).open_as_u64();
  ASSERT_EQ(column.cardinality(), Cardinality::Multivalued);
  const MultivaluedIndex& index = *column.index.as_multivalued();
  std::vector<uint32_t> rows_with_values;
  SelectWalker walker = index.optional_index().select_walker();
  for (uint32_t rank = 0; rank < index.optional_index().num_non_null_rows(); ++rank) {
    rows_with_values.push_back(walker.select(rank));
  }
  EXPECT_EQ(rows_with_values, (std::vector<uint32_t>{0, 1, 2, 4}));
  std::vector<uint32_t> starts;
  for (RowId i = 0; i < index.start_index_column()->num_vals(); ++i) starts.push_back(index.start_index_column()->get_val(i));
  // Four rows have values, which takes five offsets: 10 and 20 fill one place each, row 2 takes
  // places 2 and 3, and row 4 takes place 4. The empty row 3 has no offset of its own.
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 1, 2, 4, 5}));
  EXPECT_EQ(dump(merged).at({"n", ColumnType::U64}).docs,
            (std::vector<std::vector<std::string>>{{"10"}, {"20"}, {"30", "31"}, {}, {"50"}}));
}

TEST(ColumnarMergeTest, ValuesNoRowReachesAreLeftBehind) {
  // A damaged segment holds three values beyond its last start offset; the
  // merge writes what its rows reach, so the next segment's values stay with
  // their own documents.
  const std::vector<uint8_t> damaged = version_1_multivalued_file({30, 31, 50, 70, 71, 72});
  const std::vector<uint8_t> second = full_u64_file();
  // Row 0 of the second file and the empty row 1 of the first are missing from this map, though no
  // alive set marks them deleted. Being absent from the map is enough to leave them out.
  std::vector<RowAddr> new_to_old = {{1, 1}, {0, 0}, {0, 2}};
  const std::vector<std::optional<AliveBitSet>> alive = {std::nullopt, std::nullopt};
  const struct {
    MergeRowOrder order;
    std::vector<std::vector<std::string>> docs;
  } cases[] = {
      {MergeRowOrder::stacked({3, 5}), {{"30", "31"}, {}, {"50"}, {"10"}, {"20"}}},
      {MergeRowOrder::shuffled(new_to_old, alive), {{"20"}, {"30", "31"}, {"50"}}},
  };
  for (const auto& c : cases) {
    const auto merged = open(merge({damaged, second}, c.order));
    const Column<uint64_t> column = *merged.read_columns("n")->at(0).open_as_u64();
    uint32_t reached = 0;
    for (const auto& doc : c.docs) reached += static_cast<uint32_t>(doc.size());
    // Stacking reaches 2 + 0 + 1 + 1 + 1 = 5 values and the shuffled order 1 + 2 + 1 = 4. The
    // count would reveal extra values even where each document reads correctly.
    EXPECT_EQ(column.values->num_vals(), reached);
    EXPECT_EQ(dump(merged).at({"n", ColumnType::U64}).docs, c.docs);
  }
}

}  // namespace
}  // namespace korvane
