/*
 * Builds small schemas through SchemaBuilder and checks what the finished Schema reports about
 * them. Entries go into a builder, build() turns it into a Schema, and the assertions then look up
 * fields by name, id or dotted path, compare whole schemas, or match the debug text character for
 * character. Ids follow insertion order from 0, so the numbers in the expected tables are
 * positions in the field lists above them. The helpers create entries with FieldEntry::unchecked,
 * which lets a test use a name that FieldEntry::create would refuse.
 */
#include "engine/src/schema/schema.h"

#include <gtest/gtest.h>

#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

TextOptions indexed_text(std::string tokenizer = "default") {
  TextOptions options;
  options.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName(std::move(tokenizer))};
  return options;
}

// The EXPECT macro is used because gtest's ASSERT macros need a function returning void. A refused
// field is therefore reported by name, and the schema is still built without it.
Schema schema_of(std::initializer_list<std::pair<std::string, FieldType>> fields) {
  SchemaBuilder builder;
  for (const auto& [name, type] : fields) {
    EXPECT_TRUE(builder.add_field(FieldEntry::unchecked(name, type)).has_value()) << name;
  }
  return std::move(builder).build();
}

TEST(Schema, FieldsGetDenseIdsAndExactLookups) {
  SchemaBuilder builder;
  EXPECT_EQ(builder.add_field(FieldEntry::unchecked("title", FieldType::str(indexed_text()))).value(), Field(0));
  EXPECT_EQ(builder.add_field(FieldEntry::unchecked("body", FieldType::str(indexed_text()))).value(), Field(1));
  Schema schema = std::move(builder).build();

  EXPECT_EQ(schema.num_fields(), 2u);
  EXPECT_EQ(schema.get_field("body").value(), Field(1));
  EXPECT_EQ(schema.get_field_name(Field(0)), "title");
  EXPECT_EQ(schema.get_field_entry(Field(1)).name(), "body");
  // Two fields occupy ids 0 and 1, so 2 is the first id out of range; the lookup answers with a
  // null pointer.
  EXPECT_EQ(schema.find_field_entry(Field(2)), nullptr);

  // Names match by exact case, and the error message quotes the name as it was asked for.
  Result<Field> missing = schema.get_field("Body");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), KorvaneError::Kind::FieldNotFound);
  EXPECT_EQ(missing.error().message(), "The field does not exist: 'Body'");
}

TEST(Schema, DuplicateNameIsRefusedAndLeavesBuilderUnchanged) {
  SchemaBuilder builder;
  ASSERT_TRUE(builder.add_field(FieldEntry::unchecked("id", FieldType::u64({}))).has_value());
  // The second entry has another type on purpose: the U64 check at the end can then tell that the
  // first entry survived and was not overwritten.
  Result<Field> again = builder.add_field(FieldEntry::unchecked("id", FieldType::i64({})));
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*again.error().text(), "Field already exists in schema id");
  EXPECT_EQ(builder.num_fields(), 1u);
  Schema schema = std::move(builder).build();
  EXPECT_EQ(schema.get_field_entry(Field(0)).field_type().kind(), FieldTypeKind::U64);
}

TEST(Schema, FieldNameRule) {
  struct Row {
    const char* name;
    bool valid;
  };
  // A hyphen is refused at the start of a name but accepted later in it; dots, spaces and
  // non-ASCII UTF-8 are accepted. The predicate and FieldEntry::create must agree on each row.
  for (const Row& row : {Row{"", false}, Row{"-price", false}, Row{"price-1", true}, Row{"_id", true},
                         Row{"a.b", true}, Row{"with space", true}, Row{"prix\xC3\xA9", true}}) {
    EXPECT_EQ(is_valid_field_name(row.name), row.valid) << row.name;
    EXPECT_EQ(FieldEntry::create(row.name, FieldType::facet({})).has_value(), row.valid) << row.name;
  }
}

TEST(Schema, FindFieldTakesTheLongestNamedPrefix) {
  Schema schema = schema_of({{"a", FieldType::json_object({})},
                             {"a.b", FieldType::json_object({})},
                             {"attributes", FieldType::json_object({})},
                             {"title", FieldType::str({})}});
  struct Row {
    const char* path;
    // An empty optional means that no field may match; json_path is not read for such a row.
    std::optional<uint32_t> field;
    const char* json_path;
  };
  // For "a.b.c" both "a" and "a.b" are fields, and the longer name wins, leaving "c"; "a.x.y"
  // falls back to "a" and leaves "x.y". Escapes are resolved while matching the name, so "a\.b.c"
  // also reaches field 1, but they stay in the returned JSON path, as in "color\.name". A trailing
  // dot leaves an empty path, and a lone trailing backslash matches nothing.
  const Row rows[] = {
      {"a.b.c", 1, "c"},
      {"a.x.y", 0, "x.y"},
      {"a\\.b.c", 1, "c"},
      {"attributes.color\\.name", 2, "color\\.name"},
      {"title", 3, ""},
      {"title.", 3, ""},
      {"a.b", 1, ""},
      {"nothing.here", std::nullopt, ""},
      {".title", std::nullopt, ""},
      {"", std::nullopt, ""},
      {"a\\", std::nullopt, ""},
      {"ti\\tle.x", 3, "x"},
  };
  for (const Row& row : rows) {
    std::optional<FieldAndPath> found = schema.find_field(row.path);
    if (!row.field) {
      EXPECT_FALSE(found.has_value()) << row.path;
      continue;
    }
    // ASSERT ends the test here on a miss, before the optional is dereferenced below.
    ASSERT_TRUE(found.has_value()) << row.path;
    EXPECT_EQ(found->field, Field(*row.field)) << row.path;
    EXPECT_EQ(found->json_path, row.json_path) << row.path;
  }
}

TEST(Schema, FindFieldOfTheEmptyName) {
  // FieldEntry::create refuses the empty name, so this schema depends on the unchecked entry in
  // schema_of. The leading dot of ".x" then ends an empty field name and leaves "x".
  Schema schema = schema_of({{"", FieldType::json_object({})}});
  std::optional<FieldAndPath> found = schema.find_field(".x");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->field, Field(0));
  EXPECT_EQ(found->json_path, "x");
}

TEST(Schema, EqualityComparesEntriesInOrder) {
  // Swapping keeps the same two entries but exchanges their ids, which is enough to make the
  // schemas unequal.
  auto make = [](const char* tokenizer, bool swap) {
    std::pair<std::string, FieldType> title{"title", FieldType::str(indexed_text(tokenizer))};
    std::pair<std::string, FieldType> year{"year", FieldType::u64({.indexed = true})};
    return swap ? schema_of({year, title}) : schema_of({title, year});
  };
  Schema schema = make("default", false);
  Schema shared = schema;
  EXPECT_EQ(schema, shared);
  // These two schemas are built separately, so equality has to come from their contents and not
  // from a shared origin as with the copy above.
  EXPECT_EQ(schema, make("default", false));
  EXPECT_FALSE(schema == make("default", true));
  EXPECT_FALSE(schema == make("raw", false));
  EXPECT_FALSE(schema == schema_of({{"title", FieldType::str(indexed_text())}}));
  EXPECT_FALSE(schema_of({{"n", FieldType::u64({})}}) == schema_of({{"n", FieldType::i64({})}}));
  EXPECT_EQ(Schema(), SchemaBuilder().build());

  // Both options differ from the default only in their fast setting: one names a tokenizer, the
  // other is a plain enabled flag. Equality must tell the two forms apart.
  TextOptions fast_raw;
  fast_raw.fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw"));
  TextOptions fast_flag;
  fast_flag.fast = FastFieldTextOptions::enabled(true);
  EXPECT_FALSE(schema_of({{"t", FieldType::str(fast_raw)}}) == schema_of({{"t", FieldType::str(fast_flag)}}));
}

TEST(Schema, DebugTextOfEmptySchema) {
  EXPECT_EQ(SchemaBuilder().build().debug_text(), "Schema(InnerSchema { fields: [], fields_map: {} })");
}

TEST(Schema, DebugTextOfOneFieldSchemas) {
  TextOptions text = indexed_text();
  text.stored = true;
  JsonObjectOptions json;
  json.stored = true;
  json.fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw"));
  json.expand_dots_enabled = true;

  struct Row {
    FieldType type;
    const char* field_type;
  };
  // Options left out of an initializer still appear in the text with their defaults, such as false
  // or None, so a new option or a changed default alters these strings.
  const Row rows[] = {
      {FieldType::str(text),
       "Str(TextOptions { indexing: Some(TextFieldIndexing { record: WithFreqsAndPositions, fieldnorms: true, "
       "tokenizer: TokenizerName(\"default\") }), stored: true, fast: IsEnabled(false), coerce: false })"},
      {FieldType::u64({.indexed = true, .fieldnorms = true, .fast = false, .stored = true, .coerce = false}),
       "U64(NumericOptions { indexed: true, fieldnorms: true, fast: false, stored: true, coerce: false })"},
      {FieldType::i64({.fast = true}),
       "I64(NumericOptions { indexed: false, fieldnorms: false, fast: true, stored: false, coerce: false })"},
      {FieldType::f64({.coerce = true}),
       "F64(NumericOptions { indexed: false, fieldnorms: false, fast: false, stored: false, coerce: true })"},
      {FieldType::boolean({}),
       "Bool(NumericOptions { indexed: false, fieldnorms: false, fast: false, stored: false, coerce: false })"},
      {FieldType::date({.indexed = true, .precision = DatePrecision::Microseconds}),
       "Date(DateOptions { indexed: true, fieldnorms: false, fast: false, stored: false, precision: Microseconds })"},
      {FieldType::facet({.stored = true}), "Facet(FacetOptions { stored: true })"},
      {FieldType::bytes({.fieldnorms = true}),
       "Bytes(BytesOptions { indexed: false, fieldnorms: true, fast: false, stored: false })"},
      {FieldType::json_object(json),
       "JsonObject(JsonObjectOptions { stored: true, indexing: None, fast: EnabledWithTokenizer { with_tokenizer: "
       "TokenizerName(\"raw\") }, expand_dots_enabled: true })"},
      {FieldType::ip_addr({.fast = true, .indexed = true}),
       "IpAddr(IpAddrOptions { fast: true, stored: false, indexed: true, fieldnorms: false })"},
  };
  for (const Row& row : rows) {
    // The quote inside the name f"1 must be escaped in both the entry and the map key. With a
    // single field the map has only one possible order, so the whole text can be compared.
    Schema schema = schema_of({{"f\"1", row.type}});
    EXPECT_EQ(schema.debug_text(), std::string("Schema(InnerSchema { fields: [FieldEntry { name: \"f\\\"1\", field_type: ") +
                                       row.field_type + " }], fields_map: {\"f\\\"1\": Field(0)} })");
  }
}

TEST(Schema, DebugTextListsFieldsInIdOrder) {
  // Inserting "b" before "a" makes id order differ from alphabetical order, so sorting the list by
  // name would be noticed.
  Schema schema = schema_of({{"b", FieldType::facet({})}, {"a", FieldType::facet({})}});
  const std::string text = schema.debug_text();
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The prefix stops where the map entries begin.
  EXPECT_EQ(text.rfind("Schema(InnerSchema { fields: [FieldEntry { name: \"b\", field_type: Facet(FacetOptions { "
                       "stored: false }) }, FieldEntry { name: \"a\", field_type: Facet(FacetOptions { stored: false }) "
                       "}], fields_map: {",
                       0),
            0u);
  // The map entries are looked for one at a time, so the test does not depend on their order.
  EXPECT_NE(text.find("\"a\": Field(1)"), std::string::npos);
  EXPECT_NE(text.find("\"b\": Field(0)"), std::string::npos);
}

}  // namespace
}  // namespace korvane
