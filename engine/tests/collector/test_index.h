/*
 * Turns lists of ready-split words into a complete index in RAM, with no tokenizer run on the body
 * text. TestIndex::add_segment gathers postings and field norms in memory, writes the segment's
 * files one component after another, and remembers the segment's meta; commit then publishes the
 * remembered metas together. Call add_segment as often as needed, then commit, and open a searcher
 * after that. Delete files and commits draw their opstamps from one shared counter.
 */
#pragma once

// Small indexes for search tests, written segment by segment through the
// segment formats' own serializers and committed to meta.json in memory.
//
// Schema: "body" (text with positions and field norms, stored) and "rank"
// (u64 fast field).

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/src/alive_bit_set.h"
#include "common/src/bit_set.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/fastfield/fast_fields_writer.h"
#include "engine/src/fieldnorm/fieldnorms_serializer.h"
#include "engine/src/fieldnorm/fieldnorms_writer.h"
#include "engine/src/index/index.h"
#include "engine/src/index/index_meta.h"
#include "engine/src/index/segment.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/schema/compact_document.h"
#include "engine/src/schema/schema_builder.h"
#include "engine/src/schema/term.h"
#include "engine/src/store/store_writer.h"
#include "engine/tests/support/schema_support.h"

namespace korvane::test_support {

// These ids must follow the order of the add_field calls in test_index_schema: body first, rank
// second.
inline constexpr Field kBody{0};
inline constexpr Field kRank{1};

struct TestDoc {
  std::vector<std::string> body;
  // Left empty, the document gets no value in the rank column, which is different from a rank of
  // 0.
  std::optional<uint64_t> rank;
};

inline Schema test_index_schema() {
  SchemaBuilder builder;
  const TextOptions text = test_support::stored_text_with_positions();
  NumericOptions rank;
  // Only the fast column is switched on, and a test relies on rank not being indexed.
  rank.fast = true;
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("body", FieldType::str(text))));
  EXPECT_TRUE(builder.add_field(FieldEntry::unchecked("rank", FieldType::u64(rank))));
  return std::move(builder).build();
}

inline Term body_term(const std::string& word) { return Term::from_field_text(kBody, word); }

class TestIndex {
 public:
  TestIndex() : index_(*Index::create_in_ram(test_index_schema())) {}

  const Index& index() const { return index_; }

  // Writes a segment of `docs`, the `deleted` ones marked deleted. It is
  // searchable after the next commit().
  void add_segment(const std::vector<TestDoc>& docs, const std::vector<DocId>& deleted = {}) {
    // An ASSERT failure returns from this method only; the calling test goes on.
    ASSERT_FALSE(docs.empty());
    const Schema& schema = index_.schema();
    const uint32_t max_doc = static_cast<uint32_t>(docs.size());
    Segment segment = index_.new_segment().with_max_doc(max_doc);

    FieldNormsWriter fieldnorms(schema);
    uint64_t total_tokens = 0;
    struct Posting {
      DocId doc;
      std::vector<uint32_t> positions;
    };
    // The map yields the words in sorted order for the term dictionary, and each list is in
    // ascending document order because the documents are visited in that order.
    std::map<std::string, std::vector<Posting>> postings;
    for (DocId doc = 0; doc < max_doc; ++doc) {
      fieldnorms.record(doc, kBody, static_cast<uint32_t>(docs[doc].body.size()));
      total_tokens += docs[doc].body.size();
      for (uint32_t position = 0; position < docs[doc].body.size(); ++position) {
        auto& list = postings[docs[doc].body[position]];
        // Opens a posting only at a word's first occurrence in this document. For "a a b", a gets
        // one posting with positions 0 and 1, and b one with position 2.
        if (list.empty() || list.back().doc != doc) list.push_back(Posting{doc, {}});
        list.back().positions.push_back(position);
      }
    }
    // The norms are copied out for the postings serializer before the writer is moved from and
    // serialized below; ids is only a view of them.
    std::span<const uint8_t> ids = *fieldnorms.get_field(kBody);
    std::optional<FieldNormReader> body_norms =
        *FieldNormReader::from_bytes(OwnedBytes(std::vector<uint8_t>(ids.begin(), ids.end())));
    ASSERT_TRUE(std::move(fieldnorms).serialize(FieldNormsSerializer(open_write(segment, SegmentComponent::FieldNorms)),
                                                max_doc));

    InvertedIndexSerializer serializer(schema, open_write(segment, SegmentComponent::Terms),
                                       open_write(segment, SegmentComponent::Postings),
                                       open_write(segment, SegmentComponent::Positions));
    auto field = serializer.new_field(kBody, total_tokens, body_norms);
    ASSERT_TRUE(field.has_value());
    std::vector<uint32_t> deltas;
    for (const auto& [word, list] : postings) {
      ASSERT_TRUE(field->new_term({reinterpret_cast<const uint8_t*>(word.data()), word.size()},
                                  static_cast<uint32_t>(list.size()), true));
      for (const Posting& posting : list) {
        deltas.clear();
        uint32_t previous = 0;
        for (uint32_t position : posting.positions) {
          // Positions are written as gaps, the first counted from 0: positions 1, 4, 5 become 1,
          // 3, 1. previous starts again at 0 for each document.
          deltas.push_back(position - previous);
          previous = position;
        }
        field->write_doc(posting.doc, static_cast<uint32_t>(posting.positions.size()), deltas);
      }
      ASSERT_TRUE(field->close_term());
    }
    ASSERT_TRUE(field->close());
    ASSERT_TRUE(std::move(serializer).close());

    auto store = StoreWriter::create(open_write(segment, SegmentComponent::Store), Compressor::Lz4, 16384, false);
    ASSERT_TRUE(store.has_value());
    auto fast = FastFieldsWriter::from_schema_and_tokenizer_manager(schema, index_.fast_field_tokenizer());
    ASSERT_TRUE(fast.has_value());
    for (DocId doc = 0; doc < max_doc; ++doc) {
      CompactDocument stored;
      std::string text;
      for (const std::string& word : docs[doc].body) text += (text.empty() ? "" : " ") + word;
      ASSERT_TRUE(stored.add_field_value(kBody.id, OwnedValue::str(text)));
      ASSERT_TRUE(store->store_document(schema, stored));
      // end_document below still runs when there is no rank, so the rows stay in step with the
      // document ids.
      if (docs[doc].rank) ASSERT_TRUE(fast->add_document_value(doc, kRank.id, ValueView::u64(*docs[doc].rank)));
      fast->end_document();
    }
    ASSERT_TRUE(std::move(*store).close());
    WriteHandle fast_file = open_write(segment, SegmentComponent::FastFields);
    ASSERT_TRUE(fast->serialize(max_doc, fast_file));
    ASSERT_TRUE(std::move(fast_file).terminate());

    if (!deleted.empty()) {
      // Starts with all documents alive and clears the deleted ones. The number deleted is taken
      // from what is left, so an id listed twice counts once.
      BitSet alive = BitSet::with_max_value_and_full(max_doc);
      for (DocId doc : deleted) alive.remove(doc);
      // Must come before the delete file is opened and the meta is saved, as both use the updated
      // segment.
      segment = segment.with_delete_meta(max_doc - alive.len(), ++opstamp_);
      WriteHandle delete_file = open_write(segment, SegmentComponent::Delete);
      ASSERT_TRUE(write_alive_bit_set(alive, delete_file));
      ASSERT_TRUE(std::move(delete_file).terminate());
    }
    // Done last, so a segment whose writing failed above is not listed by commit.
    segments_.push_back(segment.meta());
  }

  // Lists every segment written so far in meta.json.
  void commit() {
    IndexMeta meta;
    meta.index_settings = index_.settings();
    meta.segments = segments_;
    meta.schema = index_.schema();
    meta.opstamp = ++opstamp_;
    ASSERT_TRUE(write_meta_file(meta, index_.directory()));
  }

 private:
  static WriteHandle open_write(const Segment& segment, SegmentComponent component) {
    auto handle = segment.open_write(component);
    // EXPECT because the function returns a value, which gtest's ASSERT macros do not allow.
    EXPECT_TRUE(handle.has_value());
    return std::move(*handle);
  }

  Index index_;
  std::vector<SegmentMeta> segments_;
  // Raised before each use, so each delete file and each commit gets a higher number than the one
  // before.
  uint64_t opstamp_ = 0;
};

}  // namespace korvane::test_support
