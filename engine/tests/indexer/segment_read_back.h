/*
 * Opens a segment through the reader and turns its contents into plain vectors that a test can
 * compare with literals. SegmentFiles opens the segment reader and the store reader once, on
 * construction, and its accessors read through them, so the segment's files must be readable at
 * that point. Postings are copied out into ReadPosting values, which do not depend on the cursor
 * they came from. Failures to open or read are reported as test failures where they happen.
 */
#pragma once

// Reads a written segment back, for tests of the indexing pipeline.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/src/index/segment.h"
#include "engine/src/segment/segment_reader.h"

namespace korvane::test_support {

struct ReadPosting {
  DocId doc;
  uint32_t term_freq;
  std::vector<uint32_t> positions;
  bool operator==(const ReadPosting&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ReadPosting. Without it a failed comparison could not show the postings readably.
inline void PrintTo(const ReadPosting& posting, std::ostream* out) {
  *out << "{doc " << posting.doc << ", tf " << posting.term_freq << ", positions";
  for (uint32_t position : posting.positions) *out << " " << position;
  *out << "}";
}

// A written segment opened through the segment reader, with helpers that
// list what tests compare.
class SegmentFiles {
 public:
  explicit SegmentFiles(const Segment& segment) : schema_(segment.schema()) {
    auto reader = SegmentReader::open(segment);
    EXPECT_TRUE(reader.has_value()) << (reader ? "" : reader.error().message());
    reader_.emplace(std::move(*reader));
    auto store = reader_->get_store_reader(10);
    EXPECT_TRUE(store.has_value());
    store_.emplace(std::move(*store));
  }

  const SegmentReader& reader() const { return *reader_; }

  // Tells whether the field has a term in this segment, not whether the schema has the field.
  bool has_field(Field field) const { return (*reader_->inverted_index(field))->terms().num_terms() > 0; }

  // Every key of the field's dictionary, in order.
  std::vector<std::string> keys(Field field) const {
    std::vector<std::string> keys;
    auto stream = (*reader_->inverted_index(field))->terms().stream();
    while (stream.advance()) keys.emplace_back(reinterpret_cast<const char*>(stream.key().data()), stream.key().size());
    return keys;
  }

  // The postings of one key, empty when the key is absent.
  std::vector<ReadPosting> postings(Field field, const std::string& key) const {
    auto inverted = reader_->inverted_index(field);
    EXPECT_TRUE(inverted.has_value());
    auto info = (*inverted)->terms().get(key);
    EXPECT_TRUE(info.has_value());
    // A failed lookup has already been reported above, while an absent key gives an empty list
    // without failing the test.
    if (!info || !info->has_value()) return {};
    const IndexOption option = (*inverted)->index_option();
    auto cursor = (*inverted)->read_postings(**info, option);
    EXPECT_TRUE(cursor.has_value());
    std::vector<ReadPosting> read;
    // The cursor stands on its first document from the start, so doc() is read before the first
    // advance().
    for (DocId doc = cursor->doc(); doc != TERMINATED; doc = cursor->advance()) {
      // A field indexed as Basic records no frequencies, so term_freq is set to 0 there instead of
      // asking the cursor. Positions stay empty unless the field has them.
      ReadPosting posting{doc, option == IndexOption::Basic ? 0 : cursor->term_freq(), {}};
      if (cursor->has_positions()) {
        EXPECT_TRUE(cursor->positions(posting.positions));
      }
      read.push_back(std::move(posting));
    }
    return read;
  }

  std::vector<DocId> docs(Field field, const std::string& key) const {
    std::vector<DocId> docs;
    for (const ReadPosting& posting : postings(field, key)) docs.push_back(posting.doc);
    return docs;
  }

  std::optional<FieldNormReader> fieldnorms(Field field) const {
    return *reader_->fieldnorm_readers().get_field(field);
  }
  const StoreReader& store() const { return *store_; }
  const FastFieldReaders& fast() const { return reader_->fast_fields(); }

 private:
  Schema schema_;
  std::optional<SegmentReader> reader_;
  std::optional<StoreReader> store_;
};

// The bytes of the segment's delete file; empty when it cannot be read.
inline std::vector<uint8_t> delete_file_body(const Segment& segment) {
  auto body = segment.open_read(SegmentComponent::Delete);
  EXPECT_TRUE(body.has_value());
  if (!body) return {};
  auto bytes = body->read_bytes();
  EXPECT_TRUE(bytes.has_value());
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes->as_span().begin(), bytes->as_span().end());
}

}  // namespace korvane::test_support
