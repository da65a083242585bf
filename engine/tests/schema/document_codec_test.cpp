/*
 * Checks the binary form of stored documents, byte by byte where a layout is spelled out and by
 * round trips where values are random. A document is filled field by field, written as a record
 * against a schema, read back under format version 1 or 2 and compared value by value. A record is
 * a count, then for each stored value a four-byte field id, a type code and the value's own bytes.
 * Cut, damaged or too deeply nested input must give an error instead of ending the process. Random
 * tests use fixed seeds, so a failure repeats.
 */
#include "engine/src/schema/document_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/src/fixed_width.h"
#include "common/src/vint.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

using Bytes = std::vector<uint8_t>;

// Fields 0 to 3 stored text fields, field 4 not stored.
Schema codec_schema() {
  SchemaBuilder builder;
  TextOptions stored;
  stored.stored = true;
  // Ids follow the order of adding, so f0 to f3 become fields 0 to 3 and "unstored" becomes 4. The
  // tests below write these ids as plain numbers, so a field inserted before the last one would
  // shift them.
  for (const char* name : {"f0", "f1", "f2", "f3"}) {
    EXPECT_TRUE(builder.add_field(*FieldEntry::create(name, FieldType::str(stored))));
  }
  EXPECT_TRUE(builder.add_field(*FieldEntry::create("unstored", FieldType::str(TextOptions{}))));
  return std::move(builder).build();
}

// Encodes one value without a record around it: the type code and payload, with no count and no
// field id. Tests use it to build the expected bytes of a whole record from its parts.
Bytes encode_value(const OwnedValue& value) {
  Bytes out;
  EXPECT_TRUE(BinaryDocumentSerializer::serialize_value(value.as_view(), out));
  return out;
}

// The token leaves offset_from and position_length at their defaults. They still appear in the
// stored JSON as 0 and 1, which ValueBytesForEveryCode relies on.
PreTokenizedString sample_pre_tok() {
  Token token;
  token.offset_to = 1;
  token.position = 0;
  token.text = "a";
  return PreTokenizedString{"a", {token}};
}

TEST(DocumentCodecTest, RecordBytes) {
  Schema schema = codec_schema();
  CompactDocument empty;
  Bytes out;
  ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, empty, out));
  // The count is a variable-length integer of seven bits per byte whose last byte has the high bit
  // set, so 0 is written as 0x80 and 1 as 0x81. An empty document still takes this one byte.
  EXPECT_EQ(out, Bytes{0x80});

  CompactDocument doc;
  // Field 4 is not stored and field 9 is unknown to the schema. Both are accepted by the document
  // but left out of the record, and the count must leave them out too: three values are added, yet
  // the record starts with 0x81.
  ASSERT_TRUE(doc.add_field_value(4, OwnedValue::str("skipped")));
  ASSERT_TRUE(doc.add_field_value(1, OwnedValue::str("hi")));
  ASSERT_TRUE(doc.add_field_value(9, OwnedValue::str("not in schema")));
  out.clear();
  ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, doc, out));
  EXPECT_EQ(out, (Bytes{0x81, 1, 0, 0, 0, 0, 0x82, 'h', 'i'}));

  // Appends: the store's block buffer already holds earlier records.
  Bytes block = {0xAA};
  ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, empty, block));
  EXPECT_EQ(block, (Bytes{0xAA, 0x80}));
}

// Pins the type code and payload of each kind of value, then decodes the same bytes. Stored
// records depend on these numbers, so a changed row here means that existing records would be read
// differently.
TEST(DocumentCodecTest, ValueBytesForEveryCode) {
  const uint8_t raw[] = {5, 6};
  std::string pre_tok_json =
      R"({"text":"a","tokens":[{"offset_from":0,"offset_to":1,"position":0,"text":"a","position_length":1}]})";
  // Code 7 is followed by a second code, here 0, and then the JSON as a length-prefixed string.
  // Setting the high bit on the size gives a correct length only while the JSON is shorter than
  // 128 bytes.
  Bytes pre_tok = {7, 0, static_cast<uint8_t>(0x80 | pre_tok_json.size())};
  pre_tok.insert(pre_tok.end(), pre_tok_json.begin(), pre_tok_json.end());
  struct Case {
    OwnedValue value;
    Bytes bytes;
  };
  const Case cases[] = {
      {OwnedValue::str("hi"), {0, 0x82, 'h', 'i'}},
      {OwnedValue::u64(1), {1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::i64(-1), {2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {OwnedValue::facet(*Facet::from_text("/a/b")), {3, 0x83, 'a', 0, 'b'}},
      {OwnedValue::bytes(Bytes(raw, raw + 2)), {4, 0x82, 5, 6}},
      {OwnedValue::date(DateTime::from_timestamp_nanos(1'000'000'000)), {5, 0x00, 0xCA, 0x9A, 0x3B, 0, 0, 0, 0}},
      {OwnedValue::f64(1.0), {6, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF}},
      {OwnedValue::f64(-0.0), {6, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
      {OwnedValue::pre_tok(sample_pre_tok()), pre_tok},
      {OwnedValue::boolean(true), {9, 1}},
      {OwnedValue::boolean(false), {9, 0}},
      {OwnedValue::ip_addr(*parse_ip_addr("::1")), {10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::ip_addr(*parse_ip_addr("1.2.3.4")), {10, 4, 3, 2, 1, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::null(), {11}},
      {OwnedValue::array({OwnedValue::u64(1)}), {12, 0x81, 1, 1, 0, 0, 0, 0, 0, 0, 0}},
      {OwnedValue::array({}), {12, 0x80}},
      {OwnedValue::object({{"k", OwnedValue::null()}}), {13, 0x82, 0, 0x81, 'k', 11}},
      {OwnedValue::object({}), {13, 0x80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.debug_text());
    EXPECT_EQ(encode_value(c.value), c.bytes);
    // Each value decodes back as the only value of a record.
    Bytes record = {0x81, 2, 0, 0, 0};
    record.insert(record.end(), c.bytes.begin(), c.bytes.end());
    auto doc = BinaryDocumentDeserializer::read_document(record, 2);
    ASSERT_TRUE(doc.has_value()) << doc.error().message();
    ASSERT_EQ(doc->num_values(), 1u);
    EXPECT_EQ(doc->field_value(0).first, 2u);
    EXPECT_EQ(doc->container_to_owned(doc->field_value(0).second), c.value);
  }
}

TEST(DocumentCodecTest, VersionOneDatesAreMicroseconds) {
  // The payload 40 42 0F is 0x0F4240, or 1,000,000. Version 1 takes it as microseconds and yields
  // 1,000,000,000 nanoseconds, while version 2 takes the same bytes as nanoseconds.
  const Bytes record = {0x81, 0, 0, 0, 0, 5, 0x40, 0x42, 0x0F, 0, 0, 0, 0, 0};  // 1,000,000
  auto v1 = BinaryDocumentDeserializer::read_document(record, 1);
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->read_value(v1->field_value(0).second)->as_date().into_timestamp_nanos(), 1'000'000'000);
  auto v2 = BinaryDocumentDeserializer::read_document(record, 2);
  ASSERT_TRUE(v2.has_value());
  EXPECT_EQ(v2->read_value(v2->field_value(0).second)->as_date().into_timestamp_nanos(), 1'000'000);
  // Microseconds whose nanoseconds leave the 64-bit range.
  const Bytes huge = {0x81, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x40};
  auto refused = BinaryDocumentDeserializer::read_document(huge, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, DeserializeError::Kind::CorruptedValue);
  EXPECT_TRUE(BinaryDocumentDeserializer::read_document(huge, 2).has_value());
}

// Code 8 holds an object as raw JSON text. Decoding turns it into ordinary values: the date string
// becomes a Date, 1 becomes an I64, and the keys come out sorted, "a" before "b".
TEST(DocumentCodecTest, LegacyJsonObjectValues) {
  std::string json = R"({"b": 1, "a": ["2024-01-01T00:00:00Z", {"z": null}]})";
  // The JSON has no length in front of it, so the reader finds its end by parsing. A second value
  // follows directly after the closing brace to show that reading resumes at exactly the right
  // byte.
  Bytes record = {0x82, 0, 0, 0, 0, 8};
  record.insert(record.end(), json.begin(), json.end());
  const Bytes after = {1, 0, 0, 0, 9, 1};
  record.insert(record.end(), after.begin(), after.end());
  auto doc = BinaryDocumentDeserializer::read_document(record, 2);
  ASSERT_TRUE(doc.has_value()) << doc.error().message();
  ASSERT_EQ(doc->num_values(), 2u);
  EXPECT_EQ(doc->container_to_owned(doc->field_value(0).second).debug_text(),
            R"(Object([("a", Array([Date(2024-01-01T00:00:00Z), Object([("z", Null)])])), ("b", I64(1))]))");
  EXPECT_EQ(doc->container_to_owned(doc->field_value(1).second), OwnedValue::boolean(true));
}

TEST(DocumentCodecTest, DecoderErrors) {
  // Wraps the bytes of one value as a record with a count of 1 and field id 0, so that a case has
  // to give only the faulty value.
  auto record = [](const Bytes& value) {
    Bytes out = {0x81, 0, 0, 0, 0};
    for (uint8_t b : value) out.push_back(b);
    return out;
  };
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
    DeserializeError::Kind kind = DeserializeError::Kind::CorruptedValue;
  };
  const std::string read = "The value could not be read: ";
  const std::string eof = read + "failed to fill whole buffer";
  const std::string vint = read + "Reach end of buffer while reading VInt";
  // Cases without record() damage the frame itself. In "huge count", nine 0x7F bytes give 63 set
  // bits and the final 0x81 adds the top one, so the count is 2^64 - 1 with a single value behind
  // it. The expected error is the end of the buffer, which means the count must not be trusted for
  // reserving memory. In "string length cut", 0x05 lacks the high bit and so promises another
  // length byte.
  const Case cases[] = {
      {"empty record", {}, "Reach end of buffer while reading VInt"},
      {"code 14", record({14}), "No field type is associated with code 14"},
      {"code 255", record({255}), "No field type is associated with code 255"},
      {"extension 1", record({7, 1}), "No extended field type is associated with code 1"},
      {"missing extension", record({7}), "failed to fill whole buffer"},
      {"bool 2", record({9, 2}), "invalid bool value on deserialization, data corrupted"},
      {"missing bool", record({9}), "failed to fill whole buffer"},
      {"short u64", record({1, 1, 2, 3}), "failed to fill whole buffer"},
      {"short ip", record({10, 1, 2}), "failed to fill whole buffer"},
      {"string past end", record({0, 0x85, 'a'}), "failed to fill whole buffer"},
      {"string length cut", record({0, 0x05}), "Reach end of buffer while reading VInt"},
      {"invalid utf-8", record({0, 0x81, 0xFF}), "stream did not contain valid UTF-8"},
      {"invalid utf-8 facet", record({3, 0x81, 0xC3}), "stream did not contain valid UTF-8"},
      {"bad pre-tokenized", record({7, 0, 0x82, '{', '}'}), "Failed to parse string data as PreTokenizedString."},
      {"object key not text", record({13, 0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 11}),
       "Type Mismatch: Expected String but found U64", DeserializeError::Kind::TypeMismatch},
      {"odd object count", record({13, 0x81, 0, 0x81, 'k'}), "object with an odd item count 1"},
      {"array past end", record({12, 0x82, 11}), "failed to fill whole buffer"},
      {"count beyond values", {0x82, 0, 0, 0, 0, 11}, "failed to fill whole buffer"},
      {"field id cut", {0x81, 0, 0}, "failed to fill whole buffer"},
      {"field id above u16", {0x81, 0, 0, 1, 0, 11}, "support only up to u16::MAX field ids, found field 65536"},
      {"json not object", record({8, '[', ']'}), "stored JSON value is not an object"},
      {"json cut", record({8, '{', '"', 'a', '"'}), "EOF while parsing an object at line 1 column 4"},
      {"huge count", {0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F, 0x81, 0, 0, 0, 0, 11},
       "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = BinaryDocumentDeserializer::read_document(c.bytes, 2);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error().kind, c.kind);
    // A CorruptedValue message carries the common prefix in front of its cause, while a
    // TypeMismatch message stands alone.
    std::string expected = c.kind == DeserializeError::Kind::CorruptedValue ? read + c.message : c.message;
    EXPECT_EQ(doc.error().message(), expected);
    EXPECT_EQ(KorvaneError(doc.error()).kind(), KorvaneError::Kind::DeserializeError);
  }
}

TEST(DocumentCodecTest, NestingDeeperThanTheJsonLimitIsRefused) {
  auto nested = [](size_t depth) {
    Bytes out = {0x81, 0, 0, 0, 0};
    for (size_t i = 0; i < depth; ++i) {
      // Each level is an array of one element, code 12 and count 1, with a null in the innermost.
      // The input therefore grows by two bytes per level.
      out.push_back(12);
      out.push_back(0x81);
    }
    out.push_back(11);
    return out;
  };
  EXPECT_TRUE(BinaryDocumentDeserializer::read_document(nested(128), 2).has_value());
  auto deep = BinaryDocumentDeserializer::read_document(nested(129), 2);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message(), "The value could not be read: stored value nested deeper than 128 levels");
  // Far past the limit, so the depth has to be checked on the way down. A reader that recursed
  // first and checked later could exhaust the stack.
  auto very_deep = BinaryDocumentDeserializer::read_document(nested(100000), 2);
  ASSERT_FALSE(very_deep.has_value());
}

// The depth limit also holds when a value is added to a document. A value at the limit must
// survive writing and reading, and one level more is refused before any record exists, so a
// document cannot be stored and then prove unreadable.
TEST(DocumentCodecTest, DocumentsHoldOnlyValuesTheirRecordsCanBeReadBackWith) {
  auto nested = [](size_t depth) {
    OwnedValue value = OwnedValue::null();
    for (size_t i = 0; i < depth; ++i) {
      OwnedValue::Array elements;
      elements.push_back(std::move(value));
      value = OwnedValue::array(std::move(elements));
    }
    return value;
  };
  Schema schema = codec_schema();
  CompactDocument doc;
  ASSERT_TRUE(doc.add_field_value(0, nested(kMaxStoredNesting)));
  Bytes record;
  ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, doc, record));
  auto decoded = BinaryDocumentDeserializer::read_document(record, 2);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
  EXPECT_EQ(decoded->container_to_owned(decoded->field_value(0).second), nested(kMaxStoredNesting));

  auto refused = doc.add_field_value(1, nested(kMaxStoredNesting + 1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*refused.error().text(), "value nested deeper than 128 levels");
  // A refused value leaves the document as it was, holding just the first one.
  EXPECT_EQ(doc.num_values(), 1u);
}

// Draws values of each kind from one seeded generator. Kinds, sizes and contents share that
// generator, so adding or reordering a draw changes the values that follow for the same seed.
class RandomValues {
 public:
  explicit RandomValues(uint64_t seed) : rng_(seed) {}

  OwnedValue value(int depth) {
    // Kinds 11 and 12 are the containers. With depth 0 the range stops at 10, and the containers
    // pass on depth - 1, so the recursion ends.
    int kind = pick(depth > 0 ? 13 : 11);
    switch (kind) {
      case 0: return OwnedValue::null();
      case 1: return OwnedValue::str(text());
      case 2: return OwnedValue::u64(rng_());
      case 3: return OwnedValue::i64(static_cast<int64_t>(rng_()));
      case 4: {
        uint64_t bits = rng_();
        double value;
        std::memcpy(&value, &bits, 8);
        // Random bits would almost never produce negative zero, so about a quarter of the doubles
        // are set to it. Its sign must survive the encoding.
        return OwnedValue::f64(pick(4) == 0 ? -0.0 : value);
      }
      case 5: return OwnedValue::boolean(pick(2) == 1);
      case 6: return OwnedValue::date(DateTime::from_timestamp_nanos(static_cast<int64_t>(rng_())));
      case 7: {
        std::vector<std::string> segments(static_cast<size_t>(pick(3)));
        for (std::string& segment : segments) segment = text();
        return OwnedValue::facet(Facet::from_path(segments));
      }
      case 8: {
        std::vector<uint8_t> bytes(static_cast<size_t>(pick(40)));
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng_());
        return OwnedValue::bytes(std::move(bytes));
      }
      case 9: {
        Ipv6Addr addr;
        for (uint8_t& b : addr.octets) b = static_cast<uint8_t>(rng_());
        return OwnedValue::ip_addr(addr);
      }
      case 10: {
        Token token;
        token.offset_from = rng_() % 10;
        // Built on offset_from so that a token does not end before it starts; equal offsets, an
        // empty token, are possible.
        token.offset_to = token.offset_from + rng_() % 10;
        token.position = rng_() % 100;
        token.text = text();
        return OwnedValue::pre_tok(PreTokenizedString{text(), {token, token}});
      }
      case 11: {
        OwnedValue::Array values(static_cast<size_t>(pick(4)));
        for (OwnedValue& element : values) element = value(depth - 1);
        return OwnedValue::array(std::move(values));
      }
      default: {
        OwnedValue::Object entries(static_cast<size_t>(pick(4)));
        for (OwnedEntry& entry : entries) entry = OwnedEntry{text(), value(depth - 1)};
        return OwnedValue::object(std::move(entries));
      }
    }
  }

  // Returns 0 to n - 1. n must be above zero, since the remainder by zero is undefined.
  int pick(int n) { return static_cast<int>(rng_() % static_cast<uint64_t>(n)); }

 private:
  std::string text() {
    // Quotes, backslashes, a newline and a control character exercise escaping in the JSON of
    // pre-tokenized text, and the longer characters exercise lengths counted in bytes. The 10 in
    // the draw below must match the number of pieces.
    static const char* const pieces[] = {"a", "é", "\"", "\\", "\n", "ü", "日本", "x y", "\x01", "€"};
    std::string out;
    for (int i = pick(5); i > 0; --i) out += pieces[pick(10)];
    return out;
  }

  std::mt19937_64 rng_;
};

TEST(DocumentCodecTest, RandomDocumentsRoundTrip) {
  Schema schema = codec_schema();
  RandomValues random(42);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<uint32_t, OwnedValue>> values;
    CompactDocument doc;
    for (int i = random.pick(6); i > 0; --i) {
      // Draws from fields 0 to 3, which are all stored, so the record has to return as many values
      // as were added. The same field may come up several times, and the values must keep the
      // order of adding.
      uint32_t field = static_cast<uint32_t>(random.pick(4));
      values.emplace_back(field, random.value(3));
      ASSERT_TRUE(doc.add_field_value(field, values.back().second));
    }
    Bytes record;
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, doc, record));
    auto decoded = BinaryDocumentDeserializer::read_document(record, 2);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message();
    ASSERT_EQ(decoded->num_values(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      auto [field, value] = decoded->field_value(i);
      EXPECT_EQ(field, values[i].first);
      OwnedValue back = decoded->container_to_owned(value);
      EXPECT_EQ(back, values[i].second) << back.debug_text() << " vs " << values[i].second.debug_text();
    }
    // Writing the decoded document again gives the same record.
    Bytes again;
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, *decoded, again));
    EXPECT_EQ(again, record);
  }
}

// Records copy texts, bytes and words straight from the document's nodes:
// the bytes must be those of the values encoded one by one, whichever way
// the stored fields are given.
TEST(DocumentCodecTest, RecordsHoldEachStoredValueAsItsOwnEncoding) {
  Schema schema = codec_schema();
  const StoredFieldSet stored(schema);
  RandomValues random(11);
  for (int round = 0; round < 200; ++round) {
    CompactDocument doc;
    Bytes expected;
    uint64_t count = 0;
    // The values are gathered apart from the record because the count goes in front of them and is
    // known only after the loop.
    Bytes values;
    // Up to 20 values, so that some records hold more than a few; every
    // fourth record only texts and words, which are copied from the nodes.
    const bool copied_kinds_only = round % 4 == 0;
    for (int i = random.pick(21); i > 0; --i) {
      // Field 4 is not stored, field 5 is not in the schema.
      const uint32_t field = static_cast<uint32_t>(random.pick(6));
      OwnedValue value = random.value(random.pick(2));
      if (copied_kinds_only && !value.as_str() && !value.as_u64() && !value.as_i64() && !value.as_date() &&
          !value.as_facet() && !value.as_bytes() && !value.as_pre_tok()) {
        value = OwnedValue::str("x");
      }
      ASSERT_TRUE(doc.add_field_value(field, value));
      if (field >= 4) continue;
      ++count;
      write_u32_le(field, values);
      const Bytes encoded = encode_value(value);
      values.insert(values.end(), encoded.begin(), encoded.end());
    }
    vint_serialize_into_vec(count, expected);
    expected.insert(expected.end(), values.begin(), values.end());
    // Both buffers start with a foreign byte, and the expected bytes get the same one below, so
    // the test also covers appending through the schema and through the StoredFieldSet.
    Bytes by_schema = {0xAA};
    Bytes by_set = {0xAA};
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, doc, by_schema));
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(stored, doc, by_set));
    expected.insert(expected.begin(), 0xAA);
    EXPECT_EQ(by_schema, expected);
    EXPECT_EQ(by_set, expected);
  }
}

TEST(DocumentCodecTest, TruncatedRecordsFailWithoutCrashing) {
  Schema schema = codec_schema();
  RandomValues random(7);
  for (int round = 0; round < 40; ++round) {
    CompactDocument doc;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc.add_field_value(static_cast<uint32_t>(i), random.value(3)));
    Bytes record;
    ASSERT_TRUE(BinaryDocumentSerializer::write_document(schema, doc, record));
    // Each proper prefix must fail, the empty one included. The count promises three values, so a
    // record cut at any byte lacks something.
    for (size_t len = 0; len < record.size(); ++len) {
      auto cut = BinaryDocumentDeserializer::read_document(std::span<const uint8_t>(record).first(len), 2);
      EXPECT_FALSE(cut.has_value()) << len;
    }
    // Flipped bytes either decode or fail; they never crash.
    for (size_t i = 0; i < record.size(); ++i) {
      Bytes damaged = record;
      // XOR with 1 to 255 changes the byte in any case. With 0 the record would stay intact and
      // the round would test nothing.
      damaged[i] ^= static_cast<uint8_t>(1 + random.pick(255));
      (void)BinaryDocumentDeserializer::read_document(damaged, 2);
    }
  }
}

}  // namespace
}  // namespace korvane
