/*
 * Writes documents through FastFieldsWriter into an in-memory columnar file and reads them back
 * through FastFieldReaders, checking which columns arise, how field names resolve to them and
 * which values survive. The tests take field ids from make_schema and use write for the round
 * trip. Column names join the field name and the JSON path segments with the byte 0x01. Lookups
 * return a result around an optional: the result fails for a field that is not fast, while an
 * empty optional means that no column matches, so many checks unwrap twice.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/src/fastfield/fast_field_readers.h"
#include "engine/src/fastfield/fast_fields_writer.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

using Entry = OwnedEntry;

OwnedValue obj(std::vector<OwnedEntry> entries) { return OwnedValue::object(std::move(entries)); }
OwnedValue arr(std::vector<OwnedValue> values) { return OwnedValue::array(std::move(values)); }

// price: u64 fast; plain: u64 not fast; attrs: JSON fast; dotted: JSON fast
// with expand dots; tags: facet; title: text fast through "whitespace".
struct Fixture {
  Schema schema;
  uint32_t price, plain, attrs, dotted, tags, title, when;
};

Fixture make_schema() {
  SchemaBuilder builder;
  NumericOptions fast_numeric;
  fast_numeric.fast = true;
  Fixture f;
  f.price = builder.add_field(FieldEntry::unchecked("price", FieldType::u64(fast_numeric)))->id;
  f.plain = builder.add_field(FieldEntry::unchecked("plain", FieldType::u64(NumericOptions{})))->id;
  JsonObjectOptions json;
  json.fast = FastFieldTextOptions::enabled(true);
  f.attrs = builder.add_field(FieldEntry::unchecked("attrs", FieldType::json_object(json)))->id;
  // The attrs entry was built before this change, so only the next field expands dots.
  json.expand_dots_enabled = true;
  // The field name itself contains a dot, so a lookup has to write it as dot\.ted to keep it apart
  // from a path separator.
  f.dotted = builder.add_field(FieldEntry::unchecked("dot.ted", FieldType::json_object(json)))->id;
  f.tags = builder.add_field(FieldEntry::unchecked("tags", FieldType::facet(FacetOptions{})))->id;
  TextOptions text;
  text.fast = FastFieldTextOptions::with_tokenizer(TokenizerName("whitespace"));
  f.title = builder.add_field(FieldEntry::unchecked("title", FieldType::str(text)))->id;
  DateOptions date;
  date.fast = true;
  f.when = builder.add_field(FieldEntry::unchecked("when", FieldType::date(date)))->id;
  f.schema = std::move(builder).build();
  return f;
}

// Writes the documents (each a list of (field, value)) and opens the readers.
FastFieldReaders write(const Fixture& f, const std::vector<std::vector<std::pair<uint32_t, OwnedValue>>>& docs) {
  auto writer = FastFieldsWriter::from_schema_and_tokenizer_manager(f.schema, TokenizerManager());
  EXPECT_TRUE(writer.has_value());
  for (uint32_t doc = 0; doc < docs.size(); ++doc) {
    for (const auto& [field, value] : docs[doc]) EXPECT_TRUE(writer->add_document_value(doc, field, value.as_view()));
    // Closing each document, even one without values, keeps the writer's count in step with the
    // position in docs; that count is what serialize receives below.
    writer->end_document();
  }
  VecWriter sink;
  EXPECT_TRUE(writer->serialize(writer->num_docs(), sink));
  auto columnar = ColumnarReader::open(FileSlice::from_bytes(sink.take()));
  EXPECT_TRUE(columnar.has_value());
  return FastFieldReaders(std::make_shared<const ColumnarReader>(std::move(*columnar)), f.schema);
}

std::vector<std::string> column_names(const FastFieldReaders& readers) {
  std::vector<std::string> names;
  // The list is bound to a local first because looping over the dereferenced temporary would,
  // before C++23, leave the loop reading a destroyed result.
  const auto listed = *readers.columnar().list_columns();
  for (const auto& column : listed) {
    names.push_back(column.name + "/" + std::string(column_type_name(column.handle.column_type())));
  }
  return names;
}

std::vector<std::string> strings_of(const StrColumn& column, uint32_t doc) {
  std::vector<std::string> out;
  // A string column stores term ordinals per document, and each ordinal is then looked up in the
  // dictionary. The order is the one the column keeps for the document, so callers can test it.
  auto ords = column.term_ord_column().values_for_doc(doc);
  while (auto ord = ords.next()) {
    std::vector<uint8_t> term;
    EXPECT_TRUE(*column.ord_to_str(*ord, term));
    out.emplace_back(term.begin(), term.end());
  }
  return out;
}

TEST(FastFieldsTest, JsonValuesGoToColumnsNamedByTheirPaths) {
  const Fixture f = make_schema();
  // {a: {b: 1, c: [true, "x"]}, e: {}, n: null, arr: []}
  const OwnedValue attrs = obj({Entry{"a", obj({Entry{"b", OwnedValue::u64(1)},
                                                Entry{"c", arr({OwnedValue::boolean(true), OwnedValue::str("x")})}})},
                                Entry{"arr", arr({})}, Entry{"e", obj({})}, Entry{"n", OwnedValue::null()}});
  const auto readers = write(f, {{{f.attrs, attrs}}});
  // Values of different types at one path go to separate columns, so c appears as both Str and
  // Bool. The empty array, the empty object and null create no column. The typed fast fields have
  // columns although this document gives them no value, and the JSON number 1, passed as u64, is
  // stored as I64.
  EXPECT_EQ(column_names(readers),
            (std::vector<std::string>{"attrs\x01" "a\x01" "b/I64", "attrs\x01" "a\x01" "c/Str",
                                      "attrs\x01" "a\x01" "c/Bool", "price/U64", "tags/Str", "title/Str",
                                      "when/DateTime"}));
  EXPECT_EQ(*readers.resolve_field("attrs.a.b"), std::optional<std::string>("attrs\x01" "a\x01" "b"));
  const auto b = *readers.u64_column_for_types("attrs.a.b");
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->type, ColumnType::I64);
  // Numeric columns are read here as u64 codes, so a signed value has to be compared in its
  // encoded form.
  EXPECT_EQ(b->column.first(0), i64_to_code(1));
  const auto c = *readers.text_column("attrs.a.c");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(strings_of(*c, 0), std::vector<std::string>{"x"});
}

TEST(FastFieldsTest, NestingDeeperThanTheLimitIsDropped) {
  const Fixture f = make_schema();
  // Wraps a number in the given count of arrays. The number equals the depth, so the value read
  // back tells which entry it came from.
  auto nested = [](int levels) {
    OwnedValue value = OwnedValue::u64(levels);
    for (int i = 0; i < levels; ++i) value = arr({value});
    return value;
  };
  const auto readers = write(f, {{{f.attrs, obj({Entry{"k19", nested(19)}, Entry{"k20", nested(20)}})}}});
  EXPECT_EQ((*readers.u64_column_for_types("attrs.k19"))->column.first(0), i64_to_code(19));
  // The lookup succeeds with an empty optional: the value under 20 arrays is dropped without
  // failing the write, while the one under 19 is kept.
  EXPECT_FALSE(readers.u64_column_for_types("attrs.k20")->has_value());
}

TEST(FastFieldsTest, ResolvingFieldNames) {
  const Fixture f = make_schema();
  const auto readers = write(f, {{{f.price, OwnedValue::u64(7)}}});
  struct Case {
    std::string name;
    std::optional<std::string> column;
  };
  // Having no column for a name is a successful answer of nullopt, as for price.x, a path below a
  // field that is not JSON. An escaped dot stays inside its segment, so attrs.a\.b.c splits into
  // attrs, a.b and c. A JSON field or path resolves even when no document filled it.
  const std::vector<Case> cases = {
      {"price", "price"},
      {"price.x", std::nullopt},
      {"missing", std::nullopt},
      {"attrs", "attrs"},
      {"attrs.a\\.b.c", "attrs\x01" "a.b\x01" "c"},
      // The field name stays one segment; dots of the path split.
      {"dot\\.ted.x.y", "dot.ted\x01" "x\x01" "y"},
  };
  for (const Case& c : cases) EXPECT_EQ(*readers.resolve_field(c.name), c.column) << c.name;
  // A field that exists but is not fast is an error, unlike an unknown name, so the caller learns
  // that the schema is the cause.
  const auto not_fast = readers.resolve_field("plain");
  ASSERT_FALSE(not_fast.has_value());
  EXPECT_EQ(not_fast.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*not_fast.error().text(), "Field plain is not configured as fast field");
  EXPECT_FALSE(readers.u64_column_for_types("plain").has_value());
  // An unknown name gives a U64 column that covers the one written document and holds no value for
  // it.
  const auto empty = *readers.u64_column_or_empty("missing");
  EXPECT_EQ(empty.type, ColumnType::U64);
  EXPECT_EQ(empty.column.num_docs(), 1u);
  EXPECT_EQ(empty.column.first(0), std::nullopt);
  EXPECT_EQ((*readers.u64_column_for_types("price"))->column.first(0), 7u);
  EXPECT_EQ(fast_field_not_available_text("x"), "Fast field not available: 'x'");
}

TEST(FastFieldsTest, NumbersComeBeforeStringsOfOnePath) {
  const Fixture f = make_schema();
  // Document 0 holds a string and document 1 a float at the same path, so two columns compete for
  // attrs.v.
  const auto readers = write(f, {{{f.attrs, obj({Entry{"v", OwnedValue::str("s")}})}},
                                 {{f.attrs, obj({Entry{"v", OwnedValue::f64(1.5)}})}}});
  const auto any = *readers.u64_column_for_types("attrs.v");
  ASSERT_TRUE(any.has_value());
  EXPECT_EQ(any->type, ColumnType::F64);
  // Restricting the accepted types is the way to reach the string column when a numeric one exists
  // too.
  const ColumnType only_str[] = {ColumnType::Str};
  EXPECT_EQ((*readers.u64_column_for_types("attrs.v", only_str))->type, ColumnType::Str);
}

TEST(FastFieldsTest, TextFacetsAndDates) {
  const Fixture f = make_schema();
  const auto readers = write(
      f, {{{f.title, OwnedValue::str("red car")},
           {f.tags, OwnedValue::facet(*Facet::from_text("/z"))},
           {f.tags, OwnedValue::facet(*Facet::from_text("/a/b"))},
           {f.when, OwnedValue::date(DateTime::from_timestamp_nanos(1'500'000'000))},
           // A value of another type in a typed column is left out.
           {f.price, OwnedValue::i64(-1)}}});
  // The whitespace tokenizer splits the title into two terms, which keep their order in the text:
  // sorted, car would come before red.
  EXPECT_EQ(strings_of(**readers.text_column("title"), 0), (std::vector<std::string>{"red", "car"}));
  // Facet values sorted within the document, in their encoded form.
  EXPECT_EQ(strings_of(**readers.text_column("tags"), 0), (std::vector<std::string>{std::string("a\0b", 3), "z"}));
  const auto when_handle = **readers.column_handle("when", ColumnType::DateTime);
  const auto when = std::get<Column<DateTime>>(*when_handle.open());
  // The date option left the precision at its default, which cuts 1.5 seconds down to 1 second.
  EXPECT_EQ(when.first(0)->into_timestamp_nanos(), 1'000'000'000);
  // The document still has a row in the price column, but without a value: -1 is not converted to
  // u64.
  EXPECT_EQ((*readers.u64_column_for_types("price"))->column.first(0), std::nullopt);
}

}  // namespace
}  // namespace korvane
