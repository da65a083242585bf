/*
 * Checks how a schema is written as JSON and read back, both as exact text and as equal schemas.
 * Writing has one fixed form per field type, while reading accepts more: missing members with
 * defaults, members in any order, unknown members, and options given as arrays. The helpers wrap a
 * single field into a schema text, so most tests are tables of a type tag, an options text and the
 * expected type or error message. Error positions have a test of their own, since some errors are
 * reported where they occur and others at the end of the entry.
 */
#include "engine/src/schema/schema_json.h"

#include <gtest/gtest.h>

#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// Uses the unchecked entry so that a test can give a field a name with quotes or slashes in it.
Schema one_field(std::string name, FieldType type) {
  SchemaBuilder builder;
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked(std::move(name), std::move(type))).has_value());
  return std::move(builder).build();
}

// The one entry of a schema read from `[{"name":"f","type":<tag>,"options":<options>}]`.
FieldType read_type(std::string_view tag, std::string_view options) {
  std::string text = R"([{"name":"f","type":")" + std::string(tag) + R"(","options":)" + std::string(options) + "}]";
  JsonResult<Schema> schema = parse_schema_json(text);
  EXPECT_TRUE(schema.has_value()) << text << ": " << (schema ? "" : schema.error().to_text());
  // After a failed read there is no field to look at, so a plain facet type stands in. The failure
  // itself has already been reported above.
  if (!schema || schema->num_fields() != 1) return FieldType::facet({});
  return schema->get_field_entry(Field(0)).field_type();
}

// The message of the failure to read `text`, without its position.
std::string read_error(std::string_view text) {
  JsonResult<Schema> schema = parse_schema_json(text);
  EXPECT_FALSE(schema.has_value()) << text;
  // Empty if the text was read after all, so the caller's comparison fails as well.
  return schema ? std::string() : schema.error().message();
}

// Puts the options in as raw text, without escaping, so tests can pass malformed or oddly shaped
// JSON values.
std::string entry(std::string_view tag, std::string_view options) {
  return R"([{"name":"f","type":")" + std::string(tag) + R"(","options":)" + std::string(options) + "}]";
}

// Text indexing with positions and fieldnorms, which differs from a default TextFieldIndexing in
// its record option.
TextFieldIndexing position_indexing(std::string tokenizer = "default") {
  return TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName(std::move(tokenizer))};
}

TEST(SchemaJson, EmptySchema) {
  EXPECT_EQ(schema_json_text(Schema()), "[]");
  // An empty array stays on one line even in the pretty layout.
  EXPECT_EQ(schema_json_text(Schema(), JsonLayout::Pretty), "[]");
  JsonResult<Schema> schema = parse_schema_json(" [ ] ");
  ASSERT_TRUE(schema.has_value());
  EXPECT_EQ(schema->num_fields(), 0u);
}

TEST(SchemaJson, CompactTextOfEachFieldType) {
  TextOptions text{.indexing = position_indexing(), .stored = true, .fast = {}, .coerce = false};
  // Covers the members whose form depends on their value: no indexing, a fast field with its own
  // tokenizer, and coerce switched on.
  TextOptions text_fast{.indexing = std::nullopt,
                        .stored = false,
                        .fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw")),
                        .coerce = true};
  JsonObjectOptions json{.stored = true, .indexing = std::nullopt, .fast = FastFieldTextOptions::enabled(true),
                         .expand_dots_enabled = false};
  JsonObjectOptions json_indexed{.stored = false,
                                 .indexing = TextFieldIndexing{IndexOption::WithFreqs, false, TokenizerName("en_stem")},
                                 .fast = {},
                                 .expand_dots_enabled = true};
  struct Row {
    FieldType type;
    const char* json;
  };
  // A text field without indexing omits the member, while a JSON field writes it as null. coerce
  // appears only when true, and fast is false, true or an object naming the tokenizer. The order
  // of members is fixed per type: an address field starts with fast, a number field with indexed.
  const Row rows[] = {
      {FieldType::str(text),
       R"("type":"text","options":{"indexing":{"record":"position","fieldnorms":true,"tokenizer":"default"},)"
       R"("stored":true,"fast":false})"},
      {FieldType::str(text_fast), R"("type":"text","options":{"stored":false,"fast":{"with_tokenizer":"raw"},"coerce":true})"},
      {FieldType::u64({.indexed = true, .fieldnorms = false, .fast = true, .stored = false}),
       R"("type":"u64","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":false})"},
      {FieldType::u64({.coerce = true}),
       R"("type":"u64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":false,"coerce":true})"},
      {FieldType::i64({.stored = true}),
       R"("type":"i64","options":{"indexed":false,"fieldnorms":false,"fast":false,"stored":true})"},
      {FieldType::f64({.fieldnorms = true}),
       R"("type":"f64","options":{"indexed":false,"fieldnorms":true,"fast":false,"stored":false})"},
      {FieldType::boolean({.indexed = true}),
       R"("type":"bool","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":false})"},
      {FieldType::date({.indexed = true, .precision = DatePrecision::Nanoseconds}),
       R"("type":"date","options":{"indexed":true,"fieldnorms":false,"fast":false,"stored":false,"precision":"nanoseconds"})"},
      {FieldType::facet({.stored = false}), R"("type":"facet","options":{"stored":false})"},
      {FieldType::bytes({.fast = true}),
       R"("type":"bytes","options":{"indexed":false,"fieldnorms":false,"fast":true,"stored":false})"},
      {FieldType::json_object(json),
       R"("type":"json_object","options":{"stored":true,"indexing":null,"fast":true,"expand_dots_enabled":false})"},
      {FieldType::json_object(json_indexed),
       R"("type":"json_object","options":{"stored":false,"indexing":{"record":"freq","fieldnorms":false,)"
       R"("tokenizer":"en_stem"},"fast":false,"expand_dots_enabled":true})"},
      {FieldType::ip_addr({.fast = true, .indexed = true}),
       R"("type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false})"},
  };
  for (const Row& row : rows) {
    // The name holds a slash, a quote and a two-byte letter. Only the quote is escaped in the
    // output; the slash and the UTF-8 bytes are written as they are.
    Schema schema = one_field("f/\"\xC3\xA9", row.type);
    const std::string text = schema_json_text(schema);
    EXPECT_EQ(text, std::string(R"([{"name":"f/\")") + "\xC3\xA9" + "\"," + row.json + "}]");
    JsonResult<Schema> back = parse_schema_json(text);
    ASSERT_TRUE(back.has_value()) << text;
    // Equality with the original shows that the short form loses nothing: members left out when
    // writing get the same values from the reader's defaults.
    EXPECT_EQ(*back, schema) << text;
  }
}

TEST(SchemaJson, PrettyTextAndRoundTrip) {
  SchemaBuilder builder;
  ASSERT_TRUE(builder.add_field(FieldEntry::unchecked("title", FieldType::str({.indexing = position_indexing(), .stored = true, .fast = {}, .coerce = false})))
                  .has_value());
  // Indexed but without fieldnorms. The reader lets missing fieldnorms follow indexed, so the
  // writer has to put the false into the text, or this field would come back with fieldnorms on.
  ASSERT_TRUE(builder.add_field(FieldEntry::unchecked("year", FieldType::i64({.indexed = true, .fast = true})))
                  .has_value());
  ASSERT_TRUE(builder.add_field(FieldEntry::unchecked("attrs", FieldType::json_object({.stored = true, .indexing = {}, .fast = {}}))).has_value());
  Schema schema = std::move(builder).build();

  const std::string pretty = schema_json_text(schema, JsonLayout::Pretty);
  EXPECT_EQ(pretty,
            "[\n"
            "  {\n"
            "    \"name\": \"title\",\n"
            "    \"type\": \"text\",\n"
            "    \"options\": {\n"
            "      \"indexing\": {\n"
            "        \"record\": \"position\",\n"
            "        \"fieldnorms\": true,\n"
            "        \"tokenizer\": \"default\"\n"
            "      },\n"
            "      \"stored\": true,\n"
            "      \"fast\": false\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"year\",\n"
            "    \"type\": \"i64\",\n"
            "    \"options\": {\n"
            "      \"indexed\": true,\n"
            "      \"fieldnorms\": false,\n"
            "      \"fast\": true,\n"
            "      \"stored\": false\n"
            "    }\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"attrs\",\n"
            "    \"type\": \"json_object\",\n"
            "    \"options\": {\n"
            "      \"stored\": true,\n"
            "      \"indexing\": null,\n"
            "      \"fast\": false,\n"
            "      \"expand_dots_enabled\": false\n"
            "    }\n"
            "  }\n"
            "]");
  // Both layouts must carry the same content, and writing the schema that was read must give the
  // same compact text again.
  for (JsonLayout layout : {JsonLayout::Pretty, JsonLayout::Compact}) {
    JsonResult<Schema> back = parse_schema_json(schema_json_text(schema, layout));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, schema);
    EXPECT_EQ(schema_json_text(*back), schema_json_text(schema));
  }
}

TEST(SchemaJson, WritesInsideALargerDocument) {
  std::string out;
  JsonWriter writer(out, JsonLayout::Pretty);
  writer.begin_object();
  writer.key("schema");
  // The schema is written as the value of the key just given, so it needs a writer that is waiting
  // for a value. It takes over the writer's current depth, which indents its lines one step
  // further than they would be at the top level.
  write_schema_json(writer, one_field("id", FieldType::facet({})));
  writer.key("opstamp");
  writer.u64_value(0);
  writer.end_object();
  // The text is complete as soon as the outer object is closed; no further call on the writer is
  // needed.
  EXPECT_EQ(out,
            "{\n  \"schema\": [\n    {\n      \"name\": \"id\",\n      \"type\": \"facet\",\n      \"options\": {\n"
            "        \"stored\": false\n      }\n    }\n  ],\n  \"opstamp\": 0\n}");
}

TEST(SchemaJson, ReaderDefaults) {
  struct Row {
    const char* tag;
    const char* options;
    FieldType want;
  };
  // For number, bool and bytes fields, missing or null fieldnorms take the value of indexed:
  // {"indexed":true,"stored":false} gives fieldnorms on, and with indexed false they stay off.
  // Date and address fields need the member. An enum name may be a string or the single key of an
  // object, as in {"freq":null}. Unknown members are skipped. In the array [true,null,false,true]
  // for u64, the places are indexed, fieldnorms, fast and stored, and the missing fifth leaves
  // coerce off.
  const Row rows[] = {
      {"u64", R"({"indexed":true,"stored":false})", FieldType::u64({.indexed = true, .fieldnorms = true})},
      {"u64", R"({"indexed":false,"stored":true})", FieldType::u64({.stored = true})},
      {"i64", R"({"indexed":true,"stored":true,"fieldnorms":null})",
       FieldType::i64({.indexed = true, .fieldnorms = true, .stored = true})},
      {"f64", R"({"indexed":true,"stored":false,"fieldnorms":false,"coerce":true})",
       FieldType::f64({.indexed = true, .coerce = true})},
      {"bool", R"({"stored":false,"indexed":false,"fast":true})", FieldType::boolean({.fast = true})},
      {"text", "{}", FieldType::str({})},
      {"text", R"({"indexing":null})", FieldType::str({})},
      {"text", R"({"indexing":{}})", FieldType::str({.indexing = TextFieldIndexing{}, .fast = {}})},
      {"text", R"({"indexing":{"tokenizer":"raw"},"fast":{"with_tokenizer":"raw","other":1}})",
       FieldType::str({.indexing = TextFieldIndexing{IndexOption::Basic, true, TokenizerName("raw")},
                       .fast = FastFieldTextOptions::with_tokenizer(TokenizerName("raw"))})},
      {"text", R"({"indexing":{"record":{"freq":null},"fieldnorms":false},"fast":true})",
       FieldType::str({.indexing = TextFieldIndexing{IndexOption::WithFreqs, false, TokenizerName()},
                       .fast = FastFieldTextOptions::enabled(true)})},
      {"date", R"({"indexed":true,"fieldnorms":true,"stored":false})",
       FieldType::date({.indexed = true, .fieldnorms = true})},
      {"date", R"({"indexed":true,"fieldnorms":true,"stored":false,"precision":{"milliseconds":{}}})",
       FieldType::date({.indexed = true, .fieldnorms = true, .precision = DatePrecision::Milliseconds})},
      {"bytes", R"({"indexed":true,"fast":false,"stored":true})",
       FieldType::bytes({.indexed = true, .fieldnorms = true, .stored = true})},
      {"bytes", R"({"indexed":false,"fast":true,"stored":false,"fieldnorms":null})", FieldType::bytes({.fast = true})},
      {"json_object", R"({"stored":true,"fast":false})", FieldType::json_object({.stored = true, .indexing = {}, .fast = {}})},
      {"json_object", R"({"stored":false,"indexing":{},"fast":false,"expand_dots_enabled":true})",
       FieldType::json_object({.indexing = TextFieldIndexing{}, .fast = {}, .expand_dots_enabled = true})},
      {"facet", R"({"stored":true,"unknown":[1,{"x":null}]})", FieldType::facet({.stored = true})},
      {"ip_addr", R"({"fieldnorms":true,"indexed":false,"stored":true,"fast":false})",
       FieldType::ip_addr({.stored = true, .fieldnorms = true})},
      // Array forms: values in declaration order, trailing defaults left off.
      {"u64", "[true,null,false,true]", FieldType::u64({.indexed = true, .fieldnorms = true, .stored = true})},
      {"date", R"([false,true,true,false,"microseconds"])",
       FieldType::date({.fieldnorms = true, .fast = true, .precision = DatePrecision::Microseconds})},
      {"text", R"([["freq",false],true])",
       FieldType::str({.indexing = TextFieldIndexing{IndexOption::WithFreqs, false, TokenizerName()}, .stored = true, .fast = {}})},
      {"text", "[]", FieldType::str({})},
      {"facet", "[true]", FieldType::facet({.stored = true})},
      {"bytes", "[true,false,true,false]", FieldType::bytes({.indexed = true, .fast = true})},
      {"json_object", "[true,null,false]", FieldType::json_object({.stored = true, .indexing = {}, .fast = {}})},
      {"ip_addr", "[true,false,true,false]", FieldType::ip_addr({.fast = true, .indexed = true})},
  };
  for (const Row& row : rows) {
    // The whole type is compared, so a default that lands in the wrong member fails the row even
    // if the named members are right.
    EXPECT_EQ(read_type(row.tag, row.options), row.want) << row.tag << " " << row.options;
  }
}

TEST(SchemaJson, EntryMembersInAnyOrder) {
  // The options cannot be understood before the type is known, so when they come first the reader
  // has to keep them until the type arrives. The other rows add unknown members and give the type
  // as an object with one key, whose value may be null or an empty object.
  const char* texts[] = {
      R"([{"name":"n","type":"u64","options":{"indexed":true,"stored":true}}])",
      R"([{"options":{"indexed":true,"stored":true},"type":"u64","name":"n"}])",
      R"([{"extra":{"type":"x"},"type":"u64","name":"n","other":null,"options":{"stored":true,"indexed":true}}])",
      R"([{"name":"n","type":{"u64":null},"options":{"indexed":true,"stored":true}}])",
      R"([{"name":"n","type":{"u64":{}},"options":{"indexed":true,"stored":true}}])",
  };
  // fieldnorms is on although no text mentions it, because it follows indexed.
  Schema want = one_field("n", FieldType::u64({.indexed = true, .fieldnorms = true, .stored = true}));
  for (const char* text : texts) {
    JsonResult<Schema> schema = parse_schema_json(text);
    ASSERT_TRUE(schema.has_value()) << text << ": " << schema.error().to_text();
    EXPECT_EQ(*schema, want) << text;
  }
}

TEST(SchemaJson, StructureErrors) {
  struct Row {
    std::string text;
    const char* message;
  };
  // An entry has no array form, unlike its options, so "[[]]" is refused. A missing name is
  // reported even when the options are faulty too: {} lacks the members a u64 needs, yet the
  // message is about the name. A repeated member is an error wherever the second copy stands, also
  // after type and options have both been read. The last row has two well-formed entries with the
  // same name, and there the message comes from adding the field to the schema.
  const Row rows[] = {
      {"{}", "invalid type: map, expected struct Schema"},
      {R"("x")", "invalid type: string \"x\", expected struct Schema"},
      {"[1]", "invalid type: integer `1`, expected struct FieldEntry"},
      {"[[]]", "invalid type: sequence, expected struct FieldEntry"},
      {R"([{"type":"u64","options":{}}])", "missing field `name`"},
      {R"([{"name":"n","options":{}}])", "missing field `type`"},
      {R"([{"name":"n"}])", "missing field `type`"},
      {R"([{"name":5,"type":"facet","options":{"stored":true}}])", "invalid type: integer `5`, expected a string"},
      {R"([{"name":"a","name":"b","type":"facet","options":{"stored":true}}])", "duplicate field `name`"},
      {R"([{"name":"n","type":"facet","type":"facet","options":{"stored":true}}])", "duplicate field `type`"},
      {R"([{"name":"n","options":{"stored":true},"options":{},"type":"facet"}])", "duplicate field `options`"},
      {R"([{"name":"n","type":"facet","options":{"stored":true},"type":"u64"}])", "duplicate field `type`"},
      {R"([{"name":"n","options":{"stored":true},"type":"facet","options":{}}])", "duplicate field `options`"},
      {R"([{"name":"n","type":"Text","options":{}}])",
       "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, "
       "`json_object`, `ip_addr`"},
      {R"([{"name":"n","type":5,"options":{}}])", "invalid type: integer `5`, expected string or map"},
      {R"([{"name":"n","type":null,"options":{}}])", "invalid type: null, expected string or map"},
      {R"([{"name":"n","type":{},"options":{}}])", "invalid value: map, expected map with a single key"},
      {R"([{"name":"n","type":{"u64":null,"i64":null},"options":{}}])",
       "invalid value: map, expected map with a single key"},
      {R"([{"name":"n","type":{"u64":5},"options":{}}])", "invalid type: integer `5`, expected unit"},
      {R"([{"name":"n","type":{"U64":null},"options":{}}])",
       "unknown variant `U64`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, "
       "`json_object`, `ip_addr`"},
      {R"([{"name":"t","type":"facet","options":{"stored":true}},{"name":"t","type":"u64","options":[true,null,false,false]}])",
       "Field already exists in schema t"},
  };
  for (const Row& row : rows) EXPECT_EQ(read_error(row.text), row.message) << row.text;

  // Runs over the ten type tags because the options are required even for text, where an empty
  // object would do and each member has a default.
  for (const char* tag : {"text", "u64", "i64", "f64", "bool", "date", "facet", "bytes", "json_object", "ip_addr"}) {
    EXPECT_EQ(read_error(R"([{"name":"n","type":")" + std::string(tag) + R"("}])"), "missing field `options`") << tag;
  }
}

TEST(SchemaJson, OptionErrors) {
  // A fast value of a wrong shape gives this one text whatever is wrong with it, so null, a bare
  // string and an object with the wrong key cannot be told apart by the message.
  const std::string untagged = "data did not match any variant of untagged enum FastFieldTextOptions";
  struct Row {
    const char* tag;
    const char* options;
    std::string message;
  };
  // Required members differ by type: a date needs fieldnorms where a number does not, and a JSON
  // field needs fast where text does not. Null counts as absent for a number's fieldnorms but is a
  // type error for stored. An array that ends too early reports its own length next to the full
  // number of elements: [true,null,false] for u64 stops before stored and gives "invalid length 3"
  // of 5, although the fifth is optional. An array that is too long gets a different message, with
  // its whole length.
  const Row rows[] = {
      {"u64", R"({"stored":true})", "missing field `indexed`"},
      {"u64", R"({"indexed":true})", "missing field `stored`"},
      {"u64", R"({"indexed":true,"indexed":true,"stored":true})", "duplicate field `indexed`"},
      {"i64", R"({"indexed":true,"stored":true,"fieldnorms":null,"fieldnorms":true})", "duplicate field `fieldnorms`"},
      {"u64", R"({"indexed":"yes","stored":true})", "invalid type: string \"yes\", expected a boolean"},
      {"f64", R"({"indexed":true,"stored":true,"fieldnorms":1.5})", "invalid type: floating point `1.5`, expected a boolean"},
      {"u64", "5", "invalid type: integer `5`, expected struct NumericOptionsDeser"},
      {"text", "true", "invalid type: boolean `true`, expected struct TextOptions"},
      {"text", R"({"stored":null})", "invalid type: null, expected a boolean"},
      {"text", R"({"indexing":"position"})", "invalid type: string \"position\", expected struct TextFieldIndexing"},
      {"text", R"({"indexing":{"record":"Position"}})",
       "unknown variant `Position`, expected one of `basic`, `freq`, `position`"},
      {"text", R"({"indexing":{"record":true}})", "invalid type: boolean `true`, expected string or map"},
      {"text", R"({"indexing":{"tokenizer":5}})", "invalid type: integer `5`, expected a string"},
      {"text", R"({"indexing":{"fieldnorms":true,"fieldnorms":true}})", "duplicate field `fieldnorms`"},
      {"text", R"({"fast":null})", untagged},
      {"text", R"({"fast":"raw"})", untagged},
      {"text", R"({"fast":{}})", untagged},
      {"text", R"({"fast":{"with_tokenizer":5}})", untagged},
      {"text", R"({"fast":["raw"]})", untagged},
      {"json_object", R"({"stored":true,"fast":{"tokenizer":"raw"}})", untagged},
      {"date", R"({"indexed":true,"stored":true})", "missing field `fieldnorms`"},
      {"date", R"({"indexed":true,"fieldnorms":true,"stored":true,"precision":"hours"})",
       "unknown variant `hours`, expected one of `seconds`, `milliseconds`, `microseconds`, `nanoseconds`"},
      {"facet", "{}", "missing field `stored`"},
      {"bytes", R"({"indexed":true,"stored":true})", "missing field `fast`"},
      {"json_object", R"({"fast":true})", "missing field `stored`"},
      {"json_object", R"({"stored":true})", "missing field `fast`"},
      {"ip_addr", R"({"stored":true,"indexed":true,"fieldnorms":true})", "missing field `fast`"},
      {"ip_addr", R"({"fast":true,"indexed":true,"fieldnorms":true})", "missing field `stored`"},
      {"ip_addr", R"({"fast":true,"stored":true,"fieldnorms":true})", "missing field `indexed`"},
      {"ip_addr", R"({"fast":true,"stored":true,"indexed":true})", "missing field `fieldnorms`"},
      // Array forms.
      {"u64", "[]", "invalid length 0, expected struct NumericOptionsDeser with 5 elements"},
      {"u64", "[true,null,false]", "invalid length 3, expected struct NumericOptionsDeser with 5 elements"},
      {"date", "[true,true,false]", "invalid length 3, expected struct DateOptions with 5 elements"},
      {"facet", "[]", "invalid length 0, expected struct FacetOptions with 1 element"},
      {"bytes", "[true,null]", "invalid length 2, expected struct BytesOptionsDeser with 4 elements"},
      {"json_object", "[true]", "invalid length 1, expected struct JsonObjectOptions with 4 elements"},
      {"json_object", "[true,null]", "invalid length 2, expected struct JsonObjectOptions with 4 elements"},
      {"ip_addr", "[true,true,true]", "invalid length 3, expected struct IpAddrOptions with 4 elements"},
      {"facet", "[true,false]", "invalid length 2, expected 1 element in sequence"},
      {"u64", "[true,true,true,true,true,true]", "invalid length 6, expected 5 elements in sequence"},
      {"u64", "[true,true,5]", "invalid type: integer `5`, expected a boolean"},
  };
  // The options text is added to the failure output, since several rows share a tag.
  for (const Row& row : rows) EXPECT_EQ(read_error(entry(row.tag, row.options)), row.message) << row.tag << row.options;
}

TEST(SchemaJson, ErrorPositions) {
  struct Row {
    std::string text;
    const char* error;
  };
  // Columns count from 1 and point at the last character read. In the second row the repeated key
  // ends at column 19, its closing quote. An error in the type or options is held back until the
  // entry is complete, so the missing `indexed` is placed at column 52, the closing brace of the
  // entry, and not inside the options. In the last row the text ends after 51 characters, and the
  // position is that of the last one.
  const Row rows[] = {
      // Read at once: placed where the value or key was read.
      {"[\n  {\"name\": 5}]", "invalid type: integer `5`, expected a string at line 2 column 12"},
      {"[{\"name\":\"a\",\"name\":\"b\"}]", "duplicate field `name` at line 1 column 19"},
      // Set aside: placed at the end of the entry.
      {"[{\"name\":\"n\",\n\"type\":\"Text\",\"options\":{}\n}]",
       "unknown variant `Text`, expected one of `text`, `u64`, `i64`, `f64`, `bool`, `date`, `facet`, `bytes`, "
       "`json_object`, `ip_addr` at line 3 column 1"},
      {"[{\"name\":\"n\",\"type\":\"u64\",\"options\":{\"stored\":true}}]", "missing field `indexed` at line 1 column 52"},
      {"[{\"type\":\"u64\"}]", "missing field `name` at line 1 column 15"},
      {"[] x", "trailing characters at line 1 column 4"},
      {"[{\"name\":\"n\",\"type\":\"u64\",\"options\":{\"stored\":true}", "EOF while parsing an object at line 1 column 51"},
  };
  for (const Row& row : rows) {
    JsonResult<Schema> schema = parse_schema_json(row.text);
    ASSERT_FALSE(schema.has_value()) << row.text;
    // Uses the full text with line and column, where the tables above compare the bare message.
    EXPECT_EQ(schema.error().to_text(), row.error) << row.text;
  }
}

TEST(SchemaJson, DeepNestingIsAnErrorNotACrash) {
  // The deep value sits in a member that facet options do not know. Skipped values must respect
  // the depth limit too, or a member that nobody reads could exhaust the stack.
  std::string deep = R"([{"name":"n","type":"facet","options":{"stored":true,"x":)";
  deep += std::string(100000, '[');
  // The brackets are balanced and the document is otherwise complete, so the depth is the only
  // reason left for refusing it.
  deep += std::string(100000, ']');
  deep += "}}]";
  EXPECT_EQ(read_error(deep), "recursion limit exceeded");
}

TEST(SchemaJson, NamesAreNotHeldToTheBuilderRule) {
  // A leading dash and an empty name are both accepted on reading. A schema text is taken as it
  // stands, so tightening the check here would make such schemas unreadable.
  JsonResult<Schema> schema = parse_schema_json(R"([{"name":"-x","type":"facet","options":{"stored":false}},
    {"name":"","type":"facet","options":{"stored":false}}])");
  ASSERT_TRUE(schema.has_value());
  // Fields are numbered by their place in the array, and the odd names can be looked up like
  // others, the empty one included.
  EXPECT_EQ(schema->get_field("-x").value(), Field(0));
  EXPECT_EQ(schema->get_field("").value(), Field(1));
}

}  // namespace
}  // namespace korvane
