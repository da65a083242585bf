/*
 * Pins the exact bytes of serialized postings and positions, and checks the cursors that read them
 * back. Test terms are lists of documents with frequencies and positions; SerializedSegment writes
 * them, and the tests then look at the raw bytes or walk them with BlockSegmentPostings, which
 * works a block at a time, or SegmentPostings, which works a document at a time. Documents are
 * packed in blocks of 128 with a skip entry each, and the remainder follows as a tail of VInts, so
 * many document counts here sit around multiples of 128. Further tests damage the bytes, break the
 * serializer's call order, and compare fields written on threads with fields written in turn.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitpacker/src/block_packer.h"
#include "common/src/vint.h"
#include "engine/tests/postings/postings_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace test_support;

// Makes a copy, so a test can compare or damage the bytes without touching the segment.
std::vector<uint8_t> to_vector(const OwnedBytes& bytes) { return {bytes.begin(), bytes.end()}; }

TermInput term_of_docs(std::string term, std::vector<DocId> docs, bool with_freq = false) {
  TermInput input{std::move(term), {}, with_freq};
  // A doc-only term carries frequency 0 in the input; readers report 1 for it.
  for (DocId doc : docs) input.docs.push_back({doc, with_freq ? 1u : 0u, {}});
  return input;
}

TEST(PostingsFormat, DocsZeroTo254StepTwo) {
  std::vector<DocId> docs;
  for (DocId doc = 0; doc <= 254; doc += 2) docs.push_back(doc);
  SerializedSegment segment({{kBasicField, 128, std::nullopt, {term_of_docs("a", docs)}}});
  const TermInfo info = segment.term_info(kBasicField, "a");
  EXPECT_EQ(info.doc_freq, 128u);
  // VInt(5), entry {last_doc 254, width 1 | strict}, then one block whose
  // gaps are 0 (doc 0) and 1 everywhere else: lane 0 starts with a 0 bit.
  std::vector<uint8_t> expected = {0x85, 0xFE, 0, 0, 0, 0x41, 0xFE, 0xFF, 0xFF, 0xFF};
  // 128 values of one bit take 16 bytes: the four at the end of the list above and these 12.
  expected.insert(expected.end(), 12, 0xFF);
  EXPECT_THAT(to_vector(segment.postings_bytes(kBasicField, info)), ElementsAreArray(expected));
  EXPECT_EQ(info.positions_range, (ByteRange{0, 0}));
  EXPECT_EQ(segment.total_num_tokens(kBasicField), 128u);
}

TEST(PostingsFormat, DocsZeroTo127PackToNothing) {
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < 128; ++doc) docs.push_back(doc);
  SerializedSegment segment({{kBasicField, 0, std::nullopt, {term_of_docs("a", docs)}}});
  const TermInfo info = segment.term_info(kBasicField, "a");
  // Consecutive ids have a gap of 1, stored as gap minus one, so all values are 0 and the width is
  // 0. The last byte is then just the strict flag 0x40, and no block bytes follow the entry.
  EXPECT_THAT(to_vector(segment.postings_bytes(kBasicField, info)), ElementsAre(0x85, 0x7F, 0, 0, 0, 0x40));
  // total_num_tokens is written even when 0.
  EXPECT_EQ(segment.total_num_tokens(kBasicField), 0u);
}

TEST(PostingsFormat, TailWithFrequenciesAndPositions) {
  TermInput term{"t", {{3, 2, {1, 4}}, {7, 1, {0}}}, true};
  // The same term goes into a field with positions and one without: the postings bytes must be
  // equal, because positions live in a file of their own.
  SerializedSegment segment({{kPositionField, 3, std::nullopt, {term}}, {kFreqField, 3, std::nullopt, {term}}});
  for (Field field : {kFreqField, kPositionField}) {
    const TermInfo info = segment.term_info(field, "t");
    // Doc gaps 3, 4, then the frequencies themselves.
    EXPECT_THAT(to_vector(segment.postings_bytes(field, info)), ElementsAre(0x83, 0x84, 0x82, 0x81));
  }
  // No full block; the tail holds the stream 1, 3 (doc 3) and 0 (doc 7).
  const TermInfo info = segment.term_info(kPositionField, "t");
  // The leading 0x80 is the count of full blocks, 0. Positions are stored as steps that start
  // again in each document, so 1, 4 becomes 1, 3 and the next document begins with its own 0.
  EXPECT_THAT(to_vector(segment.positions_bytes(kPositionField, info)), ElementsAre(0x80, 0x81, 0x83, 0x80));
  // A field without positions still has its (empty) positions sub-file.
  EXPECT_EQ(segment.positions_data(kFreqField).len(), 0u);

  SegmentPostings postings = segment.postings(kPositionField, "t", IndexOption::WithFreqsAndPositions);
  std::vector<uint32_t> positions;
  EXPECT_EQ(postings.doc(), 3u);
  EXPECT_EQ(postings.term_freq(), 2u);
  ASSERT_TRUE(postings.positions(positions));
  EXPECT_THAT(positions, ElementsAre(1, 4));
  EXPECT_EQ(postings.advance(), 7u);
  // The offset is added to each position read, so the stored 0 comes out as 10.
  ASSERT_TRUE(postings.positions_with_offset(10, positions));
  EXPECT_THAT(positions, ElementsAre(10));
  EXPECT_EQ(postings.advance(), TERMINATED);
}

TEST(PostingsFormat, PositionsOfFullBlocksThenTail) {
  // 300 positions over 3 documents: two packed blocks of the stream, the
  // other 44 values as VInts after them.
  TermInput term{"t", {}, true};
  std::vector<uint32_t> stream;
  for (DocId doc : {2u, 5u, 9u}) {
    std::vector<uint32_t> positions;
    // Squares make the steps grow: for doc 2 the positions 2, 3, 6, 11 become the stream values 2,
    // 1, 3, 5, and the last step is 99² - 98² = 197.
    for (uint32_t k = 0; k < 100; ++k) positions.push_back(k * k + doc);
    stream.push_back(positions[0]);
    for (size_t k = 1; k < positions.size(); ++k) stream.push_back(positions[k] - positions[k - 1]);
    term.docs.push_back({doc, 100, positions});
  }
  SerializedSegment segment({{kPositionField, 300, std::nullopt, {term}}});
  std::vector<uint8_t> expected = {0x82};
  // Kept apart from the header because the width bytes of all blocks come before the data of the
  // first one.
  std::vector<uint8_t> blocks;
  for (size_t block = 0; block < 2; ++block) {
    const uint32_t* values = stream.data() + block * kBlockLen;
    const uint32_t num_bits = block_num_bits(values);
    expected.push_back(static_cast<uint8_t>(num_bits));
    // The offset is saved rather than a pointer, since the resize may move the buffer.
    const size_t at = blocks.size();
    blocks.resize(at + block_num_bytes(num_bits));
    pack_block(values, num_bits, blocks.data() + at);
  }
  expected.insert(expected.end(), blocks.begin(), blocks.end());
  for (size_t i = 2 * kBlockLen; i < stream.size(); ++i) vint_serialize_into_vec(stream[i], expected);
  const TermInfo info = segment.term_info(kPositionField, "t");
  EXPECT_THAT(to_vector(segment.positions_bytes(kPositionField, info)), ElementsAreArray(expected));
}

TEST(PostingsFormat, SkipEntryLengthPerOption) {
  struct Case {
    Field field;
    bool with_freq;
    uint8_t skip_len;
  };
  // 5 bytes are the last doc (4) and the doc width (1). Frequencies add three: their width, a
  // fieldnorm id and a capped frequency. Positions add four more. The JSON field has the short
  // entry because its term here is doc-only.
  const Case cases[] = {{kBasicField, false, 5}, {kFreqField, true, 8}, {kPositionField, true, 12},
                        {kJsonFreqField, false, 5}};
  for (const Case& c : cases) {
    TermInput term{"t", {}, c.with_freq};
    // Every second id gives a stored gap of 1, so the doc block is one bit wide and takes 16
    // bytes.
    for (DocId doc = 0; doc < 128; ++doc) term.docs.push_back({doc * 2, c.with_freq ? 1u : 0u, {doc}});
    SerializedSegment segment({{c.field, 128, std::nullopt, {term}}});
    OwnedBytes bytes = segment.postings_bytes(c.field, segment.term_info(c.field, "t"));
    ASSERT_GT(bytes.len(), 1u);
    EXPECT_EQ(bytes[0], 0x80 | c.skip_len) << c.field.id;
    // Frequencies all 1 pack to width 0: nothing but the doc block follows.
    EXPECT_EQ(bytes.len(), 1u + c.skip_len + 16u) << c.field.id;
  }
}

TEST(PostingsFormat, BlockMaxOfAFrequencyAbove255) {
  TermInput term{"t", {}, true};
  // One outlier among ones: the total is 127 + 1000 = 1127 tokens. Frequencies are packed minus
  // one, so 999 needs 10 bits.
  for (DocId doc = 0; doc < 128; ++doc) term.docs.push_back({doc, doc == 5 ? 1000u : 1u, {}});
  SerializedSegment segment({{kFreqField, 1127, FieldNormReader::constant(128, 1), {term}}});
  OwnedBytes bytes = segment.postings_bytes(kFreqField, segment.term_info(kFreqField, "t"));
  // VInt(8) | last doc 127 | width 0 + strict | tf width 10 (999) | id 1 | tf capped at 255.
  EXPECT_THAT(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 9), ElementsAre(0x88, 127, 0, 0, 0, 0x40, 10, 1, 255));
  BlockSegmentPostings blocks = segment.block_postings(kFreqField, "t", IndexOption::WithFreqs);
  // A stored 255 means 255 or more, so it is read back as the largest value; the bound may then be
  // too high but not too low. The block itself still holds the exact 1000.
  EXPECT_EQ(blocks.skip_reader().block_info().block_max_term_freq, UINT32_MAX);
  EXPECT_EQ(blocks.freq(5), 1000u);
}

// A term spread over `num_docs` documents with irregular gaps and
// frequencies, one of them far above 255.
TermInput varied_term(std::string name, uint32_t num_docs, uint32_t seed) {
  // A fixed seed gives the same term on each run, so a failure can be repeated.
  std::mt19937 rng(seed);
  TermInput term{std::move(name), {}, true};
  DocId doc = rng() % 3;
  for (uint32_t i = 0; i < num_docs; ++i) {
    uint32_t term_freq = 1 + rng() % 4;
    // The outlier sits in the middle of the term: with 300 documents it is at index 150, in the
    // second full block.
    if (i == num_docs / 2) term_freq = 1000;
    std::vector<uint32_t> positions;
    uint32_t position = rng() % 5;
    for (uint32_t k = 0; k < term_freq; ++k) {
      positions.push_back(position);
      position += rng() % 3;  // 0: the same position twice
    }
    term.docs.push_back({doc, term_freq, positions});
    // Gaps are at least 1, so ids strictly ascend. Most are at most 6, but each 50th may reach
    // 1000, which varies the packed width from block to block.
    doc += 1 + rng() % (i % 50 == 0 ? 1000 : 6);
  }
  return term;
}

std::optional<FieldNormReader> fieldnorms_for(DocId max_doc) {
  std::vector<uint8_t> ids(max_doc);
  // Neighbouring documents get different ids (0, 37, 14, ...), so the best score of a block
  // depends on both the fieldnorm and the frequency.
  for (DocId doc = 0; doc < max_doc; ++doc) ids[doc] = static_cast<uint8_t>((doc * 37) % 60);
  return *FieldNormReader::from_bytes(OwnedBytes(std::move(ids)));
}

// A BM25-shaped scorer over the serializer's own normalisation table.
struct TestScorer {
  std::array<float, 256> cache;
  // The score rises with the frequency and falls as the cached norm grows. The factor 2 scales all
  // scores alike, so it does not change which document of a block is best.
  float score(uint8_t fieldnorm_id, uint32_t term_freq) const {
    const float tf = static_cast<float>(term_freq);
    return tf / (cache[fieldnorm_id] + tf) * 2.0f;
  }
};

class PostingsRoundTrip : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PostingsRoundTrip, AdvanceSeekFrequenciesPositionsAndBlockMax) {
  const uint32_t num_docs = GetParam();
  const TermInput term = varied_term("term", num_docs, num_docs);
  // Ten ids past the last document leave room to seek beyond the term while staying within the
  // segment's range.
  const DocId max_doc = term.docs.back().doc + 10;
  uint64_t total_tokens = 0;
  for (const DocPostings& doc : term.docs) total_tokens += doc.term_freq;
  const std::optional<FieldNormReader> fieldnorms = fieldnorms_for(max_doc);
  // A second term follows the tested one, so a cursor that ran past its own byte range would meet
  // foreign data.
  SerializedSegment segment({{kPositionField, total_tokens, fieldnorms, {term, varied_term("zz", 3, 1)}}});
  EXPECT_EQ(segment.term_info(kPositionField, "term").doc_freq, num_docs);

  // advance: every document with its frequency and positions.
  SegmentPostings postings = segment.postings(kPositionField, "term", IndexOption::WithFreqsAndPositions);
  EXPECT_EQ(postings.doc_freq(), num_docs);
  std::vector<uint32_t> positions;
  for (const DocPostings& expected : term.docs) {
    ASSERT_EQ(postings.doc(), expected.doc);
    ASSERT_EQ(postings.term_freq(), expected.term_freq);
    ASSERT_TRUE(postings.positions_with_offset(10, positions));
    std::vector<uint32_t> shifted = expected.positions;
    for (uint32_t& position : shifted) position += 10;
    ASSERT_EQ(positions, shifted) << expected.doc;
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), TERMINATED);
  EXPECT_EQ(postings.advance(), TERMINATED);

  // seek: to existing and missing ids, backwards, then past the end.
  SegmentPostings seeker = segment.postings(kPositionField, "term", IndexOption::WithFreqsAndPositions);
  std::mt19937 rng(9);
  size_t index = 0;
  while (true) {
    // Steps of 0 to 89 documents are shorter than a block, so some seeks stay in the loaded block
    // and others cross into the next.
    index += rng() % 90;
    if (index >= term.docs.size()) break;
    const DocId target = term.docs[index].doc - (rng() % 2);
    // The reference answer: a seek must land on the first document whose id is not below the
    // target.
    const auto expected = std::lower_bound(term.docs.begin(), term.docs.end(), target,
                                           [](const DocPostings& d, DocId t) { return d.doc < t; });
    ASSERT_EQ(seeker.seek(target), expected->doc);
    ASSERT_EQ(seeker.term_freq(), expected->term_freq);
    ASSERT_TRUE(seeker.positions(positions));
    ASSERT_EQ(positions, expected->positions);
    // The next step starts from the document the cursor really stands on.
    index = static_cast<size_t>(expected - term.docs.begin());
    ASSERT_EQ(seeker.seek(0), expected->doc);  // never backwards
  }
  EXPECT_EQ(seeker.seek(max_doc), TERMINATED);
  EXPECT_EQ(seeker.seek(5), TERMINATED);
  SegmentPostings beyond = segment.postings(kPositionField, "term", IndexOption::Basic);
  // A cursor that has not moved yet must also end when asked for the largest 32-bit id.
  EXPECT_EQ(beyond.seek(UINT32_MAX), TERMINATED);

  // Reading an earlier document's positions after a later one's starts over.
  SegmentPostings last = segment.postings(kPositionField, "term", IndexOption::WithFreqsAndPositions);
  // The jump passes over all earlier documents, so their frequencies have to be accounted for to
  // find where this document's positions begin.
  last.seek(term.docs.back().doc);
  ASSERT_TRUE(last.positions(positions));
  EXPECT_EQ(positions, term.docs.back().positions);

  // Block maxima: every block's bound is the best score of its documents.
  TestScorer scorer{bm25_tf_cache(static_cast<float>(total_tokens) / static_cast<float>(max_doc))};
  BlockSegmentPostings blocks = segment.block_postings(kPositionField, "term", IndexOption::WithFreqs);
  // The index in term.docs of the current block's first document; an empty block marks the end of
  // the term.
  size_t seen = 0;
  while (blocks.block_len() > 0) {
    float best = 0.0f;
    for (size_t i = 0; i < blocks.block_len(); ++i) {
      best = std::max(best, scorer.score(fieldnorms->fieldnorm_id(blocks.doc(i)), blocks.freq(i)));
      ASSERT_EQ(blocks.doc(i), term.docs[seen + i].doc);
    }
    // Skip entries keep frequencies up to 255; above, the bound is loose.
    const BlockInfo& info = blocks.skip_reader().block_info();
    // The tail has no skip entry, hence the bit_packed test. Once loaded, its bound has to be
    // exact, like that of a block whose largest frequency was stored uncapped.
    if (info.bit_packed && info.block_max_term_freq == UINT32_MAX) {
      EXPECT_GE(blocks.block_max_score(*fieldnorms, scorer), best) << seen;
    } else {
      EXPECT_EQ(blocks.block_max_score(*fieldnorms, scorer), best) << seen;
    }
    seen += blocks.block_len();
    blocks.advance();
  }
  EXPECT_EQ(seen, num_docs);
}

// 1 and 127 are tails alone, 128 and 256 full blocks alone, and 129 and 300 both. 1000 makes seven
// blocks and a tail of 104.
INSTANTIATE_TEST_SUITE_P(DocCounts, PostingsRoundTrip, ::testing::Values(1u, 127u, 128u, 129u, 256u, 300u, 1000u));

TEST(BlockSegmentPostings, ShallowSeekAndTailBounds) {
  const TermInput term = varied_term("term", 300, 3);
  const DocId max_doc = term.docs.back().doc + 1;
  SerializedSegment segment({{kFreqField, 1000, fieldnorms_for(max_doc), {term}}});
  TestScorer scorer{bm25_tf_cache(3.0f)};
  BlockSegmentPostings blocks = segment.block_postings(kFreqField, "term", IndexOption::WithFreqs);
  EXPECT_EQ(blocks.skip_reader_last_doc_in_block(), term.docs[127].doc);
  // Document 200 lies in the second block (128 to 255). A shallow seek moves the skip reader there
  // but decodes nothing, which is enough to ask for bounds.
  blocks.shallow_seek(term.docs[200].doc);
  EXPECT_FALSE(blocks.block_is_loaded());
  EXPECT_EQ(blocks.skip_reader_last_doc_in_block(), term.docs[255].doc);
  // Document 256 is the first of the tail, whose last id no skip entry records, so TERMINATED
  // stands in for it.
  blocks.shallow_seek(term.docs[256].doc);
  EXPECT_EQ(blocks.skip_reader_last_doc_in_block(), TERMINATED);
  // A tail not loaded yet is bounded by the weight's overall maximum.
  EXPECT_EQ(blocks.block_max_score(*fieldnorms_for(max_doc), scorer), scorer.score(255, FIELD_NORMS_TABLE[255]));
  // After a shallow seek the block has to be loaded before its documents can be read.
  blocks.load_block();
  EXPECT_EQ(blocks.doc(0), term.docs[256].doc);
  // 300 - 2 * 128 = 44 documents are left for the tail.
  EXPECT_EQ(blocks.block_len(), 44u);
}

TEST(SegmentPostings, SeekToLastDocOfBlockStaysInBlock) {
  const TermInput term = varied_term("term", 256, 5);
  SerializedSegment segment({{kFreqField, 0, std::nullopt, {term}}});
  SegmentPostings postings = segment.postings(kFreqField, "term", IndexOption::WithFreqs);
  // A target equal to the block's last id still belongs to that block: slot 127 is its end, and
  // only the following advance may load the next block.
  EXPECT_EQ(postings.seek(term.docs[127].doc), term.docs[127].doc);
  EXPECT_EQ(postings.cursor(), 127u);
  EXPECT_EQ(postings.block_postings().skip_reader_last_doc_in_block(), term.docs[127].doc);
  EXPECT_EQ(postings.advance(), term.docs[128].doc);
}

TEST(SegmentPostings, EmptyAndExactlyOneBlock) {
  SegmentPostings empty;
  EXPECT_EQ(empty.doc(), TERMINATED);
  EXPECT_EQ(empty.advance(), TERMINATED);
  EXPECT_EQ(empty.doc_freq(), 0u);

  // With exactly 128 documents there is no tail, so the last advance has to end the term instead
  // of reading on.
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < 128; ++doc) docs.push_back(doc * 3);
  SerializedSegment segment({{kBasicField, 0, std::nullopt, {term_of_docs("a", docs)}}});
  SegmentPostings postings = segment.postings(kBasicField, "a", IndexOption::Basic);
  for (DocId doc : docs) {
    ASSERT_EQ(postings.doc(), doc);
    EXPECT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), TERMINATED);
}

TEST(SegmentPostings, FrequenciesNotRequestedReadAsOne) {
  const TermInput term = varied_term("term", 200, 8);
  SerializedSegment segment({{kFreqField, 0, std::nullopt, {term}}});
  SegmentPostings postings = segment.postings(kFreqField, "term", IndexOption::Basic);
  // SkipFreq means the frequencies are in the bytes but unwanted: the reader must still step over
  // them to find the next doc data. NoFreq, in the next test, means the term has none to step
  // over.
  EXPECT_EQ(postings.block_postings().freq_reading_option(), FreqReadingOption::SkipFreq);
  for (const DocPostings& expected : term.docs) {
    ASSERT_EQ(postings.doc(), expected.doc);
    ASSERT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
}

TEST(SegmentPostings, DocOnlyTermOfAFieldWithFrequencies) {
  // A JSON field with option "freq": a numeric value keeps doc ids only.
  std::vector<DocId> docs;
  for (DocId doc = 0; doc < 300; ++doc) docs.push_back(doc * 2 + 1);
  SerializedSegment segment({{kJsonFreqField, 0, std::nullopt, {term_of_docs("num", docs)}}});
  OwnedBytes bytes = segment.postings_bytes(kJsonFreqField, segment.term_info(kJsonFreqField, "num"));
  EXPECT_EQ(bytes[0], 0x80 | 10);  // two 5-byte entries
  SegmentPostings postings = segment.postings(kJsonFreqField, "num", IndexOption::WithFreqs);
  // The caller asks for frequencies, but the term was written without any, so the reader drops to
  // doc ids and reports 1 for each document.
  EXPECT_EQ(postings.block_postings().freq_reading_option(), FreqReadingOption::NoFreq);
  for (DocId doc : docs) {
    ASSERT_EQ(postings.doc(), doc);
    ASSERT_EQ(postings.term_freq(), 1u);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), TERMINATED);
}

TEST(SegmentPostings, BlocksWithoutTheStrictFlagArePlainDeltas) {
  // Docs 1..128 as plain gaps of 1 from 0 (width 1, flag clear), then a
  // tail doc 130.
  std::vector<uint8_t> bytes = {0x85, 128, 0, 0, 0, 0x01};
  // 16 bytes of ones are 128 gaps of 1, which add up to the entry's last doc 128.
  bytes.insert(bytes.end(), 16, 0xFF);
  // The tail's single gap of 2 leads from 128 to 130, the 129th document.
  bytes.push_back(0x82);
  auto block_postings =
      BlockSegmentPostings::open(129, OwnedBytes(bytes), IndexOption::Basic, IndexOption::Basic);
  ASSERT_TRUE(block_postings);
  SegmentPostings postings(std::move(*block_postings), std::nullopt);
  for (DocId doc = 1; doc <= 128; ++doc) {
    ASSERT_EQ(postings.doc(), doc);
    postings.advance();
  }
  EXPECT_EQ(postings.doc(), 130u);
  EXPECT_EQ(postings.advance(), TERMINATED);
  EXPECT_FALSE(postings.corrupted());

  // A plain gap of 0 would repeat a document: the block is refused.
  bytes[6] = 0xFE;    // lane 0's first gap 0, so doc 0 ...
  bytes[10] = 0xFC;   // ... and lane 1's first two 0: docs 0, 0, ...
  bytes[1] = 125;     // three gaps of 0: the last doc is 125, as the entry says
  // The entry's last doc was lowered to match the altered gaps, so the repeated document is the
  // sole reason for the refusal.
  auto repeated = BlockSegmentPostings::open(129, OwnedBytes(bytes), IndexOption::Basic, IndexOption::Basic);
  ASSERT_TRUE(repeated);
  // Opening still succeeds: a bad block shows as an empty one with the corrupted flag set, so a
  // caller that wants to tell damage from a normal end must ask for it.
  EXPECT_EQ(repeated->block_len(), 0u);
  EXPECT_TRUE(repeated->corrupted());
}

TEST(SegmentPostings, DamagedBytesEndTheTermWithinItsBytes) {
  const TermInput term = varied_term("term", 700, 11);
  const DocId max_doc = term.docs.back().doc + 1;
  SerializedSegment segment({{kPositionField, 0, std::nullopt, {term}}});
  const TermInfo info = segment.term_info(kPositionField, "term");
  const std::vector<uint8_t> good = to_vector(segment.postings_bytes(kPositionField, info));
  std::mt19937 rng(1234);
  for (int round = 0; round < 2000; ++round) {
    // Each round starts from the intact bytes, so damage does not pile up.
    std::vector<uint8_t> bytes = good;
    const int flips = 1 + static_cast<int>(rng() % 4);
    // The XOR value is 1 to 255, never 0, so each flip really changes its byte.
    for (int i = 0; i < flips; ++i) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // Every third round also cuts the bytes to a random shorter length, which may be 0.
    if (round % 3 == 0) bytes.resize(rng() % bytes.size());
    auto block_postings = BlockSegmentPostings::open(info.doc_freq, OwnedBytes(bytes), IndexOption::WithFreqsAndPositions,
                                                     IndexOption::WithFreqs, max_doc);
    // Refusing to open is a proper answer to damage; the checks below apply to what opens.
    if (!block_postings) continue;
    SegmentPostings postings(std::move(*block_postings), std::nullopt);
    DocId previous = 0;
    bool first = true;
    for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
      // Wrong documents are acceptable here, but ids have to stay below max_doc and strictly
      // ascend, which also guarantees that the walk ends.
      ASSERT_LT(doc, max_doc);
      if (!first) {
        ASSERT_GT(doc, previous);
      }
      previous = doc;
      first = false;
      (void)postings.term_freq();
    }
  }
}

TEST(PositionReader, DamagedPositionsAreInvalidData) {
  const TermInput term = varied_term("term", 300, 4);
  SerializedSegment segment({{kPositionField, 0, std::nullopt, {term}}});
  const TermInfo info = segment.term_info(kPositionField, "term");
  OwnedBytes good = segment.positions_bytes(kPositionField, info);
  // Widths claiming more blocks than the bytes hold.
  std::vector<uint8_t> wide = to_vector(good);
  // Byte 0 is the number of blocks, so bytes 1 and 2 are the first two widths. At 32 bits a block
  // takes 512 bytes, more than the stream has room for.
  wide[1] = 32;
  wide[2] = 32;
  EXPECT_FALSE(PositionReader::open(OwnedBytes(wide)));
  std::vector<uint8_t> width33 = to_vector(good);
  // Values have 32 bits, so a width of 33 is invalid whatever the length of the bytes.
  width33[1] = 33;
  EXPECT_FALSE(PositionReader::open(OwnedBytes(width33)));
  // Reading past the stream's end.
  auto reader = PositionReader::open(good);
  ASSERT_TRUE(reader);
  uint64_t stream_len = 0;
  // The stream holds one value per position, so its length is the sum of the frequencies.
  for (const DocPostings& doc : term.docs) stream_len += doc.term_freq;
  std::vector<uint32_t> out(10);
  // The read fills all 10 slots, so stream_len - 10 is the last start that fits; one further would
  // need a value past the end.
  EXPECT_TRUE(reader->read(stream_len - 10, out));
  EXPECT_FALSE(reader->read(stream_len - 9, out));
  // A failed read must not spoil the reader, and going back to the start must work.
  EXPECT_TRUE(reader->read(0, out));
}

TEST(FieldSerializer, TermsOutOfOrderAndUnclosedTerms) {
  RamDirectory directory;
  InvertedIndexSerializer serializer(postings_test_schema(), *directory.open_write("a"), *directory.open_write("b"),
                                     *directory.open_write("c"));
  auto field = serializer.new_field(kBasicField, 0, std::nullopt);
  ASSERT_TRUE(field);
  ASSERT_TRUE(field->new_term(bytes_of("m"), 1, false));
  field->write_doc(0, 0, {});
  auto unclosed = field->new_term(bytes_of("n"), 1, false);
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error().message(), "Called new_term, while the previous term was not closed.");
  // The refused call left "m" open and intact, so it can still be closed.
  ASSERT_TRUE(field->close_term());
  // Terms must come in ascending order. "n" was never accepted, so "a" is compared with "m" and
  // refused.
  auto smaller = field->new_term(bytes_of("a"), 1, false);
  ASSERT_FALSE(smaller);
  EXPECT_EQ(smaller.error().kind(), IoErrorKind::Other);
}

// Fields of many terms, lists of one to two blocks and positions; enough
// terms that the dictionary is built on its own thread.
FieldInput many_terms_field(Field field, size_t num_terms, uint32_t seed) {
  std::mt19937 random(seed);
  FieldInput input{field, 0, std::nullopt, {}};
  for (size_t i = 0; i < num_terms; ++i) {
    // Starting at 100000 keeps the numbers six digits long, so counting up also gives the
    // ascending byte order that new_term requires.
    TermInput term{"t" + std::to_string(100000 + i), {}, true};
    // Each 500th term gets 200 documents, a block and a tail of 72; the others are tails of 1 to
    // 4.
    const uint32_t num_docs = i % 500 == 0 ? 200 : static_cast<uint32_t>(1 + random() % 4);
    DocId doc = 0;
    for (uint32_t d = 0; d < num_docs; ++d) {
      doc += static_cast<DocId>(1 + random() % 9);
      DocPostings posting{doc, static_cast<uint32_t>(1 + random() % 3), {}};
      uint32_t position = static_cast<uint32_t>(random() % 5);
      for (uint32_t p = 0; p < posting.term_freq; ++p) {
        posting.positions.push_back(position);
        position += static_cast<uint32_t>(1 + random() % 7);
      }
      // The total is summed while the terms are made, and has to be known before the field is
      // opened for writing.
      input.total_num_tokens += posting.term_freq;
      term.docs.push_back(std::move(posting));
    }
    input.terms.push_back(std::move(term));
  }
  return input;
}

TEST(InvertedIndexSerializer, FieldsWrittenApartHaveTheBytesOfFieldsWrittenInTurn) {
  const std::vector<FieldInput> fields = {many_terms_field(kBasicField, 300, 1),
                                          many_terms_field(kFreqField, 5000, 2),
                                          many_terms_field(kPositionField, 5000, 3)};
  SerializedSegment in_turn(fields);
  // The last two fields are written apart on threads of their own while the
  // first is written in turn, then appended.
  SerializedSegment apart([&](InvertedIndexSerializer& serializer) {
    // The threads write into these buffers, so they are declared first and outlive the threads
    // that use them.
    FieldBuffers buffers[2];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < 2; ++i) {
      // i is captured by value because the loop changes it while the threads run; everything else
      // is shared by reference.
      threads.emplace_back([&, i] {
        const FieldInput& input = fields[i + 1];
        auto field = serializer.new_field_apart(input.field, input.total_num_tokens, input.fieldnorms, buffers[i]);
        ASSERT_TRUE(field.has_value());
        SerializedSegment::write_field(*field, input);
      });
    }
    auto first = serializer.new_field(fields[0].field, fields[0].total_num_tokens, fields[0].fieldnorms);
    ASSERT_TRUE(first.has_value());
    SerializedSegment::write_field(*first, fields[0]);
    // The buffers are complete only once their threads have ended, so all joins come before the
    // first append.
    for (std::thread& thread : threads) thread.join();
    // Appending in the order of the fields, after the first one, is what makes the files match
    // those written in turn.
    for (size_t i = 0; i < 2; ++i) ASSERT_TRUE(serializer.append_field(fields[i + 1].field, buffers[i]));
  });
  // The term dictionary, postings and positions are each compared whole, so any difference in
  // offsets between the two ways would show as well.
  for (const char* file : {"s.term", "s.idx", "s.pos"}) {
    EXPECT_EQ(in_turn.file_bytes(file), apart.file_bytes(file)) << file;
  }
  EXPECT_EQ(apart.terms(kPositionField).num_terms(), 5000u);
}

}  // namespace
}  // namespace korvane
