/*
 * Checks how a document packs its values into one byte buffer plus a list of field entries, and
 * how JSON text is turned into that packed form. Leaves are written as nodes, containers as their
 * children first and then a list of references to them, while booleans and nulls live in the entry
 * or reference alone. The packing tests add values, look at the raw bytes and entries, and read
 * back through views, iterators or owned values. The JSON tests hold the full reader, the quick
 * pass for flat texts and the writer into shared buffers to the same bytes and entries.
 */
#include "engine/src/schema/compact_document.h"

#include <gtest/gtest.h>

#include "engine/src/schema/facet.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes node_bytes(const CompactDocument& doc) { return Bytes(doc.node_data().begin(), doc.node_data().end()); }

// An entry's three parts copied into an ordinary struct, which gives table rows and equality
// checks something aligned to compare. For a value with bytes the address is the offset of its
// node; for a boolean it is the value itself, and null stores 0.
struct Entry {
  uint16_t field;
  uint8_t node_type;
  uint32_t address;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> entries(const CompactDocument& doc) {
  std::vector<Entry> out;
  for (const FieldValueAddr& addr : doc.field_value_addrs()) out.push_back({addr.field, addr.node_type, addr.address});
  return out;
}

TEST(CompactDocumentTest, NewDocumentIsEmpty) {
  CompactDocument doc;
  EXPECT_EQ(doc.num_values(), 0u);
  EXPECT_TRUE(doc.node_data().empty());
  EXPECT_TRUE(doc.values_grouped_by_field().empty());
}

TEST(CompactDocumentTest, NodeBytesOfLeavesAndContainers) {
  struct Case {
    const char* name;
    OwnedValue value;
    Bytes node_data;
    Entry entry;
  };
  const uint8_t raw[] = {9, 8};
  // Lengths and addresses are VInts whose last byte has 0x80 set, so a two-byte text starts with
  // 0x82. The array writes its u64 at 0 to 7, then at address 8 a length of 4 and two references:
  // type 2 at address 0, and type 0 with address 0. The object writes its key at 0, then at
  // address 2 a length of 4, a reference to the key (type 1, address 0) and its value (type 9,
  // where address 1 means true).
  const Case cases[] = {
      {"bool", OwnedValue::boolean(true), {}, {3, 9, 1}},
      {"false", OwnedValue::boolean(false), {}, {3, 9, 0}},
      {"null", OwnedValue::null(), {}, {3, 0, 0}},
      {"str", OwnedValue::str("ab"), {0x82, 'a', 'b'}, {3, 1, 0}},
      {"u64", OwnedValue::u64(0x0102), {2, 1, 0, 0, 0, 0, 0, 0}, {3, 2, 0}},
      {"i64", OwnedValue::i64(-2), {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {3, 3, 0}},
      {"f64 raw bits", OwnedValue::f64(1.0), {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, {3, 4, 0}},
      {"date", OwnedValue::date(DateTime::from_timestamp_nanos(1)), {1, 0, 0, 0, 0, 0, 0, 0}, {3, 5, 0}},
      {"facet", OwnedValue::facet(*Facet::from_text("/a/b")), {0x83, 'a', 0, 'b'}, {3, 6, 0}},
      {"bytes", OwnedValue::bytes(Bytes(raw, raw + 2)), {0x82, 9, 8}, {3, 7, 0}},
      {"ip reversed", OwnedValue::ip_addr(*parse_ip_addr("1.2.3.4")),
       {4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {3, 8, 0}},
      {"array", OwnedValue::array({OwnedValue::u64(7), OwnedValue::null()}),
       {7, 0, 0, 0, 0, 0, 0, 0, 0x84, 0x02, 0x80, 0x00, 0x80}, {3, 12, 8}},
      {"object", OwnedValue::object({{"k", OwnedValue::boolean(true)}}), {0x81, 'k', 0x84, 1, 0x80, 9, 0x81},
       {3, 11, 2}},
      {"empty array", OwnedValue::array({}), {0x80}, {3, 12, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh document per row keeps the expected addresses counted from 0.
    CompactDocument doc;
    ASSERT_TRUE(doc.add_field_value(3, c.value));
    EXPECT_EQ(node_bytes(doc), c.node_data);
    EXPECT_EQ(entries(doc), std::vector<Entry>{c.entry});
    auto [field, compact] = doc.field_value(0);
    EXPECT_EQ(field, 3u);
    EXPECT_EQ(doc.container_to_owned(compact), c.value);
  }
}

TEST(CompactDocumentTest, PreTokenizedNodeHoldsItsJson) {
  Token token;
  token.offset_to = 1;
  token.position = 0;
  token.text = "a";
  OwnedValue value = OwnedValue::pre_tok(PreTokenizedString{"a", {token}});
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(0, value));
  std::string json = R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})";
  // One length byte is enough because the text is 99 bytes, below 128: 99 | 0x80 is 0xE3. A longer
  // sample would need a second length byte here.
  Bytes expected = {static_cast<uint8_t>(json.size() | 0x80)};
  expected.insert(expected.end(), json.begin(), json.end());
  EXPECT_EQ(node_bytes(doc), expected);
  EXPECT_EQ(doc.container_to_owned(doc.field_value(0).second), value);
}

TEST(CompactDocumentTest, IteratorsReadNestedValuesInPlace) {
  OwnedValue value = OwnedValue::object({
      {"k", OwnedValue::i64(-1)},
      {"list", OwnedValue::array({OwnedValue::str("x"), OwnedValue::object({{"inner", OwnedValue::u64(2)}})})},
  });
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(1, value));
  CompactValue root = doc.field_value(0).second;
  ASSERT_EQ(root.node_type, NodeType::Object);
  std::optional<ValueView> view = doc.read_value(root);
  ASSERT_TRUE(view.has_value());
  ObjectIter entries = view->object_iter();
  auto first = entries.next();
  EXPECT_EQ(first->first, "k");
  EXPECT_EQ(first->second.as_i64(), -1);
  auto second = entries.next();
  EXPECT_EQ(second->first, "list");
  ArrayIter elements = second->second.array_iter();
  EXPECT_EQ(elements.next()->as_str(), "x");
  EXPECT_EQ(elements.next()->object_iter().next()->second.as_u64(), 2u);
  EXPECT_FALSE(elements.next().has_value());
  EXPECT_FALSE(entries.next().has_value());
  // Borrowed text points into the node data.
  const uint8_t* data = doc.node_data().data();
  // The key has to lie inside the node buffer, not in a copy, so such a view is good only while
  // the document keeps that buffer.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(first->first.data()), data);
  EXPECT_LT(reinterpret_cast<const uint8_t*>(first->first.data()), data + doc.node_data().size());
  EXPECT_EQ(doc.container_to_owned(root), value);
}

TEST(CompactDocumentTest, CompactIteratorsStopAtDamagedReferences) {
  CompactDocument doc;
  // 13 is not a node type. The iterator simply ends on it, while read_child_ref reports the
  // reason.
  const Bytes bad_type = {13, 0x80};
  CompactArrayIter bad(&doc, bad_type);
  EXPECT_FALSE(bad.next().has_value());
  std::span<const uint8_t> refs = bad_type;
  auto error = read_child_ref(refs);
  ASSERT_FALSE(error.has_value());
  EXPECT_EQ(error.error().message(), "Invalid value type id: 13");
  // A complete reference (type 0, address 0), then type 2 whose address byte 0x01 lacks the 0x80
  // end mark. The first is delivered, the second ends the iteration, and a further call must not
  // start it again.
  const Bytes truncated = {0x00, 0x80, 0x02, 0x01};
  CompactArrayIter cut(&doc, truncated);
  EXPECT_EQ(cut.next()->node_type, NodeType::Null);
  EXPECT_FALSE(cut.next().has_value());
  EXPECT_FALSE(cut.next().has_value());
  // The key reference is well formed but points at address 5 of a document with no node bytes.
  const Bytes key_out_of_range = {0x01, 0x85, 0x00, 0x80};
  CompactObjectIter object(&doc, key_out_of_range);
  EXPECT_FALSE(object.next().has_value());
  EXPECT_FALSE(doc.read_value(CompactValue{&doc, NodeType::U64, 0}).has_value());
  EXPECT_FALSE(doc.read_value(CompactValue{&doc, NodeType::Str, 100}).has_value());
}

TEST(CompactDocumentTest, ReadTextGivesTheBytesOfTextNodesOnly) {
  CompactDocument doc;
  // A text of 200 bytes has a two-byte length.
  const std::string long_text(200, 'x');
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::str("héllo")));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::str(long_text)));
  const Facet facet = *Facet::from_text("/a/b");
  ASSERT_TRUE(doc.add_field_value(1, OwnedValue::facet(facet)));
  ASSERT_TRUE(doc.add_field_value(2, OwnedValue::bytes({0, 1, 2})));
  ASSERT_TRUE(doc.add_field_value(3, OwnedValue::u64(7)));
  ASSERT_TRUE(doc.add_field_value(3, OwnedValue::str("")));
  EXPECT_EQ(doc.read_text(doc.field_value(0).second), "héllo");
  EXPECT_EQ(doc.read_text(doc.field_value(1).second), long_text);
  // A facet comes back in its encoded form, with a zero byte between the steps, not as "/a/b".
  EXPECT_EQ(doc.read_text(doc.field_value(2).second), facet.encoded_str());
  // The explicit length is needed: the bytes start with zero, so a plain literal would be taken as
  // an empty text.
  EXPECT_EQ(doc.read_text(doc.field_value(3).second), std::string_view("\0\1\2", 3));
  EXPECT_FALSE(doc.read_text(doc.field_value(4).second).has_value());
  EXPECT_EQ(doc.read_text(doc.field_value(5).second), "");
  EXPECT_FALSE(doc.read_text(CompactValue{&doc, NodeType::Str, 10000}).has_value());
  EXPECT_FALSE(doc.read_text(CompactValue{&doc, NodeType::Null, 0}).has_value());
}

TEST(CompactDocumentTest, ReadWordGivesTheWordOfNumberNodesOnly) {
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::u64(0x0102030405060708)));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::i64(-2)));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::f64(1.5)));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::date(DateTime::from_timestamp_nanos(-7))));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::str("12345678")));
  ASSERT_TRUE(doc.add_field_value(0, OwnedValue::boolean(true)));
  // Words are the raw 64 bits: -2 comes back as its two's complement and 1.5 as its IEEE 754
  // pattern, so the caller has to know the type to interpret them.
  EXPECT_EQ(doc.read_word(doc.field_value(0).second), 0x0102030405060708u);
  EXPECT_EQ(doc.read_word(doc.field_value(1).second), static_cast<uint64_t>(int64_t{-2}));
  EXPECT_EQ(doc.read_word(doc.field_value(2).second), 0x3FF8000000000000u);
  EXPECT_EQ(doc.read_word(doc.field_value(3).second), static_cast<uint64_t>(int64_t{-7}));
  // Eight characters would fill a word, but the node type decides, not the size. A boolean is
  // refused too, as it has no node to read.
  EXPECT_FALSE(doc.read_word(doc.field_value(4).second).has_value());
  EXPECT_FALSE(doc.read_word(doc.field_value(5).second).has_value());
  EXPECT_FALSE(doc.read_word(CompactValue{&doc, NodeType::U64, 10000}).has_value());
}

TEST(CompactDocumentTest, ValuesGroupByFieldKeepingInsertionOrder) {
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(5, OwnedValue::u64(1)));
  ASSERT_TRUE(doc.add_field_value(2, OwnedValue::u64(2)));
  ASSERT_TRUE(doc.add_field_value(5, OwnedValue::u64(3)));
  ASSERT_TRUE(doc.add_field_value(2, OwnedValue::u64(4)));
  // Groups come in ascending field order, and within a group the values keep the order they were
  // added in: fields 5, 2, 5, 2 holding 1, 2, 3, 4 read as 2, 4 and then 1, 3.
  auto groups = doc.values_grouped_by_field();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first, 2u);
  EXPECT_EQ(groups[1].first, 5u);
  std::vector<uint64_t> values;
  for (const auto& [field, list] : groups) {
    for (CompactValue value : list) values.push_back(doc.read_value(value)->as_u64());
  }
  EXPECT_EQ(values, (std::vector<uint64_t>{2, 4, 1, 3}));
}

TEST(CompactDocumentTest, WithNodesOfListsAnotherDocumentsNodesUnderItsOwnFields) {
  CompactDocument source;
  ASSERT_TRUE(source.add_field_value(0, OwnedValue::str("kept")));
  ASSERT_TRUE(source.add_field_value(1, OwnedValue::u64(7)));
  // The node bytes are taken over but not the entries, so addresses known from the source still
  // hold in the copy.
  CompactDocument copy = CompactDocument::with_nodes_of(source.node_data());
  EXPECT_EQ(copy.num_values(), 0u);
  EXPECT_EQ(node_bytes(copy), node_bytes(source));
  const auto [first_field, text] = source.field_value(0);
  const auto [second_field, number] = source.field_value(1);
  // Adds an entry without writing a node. Order and field ids differ from the source's, which
  // shows that neither is taken from it.
  ASSERT_TRUE(copy.push_field_value(9, NodeRef{number.node_type, number.address}));
  ASSERT_TRUE(copy.push_field_value(4, NodeRef{text.node_type, text.address}));
  EXPECT_EQ(entries(copy), (std::vector<Entry>{{9, 2, number.address}, {4, 1, text.address}}));
  EXPECT_EQ(copy.read_text(copy.field_value(1).second), "kept");
  EXPECT_EQ(copy.read_word(copy.field_value(0).second), 7u);
  // The mask is the union of what field_kind_bit gives for each pair of field and node type: here
  // 9 with u64 and 4 with text.
  EXPECT_EQ(copy.field_kind_mask(), CompactDocument::field_kind_bit(9, 2) | CompactDocument::field_kind_bit(4, 1));
}

TEST(CompactDocumentTest, ResetToNodesOfLeavesWhatWithNodesOfMakes) {
  CompactDocument source;
  ASSERT_TRUE(source.add_field_value(0, OwnedValue::str("kept")));
  CompactDocument reused;
  ASSERT_TRUE(reused.add_field_value(3, OwnedValue::u64(9)));
  // Longer than the source's text, so leftover bytes would show when the buffers are compared.
  ASSERT_TRUE(reused.add_field_value(4, OwnedValue::str("a longer text than the source holds")));
  reused.reset_to_nodes_of(source.node_data());
  const CompactDocument fresh = CompactDocument::with_nodes_of(source.node_data());
  EXPECT_EQ(reused.num_values(), 0u);
  EXPECT_EQ(reused.field_kind_mask(), 0u);
  EXPECT_EQ(node_bytes(reused), node_bytes(fresh));
  const auto [field, text] = source.field_value(0);
  ASSERT_TRUE(reused.push_field_value(1, NodeRef{text.node_type, text.address}));
  EXPECT_EQ(reused.read_text(reused.field_value(0).second), "kept");
  EXPECT_EQ(reused.field_kind_mask(), CompactDocument::field_kind_bit(1, static_cast<uint8_t>(text.node_type)));
}

// Entries are 7 bytes, so every other one sits misaligned: reading them must
// copy the fields out (the sanitizer build catches a reference bound to one).
TEST(CompactDocumentTest, FieldValuesReadMisalignedEntries) {
  CompactDocument doc;
  // 65535 is the largest field id allowed, and 258 has two different nonzero bytes (1 and 2), so a
  // swapped or shifted copy would change it. The value is the negated id, which ties each value to
  // its entry.
  const uint32_t fields[] = {65535, 1, 258, 7};
  for (uint32_t field : fields) ASSERT_TRUE(doc.add_field_value(field, OwnedValue::i64(-int64_t(field))));
  size_t i = 0;
  for (auto [field, value] : doc.field_values()) {
    ASSERT_LT(i, std::size(fields));
    EXPECT_EQ(field, fields[i]);
    EXPECT_EQ(value.node_type, NodeType::I64);
    EXPECT_EQ(doc.read_value(value)->as_i64(), -int64_t(fields[i]));
    ++i;
  }
  // Catches a walk that stops early, which the checks inside the loop would not notice.
  EXPECT_EQ(i, std::size(fields));
}

TEST(CompactDocumentTest, FieldIdsAbove65535AreRefused) {
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(65535, OwnedValue::str("ok")));
  auto refused = doc.add_field_value(65536, OwnedValue::str("no"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*refused.error().text(), "support only up to u16::MAX field ids");
  EXPECT_EQ(doc.num_values(), 1u);
  // The refused value left neither entry nor node: the 3 bytes are the length and the two letters
  // of "ok".
  EXPECT_EQ(doc.node_data().size(), 3u);
}

// Field ids follow the order of the calls: a is 0, b is 1, j is 2 and f is 3, and the tests below
// print or compare those numbers. The name zz is not in the schema, so its members are checked as
// JSON and then ignored.
Schema test_schema() {
  SchemaBuilder builder;
  TextOptions text;
  text.stored = true;
  NumericOptions numeric;
  numeric.stored = true;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_TRUE(builder.add_field(*FieldEntry::create("a", FieldType::str(text))));
  EXPECT_TRUE(builder.add_field(*FieldEntry::create("b", FieldType::u64(numeric))));
  EXPECT_TRUE(builder.add_field(*FieldEntry::create("j", FieldType::json_object(JsonObjectOptions{}))));
  EXPECT_TRUE(builder.add_field(*FieldEntry::create("f", FieldType::facet(FacetOptions{}))));
  return std::move(builder).build();
}

TEST(CompactDocumentTest, ParseJsonAddsMembersInKeyOrder) {
  Schema schema = test_schema();
  // An array adds one value per element, and an unknown name adds none. The members of j come out
  // as x, y although the text has y first.
  auto doc = CompactDocument::parse_json(schema, R"({"b": [1, 2], "zz": 3, "a": "x", "j": {"y": [1], "x": null}, "b": [3]})");
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  std::vector<std::string> added;
  for (auto [field, value] : doc->field_values()) {
    added.push_back(std::to_string(field) + "=" + doc->container_to_owned(value).debug_text());
  }
  // The later "b" replaces the earlier one, as in a map of members.
  EXPECT_EQ(added, (std::vector<std::string>{R"(0=Str("x"))", "1=U64(3)",
                                             R"(2=Object([("x", Null), ("y", Array([I64(1)]))]))"}));
  // Nested objects read as maps too: the later "text" of a pre-tokenized value wins.
  auto pre_tok = CompactDocument::parse_json(schema, R"({"a": {"text": "old", "tokens": [], "text": "new"}})");
  ASSERT_TRUE(pre_tok.has_value()) << pre_tok.error().message();
  auto [pre_tok_field, pre_tok_value] = *pre_tok->field_values().begin();
  EXPECT_EQ(pre_tok_field, 0u);
  EXPECT_EQ(pre_tok->container_to_owned(pre_tok_value).as_pre_tok()->text, "new");
  // Two values for b and one for a. This document is also the reference for the reparse at the
  // end.
  auto two = CompactDocument::parse_json(schema, R"({"b": [1, 2], "a": "x", "zz": 3})");
  ASSERT_TRUE(two.has_value());
  EXPECT_EQ(two->num_values(), 3u);
  // A later member replaces an earlier one that would have failed.
  auto replaced = CompactDocument::parse_json(schema, R"({"b": "bad", "a": "x", "a": "y", "b": 5})");
  ASSERT_TRUE(replaced.has_value()) << replaced.error().message();
  ASSERT_EQ(replaced->num_values(), 2u);
  EXPECT_EQ(replaced->read_text(replaced->field_value(0).second), "y");
  EXPECT_EQ(replaced->read_word(replaced->field_value(1).second), 5u);
  auto empty = CompactDocument::parse_json(schema, R"({"b": []})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->num_values(), 0u);
  // Parsed into the room of a document that held values, none of them stay.
  auto reparsed = CompactDocument::parse_json(schema, R"({"b": [1, 2], "a": "x", "zz": 3})", std::move(*replaced));
  ASSERT_TRUE(reparsed.has_value());
  EXPECT_EQ(node_bytes(*reparsed), node_bytes(*two));
  EXPECT_EQ(entries(*reparsed), entries(*two));
  EXPECT_EQ(reparsed->field_kind_mask(), two->field_kind_mask());
}

// Keys written with escapes and texts of many members read as the plain
// forms do.
TEST(CompactDocumentTest, ParseJsonEscapedKeysAndManyMembers) {
  Schema schema = test_schema();
  struct Case {
    std::string text;
    std::vector<std::string> added;
  };
  std::string many = "{";
  // Writes twelve pairs of b and zz; with the a below that makes 25 members, of which b = 12 and a
  // = "z" remain.
  for (int i = 1; i <= 12; ++i) many += "\"b\": " + std::to_string(i) + ", \"zz\": 0, ";
  many += "\"a\": \"z\"}";
  // Code point 0061 is the letter a. Escapes are resolved before names are compared, so the
  // escaped and the plain key count as the same member whichever comes first.
  const Case cases[] = {
      {R"({"\u0061": "x", "b": 1})", {R"(0=Str("x"))", "1=U64(1)"}},
      {R"({"a": "x", "\u0061": "y"})", {R"(0=Str("y"))"}},
      {R"({"\u0061": "x", "a": "y"})", {R"(0=Str("y"))"}},
      {many, {R"(0=Str("z"))", "1=U64(12)"}},
      {R"({"f": "/x/y", "a": "z", "f": "/w"})", {R"(0=Str("z"))", "3=Facet(Facet(/w))"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = CompactDocument::parse_json(schema, c.text);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::vector<std::string> added;
    for (auto [field, value] : doc->field_values()) {
      added.push_back(std::to_string(field) + "=" + doc->container_to_owned(value).debug_text());
    }
    EXPECT_EQ(added, c.added);
  }
}

// Tricky texts read into the room of one document after another: escapes
// and surrogates, invalid UTF-8, repeated keys, numbers at their edges, deep
// nesting, and long texts whose length takes two VInt bytes.
TEST(CompactDocumentTest, ParseJsonTrickyTexts) {
  Schema schema = test_schema();
  struct Case {
    std::string text;
    std::vector<std::string> added;  // empty with a failure
    std::string failure;
  };
  const std::string long_text(200, 'w');
  // The outer object counts as a level: 126 arrays make 127 levels and are read, 127 make 128 and
  // are refused, even under a name the schema lacks.
  const std::string nested = std::string(126, '[') + "1" + std::string(126, ']');
  const std::string too_deep = std::string(127, '[') + "1" + std::string(127, ']');
  const std::string not_json = "The provided string is not valid JSON";
  // Text that breaks the rules of JSON fails the whole document, even where the fault sits under
  // zz: half a surrogate pair, bytes that are not UTF-8, a number too large for a double. 2^64
  // under b is different: it is valid JSON, read as a floating point number, and fails at the
  // conversion to u64, with the rounded value in the message. 9999999999999999999 is below 2^64
  // and still fits.
  const std::vector<Case> cases = {
      {R"({"a":"x\"y\\z\/\b\f\n\r\t"})", {R"(0=Str("x\"y\\z/\u{8}\u{c}\n\r\t"))"}, ""},
      {R"({"a":"\ud83d\ude00 \u00e9"})", {"0=Str(\"\xF0\x9F\x98\x80 \xC3\xA9\")"}, ""},
      {R"({"a":"\ud83d"})", {}, not_json},
      {R"({"a":"\ude00"})", {}, not_json},
      {R"({"zz":"\ud83d x"})", {}, not_json},
      {"{\"a\":\"\xC3\x28\"}", {}, not_json},
      {"{\"zz\":\"\xED\xA0\x80\"}", {}, not_json},
      {"{\"a\":\"\x01\"}", {}, not_json},
      {R"({"a":"x","a":"y","a":"z"})", {R"(0=Str("z"))"}, ""},
      {R"({"b":18446744073709551615,"a":""})", {R"(0=Str(""))", "1=U64(18446744073709551615)"}, ""},
      {R"({"b":18446744073709551616})", {}, R"(The field '"b"' could not be parsed: OverflowError { expected: "u64", json: Number(1.8446744073709552e19) })"},
      {R"({"b":9999999999999999999,"b":0})", {"1=U64(0)"}, ""},
      {R"({"b":1.0})", {}, R"(The field '"b"' could not be parsed: OverflowError { expected: "u64", json: Number(1.0) })"},
      {R"({"zz":1e400})", {}, not_json},
      {R"({"zz":-0,"b":0})", {"1=U64(0)"}, ""},
      {"{\"a\":\"" + long_text + "\"}", {"0=Str(\"" + long_text + "\")"}, ""},
      {"{\"a\":\"" + long_text + "\\n\"}", {"0=Str(\"" + long_text + "\\n\")"}, ""},
      {"{\"zz\":" + nested + ",\"b\":2}", {"1=U64(2)"}, ""},
      {"{\"zz\":" + too_deep + ",\"b\":2}", {}, not_json},
      {" {\n\t\"a\" : \"x\" ,\r\n \"b\" : 3 } ", {R"(0=Str("x"))", "1=U64(3)"}, ""},
      {R"({"a":"x"} x)", {}, not_json},
      {R"({"a":"x",})", {}, not_json},
      {R"({"\u0062":7,"a":"\u0078"})", {R"(0=Str("x"))", "1=U64(7)"}, ""},
  };
  // Passed from case to case, so anything a previous document left behind would turn up in the
  // next result.
  CompactDocument room;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = CompactDocument::parse_json(schema, c.text, std::move(room));
    if (!c.failure.empty()) {
      ASSERT_FALSE(doc.has_value());
      EXPECT_EQ(doc.error().message(), c.failure);
      // The room was moved into the failed call, so the next case starts from a fresh document.
      room = CompactDocument();
      continue;
    }
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    std::vector<std::string> added;
    for (auto [field, value] : doc->field_values()) {
      added.push_back(std::to_string(field) + "=" + doc->container_to_owned(value).debug_text());
    }
    EXPECT_EQ(added, c.added);
    room = std::move(*doc);
  }
}

// Flat texts, which a quick pass reads, give what the full reader gives for
// the same members beside one that only it reads: the same node bytes and
// values, or the same failure.
TEST(CompactDocumentTest, ParseJsonFlatTextsReadAsTheFullReaderReadsThem) {
  Schema schema = test_schema();
  const std::string long_text(200, 'w');
  const std::vector<std::string> members = {
      R"("a":"x","b":1)",
      R"("b":1,"a":"x")",
      R"("f":"/p/q","a":"x\"y\n","b":18,"zz":"not a field","j":"x")",
      R"("a":"x","b":2,"a":"y","b":3,"f":"/a","f":"/b")",
      R"("a":"café \\ \/","zz":12345678901234567)",
      "\"a\":\"" + long_text + "\",\"b\":9999999999999999999",
      "\"a\":\"" + long_text + "\\t\"",
      R"( "a" : "x" , "b" : 0 )",
      R"("b":"x")",
      R"("a":7)",
      R"("f":"x/y","a":"x")",
      R"("j":5,"b":"x")",
      // Eight u64 nodes of 8 bytes from a few bytes of text each, and more
      // members of known names than the usual record holds.
      R"("b":0,"b":1,"b":2,"b":3,"b":4,"b":5,"b":6,"zz":"","b":7)",
      R"("a":"1","a":"2","a":"3","a":"4","a":"5","a":"6","a":"7","a":"8","a":"9","b":1)",
  };
  CompactDocument flat_room;
  CompactDocument full_room;
  for (const std::string& text : members) {
    SCOPED_TRACE(text);
    auto flat = CompactDocument::parse_json(schema, "{" + text + "}", std::move(flat_room));
    // zz is not a field, so the extra null changes which reader runs but not the expected result.
    auto full = CompactDocument::parse_json(schema, "{" + text + ",\"zz\":null}", std::move(full_room));
    // Both rooms were moved from; they get an empty document at once because a failing row leaves
    // the loop body early.
    flat_room = CompactDocument();
    full_room = CompactDocument();
    ASSERT_EQ(flat.has_value(), full.has_value());
    if (!flat) {
      EXPECT_EQ(flat.error().message(), full.error().message());
      continue;
    }
    EXPECT_EQ(node_bytes(*flat), node_bytes(*full));
    EXPECT_EQ(entries(*flat), entries(*full));
    EXPECT_EQ(flat->field_kind_mask(), full->field_kind_mask());
    flat_room = std::move(*flat);
    full_room = std::move(*full);
  }
}

// The usual record written into buffers that already hold documents: the
// bytes and values parse_json gives, addressed from the tail's start; every
// other text leaves the buffers as they were.
TEST(CompactDocumentTest, UsualJsonWrittenIntoATailAsParseJsonReadsIt) {
  Schema schema = test_schema();
  const std::string long_text(300, 'w');
  // Texts the writer takes. Unknown names add nothing, the later a replaces the earlier one, and
  // the 300-byte text needs a two-byte length. Eight members of a known name still fit.
  const std::vector<std::string> taken = {
      "{}",
      R"({"zz":"only unknown names","zy":12})",
      R"({"b":17,"a":"x \"y\" z","zz":"skipped","a":"later wins"})",
      "{\"a\":\"" + long_text + "\",\"b\":9999999999999999999}",
      R"({"b":0,"b":1,"b":2,"b":3,"b":4,"b":5,"b":6,"b":7})",
  };
  // Texts the writer declines. A refusal does not mean bad JSON: the first row is one that
  // parse_json can read. Nine members of a known name are too many, and an escaped quote is taken
  // above while a numeric escape is not.
  const std::vector<std::string> left = {
      R"({"f":"/a","a":"x"})",         // a facet
      R"({"a":"x","b":"1"})",          // a string under a u64 field
      R"({"a":7})",                    // a number under a text field
      R"({"a":"x","j":1})",            // a json field
      R"({"a":"x","b":-1})",           // no unsigned integer
      R"({"a":"x","a":"x","a":"x","a":"x","a":"x","a":"x","a":"x","a":"x","a":"x"})",
      R"({"a":"\u0041"})",
      R"({"a":"x"} [])",
      R"(["a"])",
  };
  const Bytes before = {0xAA, 0xBB, 0xCC};
  for (const std::string& text : taken) {
    SCOPED_TRACE(text);
    auto expected = CompactDocument::parse_json(schema, text);
    ASSERT_TRUE(expected.has_value()) << expected.error().message();
    std::vector<uint8_t> nodes = before;
    std::vector<FieldValueAddr> values(2, FieldValueAddr{9, 1, 9});
    // The tail starts at byte 1 although the buffer already holds 3 bytes, so the first new node
    // has address 2. New entries start at index 2, after the two existing ones.
    DocumentTail tail{nodes, 1, values, values.size()};
    // Earlier contents must not leak into the unescaped text.
    std::string scratch = "left from before";
    ASSERT_TRUE(CompactDocument::parse_usual_json(schema, text, scratch, tail));
    EXPECT_EQ(Bytes(nodes.begin(), nodes.begin() + 3), before);
    EXPECT_EQ(Bytes(nodes.begin() + 3, nodes.end()), node_bytes(*expected));
    std::vector<Entry> written;
    for (size_t i = 2; i < values.size(); ++i) {
      // Addresses count from the tail's start, two bytes before the nodes.
      const uint32_t address = values[i].address;
      // Taking off those 2 bytes gives the address the node has in a document of its own. This
      // works because the values here are text and u64 nodes, whose address is an offset.
      written.push_back({values[i].field, values[i].node_type, address - 2});
    }
    EXPECT_EQ(written, entries(*expected));
    // Describes the new values alone, not the two entries of field 9 that were there before.
    EXPECT_EQ(tail.field_kind_mask, expected->field_kind_mask());
  }
  for (const std::string& text : left) {
    SCOPED_TRACE(text);
    std::vector<uint8_t> nodes = before;
    std::vector<FieldValueAddr> values(1, FieldValueAddr{9, 1, 9});
    DocumentTail tail{nodes, 0, values, values.size()};
    std::string scratch;
    EXPECT_FALSE(CompactDocument::parse_usual_json(schema, text, scratch, tail));
    // Some rows are refused after a good a has been read, so whatever was appended for it has to
    // be taken back or held off until the text is known to pass.
    EXPECT_EQ(nodes, before);
    EXPECT_EQ(values.size(), 1u);
    EXPECT_EQ(tail.field_kind_mask, 0u);
  }
}

TEST(CompactDocumentTest, ParseJsonFailures) {
  Schema schema = test_schema();
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are compared in full, so they pin the details: a wrong element is quoted by itself
  // ([2], not the whole array), object members are printed in key order, and -1 under a u64 is an
  // overflow, not a type error.
  const Case cases[] = {
      {"[1]", "The provided string is not valid JSON"},
      {"{\"a\": ", "The provided string is not valid JSON"},
      {"", "The provided string is not valid JSON"},
      {R"({"b": "x"})", R"(The field '"b"' could not be parsed: TypeError { expected: "a u64", json: String("x") })"},
      {R"({"b": [1, [2]]})", R"(The field '"b"' could not be parsed: TypeError { expected: "U64", json: Array [Number(2)] })"},
      {R"({"b": {"y": 1, "x": 2}})",
       R"(The field '"b"' could not be parsed: TypeError { expected: "U64", json: Object {"x": Number(2), "y": Number(1)} })"},
      {R"({"a": "fine", "b": -1})", R"(The field '"b"' could not be parsed: OverflowError { expected: "u64", json: Number(-1) })"},
      // The whole text reads as JSON before any field value is converted.
      {R"({"b": "x", "a": "y")", "The provided string is not valid JSON"},
      {R"({"zz": 4e4441, "a": "x"})", "The provided string is not valid JSON"},
      // Fields fail in key order, whatever the order of the text.
      {R"({"j": 5, "b": "x"})", R"(The field '"b"' could not be parsed: TypeError { expected: "a u64", json: String("x") })"},
      {R"({"f": "x/y"})",
       R"(The field '"f"' could not be parsed: ParseError { error: "Failed to parse the facet string: 'x/y'", json: String("x/y") })"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto doc = CompactDocument::parse_json(schema, c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().message(), c.message);
  }
  // [1] is valid JSON but no object, and counts as the same kind of failure as broken text.
  EXPECT_EQ(CompactDocument::parse_json(schema, "[1]").error().kind, DocumentParseError::Kind::NotJson);
}

}  // namespace
}  // namespace korvane
