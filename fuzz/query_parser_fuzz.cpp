// The whole query parse, strict and lenient, against a schema the input
// chooses: never a crash, never a hang, and the lenient parse always gives
// a query.
//
// Input: a byte giving the number of fields (1 to 8), one byte per field
// choosing its type and options, a byte choosing default fields, boosts and
// fuzzy settings, then the query text.
#include "engine/src/query/query_parser/query_parser.h"
#include "engine/src/schema/schema_builder.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Builds a schema from the leading bytes of the input, then parses the remaining text as a query
// against it. field_type turns one byte into a field type with its options, and the entry point
// adds those fields in order, so that Field(i) is the i-th name in kNames. One settings byte then
// picks the default fields, the boost and the fuzzy setting. The same parser runs the strict parse
// and then the lenient one, and printing each query walks its tree.
FieldType field_type(uint8_t choice) {
  // This bit switches indexing off, so a zero byte gives an indexed field.
  const bool indexed = (choice & 0x10) == 0;
  const bool fast = (choice & 0x20) != 0;
  // Two bits choose the record option; positions are listed twice so that 3 is a valid index too.
  static constexpr IndexOption kRecords[] = {IndexOption::Basic, IndexOption::WithFreqs,
                                             IndexOption::WithFreqsAndPositions, IndexOption::WithFreqsAndPositions};
  static constexpr const char* kTokenizers[] = {"default", "raw", "en_stem", "whitespace", "missing"};
  std::optional<TextFieldIndexing> indexing;
  if (indexed) {
    indexing = TextFieldIndexing{kRecords[(choice >> 6) & 3], true, TokenizerName(kTokenizers[(choice >> 6) % 5])};
  }
  NumericOptions numeric;
  numeric.indexed = indexed;
  numeric.fast = fast;
  // Text and JSON each have a second number, 10 and 11, which makes them more frequent; 9 and 12
  // to 15 fall through to the IP type.
  switch (choice & 0x0F) {
    case 0:
    case 10: {
      TextOptions text;
      text.indexing = indexing;
      text.fast = FastFieldTextOptions::enabled(fast);
      return FieldType::str(text);
    }
    case 1: return FieldType::u64(numeric);
    case 2: return FieldType::i64(numeric);
    case 3: return FieldType::f64(numeric);
    case 4: return FieldType::boolean(numeric);
    case 5: {
      DateOptions date;
      date.indexed = indexed;
      date.fast = fast;
      return FieldType::date(date);
    }
    case 6: return FieldType::facet(FacetOptions{});
    case 7: {
      BytesOptions bytes;
      bytes.indexed = indexed;
      bytes.fast = fast;
      return FieldType::bytes(bytes);
    }
    case 8:
    case 11: {
      JsonObjectOptions json;
      json.indexing = indexing;
      json.fast = FastFieldTextOptions::enabled(fast);
      // This bit is also the lower of the two that choose the record option, so the two settings
      // vary together.
      json.expand_dots_enabled = (choice & 0x40) != 0;
      return FieldType::json_object(json);
    }
    default: {
      IpAddrOptions ip;
      ip.indexed = indexed;
      ip.fast = fast;
      return FieldType::ip_addr(ip);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t num_fields = data[0] % 8 + 1;
  // The count byte, the field bytes and the settings byte must all be present: a first byte of 7
  // means eight fields and needs ten bytes. The query may be empty.
  if (size < 2 + num_fields) return 0;
  static constexpr const char* kNames[] = {"title", "body", "n", "x.y", "attrs", "tag", "when", "ip"};
  SchemaBuilder builder;
  for (size_t i = 0; i < num_fields; ++i) {
    // The names are distinct and there are eight of them, the most num_fields can be, so adding a
    // field has no reason to fail.
    FUZZ_CHECK(builder.add_field(*FieldEntry::create(kNames[i], field_type(data[1 + i]))).has_value());
  }
  Schema schema = std::move(builder).build();
  const uint8_t settings = data[1 + num_fields];
  std::vector<Field> default_fields;
  for (size_t i = 0; i < num_fields; ++i) {
    // Bit i selects field i, and a field that is not indexed is passed over even when its bit is
    // set.
    if (((settings >> i) & 1) != 0 && schema.get_field_entry(Field(static_cast<uint32_t>(i))).is_indexed()) {
      default_fields.push_back(Field(static_cast<uint32_t>(i)));
    }
  }
  QueryParser parser(schema, default_fields, TokenizerManager());
  // The top three bits serve twice: they also select fields 5 to 7 as defaults when the schema has
  // that many.
  if ((settings & 0x80) != 0) parser.set_field_boost(Field(0), 2.5f);
  if ((settings & 0x40) != 0) parser.set_field_fuzzy(Field(0), (settings & 0x20) != 0, 1, true);

  std::string_view query = fuzz::as_text(data + 2 + num_fields, size - 2 - num_fields);
  auto strict = parser.parse_query(query);
  if (strict) {
    FUZZ_CHECK(*strict != nullptr);
    (void)(*strict)->debug_text();
  } else {
    FUZZ_CHECK(!strict.error().display_text().empty());
  }
  // The lenient parse runs even after a strict refusal, since broken text is where it has to
  // recover.
  auto [lenient, errors] = parser.parse_query_lenient(query);
  FUZZ_CHECK(lenient != nullptr);
  (void)lenient->debug_text();
  for (const auto& error : errors) FUZZ_CHECK(!error.debug_text().empty());
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  // Eight fields: text, u64, date, JSON, text, facet, ip, bytes; all defaults.
  const std::string header = std::string("\x07") + '\xC0' + '\x01' + '\x05' + '\x08' + '\x00' + '\x06' + '\x09' +
                             '\x07' + '\xFF';
  std::vector<std::string> seeds;
  for (const char* query : {"title:'big dog'~2 AND n:[1 TO 5} -attrs.k:v^2", "x.y:'a b'* tag:/a/b ip:1.2.3.4",
                            "when:>=2020-01-01T00:00:00Z body: IN [a b]", "(a OR b) AND NOT c", "-a", "title:("}) {
    // The header is ten bytes, so with eight fields the query text begins right after it.
    seeds.push_back(header + query);
  }
  return seeds;
}
