// One term's postings with skip data. Input: a byte of options (field
// option, requested option), doc_freq (u32 LE, at most 2^16), max_doc
// (u32 LE), then the postings bytes. Whatever opens yields ids that
// increase and stay below max_doc, seeks agree with advancing, and block
// bounds are computed without reading outside the bytes.
#include <algorithm>

#include "common/src/fixed_width.h"
#include "engine/src/directory/composite_file.h"
#include "engine/src/directory/ram_directory.h"
#include "engine/src/postings/block_segment_postings.h"
#include "engine/src/postings/postings_serializer.h"
#include "engine/src/postings/segment_postings.h"
#include "engine/src/schema/field_entry.h"
#include "engine/src/schema/field_type.h"
#include "engine/src/schema/schema_builder.h"
#include "fuzz/support/fuzz_support.h"

using namespace korvane;

namespace {

// Decodes the input as one posting list and walks it three times: by advancing, which records the
// documents, by seeking to some of those, and block by block while asking for score bounds. The
// walks all begin from the same opened BlockSegmentPostings, which must stay at its first block
// for that. FlatFieldNorms and FlatScorer stand in for real norms and scoring, so that a block's
// maximum score can be computed without an index. The seeds come from a real serializer, cut out
// of the files it wrote.
struct FlatFieldNorms {
  uint8_t fieldnorm_id(DocId doc) const { return static_cast<uint8_t>(doc); }
};
// The score grows with term_freq and shrinks as the norm id grows: a frequency of 3 with norm id 0
// gives 3 / 4, with norm id 4 it gives 3 / 8.
struct FlatScorer {
  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return tf / (1.0f + fieldnorm_id + tf);
  }
};

// Callers pass two bits, so 3 is possible; clamping it to 2 keeps the cast within the three
// options.
IndexOption option_of(uint8_t bits) { return static_cast<IndexOption>(std::min<uint8_t>(bits, 2)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One options byte and two four-byte numbers come first; the loads below read them without
  // further checks.
  if (size < 9) return 0;
  const IndexOption field_option = option_of(data[0] & 3);
  const IndexOption requested = option_of((data[0] >> 2) & 3);
  const uint32_t doc_freq = load_u32_le(data + 1) & 0xFFFF;
  // A max_doc of 0 would leave no valid document id, so it is raised to 1.
  const DocId max_doc = std::max<uint32_t>(load_u32_le(data + 5), 1);
  const OwnedBytes bytes(std::vector<uint8_t>(data + 9, data + size));

  IoResult<BlockSegmentPostings> blocks = BlockSegmentPostings::open(doc_freq, bytes, field_option, requested, max_doc);
  if (!blocks) return 0;
  std::vector<DocId> docs;
  {
    SegmentPostings postings(*blocks, std::nullopt);
    for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
      FUZZ_CHECK(doc < max_doc);
      FUZZ_CHECK(docs.empty() || doc > docs.back());
      docs.push_back(doc);
      (void)postings.term_freq();
      // This also ends the loop on a list that would go on yielding rising ids past its stated
      // doc_freq.
      FUZZ_CHECK(docs.size() <= doc_freq);
    }
  }
  {
    // Seeking to each third document finds what advancing found.
    SegmentPostings postings(*blocks, std::nullopt);
    // The first target is the document the postings already stand on, so seeking to the current
    // position must stay there.
    for (size_t i = 0; i < docs.size(); i += 3) FUZZ_CHECK(postings.seek(docs[i]) == docs[i]);
    FUZZ_CHECK(postings.seek(TERMINATED) == TERMINATED);
  }
  BlockSegmentPostings walk = *blocks;
  // The fixed number of steps ends the walk even if the block length does not reach zero.
  for (int i = 0; i < 1024 && walk.block_len() > 0; ++i) {
    (void)walk.block_max_score(FlatFieldNorms{}, FlatScorer{});
    walk.advance();
  }
  return 0;
}

std::vector<std::string> korvane::fuzz::seeds() {
  SchemaBuilder builder;
  for (IndexOption option : {IndexOption::Basic, IndexOption::WithFreqs, IndexOption::WithFreqsAndPositions}) {
    TextOptions options;
    options.indexing = TextFieldIndexing{option, true, TokenizerName()};
    (void)builder.add_field(FieldEntry::unchecked("f" + std::to_string(static_cast<int>(option)),
                                                  FieldType::str(options)));
  }
  RamDirectory directory;
  std::vector<std::string> seeds;
  InvertedIndexSerializer serializer(std::move(builder).build(), *directory.open_write("t"),
                                     *directory.open_write("i"), *directory.open_write("p"));
  struct Term {
    uint32_t field;
    uint32_t doc_freq;
  };
  const Term terms[] = {{0, 3}, {0, 200}, {1, 130}, {2, 300}};
  for (uint32_t field = 0; field < 3; ++field) {
    FieldSerializer field_serializer = *serializer.new_field(Field(field), 0, std::nullopt);
    // Keys restart at 'a' for each field and rise from term to term, as a sorted dictionary needs.
    uint8_t key = 'a';
    for (const Term& term : terms) {
      if (term.field != field) continue;
      (void)field_serializer.new_term(std::span<const uint8_t>(&key, 1), term.doc_freq, true);
      ++key;
      for (uint32_t i = 0; i < term.doc_freq; ++i) {
        const uint32_t term_freq = 1 + i % 3;
        // Field 2 is the one indexed with positions, so it alone passes deltas, one for each
        // occurrence; the others pass an empty list.
        std::vector<uint32_t> deltas(field == 2 ? term_freq : 0, 1);
        field_serializer.write_doc(i * 2 + i % 5, field == 0 ? 0 : term_freq, deltas);
      }
      (void)field_serializer.close_term();
    }
    (void)field_serializer.close();
  }
  (void)std::move(serializer).close();
  // The files can be opened here because the serializer has been closed above.
  const CompositeFile postings = *CompositeFile::open(*directory.open_read("i"));
  const CompositeFile dictionaries = *CompositeFile::open(*directory.open_read("t"));
  for (uint32_t field = 0; field < 3; ++field) {
    const OwnedBytes field_bytes = *postings.open_read(field)->read_bytes();
    const TermDictionary dictionary = *open_field_term_dictionary(*dictionaries.open_read(field));
    TermStreamer<AlwaysMatch> stream = dictionary.stream();
    while (stream.advance()) {
      const TermInfo& info = stream.value();
      // The field number equals its index option and fills both option slots: field 2 gives 2 | 8
      // = 10, which the target splits back into 2 and 2.
      std::vector<uint8_t> seed = {static_cast<uint8_t>(field | (field << 2))};
      write_u32_le(info.doc_freq, seed);
      write_u32_le(1000, seed);
      // postings_range counts from a point eight bytes into the field's data, so both ends are
      // shifted by 8.
      seed.insert(seed.end(), field_bytes.begin() + 8 + info.postings_range.start,
                  field_bytes.begin() + 8 + info.postings_range.end);
      seeds.emplace_back(seed.begin(), seed.end());
    }
  }
  return seeds;
}
