/*
 * Gives postings tests a fixed six-field schema, plain structs describing expected postings, and a
 * segment that is written and reopened within its own constructor. Input reaches the serializer
 * either as a list of FieldInput or through a callback that drives the serializer directly. After
 * the serializer is closed, the three files are opened as composites keyed by field id, and the
 * accessors slice them again on each call. A lookup starts in the term dictionary, whose TermInfo
 * supplies the document count and the byte ranges for postings and positions. Failures are
 * reported with EXPECT, because gtest's ASSERT macros need a function returning void.
 */
#pragma once

// Writes fields through InvertedIndexSerializer into a RAM directory and
// opens what a segment reader would: the term dictionary, the postings and
// the positions of each field.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/src/fixed_width.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/positions/position_reader.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/schema.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/termdict/term_dictionary.h"

namespace korvane::test_support {

// Fields of the test schema.
inline constexpr Field kBasicField{0};
inline constexpr Field kFreqField{1};
inline constexpr Field kPositionField{2};
inline constexpr Field kJsonFreqField{3};
inline constexpr Field kU64Field{4};
inline constexpr Field kJsonPositionField{5};

// Fields are added in the order of the constants above, 0 to 5. Tests pass those constants as ids,
// so moving a call would pair a constant with another field's options.
inline Schema postings_test_schema() {
  SchemaBuilder builder;
  auto text = [](IndexOption option) {
    TextOptions options;
    options.indexing = TextFieldIndexing{option, true, TokenizerName()};
    return FieldType::str(options);
  };
  JsonObjectOptions json;
  json.indexing = TextFieldIndexing{IndexOption::WithFreqs, true, TokenizerName()};
  JsonObjectOptions json_positions;
  json_positions.indexing = TextFieldIndexing{IndexOption::WithFreqsAndPositions, true, TokenizerName()};
  NumericOptions numeric;
  numeric.indexed = true;
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("basic", text(IndexOption::Basic))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("freq", text(IndexOption::WithFreqs))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("pos", text(IndexOption::WithFreqsAndPositions))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("json", FieldType::json_object(json))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("num", FieldType::u64(numeric))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("jsonpos", FieldType::json_object(json_positions))));
  return std::move(builder).build();
}

// term_freq is written as given and is not derived from the number of positions, so a test must
// keep the two consistent itself.
struct DocPostings {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;  // absolute, ascending
  bool operator==(const DocPostings&) const = default;
};

// The size of `docs` is announced as the term's document count before its documents are written.
// `with_freq` is decided per term, since one field can mix terms with and without frequencies.
struct TermInput {
  std::string term;
  std::vector<DocPostings> docs;
  bool with_freq = true;
};

// total_num_tokens goes to the serializer unchanged; it is not summed from the terms.
struct FieldInput {
  Field field;
  uint64_t total_num_tokens = 0;
  std::optional<FieldNormReader> fieldnorms;
  std::vector<TermInput> terms;
};

// The span borrows the string's memory, so the string must outlive it. Taking the size from the
// string keeps embedded zero bytes, which JSON keys contain.
inline std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// The serialized .term, .idx and .pos files of one segment.
class SerializedSegment {
 public:
  // The lambda captures `fields` by reference, which holds because the delegated constructor calls
  // it before returning.
  explicit SerializedSegment(const std::vector<FieldInput>& fields)
      : SerializedSegment([&](InvertedIndexSerializer& serializer) { write_fields(serializer, fields); }) {}

  // `write` fills the serializer's fields; the segment closes it.
  explicit SerializedSegment(const std::function<void(InvertedIndexSerializer&)>& write)
      : schema_(postings_test_schema()) {
    InvertedIndexSerializer serializer(schema_, *directory_.open_write("s.term"), *directory_.open_write("s.idx"),
                                       *directory_.open_write("s.pos"));
    write(serializer);
    // Closing has to come before the composites are opened below, as they read the finished files
    // back from the directory.
    EXPECT_TRUE(std::move(serializer).close());
    terms_ = open_composite("s.term");
    postings_ = open_composite("s.idx");
    positions_ = open_composite("s.pos");
  }

  static void write_fields(InvertedIndexSerializer& serializer, const std::vector<FieldInput>& fields) {
    for (const FieldInput& input : fields) {
      auto field = serializer.new_field(input.field, input.total_num_tokens, input.fieldnorms);
      EXPECT_TRUE(field.has_value());
      write_field(*field, input);
    }
  }

  // Writes the terms of `input` and closes the field.
  static void write_field(FieldSerializer& field, const FieldInput& input) {
    // One buffer serves all documents of the field and is cleared for each of them.
    std::vector<uint32_t> deltas;
    for (const TermInput& term : input.terms) {
      EXPECT_TRUE(field.new_term(bytes_of(term.term), static_cast<uint32_t>(term.docs.size()), term.with_freq));
      for (const DocPostings& doc : term.docs) {
        deltas.clear();
        // For other index options the deltas stay empty, even if the input lists positions.
        if (field.index_option() == IndexOption::WithFreqsAndPositions) {
          // Restarting at 0 for each document makes its first delta the absolute position: {2, 7}
          // becomes {2, 5}. Positions must ascend, or the unsigned subtraction wraps.
          uint32_t previous = 0;
          for (uint32_t position : doc.positions) {
            deltas.push_back(position - previous);
            previous = position;
          }
        }
        field.write_doc(doc.doc, doc.term_freq, deltas);
      }
      EXPECT_TRUE(field.close_term());
    }
    EXPECT_TRUE(field.close());
  }

  const Schema& schema() const { return schema_; }
  // A whole file as written, its footer included.
  std::vector<uint8_t> file_bytes(const char* name) const {
    OwnedBytes bytes = *directory_.open_read(name)->read_bytes();
    return std::vector<uint8_t>(bytes.data(), bytes.data() + bytes.len());
  }
  // A field without a sub-file yields an empty slice here, whereas the accessors that dereference
  // open_read need the field to exist.
  FileSlice postings_file(Field field) const { return postings_.open_read(field.id).value_or(FileSlice()); }
  FileSlice positions_file(Field field) const { return positions_.open_read(field.id).value_or(FileSlice()); }
  bool has_field(Field field) const { return postings_.open_read(field.id).has_value(); }

  TermDictionary terms(Field field) const {
    auto dictionary = open_field_term_dictionary(*terms_.open_read(field.id));
    EXPECT_TRUE(dictionary.has_value());
    return *dictionary;
  }
  TermInfo term_info(Field field, const std::string& term) const {
    auto info = terms(field).get(bytes_of(term));
    // Two layers are checked, the lookup itself and the entry found by it; the term is printed on
    // failure.
    EXPECT_TRUE(info.has_value() && info->has_value()) << term;
    return **info;
  }
  // The count is the first 8 bytes of the field's postings sub-file, little-endian.
  uint64_t total_num_tokens(Field field) const {
    OwnedBytes bytes = *postings_.open_read(field.id)->read_bytes();
    return load_u64_le(bytes.data());
  }
  // The field's term data (after total_num_tokens).
  OwnedBytes term_data(Field field) const {
    OwnedBytes bytes = *postings_.open_read(field.id)->read_bytes();
    // Posting ranges count from after the 8-byte token count, so a range of 0 to 2 means bytes 8
    // to 10 of the sub-file.
    return bytes.slice(8, bytes.len());
  }
  OwnedBytes positions_data(Field field) const { return *positions_.open_read(field.id)->read_bytes(); }
  OwnedBytes postings_bytes(Field field, const TermInfo& info) const {
    return term_data(field).slice(info.postings_range.start, info.postings_range.end);
  }
  OwnedBytes positions_bytes(Field field, const TermInfo& info) const {
    return positions_data(field).slice(info.positions_range.start, info.positions_range.end);
  }

  // Fields without text indexing, such as the numeric one, fall back to Basic.
  IndexOption field_option(Field field) const {
    const FieldType& type = schema_.get_field_entry(field).field_type();
    return type.text_indexing() ? type.index_record_option().value_or(IndexOption::Basic) : IndexOption::Basic;
  }

  BlockSegmentPostings block_postings(Field field, const std::string& term, IndexOption requested) const {
    TermInfo info = term_info(field, term);
    // The reader gets both the option the field was written with, which determines the layout, and
    // the one the caller asks for.
    auto postings = BlockSegmentPostings::open(info.doc_freq, postings_bytes(field, info), field_option(field),
                                               requested);
    EXPECT_TRUE(postings.has_value());
    return std::move(*postings);
  }
  SegmentPostings postings(Field field, const std::string& term, IndexOption requested) const {
    TermInfo info = term_info(field, term);
    // The smaller option wins: asking a WithFreqs field for positions gives WithFreqs, and no
    // position reader is opened. This relies on the enumerators ascending from Basic to
    // WithFreqsAndPositions.
    const IndexOption option = std::min(requested, field_option(field));
    std::optional<PositionReader> positions;
    if (option == IndexOption::WithFreqsAndPositions) {
      auto reader = PositionReader::open(positions_bytes(field, info));
      EXPECT_TRUE(reader.has_value());
      positions = std::move(*reader);
    }
    return SegmentPostings(block_postings(field, term, requested), std::move(positions));
  }

 private:
  CompositeFile open_composite(const char* name) const {
    auto file = CompositeFile::open(*directory_.open_read(name));
    EXPECT_TRUE(file.has_value());
    return *file;
  }

  Schema schema_;
  // Declared before the composites opened from it, so it is destroyed after them.
  RamDirectory directory_;
  CompositeFile terms_;
  CompositeFile postings_;
  CompositeFile positions_;
};

}  // namespace korvane::test_support
