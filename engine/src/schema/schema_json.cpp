/*
 * Converts a Schema to JSON and back, as an array of objects with "name", "type" and "options".
 * Writing walks the entries in id order and picks the option members by record type. Reading sets
 * "type" and "options" aside as JsonValue, because the options cannot be understood until the type
 * is known, then fills a record through the RecordShape table for that type. The entries go
 * through SchemaBuilder, which assigns ids by position and refuses repeated names. Errors travel
 * up through KV_TRY and KV_CHECK, so the first one ends the read.
 */
#include "engine/src/schema/schema_json.h"

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "common/src/json_record.h"
#include "common/src/result.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {

namespace {

// The "type" tags in field type order.
constexpr std::array<std::string_view, 10> kTypeTags = {"text", "u64", "i64",   "f64",         "bool",
                                                        "date", "facet", "bytes", "json_object", "ip_addr"};
// The position of a name is cast to IndexOption, so the order must match the enum: "position" is
// at 2, WithFreqsAndPositions.
constexpr std::array<std::string_view, 3> kRecordNames = {"basic", "freq", "position"};
// Positions here are cast to DatePrecision, so the order must follow that enum's values.
constexpr std::array<std::string_view, 4> kPrecisionNames = {"seconds", "milliseconds", "microseconds",
                                                             "nanoseconds"};

// ---- Writing ----

void write_indexing(JsonWriter& writer, const TextFieldIndexing& indexing) {
  writer.begin_object();
  writer.key("record");
  writer.string_value(index_option_json_name(indexing.record));
  writer.key("fieldnorms");
  writer.bool_value(indexing.fieldnorms);
  writer.key("tokenizer");
  writer.string_value(indexing.tokenizer.name());
  writer.end_object();
}

void write_fast_text(JsonWriter& writer, const FastFieldTextOptions& fast) {
  // A named tokenizer is written as an object and anything else as a plain bool; read_fast_text
  // accepts both forms.
  if (const TokenizerName* tokenizer = fast.tokenizer()) {
    writer.begin_object();
    writer.key("with_tokenizer");
    writer.string_value(tokenizer->name());
    writer.end_object();
  } else {
    writer.bool_value(fast.is_fast());
  }
}

void write_bool(JsonWriter& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.bool_value(value);
}

// The getters return null for any record type but the one held, so a single branch runs. Members
// are written in the order of the calls, which differs between types.
void write_options(JsonWriter& writer, const FieldType& type) {
  writer.begin_object();
  if (const TextOptions* text = type.text_options()) {
    // Absent indexing leaves the member out here, while a JSON object field writes an explicit
    // null.
    if (text->indexing) {
      writer.key("indexing");
      write_indexing(writer, *text->indexing);
    }
    write_bool(writer, "stored", text->stored);
    writer.key("fast");
    write_fast_text(writer, text->fast);
    if (text->coerce) write_bool(writer, "coerce", true);
  } else if (const NumericOptions* numeric = type.numeric_options()) {
    write_bool(writer, "indexed", numeric->indexed);
    write_bool(writer, "fieldnorms", numeric->fieldnorms);
    write_bool(writer, "fast", numeric->fast);
    write_bool(writer, "stored", numeric->stored);
    // Written only when true. The reader starts from false, so leaving it out loses nothing.
    if (numeric->coerce) write_bool(writer, "coerce", true);
  } else if (const DateOptions* date = type.date_options()) {
    write_bool(writer, "indexed", date->indexed);
    write_bool(writer, "fieldnorms", date->fieldnorms);
    write_bool(writer, "fast", date->fast);
    write_bool(writer, "stored", date->stored);
    writer.key("precision");
    writer.string_value(date_precision_json_name(date->precision));
  } else if (const FacetOptions* facet = type.facet_options()) {
    // Facets carry no indexed or fast flag to write, since FieldType answers true to both for
    // them.
    write_bool(writer, "stored", facet->stored);
  } else if (const BytesOptions* bytes = type.bytes_options()) {
    write_bool(writer, "indexed", bytes->indexed);
    write_bool(writer, "fieldnorms", bytes->fieldnorms);
    write_bool(writer, "fast", bytes->fast);
    write_bool(writer, "stored", bytes->stored);
  } else if (const JsonObjectOptions* json = type.json_object_options()) {
    write_bool(writer, "stored", json->stored);
    writer.key("indexing");
    if (json->indexing) {
      write_indexing(writer, *json->indexing);
    } else {
      // The array form of this record and read_indexing both take null as "no indexing".
      writer.null_value();
    }
    writer.key("fast");
    write_fast_text(writer, json->fast);
    write_bool(writer, "expand_dots_enabled", json->expand_dots_enabled);
  } else if (const IpAddrOptions* ip = type.ip_addr_options()) {
    write_bool(writer, "fast", ip->fast);
    write_bool(writer, "stored", ip->stored);
    write_bool(writer, "indexed", ip->indexed);
    write_bool(writer, "fieldnorms", ip->fieldnorms);
  }
  writer.end_object();
}

// ---- Reading: values set aside as JsonValue ----

// Null reads as absent.
JsonResult<std::optional<bool>> read_optional_bool(const JsonValue& value) {
  // The empty result lets the caller apply its fallback, just as if the member had been left out.
  if (value.is_null()) return std::optional<bool>();
  return std::optional<bool>(KV_TRY(json_to_bool(value)));
}

// A unit variant: its name, or {"name": null} / {"name": {}}.
JsonResult<size_t> read_variant(const JsonValue& value, std::span<const std::string_view> names) {
  // The result is the position in `names`, which callers cast to an enum.
  return json_unit_variant(value, names, /*accept_empty_object=*/true);
}

// A record given as an object of named members (any order, unknown ones
// ignored) or as an array of its values in declaration order. Members left
// out keep the record's default unless required.
template <class Record, size_t N>
struct RecordShape {
  // Used in the error for a value that is neither an object nor an array.
  std::string_view name;         // "struct DateOptions"
  // Used in the error for an array that ends before a required slot.
  std::string_view length_text;  // "struct DateOptions with 5 elements"
  // A member's position here is both its slot in the array form and the index handed to
  // read_member, so the three must be changed together.
  std::array<std::string_view, N> members;
  // Kept apart from the array rule because the two forms can differ, as they do for "indexing" of
  // a JSON object field.
  std::array<bool, N> required_in_object;
  std::array<bool, N> required_in_array;
  // A plain function pointer, so the lambdas in the shapes cannot capture anything.
  JsonResult<void> (*read_member)(size_t index, const JsonValue& value, Record& record);
};

// Both forms end in the same read_member calls; they differ in how the index is found, by key for
// an object and by position for an array.
template <class Record, size_t N>
JsonResult<Record> read_record(const JsonValue& value, const RecordShape<Record, N>& shape) {
  // Value-initialized, so a member that is never read keeps the initializer from its record type.
  Record record{};
  if (const JsonObject* object = value.as_object()) {
    std::array<bool, N> seen{};
    for (const JsonMember& member : *object) {
      size_t index = 0;
      while (index < N && shape.members[index] != member.key) ++index;
      // Skipped before the duplicate check, so an unknown member may even repeat.
      if (index == N) continue;
      if (seen[index]) return json_fail(json_duplicate_field(member.key));
      seen[index] = true;
      KV_CHECK(shape.read_member(index, member.value, record));
    }
    // Can run only after the whole object was seen, since members come in any order. The first gap
    // in declaration order is the one reported.
    for (size_t index = 0; index < N; ++index) {
      if (!seen[index] && shape.required_in_object[index]) return json_fail(json_missing_field(shape.members[index]));
    }
    return record;
  }
  if (const JsonArray* array = value.as_array()) {
    const size_t count = array->size();
    // Runs over N rather than the array's size, so slots past its end are checked too. For numeric
    // options [true, null, false, true] passes, as slot 4 is optional, while [true] fails at slot
    // 3 with length 1.
    for (size_t index = 0; index < N; ++index) {
      if (index < count) {
        KV_CHECK(shape.read_member(index, (*array)[index], record));
      } else if (shape.required_in_array[index]) {
        return json_fail(json_invalid_length(count, shape.length_text));
      }
    }
    // Checked after the known slots are read, so a bad value among those is reported before the
    // excess length.
    if (count > N) {
      // Six values for a five-member record give the expectation "5 elements in sequence".
      return json_fail(json_invalid_length(count, std::to_string(N) + (N == 1 ? " element" : " elements") + " in sequence"));
    }
    return record;
  }
  return json_fail(json_invalid_type_of(value, shape.name));
}

// Nothing is required, so {} and [] both give the default indexing record.
constexpr RecordShape<TextFieldIndexing, 3> kIndexingShape{
    "struct TextFieldIndexing",
    "struct TextFieldIndexing with 3 elements",
    {"record", "fieldnorms", "tokenizer"},
    {false, false, false},
    {false, false, false},
    [](size_t index, const JsonValue& value, TextFieldIndexing& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.record = static_cast<IndexOption>(KV_TRY(read_variant(value, kRecordNames))); break;
        case 1: record.fieldnorms = KV_TRY(json_to_bool(value)); break;
        // The default case stands for the last member, as read_record passes no index of N or
        // above. The other shapes do the same.
        default: record.tokenizer = TokenizerName(KV_TRY(json_to_string(value))); break;
      }
      return {};
    },
};

JsonResult<std::optional<TextFieldIndexing>> read_indexing(const JsonValue& value) {
  // Null and {} differ: null means no indexing at all, {} means indexing with default settings.
  if (value.is_null()) return std::optional<TextFieldIndexing>();
  return std::optional<TextFieldIndexing>(KV_TRY(read_record(value, kIndexingShape)));
}

// `true`/`false`, or {"with_tokenizer": name} with other members ignored.
JsonResult<FastFieldTextOptions> read_fast_text(const JsonValue& value) {
  // A bool settles the matter at once; the object form is looked at only when the value is not a
  // bool.
  if (std::optional<bool> flag = value.as_bool()) return FastFieldTextOptions::enabled(*flag);
  if (const JsonObject* object = value.as_object()) {
    const std::string* tokenizer = nullptr;
    bool duplicate = false;
    for (const JsonMember& member : *object) {
      if (member.key != "with_tokenizer") continue;
      // Remembered rather than reported here, so a repeated member ends in the same mismatch error
      // as the other failures.
      if (tokenizer != nullptr) duplicate = true;
      tokenizer = member.value.as_string();
      // A value that is not a string leaves the pointer null, which leads to the mismatch error
      // below. So does an object without the member.
      if (tokenizer == nullptr) break;
    }
    if (tokenizer != nullptr && !duplicate) return FastFieldTextOptions::with_tokenizer(TokenizerName(*tokenizer));
  }
  return json_fail(json_untagged_enum_mismatch("FastFieldTextOptions"));
}

// Every member is optional in both forms, so {} gives a text field with the record's defaults.
constexpr RecordShape<TextOptions, 4> kTextShape{
    "struct TextOptions",
    "struct TextOptions with 4 elements",
    {"indexing", "stored", "fast", "coerce"},
    {false, false, false, false},
    {false, false, false, false},
    [](size_t index, const JsonValue& value, TextOptions& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.indexing = KV_TRY(read_indexing(value)); break;
        case 1: record.stored = KV_TRY(json_to_bool(value)); break;
        case 2: record.fast = KV_TRY(read_fast_text(value)); break;
        default: record.coerce = KV_TRY(json_to_bool(value)); break;
      }
      return {};
    },
};

// Numeric options as read: field norms follow "indexed" unless given.
struct NumericOptionsDeser {
  bool indexed = false;
  // Optional, to tell "not given" from an explicit false; read_numeric_options resolves it.
  std::optional<bool> fieldnorms;
  bool fast = false;
  bool stored = false;
  bool coerce = false;
};

// "indexed" and "stored" are required. Since "stored" is in slot 3, the array form has to fill
// slots 1 and 2 as well: null will do for "fieldnorms", but "fast" needs a bool.
constexpr RecordShape<NumericOptionsDeser, 5> kNumericShape{
    "struct NumericOptionsDeser",
    "struct NumericOptionsDeser with 5 elements",
    {"indexed", "fieldnorms", "fast", "stored", "coerce"},
    {true, false, false, true, false},
    {true, false, false, true, false},
    [](size_t index, const JsonValue& value, NumericOptionsDeser& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.indexed = KV_TRY(json_to_bool(value)); break;
        case 1: record.fieldnorms = KV_TRY(read_optional_bool(value)); break;
        case 2: record.fast = KV_TRY(json_to_bool(value)); break;
        case 3: record.stored = KV_TRY(json_to_bool(value)); break;
        default: record.coerce = KV_TRY(json_to_bool(value)); break;
      }
      return {};
    },
};

JsonResult<NumericOptions> read_numeric_options(const JsonValue& value) {
  NumericOptionsDeser read = KV_TRY(read_record(value, kNumericShape));
  // {"indexed": true, "stored": false} gives fieldnorms true, and adding "fieldnorms": false turns
  // it off. The values are matched by position, so their order must follow the declaration of
  // NumericOptions.
  return NumericOptions{read.indexed, read.fieldnorms.value_or(read.indexed), read.fast, read.stored, read.coerce};
}

// Unlike the numeric shape, "fieldnorms" is required and has no fallback to "indexed"; "fast" and
// "precision" may be left out.
constexpr RecordShape<DateOptions, 5> kDateShape{
    "struct DateOptions",
    "struct DateOptions with 5 elements",
    {"indexed", "fieldnorms", "fast", "stored", "precision"},
    {true, true, false, true, false},
    {true, true, false, true, false},
    [](size_t index, const JsonValue& value, DateOptions& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.indexed = KV_TRY(json_to_bool(value)); break;
        case 1: record.fieldnorms = KV_TRY(json_to_bool(value)); break;
        case 2: record.fast = KV_TRY(json_to_bool(value)); break;
        case 3: record.stored = KV_TRY(json_to_bool(value)); break;
        default: record.precision = static_cast<DatePrecision>(KV_TRY(read_variant(value, kPrecisionNames))); break;
      }
      return {};
    },
};

// With a single member the index carries no information, so the lambda ignores it. Both {"stored":
// true} and [true] are accepted.
constexpr RecordShape<FacetOptions, 1> kFacetShape{
    "struct FacetOptions",
    "struct FacetOptions with 1 element",
    {"stored"},
    {true},
    {true},
    [](size_t, const JsonValue& value, FacetOptions& record) -> JsonResult<void> {
      record.stored = KV_TRY(json_to_bool(value));
      return {};
    },
};

// Bytes options as read, holding "fieldnorms" as optional for the same fallback as the numeric
// ones.
struct BytesOptionsDeser {
  bool indexed = false;
  std::optional<bool> fieldnorms;
  bool fast = false;
  bool stored = false;
};

// "fast" is required here, whereas the numeric shape lets it default to false.
constexpr RecordShape<BytesOptionsDeser, 4> kBytesShape{
    "struct BytesOptionsDeser",
    "struct BytesOptionsDeser with 4 elements",
    {"indexed", "fieldnorms", "fast", "stored"},
    {true, false, true, true},
    {true, false, true, true},
    [](size_t index, const JsonValue& value, BytesOptionsDeser& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.indexed = KV_TRY(json_to_bool(value)); break;
        case 1: record.fieldnorms = KV_TRY(read_optional_bool(value)); break;
        case 2: record.fast = KV_TRY(json_to_bool(value)); break;
        default: record.stored = KV_TRY(json_to_bool(value)); break;
      }
      return {};
    },
};

JsonResult<BytesOptions> read_bytes_options(const JsonValue& value) {
  BytesOptionsDeser read = KV_TRY(read_record(value, kBytesShape));
  // Falls back to `indexed` when norms were missing or null; a given false is kept.
  return BytesOptions{read.indexed, read.fieldnorms.value_or(read.indexed), read.fast, read.stored};
}

// "indexing" may be left out of the object form only.
constexpr RecordShape<JsonObjectOptions, 4> kJsonObjectShape{
    "struct JsonObjectOptions",
    "struct JsonObjectOptions with 4 elements",
    {"stored", "indexing", "fast", "expand_dots_enabled"},
    {true, false, true, false},
    {true, true, true, false},
    [](size_t index, const JsonValue& value, JsonObjectOptions& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.stored = KV_TRY(json_to_bool(value)); break;
        // In the array form this slot must be present, but it may be null for no indexing.
        case 1: record.indexing = KV_TRY(read_indexing(value)); break;
        case 2: record.fast = KV_TRY(read_fast_text(value)); break;
        default: record.expand_dots_enabled = KV_TRY(json_to_bool(value)); break;
      }
      return {};
    },
};

// All four members are required in both forms, so there is no fallback for "fieldnorms" as there
// is for bytes.
constexpr RecordShape<IpAddrOptions, 4> kIpAddrShape{
    "struct IpAddrOptions",
    "struct IpAddrOptions with 4 elements",
    {"fast", "stored", "indexed", "fieldnorms"},
    {true, true, true, true},
    {true, true, true, true},
    [](size_t index, const JsonValue& value, IpAddrOptions& record) -> JsonResult<void> {
      switch (index) {
        case 0: record.fast = KV_TRY(json_to_bool(value)); break;
        case 1: record.stored = KV_TRY(json_to_bool(value)); break;
        case 2: record.indexed = KV_TRY(json_to_bool(value)); break;
        default: record.fieldnorms = KV_TRY(json_to_bool(value)); break;
      }
      return {};
    },
};

// The kind alone decides how the options are read. Numeric and bytes options take a detour through
// their own readers to settle "fieldnorms"; the rest fill their final record directly.
JsonResult<FieldType> read_field_type(FieldTypeKind kind, const JsonValue& options) {
  switch (kind) {
    case FieldTypeKind::Str: return FieldType::str(KV_TRY(read_record(options, kTextShape)));
    case FieldTypeKind::U64: return FieldType::u64(KV_TRY(read_numeric_options(options)));
    case FieldTypeKind::I64: return FieldType::i64(KV_TRY(read_numeric_options(options)));
    case FieldTypeKind::F64: return FieldType::f64(KV_TRY(read_numeric_options(options)));
    case FieldTypeKind::Bool: return FieldType::boolean(KV_TRY(read_numeric_options(options)));
    case FieldTypeKind::Date: return FieldType::date(KV_TRY(read_record(options, kDateShape)));
    case FieldTypeKind::Facet: return FieldType::facet(KV_TRY(read_record(options, kFacetShape)));
    case FieldTypeKind::Bytes: return FieldType::bytes(KV_TRY(read_bytes_options(options)));
    case FieldTypeKind::JsonObject: return FieldType::json_object(KV_TRY(read_record(options, kJsonObjectShape)));
    case FieldTypeKind::IpAddr: return FieldType::ip_addr(KV_TRY(read_record(options, kIpAddrShape)));
  }
  // Not reached with a kind from read_type_tag, whose positions 0 to 9 all have a case.
  return json_fail(std::string("unknown field type"));
}

JsonResult<FieldTypeKind> read_type_tag(const JsonValue& value) {
  // The cast works because kTypeTags follows the enum: "json_object" is at position 8, the value
  // of JsonObject.
  return static_cast<FieldTypeKind>(KV_TRY(read_variant(value, kTypeTags)));
}

// The "type" and "options" members of one entry, in the order they came.
JsonResult<FieldType> read_tagged_field_type(const std::vector<JsonMember>& tagged) {
  // With neither member present, "type" is the one reported missing.
  if (tagged.empty()) return json_fail(json_missing_field("type"));
  const JsonMember& first = tagged[0];
  const bool type_first = first.key == "type";
  const std::string_view second_key = type_first ? "options" : "type";
  // A type tag is read before the member after it is looked at.
  std::optional<FieldTypeKind> kind;
  // Because of this order, an unknown tag is reported even when "options" is missing.
  if (type_first) kind = KV_TRY(read_type_tag(first.value));
  if (tagged.size() < 2) return json_fail(json_missing_field(second_key));
  const JsonMember& second = tagged[1];
  // The caller collects just these two keys, so a second one that is not the expected partner
  // repeats the first.
  if (second.key != second_key) return json_fail(json_duplicate_field(first.key));
  if (!type_first) kind = KV_TRY(read_type_tag(second.value));
  // `kind` is set on both paths by now, so it can be dereferenced.
  FieldType type = KV_TRY(read_field_type(*kind, type_first ? second.value : first.value));
  // A third member must repeat one of the two. It is reported only after the options were read, so
  // an error inside them comes first.
  if (tagged.size() > 2) return json_fail(json_duplicate_field(tagged[2].key));
  return type;
}

// One {"name", "type", "options"} object. "name" is read at once; "type" and
// "options" are set aside and read when the object has ended.
JsonResult<FieldEntry> read_field_entry(JsonReader& reader) {
  // Peeking first lets the error name the expected struct.
  if (KV_TRY(reader.peek_kind()) != JsonKind::Object) return json_fail(reader.invalid_type("struct FieldEntry"));
  KV_CHECK(reader.begin_object());
  std::optional<std::string> name;
  std::vector<JsonMember> tagged;
  while (std::optional<std::string_view> key = KV_TRY(reader.next_key())) {
    if (*key == "name") {
      if (name) return json_fail(reader.fix_position(json_duplicate_field("name")));
      name = std::string(KV_TRY(reader.read_string()));
    } else if (*key == "type" || *key == "options") {
      // The key is only a view, so it is copied before the reader moves on to the value.
      std::string member_key(*key);
      JsonValue value = KV_TRY(reader.read_value());
      // Appended in the order met and without a duplicate check, which read_tagged_field_type
      // makes later from the list.
      tagged.push_back(JsonMember{std::move(member_key), std::move(value)});
    } else {
      // The value of an unknown key still has to be consumed before the next key can be read.
      KV_CHECK(reader.skip_value());
    }
  }
  KV_CHECK(reader.end_object());
  if (!name) return json_fail(reader.fix_position(json_missing_field("name")));
  // KV_TRY is not used here because the error has to go through fix_position before it is
  // returned.
  JsonResult<FieldType> type = read_tagged_field_type(tagged);
  if (!type) return json_fail(reader.fix_position(std::move(type).error()));
  return FieldEntry::unchecked(std::move(*name), std::move(*type));
}

}  // namespace

// Entries are written in id order, so reading the array back gives each field the same id. The
// writer comes from the caller, so a schema can be part of a larger document.
void write_schema_json(JsonWriter& writer, const Schema& schema) {
  writer.begin_array();
  for (const FieldEntry& entry : schema.fields()) {
    writer.begin_object();
    writer.key("name");
    writer.string_value(entry.name());
    writer.key("type");
    // The kind's number is the index into kTypeTags.
    writer.string_value(kTypeTags[static_cast<size_t>(entry.field_type().kind())]);
    writer.key("options");
    write_options(writer, entry.field_type());
    writer.end_object();
  }
  writer.end_array();
}

std::string schema_json_text(const Schema& schema, JsonLayout layout) {
  std::string out;
  JsonWriter writer(out, layout);
  write_schema_json(writer, schema);
  return out;
}

// Reads one array from the caller's reader and does not check what follows it, which lets a schema
// sit inside a larger document.
JsonResult<Schema> read_schema_json(JsonReader& reader) {
  if (KV_TRY(reader.peek_kind()) != JsonKind::Array) return json_fail(reader.invalid_type("struct Schema"));
  KV_CHECK(reader.begin_array());
  SchemaBuilder builder;
  while (KV_TRY(reader.next_element())) {
    FieldEntry entry = KV_TRY(read_field_entry(reader));
    // The builder numbers entries by position, so the first element becomes field 0. A repeated
    // name fails here.
    Result<Field> added = builder.add_field(std::move(entry));
    if (!added) {
      const std::string* text = added.error().text();
      // Prefers the error's bare text and falls back to its full message when there is none;
      // reader.error makes it a JSON error.
      return json_fail(reader.error(text != nullptr ? *text : added.error().message()));
    }
  }
  KV_CHECK(reader.end_array());
  // build() can be called only on an rvalue, hence the move; the builder is not used again.
  return std::move(builder).build();
}

JsonResult<Schema> parse_schema_json(std::string_view text) {
  JsonReader reader(text, kJsonDefaultDepthLimit);
  Schema schema = KV_TRY(read_schema_json(reader));
  // Finishing the reader belongs here, where the schema is meant to be the whole text.
  KV_CHECK(reader.finish());
  return schema;
}

}  // namespace korvane
