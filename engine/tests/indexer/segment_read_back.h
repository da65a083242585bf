#pragma once

// Opens a written segment's files with the format readers, the way a
// segment reader would, for tests of the indexing pipeline.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "columnar/src/columnar_reader.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/fastfield/fast_field_readers.h"
#include "engine/src/fieldnorm/fieldnorm_reader.h"
#include "engine/src/index/segment.h"
#include "engine/src/positions/position_reader.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/store/store_reader.h"
#include "engine/src/termdict/term_dictionary.h"

namespace korvane::test_support {

struct ReadPosting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  bool operator==(const ReadPosting&) const = default;
};

inline void PrintTo(const ReadPosting& posting, std::ostream* out) {
  *out << "{doc " << posting.doc << ", tf " << posting.term_freq << ", positions";
  for (uint32_t position : posting.positions) *out << " " << position;
  *out << "}";
}

class SegmentFiles {
 public:
  explicit SegmentFiles(const Segment& segment) : segment_(segment) {
    terms_ = composite(SegmentComponent::Terms);
    postings_ = composite(SegmentComponent::Postings);
    positions_ = composite(SegmentComponent::Positions);
    fieldnorms_.emplace(*FieldNormReaders::open(*segment.open_read(SegmentComponent::FieldNorms)));
    auto store = StoreReader::open(*segment.open_read(SegmentComponent::Store), 10);
    EXPECT_TRUE(store.has_value());
    store_.emplace(std::move(*store));
    auto columnar = ColumnarReader::open(*segment.open_read(SegmentComponent::FastFields));
    EXPECT_TRUE(columnar.has_value());
    fast_.emplace(std::make_shared<const ColumnarReader>(std::move(*columnar)), segment.schema());
  }

  bool has_field(Field field) const { return terms_.open_read(field.id).has_value(); }

  TermDictionary terms(Field field) const {
    auto slice = terms_.open_read(field.id);
    if (!slice) return TermDictionary::empty();
    auto dictionary = open_field_term_dictionary(*slice);
    EXPECT_TRUE(dictionary.has_value());
    return *dictionary;
  }

  // Every key of the field's dictionary, in order.
  std::vector<std::string> keys(Field field) const {
    std::vector<std::string> keys;
    auto stream = terms(field).stream();
    while (stream.advance()) keys.emplace_back(reinterpret_cast<const char*>(stream.key().data()), stream.key().size());
    return keys;
  }

  IndexOption field_option(Field field) const {
    const FieldType& type = segment_.schema().get_field_entry(field).field_type();
    return type.text_indexing() ? type.index_record_option().value_or(IndexOption::Basic) : IndexOption::Basic;
  }

  // The postings of one key, empty when the key is absent.
  std::vector<ReadPosting> postings(Field field, const std::string& key) const {
    auto info = terms(field).get(key);
    EXPECT_TRUE(info.has_value());
    if (!info || !info->has_value()) return {};
    const TermInfo& term = **info;
    OwnedBytes data = *(*postings_.open_read(field.id)).read_bytes();
    OwnedBytes term_data = data.slice(8, data.len());
    const IndexOption option = field_option(field);
    auto block = BlockSegmentPostings::open(term.doc_freq,
                                            term_data.slice(term.postings_range.start, term.postings_range.end),
                                            option, option);
    EXPECT_TRUE(block.has_value());
    std::optional<PositionReader> positions;
    if (option == IndexOption::WithFreqsAndPositions) {
      OwnedBytes position_data = *(*positions_.open_read(field.id)).read_bytes();
      positions = *PositionReader::open(position_data.slice(term.positions_range.start, term.positions_range.end));
    }
    SegmentPostings cursor(std::move(*block), std::move(positions));
    std::vector<ReadPosting> read;
    for (DocId doc = cursor.doc(); doc != TERMINATED; doc = cursor.advance()) {
      ReadPosting posting{doc, option == IndexOption::Basic ? 0 : cursor.term_freq(), {}};
      if (cursor.has_positions()) EXPECT_TRUE(cursor.positions(posting.positions));
      read.push_back(std::move(posting));
    }
    return read;
  }

  std::vector<DocId> docs(Field field, const std::string& key) const {
    std::vector<DocId> docs;
    for (const ReadPosting& posting : postings(field, key)) docs.push_back(posting.doc);
    return docs;
  }

  std::optional<FieldNormReader> fieldnorms(Field field) const { return *fieldnorms_->get_field(field); }
  const StoreReader& store() const { return *store_; }
  const FastFieldReaders& fast() const { return *fast_; }

 private:
  CompositeFile composite(SegmentComponent component) const {
    auto file = CompositeFile::open(*segment_.open_read(component));
    EXPECT_TRUE(file.has_value());
    return *file;
  }

  Segment segment_;
  CompositeFile terms_;
  CompositeFile postings_;
  CompositeFile positions_;
  std::optional<FieldNormReaders> fieldnorms_;
  std::optional<StoreReader> store_;
  std::optional<FastFieldReaders> fast_;
};

}  // namespace korvane::test_support
