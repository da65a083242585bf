/*
 * Tests opening a segment and reading its parts through SegmentReader. The helpers write a small
 * segment of three documents by hand, component by component, into an in-memory index, and can
 * swap in damaged files or leave the positions file out. The tests then check the intact case, the
 * cached inverted index readers, deletes, and which error comes back for each kind of damage. Some
 * damage stops the segment from opening, while trouble inside one field's data appears when that
 * field's inverted index is requested. Expected counts in the tests follow from the documents that
 * write_segment records.
 */
#include "engine/src/segment/segment_reader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/src/bit_set.h"
#include "common/src/fixed_width.h"
#include "engine/src/fastfield/fast_fields_writer.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/index/index.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/store/store_writer.h"

namespace korvane {
namespace {

// title: text with positions, norms, stored; tag: text with frequencies;
// count: fast u64; note: stored only.
struct TestSchema {
  Schema schema;
  Field title, tag, count, note;
};

// Field ids come from the builder in the order of the add_field calls, and the tests use the
// returned handles rather than fixed numbers.
TestSchema make_schema() {
  SchemaBuilder builder;
  TextOptions title;
  // Field norms are not switched off here as they are for tag, so title can serve the norm
  // lookups.
  title.indexing = TextFieldIndexing{.record = IndexOption::WithFreqsAndPositions};
  title.stored = true;
  TextOptions tag;
  // With field norms off, asking for this field's norms must give an error, which
  // OpensEveryComponent checks.
  tag.indexing = TextFieldIndexing{.record = IndexOption::WithFreqs, .fieldnorms = false};
  // No indexing is set for note, so it has no postings, and its inverted index reader is an empty
  // one.
  TextOptions note;
  note.stored = true;
  TestSchema s;
  s.title = builder.add_field(FieldEntry::unchecked("title", FieldType::str(title))).value();
  s.tag = builder.add_field(FieldEntry::unchecked("tag", FieldType::str(tag))).value();
  s.count = builder.add_field(FieldEntry::unchecked("count", FieldType::u64(NumericOptions{.fast = true}))).value();
  s.note = builder.add_field(FieldEntry::unchecked("note", FieldType::str(note))).value();
  s.schema = std::move(builder).build();
  return s;
}

std::span<const uint8_t> bytes_of(std::string_view text) { return {(const uint8_t*)text.data(), text.size()}; }

// ASSERT_TRUE returns from this function alone, so a caller carries on after a failed write, with
// the failure recorded.
void write_file(const Segment& segment, SegmentComponent component, const std::vector<uint8_t>& bytes) {
  auto handle = segment.open_write(component).value();
  ASSERT_TRUE(handle.write_all(bytes));
  ASSERT_TRUE(std::move(handle).terminate());
}

// A composite file with one sub-file for `field`.
std::vector<uint8_t> composite_with(uint32_t field, std::vector<uint8_t> sub_file) {
  VecWriter out;
  std::vector<uint8_t> bytes = sub_file;
  bytes.push_back(0x81);
  bytes.push_back(0x80);
  write_u32_le(field, bytes);
  bytes.push_back(0x80);
  // The last four bytes give the length of what follows the sub-file: 1 + 1 + 4 + 1 = 7 bytes. The
  // size is taken before they are appended, so they do not count themselves.
  write_u32_le(static_cast<uint32_t>(bytes.size() - sub_file.size()), bytes);
  return bytes;
}

// The defaults give an intact segment, so a test names just the part it wants to damage.
struct SegmentOptions {
  bool positions_file = true;
  std::optional<std::vector<uint8_t>> terms_file;     // replaces the .term file
  std::optional<std::vector<uint8_t>> postings_file;  // replaces the .idx file
  std::optional<std::vector<uint8_t>> fast_file;      // replaces the .fast file
};

// Three documents: "a b" / "b" / "a a", tags x / x y / -, counts 10, 20, 30.
Segment write_segment(const Index& index, const TestSchema& s, const SegmentOptions& options = {}) {
  // Taking a new segment on each call lets one test write several into the same index, as the
  // damage tables do.
  Segment segment = index.new_segment();
  const uint32_t max_doc = 3;

  // Norms come first because the title postings below need a reader over them. The values are the
  // token counts of the titles: "a b" has 2, "b" has 1 and "a a" has 2.
  FieldNormsWriter fieldnorms(s.schema);
  fieldnorms.record(0, s.title, 2);
  fieldnorms.record(1, s.title, 1);
  fieldnorms.record(2, s.title, 2);
  EXPECT_TRUE(std::move(fieldnorms).serialize(FieldNormsSerializer(segment.open_write(SegmentComponent::FieldNorms).value()), max_doc));
  auto fieldnorm_readers =
      FieldNormReaders::open(segment.open_read(SegmentComponent::FieldNorms).value()).value();

  {
    // The inner block ends the life of the serializer and its field writers before the files are
    // replaced or deleted below.
    auto positions_handle = segment.open_write(SegmentComponent::Positions).value();
    InvertedIndexSerializer serializer(s.schema, segment.open_write(SegmentComponent::Terms).value(),
                                       segment.open_write(SegmentComponent::Postings).value(),
                                       std::move(positions_handle));
    // The 5 is the field's total token count, 2 + 1 + 2, and comes back as total_num_tokens.
    auto title = serializer.new_field(s.title, 5, *fieldnorm_readers.get_field(s.title).value()).value();
    const uint32_t a_positions_0[] = {0};
    const uint32_t a_positions_2[] = {0, 1};
    const uint32_t b_positions_0[] = {1};
    const uint32_t b_positions_1[] = {0};
    // Calls nest strictly: new_term, its documents in ascending order, close_term, and close once
    // the field's terms are done. Terms go in sorted order, a before b. The 2 is the number of
    // documents holding the term, and must match the write_doc calls that follow.
    EXPECT_TRUE(title.new_term(bytes_of("a"), 2, true));
    title.write_doc(0, 1, a_positions_0);
    title.write_doc(2, 2, a_positions_2);
    EXPECT_TRUE(title.close_term());
    EXPECT_TRUE(title.new_term(bytes_of("b"), 2, true));
    title.write_doc(0, 1, b_positions_0);
    title.write_doc(1, 1, b_positions_1);
    EXPECT_TRUE(title.close_term());
    EXPECT_TRUE(title.close());
    // Three tokens in all, one x in document 0 and x y in document 1. There are no norms to pass,
    // as the field does not record them.
    auto tag = serializer.new_field(s.tag, 3, std::nullopt).value();
    EXPECT_TRUE(tag.new_term(bytes_of("x"), 2, true));
    // The position list is empty because tag records frequencies without positions.
    tag.write_doc(0, 1, {});
    tag.write_doc(1, 1, {});
    EXPECT_TRUE(tag.close_term());
    EXPECT_TRUE(tag.new_term(bytes_of("y"), 1, true));
    tag.write_doc(1, 1, {});
    EXPECT_TRUE(tag.close_term());
    EXPECT_TRUE(tag.close());
    // Closing the serializer completes the three files; replacing them any earlier would pull them
    // from under open writers.
    EXPECT_TRUE(std::move(serializer).close());
  }
  auto replace = [&](SegmentComponent component, const std::optional<std::vector<uint8_t>>& bytes) {
    if (!bytes) return;
    // The serializer has already written a file under this path, so it is removed before the
    // replacement is written.
    EXPECT_TRUE(index.directory().delete_file(segment.relative_path(component)).has_value());
    write_file(segment, component, *bytes);
  };
  replace(SegmentComponent::Terms, options.terms_file);
  replace(SegmentComponent::Postings, options.postings_file);
  if (!options.positions_file) {
    EXPECT_TRUE(index.directory().delete_file(segment.relative_path(SegmentComponent::Positions)).has_value());
  }

  if (options.fast_file) {
    // No regular fast field file exists at this point, so unlike the files above nothing has to be
    // deleted first.
    write_file(segment, SegmentComponent::FastFields, *options.fast_file);
  } else {
    auto fast = FastFieldsWriter::from_schema_and_tokenizer_manager(s.schema, index.fast_field_tokenizer()).value();
    for (uint32_t doc = 0; doc < max_doc; ++doc) {
      // Document 0 gets 10, document 1 gets 20 and document 2 gets 30. end_document has to follow
      // each one, to move the writer on to the next row.
      EXPECT_TRUE(fast.add_document_value(doc, s.count.id, ValueView::u64(10 * (doc + 1))));
      fast.end_document();
    }
    auto handle = segment.open_write(SegmentComponent::FastFields).value();
    EXPECT_TRUE(fast.serialize(max_doc, handle));
    EXPECT_TRUE(std::move(handle).terminate());
  }

  auto store = StoreWriter::create(segment.open_write(SegmentComponent::Store).value(), Compressor::Lz4, 16384, false)
                   .value();
  // The records are plain text, not encoded documents, so they can be read back as raw bytes with
  // doc_bytes.
  for (const char* record : {"doc 0", "doc 1", "doc 2"}) EXPECT_TRUE(store.store_bytes(bytes_of(record)));
  EXPECT_TRUE(std::move(store).close());
  // The files alone do not settle the document count here; the returned segment carries it, and
  // the reader compares delete sets against it.
  return segment.with_max_doc(max_doc);
}

// The segment with `num_deleted` deletes at `opstamp` and a delete file
// keeping `alive` (no file when it is empty).
Segment with_deletes(const Segment& segment, uint32_t num_deleted, const std::vector<uint32_t>& alive,
                     uint32_t max_value, uint64_t opstamp = 7) {
  Segment deleted = segment.with_delete_meta(num_deleted, opstamp);
  // Returning early leaves metadata that may promise a delete file which does not exist. The tests
  // use this for zero deletes and for a missing file.
  if (alive.empty()) return deleted;
  // max_value is passed apart from the segment's size, so that a test can write a delete file
  // covering the wrong number of documents.
  BitSet bits = BitSet::with_max_value(max_value);
  for (uint32_t doc : alive) bits.insert(doc);
  VecWriter body;
  EXPECT_TRUE(write_alive_bit_set(bits, body));
  write_file(deleted, SegmentComponent::Delete, body.buffer());
  return deleted;
}

// Taken by value, because advance() moves the cursor and uses the postings up. They start on their
// first document, so doc() is read before the first advance().
std::vector<DocId> docs_of(SegmentPostings postings) {
  std::vector<DocId> docs;
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) docs.push_back(doc);
  return docs;
}

std::vector<DocId> alive_of(const SegmentReader& reader) {
  std::vector<DocId> docs;
  for (DocId doc : reader.doc_ids_alive()) docs.push_back(doc);
  return docs;
}

// The range is a parameter here too, since a set of the wrong size must be refused.
AliveBitSet alive_set(uint32_t max_value, std::initializer_list<uint32_t> alive) {
  BitSet bits = BitSet::with_max_value(max_value);
  for (uint32_t doc : alive) bits.insert(doc);
  return AliveBitSet::from_bit_set(bits);
}

class SegmentReaderTest : public ::testing::Test {
 protected:
  // Declared before index, whose initializer reads s.schema; members are initialized in
  // declaration order. GoogleTest builds a new fixture for each test, so no segments carry over.
  TestSchema s = make_schema();
  Index index = Index::create_in_ram(s.schema).value();
};

TEST_F(SegmentReaderTest, OpensEveryComponent) {
  auto reader = SegmentReader::open(write_segment(index, s)).value();
  EXPECT_EQ(reader.max_doc(), 3u);
  EXPECT_EQ(reader.num_docs(), 3u);
  EXPECT_FALSE(reader.has_deletes());
  EXPECT_FALSE(reader.alive_bitset().has_value());
  // The segment was written without delete metadata, so there is no opstamp at all, as opposed to
  // one with zero deletes.
  EXPECT_FALSE(reader.delete_opstamp().has_value());
  EXPECT_EQ(alive_of(reader), (std::vector<DocId>{0, 1, 2}));

  auto title = reader.inverted_index(s.title).value();
  EXPECT_EQ(title->total_num_tokens(), 5u);
  EXPECT_EQ(title->index_option(), IndexOption::WithFreqsAndPositions);
  EXPECT_EQ(title->terms().num_terms(), 2u);
  // The result has two layers: the outer one reports a read error, the inner optional whether the
  // term exists. The term "zzz" below succeeds on the outside and is empty inside.
  auto a = title->read_postings_of_term(Term::from_field_text(s.title, "a"), IndexOption::WithFreqsAndPositions)
               .value();
  ASSERT_TRUE(a.has_value());
  EXPECT_TRUE(a->has_positions());
  EXPECT_EQ(a->doc(), 0u);
  // Document 1 has the title "b", so the postings of "a" go from 0 straight to 2.
  EXPECT_EQ(a->advance(), 2u);
  EXPECT_EQ(a->term_freq(), 2u);
  std::vector<uint32_t> positions;
  ASSERT_TRUE(a->positions(positions));
  EXPECT_EQ(positions, (std::vector<uint32_t>{0, 1}));
  EXPECT_FALSE(title->read_postings_of_term(Term::from_field_text(s.title, "zzz"), IndexOption::Basic)
                   .value()
                   .has_value());
  // Comparing addresses shows that a second request returns the same reader and not an equal copy.
  EXPECT_EQ(title.get(), reader.inverted_index(s.title).value().get()) << "cached per field";

  auto norms = reader.get_fieldnorms_reader(s.title).value();
  EXPECT_EQ(norms.fieldnorm(0), 2u);
  EXPECT_EQ(norms.fieldnorm(1), 1u);
  EXPECT_EQ(reader.get_fieldnorms_reader(s.tag).error().message(),
            "Schema error: 'Field norm not found for field \"tag\". Was the field set to record norm during "
            "indexing?'");

  auto store = reader.get_store_reader(1).value();
  EXPECT_EQ(std::string(store.doc_bytes(2).value().as_string_view()), "doc 2");
  // Opened before the read that follows, so a cache shared by the two readers would show up as a
  // miss counted here.
  auto other_store = reader.get_store_reader(1).value();
  (void)store.doc_bytes(0);
  EXPECT_EQ(other_store.cache_stats().cache_misses, 0u) << "each store reader has its own cache";

  EXPECT_EQ(reader.fast_fields().columnar().num_rows(), 3u);
  auto count = reader.fast_fields().u64_column_for_types("count").value();
  ASSERT_TRUE(count.has_value());
}

TEST_F(SegmentReaderTest, FieldsWithoutPostingsGetEmptyReaders) {
  auto reader = SegmentReader::open(write_segment(index, s)).value();
  // Three ways to have no postings: a numeric fast field, a text field that is stored but not
  // indexed, and an id the schema does not contain. None of them is an error.
  for (Field field : {s.count, s.note, Field(99)}) {
    auto first = reader.inverted_index(field).value();
    auto second = reader.inverted_index(field).value();
    EXPECT_EQ(first->terms().num_terms(), 0u);
    EXPECT_EQ(first->total_num_tokens(), 0u);
    EXPECT_NE(first.get(), second.get()) << "empty readers are not cached";
  }
  EXPECT_EQ(reader.inverted_index(s.note).value()->index_option(), IndexOption::Basic);
}

// A view reaches the reader inverted_index keeps, whether it or a view
// opened it first, from any number of threads at once; a field without
// postings gets an empty reader of its own.
TEST_F(SegmentReaderTest, ViewsReachTheKeptReader) {
  const Segment segment = write_segment(index, s);
  {
    auto reader = SegmentReader::open(segment).value();
    // The view is requested first, so this reader is opened through the view and inverted_index
    // must then find it.
    auto view = reader.inverted_index_view(s.title).value();
    EXPECT_EQ(&*view, reader.inverted_index(s.title).value().get());
    EXPECT_EQ(view->total_num_tokens(), 5u);
    for (Field field : {s.count, s.note, Field(99)}) {
      auto empty = reader.inverted_index_view(field).value();
      EXPECT_EQ(empty->terms().num_terms(), 0u);
    }
  }
  // A new reader per round starts with nothing cached, so the threads compete for the first open
  // again; one round could easily miss a bad interleaving.
  for (int round = 0; round < 20; ++round) {
    auto reader = SegmentReader::open(segment).value();
    // Sized before the threads start, and each thread writes its own slot, so the vector needs no
    // lock.
    std::vector<const InvertedIndexReader*> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      // The index is captured by value because the loop variable changes while the threads run.
      // The rest is captured by reference, which holds because the threads are joined before those
      // locals end.
      threads.emplace_back([&, i] {
        // Even threads go through the view and odd ones through inverted_index, so both ways in
        // race each other.
        seen[i] = i % 2 == 0 ? &*reader.inverted_index_view(s.tag).value() : reader.inverted_index(s.tag).value().get();
      });
    }
    // The slots may be read only after the joins, which also order the writes before the
    // comparisons.
    for (std::thread& thread : threads) thread.join();
    const InvertedIndexReader* kept = reader.inverted_index(s.tag).value().get();
    for (const InvertedIndexReader* one : seen) EXPECT_EQ(one, kept) << round;
    EXPECT_EQ(&*reader.inverted_index_view(s.tag).value(), kept);
  }
}

TEST_F(SegmentReaderTest, PostingsOptionIsLoweredToTheField) {
  auto reader = SegmentReader::open(write_segment(index, s)).value();
  auto tag = reader.inverted_index(s.tag).value();
  // Asking for more than the field recorded is no error: the request drops to frequencies, and the
  // postings report that they have no positions.
  auto x = tag->read_postings_of_term(Term::from_field_text(s.tag, "x"), IndexOption::WithFreqsAndPositions).value();
  ASSERT_TRUE(x.has_value());
  EXPECT_FALSE(x->has_positions());
  EXPECT_EQ(docs_of(std::move(*x)), (std::vector<DocId>{0, 1}));
  auto block = tag->read_block_postings(tag->terms().get("y").value().value(), IndexOption::WithFreqs).value();
  EXPECT_EQ(std::vector<uint32_t>(block.docs().begin(), block.docs().end()), (std::vector<uint32_t>{1}));

  TermInfo outside = tag->terms().get("y").value().value();
  // Moves the end to 1048576, far beyond this tiny file. The range must be checked against the
  // file and come back as InvalidData.
  outside.postings_range.end = 1 << 20;
  auto damaged = tag->read_postings(outside, IndexOption::WithFreqs);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_EQ(damaged.error().kind(), IoErrorKind::InvalidData);

  auto title = reader.inverted_index(s.title).value();
  TermInfo bad_positions = title->terms().get("a").value().value();
  // The range starts after its end. It matters when positions are requested; with frequencies
  // alone the same term info still reads.
  bad_positions.positions_range = {5, 2};
  EXPECT_FALSE(title->read_postings(bad_positions, IndexOption::WithFreqsAndPositions).has_value());
  EXPECT_TRUE(title->read_postings(bad_positions, IndexOption::WithFreqs).has_value()) << "positions not read";
}

TEST_F(SegmentReaderTest, MissingPositionsFile) {
  // Opening succeeds without the positions file, and the failure waits until a field's inverted
  // index is requested.
  auto reader = SegmentReader::open(write_segment(index, s, {.positions_file = false})).value();
  // Both fields fail, even tag, which records no positions: the positions entry is looked up for a
  // field with postings whatever its index option.
  for (Field field : {s.title, s.tag}) {
    auto inverted = reader.inverted_index(field);
    ASSERT_FALSE(inverted.has_value());
    EXPECT_EQ(inverted.error().kind(), KorvaneError::Kind::DataCorruption);
    const std::string name = field == s.title ? "title" : "tag";
    EXPECT_EQ(inverted.error().data_corruption()->comment,
              "Failed to open field \"" + name + "\"'s positions in the composite file. Has the schema been modified?");
  }
  // A field without postings gets its empty reader before positions come into play.
  EXPECT_TRUE(reader.inverted_index(s.note).has_value());
}

TEST_F(SegmentReaderTest, DamagedFieldFiles) {
  // As the expected messages show, 2 names the sorted-string dictionary and 9 names no known type.
  std::vector<uint8_t> sstable_type;
  write_u32_le(2, sstable_type);
  std::vector<uint8_t> unknown_type;
  write_u32_le(9, unknown_type);
  struct Case {
    const char* name;
    SegmentOptions options;
    KorvaneError::Kind kind;
    std::string text;
  };
  // In the first row the composite file is well formed but holds an entry for tag alone, so the
  // lookup for title fails as DataCorruption. The other rows do find the entry and fail on its
  // content, which is an IoError.
  const std::vector<Case> cases = {
      {"no term dictionary for the field", {.terms_file = composite_with(s.tag.id, sstable_type)},
       KorvaneError::Kind::DataCorruption,
       "Failed to open field \"title\"'s term dictionary in the composite file. Has the schema been modified?"},
      {"sorted-string dictionary", {.terms_file = composite_with(s.title.id, sstable_type)},
       KorvaneError::Kind::IoError, "Unsupported dictionary type, compiled korvane with Fst, but got SSTable"},
      {"unknown dictionary type", {.terms_file = composite_with(s.title.id, unknown_type)},
       KorvaneError::Kind::IoError, "Unsupported dictionary type, found 9"},
      {"postings shorter than their token count", {.postings_file = composite_with(s.title.id, {1, 2, 3})},
       KorvaneError::Kind::IoError, "failed to fill whole buffer"},
  };
  for (const Case& c : cases) {
    // Opening must succeed here, since the composite file itself is readable and the damage sits
    // inside one field's part.
    auto reader = SegmentReader::open(write_segment(index, s, c.options)).value();
    auto inverted = reader.inverted_index(s.title);
    ASSERT_FALSE(inverted.has_value()) << c.name;
    EXPECT_EQ(inverted.error().kind(), c.kind) << c.name;
    // The two kinds keep their text in different places, and reading the wrong one would follow an
    // error that is not there.
    const std::string text = c.kind == KorvaneError::Kind::DataCorruption ? inverted.error().data_corruption()->comment
                                                                           : inverted.error().io_error()->message();
    EXPECT_EQ(text, c.text) << c.name;
    // A failure leaves the cache alone: asking again fails again.
    EXPECT_FALSE(reader.inverted_index(s.title).has_value()) << c.name;
  }
}

TEST_F(SegmentReaderTest, Deletes) {
  Segment segment = write_segment(index, s);

  // The helper writes no file for an empty list, so this open would fail if the reader looked for
  // one. The opstamp is still reported.
  auto zero_deleted = SegmentReader::open(with_deletes(segment, 0, {}, 3)).value();
  EXPECT_EQ(zero_deleted.num_docs(), 3u) << "no delete file is read for 0 deletes";
  EXPECT_FALSE(zero_deleted.alive_bitset().has_value());
  EXPECT_EQ(zero_deleted.delete_opstamp(), std::optional<uint64_t>(7));

  // One of three documents is deleted, number 1, which leaves 3 - 1 = 2.
  Segment deleted = with_deletes(segment, 1, {0, 2}, 3);
  auto reader = SegmentReader::open(deleted).value();
  EXPECT_EQ(reader.num_docs(), 2u);
  EXPECT_TRUE(reader.has_deletes());
  EXPECT_TRUE(reader.is_deleted(1));
  EXPECT_FALSE(reader.is_deleted(2));
  EXPECT_EQ(alive_of(reader), (std::vector<DocId>{0, 2}));

  // The two sets are intersected: the delete file keeps 0 and 2, the caller keeps 1 and 2, so
  // document 2 remains. num_docs follows the combined set.
  auto both = SegmentReader::open_with_custom_alive_set(deleted, alive_set(3, {1, 2})).value();
  EXPECT_EQ(alive_of(both), (std::vector<DocId>{2}));
  EXPECT_EQ(both.num_docs(), 1u);

  auto extra_only = SegmentReader::open_with_custom_alive_set(segment, alive_set(3, {0})).value();
  EXPECT_EQ(alive_of(extra_only), (std::vector<DocId>{0}));

  // A set over 4 documents does not match a segment of 3. It comes from the caller, so the error
  // is InvalidArgument, while the same mismatch in a file below is an IoError.
  auto wrong_extra = SegmentReader::open_with_custom_alive_set(segment, alive_set(4, {0}));
  ASSERT_FALSE(wrong_extra.has_value());
  EXPECT_EQ(wrong_extra.error().kind(), KorvaneError::Kind::InvalidArgument);

  // Opstamp 8 sets this delete metadata apart from that made above with 7 for the same segment.
  auto wrong_file = SegmentReader::open(with_deletes(segment, 1, {0, 1}, 70, 8));
  ASSERT_FALSE(wrong_file.has_value());
  ASSERT_EQ(wrong_file.error().kind(), KorvaneError::Kind::IoError);
  EXPECT_EQ(wrong_file.error().io_error()->kind(), IoErrorKind::InvalidData);
  EXPECT_EQ(wrong_file.error().io_error()->message(), "The delete file covers 70 documents, the segment has 3");
}

TEST_F(SegmentReaderTest, OpenOrderAndErrorMapping) {
  // Each missing file is reported as an open error naming it, in opening order.
  const std::vector<std::vector<SegmentComponent>> missing = {
      {SegmentComponent::Terms, SegmentComponent::Store},
      {SegmentComponent::Store, SegmentComponent::Postings},
      {SegmentComponent::Postings, SegmentComponent::FastFields},
      {SegmentComponent::FastFields, SegmentComponent::FieldNorms},
      {SegmentComponent::FieldNorms},
  };
  for (const auto& components : missing) {
    // Written anew for each row, because the previous row deleted files from its segment.
    Segment segment = write_segment(index, s);
    for (SegmentComponent component : components) {
      ASSERT_TRUE(index.directory().delete_file(segment.relative_path(component)).has_value());
    }
    auto reader = SegmentReader::open(segment);
    ASSERT_FALSE(reader.has_value());
    ASSERT_EQ(reader.error().kind(), KorvaneError::Kind::OpenReadError);
    const OpenReadError* error = reader.error().open_read_error();
    EXPECT_EQ(error->kind, OpenReadError::Kind::FileDoesNotExist);
    EXPECT_EQ(error->path.filename(), segment.relative_path(components.front()));
  }
  // The metadata claims one delete, so the reader has to look for the file, unlike the zero-delete
  // case in the Deletes test.
  Segment deleted = with_deletes(write_segment(index, s), 1, {}, 3);  // the delete file is missing
  auto reader = SegmentReader::open(deleted);
  ASSERT_FALSE(reader.has_value());
  EXPECT_EQ(reader.error().kind(), KorvaneError::Kind::OpenReadError);
  EXPECT_EQ(reader.error().open_read_error()->path.filename(), deleted.relative_path(SegmentComponent::Delete));

  // Damaged contents are I/O errors.
  auto damaged_terms = SegmentReader::open(write_segment(index, s, {.terms_file = std::vector<uint8_t>{1, 2}}));
  // Two bytes are too short for a composite file, so the open itself fails, in contrast to damage
  // within one field's part.
  ASSERT_FALSE(damaged_terms.has_value());
  EXPECT_EQ(damaged_terms.error().kind(), KorvaneError::Kind::IoError);
  auto damaged_fast = SegmentReader::open(write_segment(index, s, {.fast_file = std::vector<uint8_t>{1, 2, 3}}));
  ASSERT_FALSE(damaged_fast.has_value());
  EXPECT_EQ(damaged_fast.error().kind(), KorvaneError::Kind::IoError);
}

}  // namespace
}  // namespace korvane
