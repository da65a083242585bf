/*
 * Documents are fed to a segment writer over an in-memory index, the segment is finalized, and its
 * postings, term keys, field norms, document store and fast fields are read back and compared with
 * hand-computed values. Most cases share one schema and a fixture whose write method runs that
 * whole path and keeps the opstamps that finalizing returns. The key helpers rebuild the
 * dictionary's byte format independently, so an expected term is spelled out rather than taken
 * from the writer. The remaining cases cover refusal of values of the wrong kind, the index's
 * store settings and the term table size derived from a memory budget.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/src/directory/ram_directory.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_builder.h"
#include "engine/src/indexer/segment_writer.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/term_value.h"
#include "engine/tests/indexer/segment_read_back.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace test_support;

struct Fields {
  Schema schema;
  Field title, body, year, when, attrs, tag, dotted;
};

// Builds the schema the tests share. The two text fields differ on purpose: title is stored and
// keeps positions, while body keeps only frequencies and is not stored, so tests can show what
// each setting leaves out of the files.
Fields test_fields() {
  SchemaBuilder builder;
  auto text = [](IndexOption option, bool stored) {
    TextOptions options;
    options.indexing = TextFieldIndexing{option, true, TokenizerName()};
    options.stored = stored;
    return FieldType::str(options);
  };
  NumericOptions year;
  year.indexed = true;
  year.fast = true;
  year.stored = true;
  year.fieldnorms = true;
  DateOptions when;
  when.indexed = true;
  JsonObjectOptions attrs;
  attrs.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  // Copied before dot expansion is switched on, so the two JSON fields differ in that option alone
  // and any difference in their terms comes from it.
  JsonObjectOptions dotted = attrs;
  dotted.expand_dots_enabled = true;
  Fields f;
  // The order of these calls fixes the field ids, title first and dotted last. The kind mask test
  // relies on tag and dotted having ids 5 and 6, so a new field belongs at the end.
  f.title = *builder.add_field(FieldEntry::unchecked("title", text(IndexOption::WithFreqsAndPositions, true)));
  f.body = *builder.add_field(FieldEntry::unchecked("body", text(IndexOption::WithFreqs, false)));
  f.year = *builder.add_field(FieldEntry::unchecked("year", FieldType::u64(year)));
  f.when = *builder.add_field(FieldEntry::unchecked("when", FieldType::date(when)));
  f.attrs = *builder.add_field(FieldEntry::unchecked("attrs", FieldType::json_object(attrs)));
  f.tag = *builder.add_field(FieldEntry::unchecked("tag", FieldType::facet(FacetOptions{})));
  f.dotted = *builder.add_field(FieldEntry::unchecked("dotted", FieldType::json_object(dotted)));
  f.schema = std::move(builder).build();
  return f;
}

using Entry = OwnedEntry;
OwnedValue obj(std::vector<Entry> entries) { return OwnedValue::object(std::move(entries)); }
OwnedValue arr(std::vector<OwnedValue> values) { return OwnedValue::array(std::move(values)); }

// Keeps the values in the order given and allows a field to repeat, which the tests of positions
// and of value order depend on.
CompactDocument doc(std::vector<std::pair<Field, OwnedValue>> values) {
  CompactDocument document;
  for (auto& [field, value] : values) EXPECT_TRUE(document.add_field_value(field.id, value));
  return document;
}

// Encodes the number as eight bytes, highest first, so that comparing keys as bytes orders them as
// numbers. For 1999, which is 0x07CF, the shifts run from 56 down to 0 and give six zero bytes,
// then 0x07 and 0xCF.
std::string key_u64(uint64_t value) {
  std::string key(8, '\0');
  for (int i = 0; i < 8; ++i) key[i] = static_cast<char>(value >> (56 - 8 * i));
  return key;
}
// A JSON term's dictionary key: path, 0x00, type code, value.
std::string json_key(std::string path, char type, std::string value) {
  // The zero byte is built by count because a "\0" literal converted to a string would be empty
  // and the separator would be lost.
  return path + std::string(1, '\0') + std::string(1, type) + value;
}

class SegmentWriterTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so f_ must stay declared above index_, which is
  // created from its schema.
  SegmentWriterTest() : f_(test_fields()), index_(*Index::create_in_ram(f_.schema)) {}

  // Writes one segment of `documents`, opstamps from 10, and reads it back.
  // Files are written on threads of the fixture's group unless told not to.
  SegmentFiles write(std::vector<CompactDocument> documents, bool with_tasks = true) {
    Segment segment = index_.new_segment();
    auto writer = SegmentWriter::for_segment(15'000'000, segment, with_tasks ? &tasks_ : nullptr);
    EXPECT_TRUE(writer.has_value());
    Opstamp opstamp = 10;
    for (CompactDocument& document : documents) {
      auto added = writer->add_document(AddOperation{opstamp++, std::move(document)});
      EXPECT_TRUE(added.has_value()) << added.error().message();
    }
    // Read before finalizing, which consumes the writer. The reader below needs this count to open
    // the segment.
    const uint32_t max_doc = writer->max_doc();
    auto opstamps = std::move(*writer).finalize();
    EXPECT_TRUE(opstamps.has_value());
    // Replaced by each call, so a test that checks opstamps must do so before it writes another
    // segment.
    opstamps_ = *opstamps;
    return SegmentFiles(segment.with_max_doc(max_doc));
  }

  TaskGroup tasks_;
  Fields f_;
  Index index_;
  std::vector<Opstamp> opstamps_;
};

TEST_F(SegmentWriterTest, DocumentsReadBackThroughEveryFile) {
  std::vector<CompactDocument> documents;
  // The title comes twice with other fields between its values, so the writer has to bring the two
  // together before it indexes them.
  documents.push_back(doc({{f_.title, OwnedValue::str("hello world")},
                           {f_.body, OwnedValue::str("hello hello there")},
                           {f_.year, OwnedValue::u64(1999)},
                           {f_.title, OwnedValue::str("hello again")}}));
  documents.push_back(doc({{f_.title, OwnedValue::u64(7)}, {f_.year, OwnedValue::u64(2024)}}));
  documents.push_back(doc({{f_.body, OwnedValue::str("there")}, {f_.tag, OwnedValue::facet(*Facet::from_text("/a/b"))}}));
  SegmentFiles files = write(std::move(documents));
  EXPECT_THAT(opstamps_, ElementsAre(10, 11, 12));

  // Positions continue across the two values of one field, one apart.
  EXPECT_THAT(files.postings(f_.title, "hello"), ElementsAre(ReadPosting{0, 2, {0, 3}}));
  // The first title value takes positions 0 and 1, position 2 is left empty, and the second value
  // starts at 3. That puts "again" at 4, and a phrase cannot match across the two values.
  EXPECT_THAT(files.postings(f_.title, "again"), ElementsAre(ReadPosting{0, 1, {4}}));
  // The frequency of 2 is kept but the position list is empty, since body is indexed with
  // frequencies only.
  EXPECT_THAT(files.postings(f_.body, "hello"), ElementsAre(ReadPosting{0, 2, {}}));
  EXPECT_THAT(files.postings(f_.body, "there"), ElementsAre(ReadPosting{0, 1, {}}, ReadPosting{2, 1, {}}));
  EXPECT_THAT(files.docs(f_.year, key_u64(1999)), ElementsAre(0));
  EXPECT_THAT(files.docs(f_.year, key_u64(2024)), ElementsAre(1));
  // A facet is indexed under the root, each ancestor and itself, with a zero byte between steps.
  // The explicit length of 3 keeps the literal from ending at that byte.
  EXPECT_THAT(files.keys(f_.tag), ElementsAre("", "a", std::string("a\0b", 3)));

  // The number in the text field is skipped: its norm counts no token.
  auto title_norms = files.fieldnorms(f_.title);
  ASSERT_TRUE(title_norms.has_value());
  // Two values of two tokens each give 4; the empty position between them is not counted. Document
  // 2 has no title at all and reads as 0, just like document 1 with its skipped number.
  EXPECT_EQ(title_norms->fieldnorm(0), 4u);
  EXPECT_EQ(title_norms->fieldnorm(1), 0u);
  EXPECT_EQ(title_norms->fieldnorm(2), 0u);
  EXPECT_EQ(files.fieldnorms(f_.year)->fieldnorm(0), 1u);
  EXPECT_FALSE(files.fieldnorms(f_.attrs).has_value());

  // Only stored fields reach the store.
  auto stored = files.store().get(0);
  ASSERT_TRUE(stored.has_value());
  std::vector<uint32_t> stored_fields;
  for (auto [field, value] : stored->field_values()) stored_fields.push_back(field);
  EXPECT_THAT(stored_fields, ElementsAre(f_.title.id, f_.year.id, f_.title.id));
  // The year was the third value added, but the body before it is not stored, so it is read back
  // at index 1.
  EXPECT_EQ(stored->read_value(stored->field_value(1).second)->as_u64(), 1999u);
  // Neither the body nor the facet of this document is stored, yet the document still has an entry
  // in the store, so document ids and store entries stay aligned.
  EXPECT_EQ(files.store().get(2)->num_values(), 0u);

  auto year = *files.fast().u64_column_for_types("year");
  ASSERT_TRUE(year.has_value());
  EXPECT_EQ(year->column.first(0), 1999u);
  EXPECT_EQ(year->column.first(1), 2024u);
  EXPECT_EQ(year->column.first(2), std::nullopt);
}

TEST_F(SegmentWriterTest, ManyInterleavedValuesKeepTheirOrderWithinAField) {
  // Enough values that the field order is not found by the small-document
  // sort; each field's values must still come in document order.
  std::vector<std::pair<Field, OwnedValue>> values;
  // Alternating the fields gives 50 values in which no two neighbours belong to the same field.
  for (int i = 0; i < 25; ++i) {
    values.emplace_back(f_.body, OwnedValue::str("b" + std::to_string(i)));
    values.emplace_back(f_.title, OwnedValue::str("t" + std::to_string(i)));
  }
  std::vector<CompactDocument> documents;
  documents.push_back(doc(std::move(values)));
  SegmentFiles files = write(std::move(documents));
  // One token per value, one position of gap between values.
  EXPECT_THAT(files.postings(f_.title, "t0"), ElementsAre(ReadPosting{0, 1, {0}}));
  // Each value uses one position and leaves one empty, so value n sits at 2n: 14 for t7 and 48 for
  // t24. The body values in between do not move title positions.
  EXPECT_THAT(files.postings(f_.title, "t7"), ElementsAre(ReadPosting{0, 1, {14}}));
  EXPECT_THAT(files.postings(f_.title, "t24"), ElementsAre(ReadPosting{0, 1, {48}}));
  EXPECT_EQ(files.fieldnorms(f_.title)->fieldnorm(0), 25u);
}

TEST_F(SegmentWriterTest, JsonValuesBecomeTermsUnderTheirPaths) {
  std::vector<CompactDocument> documents;
  // The keys are given out of order to show that terms come back sorted. The null, the empty
  // object, the key containing a zero byte and the raw bytes must each leave no term behind.
  documents.push_back(doc({{f_.attrs, obj({Entry{"b", OwnedValue::str("late")},
                                           Entry{"a", obj({Entry{"b", OwnedValue::u64(5)},
                                                           Entry{"big", OwnedValue::u64(UINT64_MAX)},
                                                           Entry{"none", OwnedValue::null()},
                                                           Entry{"empty", obj({})}})},
                                           Entry{"x", arr({OwnedValue::str("hello world"), OwnedValue::str("again")})},
                                           Entry{std::string("bad\0key", 7), OwnedValue::str("hidden")},
                                           Entry{"y.z", OwnedValue::boolean(true)},
                                           Entry{"raw", OwnedValue::bytes({1, 2})}})},
                           {f_.dotted, obj({Entry{"y.z", OwnedValue::i64(-3)}})}}));
  SegmentFiles files = write(std::move(documents));
  // Nested keys are joined by the byte 0x01. The literals are split after \x01 because a following
  // "b" would be read as another hex digit. An unsigned 5 is written under the signed code 'i',
  // while UINT64_MAX does not fit a signed number and keeps 'u'.
  EXPECT_THAT(files.keys(f_.attrs),
              ElementsAre(json_key("a\x01" "b", 'i', key_u64(i64_to_u64(5))),
                          json_key("a\x01" "big", 'u', key_u64(UINT64_MAX)),
                          json_key("b", 's', "late"),
                          json_key("x", 's', "again"), json_key("x", 's', "hello"), json_key("x", 's', "world"),
                          json_key("y.z", 'o', key_u64(1))));
  // Array elements behave like repeated values of one path: "hello world" takes 0 and 1, and
  // "again" lands on 3. The earlier text under "b" does not shift them, so positions are counted
  // per path.
  EXPECT_THAT(files.postings(f_.attrs, json_key("x", 's', "again")), ElementsAre(ReadPosting{0, 1, {3}}));
  EXPECT_THAT(files.postings(f_.attrs, json_key("x", 's', "world")), ElementsAre(ReadPosting{0, 1, {1}}));
  // With dot expansion the key "y.z" becomes the nested path y, z, whereas the same key in attrs
  // above stays a single step.
  EXPECT_THAT(files.keys(f_.dotted), ElementsAre(json_key("y\x01z", 'i', key_u64(i64_to_u64(-3)))));
}

// A segment large enough to write its fast fields and field-norm file on a
// thread of their own reads back as a small one does.
TEST_F(SegmentWriterTest, LargeSegmentReadsBackThroughEveryFile) {
  for (const bool with_tasks : {true, false}) {
    SCOPED_TRACE(with_tasks ? "files written beside each other" : "files written in turn");
    constexpr uint64_t kDocs = 9000;
    std::vector<CompactDocument> documents;
    for (uint64_t i = 0; i < kDocs; ++i) {
      std::string title;
      // Document i gets i % 7 + 1 copies of the word, so lengths cycle from 1 to 7: document 6 has
      // seven words and document 7 is back to one.
      for (uint64_t word = 0; word <= i % 7; ++word) title += word == 0 ? "w" : " w";
      documents.push_back(doc({{f_.title, OwnedValue::str(title)}, {f_.year, OwnedValue::u64(i)}}));
    }
    SegmentFiles files = write(std::move(documents), with_tasks);
    auto title_norms = files.fieldnorms(f_.title);
    ASSERT_TRUE(title_norms.has_value());
    for (uint32_t i : {0u, 1u, 6u, 7u, 4095u, 8191u, 8192u, 8999u}) {
      EXPECT_EQ(title_norms->fieldnorm(i), i % 7 + 1) << i;
      EXPECT_EQ(files.fieldnorms(f_.year)->fieldnorm(i), 1u) << i;
      EXPECT_THAT(files.docs(f_.year, key_u64(i)), ElementsAre(i));
    }
    const std::vector<ReadPosting> w = files.postings(f_.title, "w");
    ASSERT_EQ(w.size(), kDocs);
    // Every document contains the word, so the posting at index 8998 is that of document 8998. As
    // 8998 % 7 is 3, the expected frequency is 4.
    EXPECT_EQ(w[8998].term_freq, 8998u % 7 + 1);
  }
}

TEST_F(SegmentWriterTest, DatesAreIndexedInWholeSecondsTowardZero) {
  std::vector<CompactDocument> documents;
  documents.push_back(doc({{f_.when, OwnedValue::date(DateTime::from_timestamp_nanos(-1'500'000'000))}}));
  SegmentFiles files = write(std::move(documents));
  // Minus 1.5 seconds becomes minus 1 second. Rounding down instead would give minus 2, which is
  // why the test uses a date before the epoch.
  EXPECT_THAT(files.keys(f_.when), ElementsAre(key_u64(i64_to_u64(-1'000'000'000))));
  EXPECT_FALSE(files.has_field(f_.title));
}

TEST_F(SegmentWriterTest, ValueOfTheWrongKindFailsTheDocument) {
  struct Case {
    Field field;
    OwnedValue value;
    const char* text;
  };
  const Case cases[] = {
      {f_.year, OwnedValue::str("1999"), "Expected a U64 for field year"},
      {f_.year, OwnedValue::i64(1999), "Expected a U64 for field year"},
      {f_.year, OwnedValue::null(), "Expected a U64 for field year"},
      {f_.when, OwnedValue::i64(5), "Expected a Date for field when"},
      {f_.tag, OwnedValue::str("/a"), "Expected a Facet for field tag"},
  };
  for (const Case& c : cases) {
    CompactDocument document = doc({{c.field, c.value}});
    // The standalone check runs first because add_document below takes the document by move. Both
    // must refuse it with the same text, so a caller can reject a document early and report what
    // the writer would have said.
    auto checked = check_document_value_kinds(f_.schema, document);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind(), KorvaneError::Kind::SchemaError);
    EXPECT_EQ(*checked.error().text(), c.text);
    auto writer = SegmentWriter::for_segment(15'000'000, index_.new_segment());
    auto added = writer->add_document(AddOperation{0, std::move(document)});
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(*added.error().text(), c.text);
  }
  // Text fields are lenient: a number there passes the check, and the writer skips it, as the
  // first test shows.
  EXPECT_TRUE(check_document_value_kinds(f_.schema, doc({{f_.title, OwnedValue::u64(1)}})));
}

// The check that first looks at the document's kind mask gives the full
// check's answer for every field and kind, fields whose mask bits are shared
// (5 and 6 with 0 and 1) included, and for a good value beside a bad one.
TEST_F(SegmentWriterTest, KindMaskCheckAgreesWithTheFullCheck) {
  // Depends on the schema alone, so it is computed once and reused for all the documents below.
  const uint64_t mismatch_bits = value_kind_mismatch_bits(f_.schema);
  const auto values = [] {
    std::vector<OwnedValue> all;
    all.push_back(OwnedValue::null());
    all.push_back(OwnedValue::str("x"));
    all.push_back(OwnedValue::u64(1));
    all.push_back(OwnedValue::i64(-1));
    all.push_back(OwnedValue::f64(0.5));
    all.push_back(OwnedValue::boolean(true));
    all.push_back(OwnedValue::date(DateTime::from_timestamp_nanos(0)));
    all.push_back(OwnedValue::facet(*Facet::from_text("/a")));
    all.push_back(OwnedValue::bytes({1}));
    all.push_back(OwnedValue::ip_addr(Ipv6Addr{}));
    all.push_back(obj({Entry{"k", OwnedValue::u64(2)}}));
    return all;
  };
  const Field fields[] = {f_.title, f_.body, f_.year, f_.when, f_.attrs, f_.tag, f_.dotted};
  // Guards against a run in which both checks accept everything and so agree trivially. Three
  // strict fields each refuse 10 of the 11 kinds, with and without the good title value, which
  // makes 60.
  size_t refused = 0;
  for (const Field field : fields) {
    for (const OwnedValue& value : values()) {
      for (const bool with_good_value : {false, true}) {
        std::vector<std::pair<Field, OwnedValue>> entries;
        if (with_good_value) entries.push_back({f_.title, OwnedValue::str("fine")});
        entries.push_back({field, value});
        const CompactDocument document = doc(entries);
        auto full = check_document_value_kinds(f_.schema, document);
        auto fast = check_document_value_kinds(f_.schema, mismatch_bits, document);
        ASSERT_EQ(full.has_value(), fast.has_value()) << field.id << " " << value.debug_text();
        if (!full) {
          ++refused;
          EXPECT_EQ(*fast.error().text(), *full.error().text());
        }
      }
    }
  }
  // year, when and tag each refuse every kind but their own.
  EXPECT_EQ(refused, 2u * 3 * (values().size() - 1));
}

TEST(SegmentSerializer, StoreSettingsReachTheWrittenSegment) {
  const Fields f = test_fields();
  struct Case {
    Compressor compression;
    bool dedicated_thread;
  };
  for (const Case& c : {Case{Compressor::Lz4, false}, Case{Compressor::None, true}, Case{Compressor::None, false}}) {
    IndexSettings settings;
    settings.docstore_compression = c.compression;
    settings.docstore_compress_dedicated_thread = c.dedicated_thread;
    // The fifty titles come to 740 bytes of text, far more than one block of this size, so reading
    // documents 0, 17 and 49 reaches into different parts of the store.
    settings.docstore_blocksize = 64;
    Index index = *IndexBuilder().set_schema(f.schema).set_settings(settings).create(std::make_unique<RamDirectory>());
    Segment segment = index.new_segment();
    auto writer = SegmentWriter::for_segment(15'000'000, segment);
    ASSERT_TRUE(writer.has_value());
    for (uint64_t i = 0; i < 50; ++i) {
      ASSERT_TRUE(writer->add_document(
          AddOperation{i, doc({{f.title, OwnedValue::str("title number " + std::to_string(i))}})}));
    }
    ASSERT_TRUE(std::move(*writer).finalize());
    SegmentFiles files(segment.with_max_doc(50));
    for (uint32_t doc_id : {0u, 17u, 49u}) {
      auto stored = files.store().get(doc_id);
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->read_value(stored->field_value(0).second)->as_str(), "title number " + std::to_string(doc_id));
    }
    EXPECT_THAT(files.docs(f.title, "number").size(), 50u);
  }
}

TEST(TermTableSize, FollowsTheBudget) {
  struct Case {
    uint64_t budget;
    size_t buckets;
  };
  // Sizes are powers of two. 24,579 is the smallest budget accepted, one above the refused 24,578,
  // and 49,155 already gets the next size. The two largest budgets share 524,288, which shows that
  // the table stops growing.
  for (const Case& c : {Case{15'000'000, 524'288}, Case{4'293'967'294, 524'288}, Case{30'000, 1'024},
                        Case{24'579, 1'024}, Case{49'155, 2'048}}) {
    auto size = term_table_size(c.budget);
    ASSERT_TRUE(size.has_value()) << c.budget;
    EXPECT_EQ(*size, c.buckets) << c.budget;
  }
  for (uint64_t budget : {uint64_t{24'578}, uint64_t{0}}) {
    auto size = term_table_size(budget);
    ASSERT_FALSE(size.has_value());
    EXPECT_EQ(*size.error().text(), "per thread memory budget (=" + std::to_string(budget) +
                                       ") is too small. Raise the memory budget or lower the number of threads.");
  }
}

}  // namespace
}  // namespace korvane
