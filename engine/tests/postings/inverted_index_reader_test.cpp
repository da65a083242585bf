/*
 * Writes a few small terms through SerializedSegment, opens an InvertedIndexReader over the
 * resulting files and checks what its cursors return. The tests look terms up by name, ask for
 * less detail than the field keeps, refill one cursor with term after term, and read from a copy
 * after the original reader is gone. Where two ways of reading must agree, walk() drains both
 * cursors into plain lists that can be compared. The last test feeds in byte ranges and files that
 * do not fit.
 */
#include "engine/src/postings/inverted_index_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/tests/postings/postings_test_util.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace test_support;

TEST(InvertedIndexReader, ReadsTermsOfAField) {
  TermInput apple{"apple", {{1, 2, {0, 4}}, {6, 1, {3}}}, true};
  TermInput pear{"pear", {{2, 1, {7}}}, true};
  SerializedSegment segment({{kPositionField, 4, std::nullopt, {apple, pear}}});
  auto reader = InvertedIndexReader::open(segment.terms(kPositionField), segment.postings_file(kPositionField),
                                          segment.positions_file(kPositionField),
                                          IndexOption::WithFreqsAndPositions, 10);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->total_num_tokens(), 4u);
  EXPECT_EQ(*reader->doc_freq(Term::from_field_text(kPositionField, "apple")), 2u);
  // An absent term is no error: its count is 0, and the postings lookup succeeds with an empty
  // optional inside, so a caller has two layers to test.
  EXPECT_EQ(*reader->doc_freq(Term::from_field_text(kPositionField, "plum")), 0u);
  EXPECT_FALSE(reader->read_postings_of_term(Term::from_field_text(kPositionField, "plum"), IndexOption::Basic)->has_value());

  auto postings = reader->read_postings_of_term(Term::from_field_text(kPositionField, "apple"),
                                                IndexOption::WithFreqsAndPositions);
  ASSERT_TRUE(postings && postings->has_value());
  std::vector<uint32_t> positions;
  EXPECT_EQ((*postings)->doc(), 1u);
  ASSERT_TRUE((*postings)->positions(positions));
  EXPECT_THAT(positions, ElementsAre(0, 4));
  EXPECT_EQ((*postings)->advance(), 6u);
  ASSERT_TRUE((*postings)->positions(positions));
  EXPECT_THAT(positions, ElementsAre(3));

  // Asking for less than the field keeps: no positions, no frequencies.
  auto basic = reader->read_postings_of_term(Term::from_field_text(kPositionField, "apple"), IndexOption::Basic);
  ASSERT_TRUE(basic && basic->has_value());
  EXPECT_FALSE((*basic)->has_positions());
  EXPECT_EQ((*basic)->term_freq(), 1u);

  // Documents at or past max_doc end the term.
  auto small = InvertedIndexReader::open(segment.terms(kPositionField), segment.postings_file(kPositionField),
                                         segment.positions_file(kPositionField), IndexOption::WithFreqsAndPositions, 5);
  auto cut = small->read_postings_of_term(Term::from_field_text(kPositionField, "apple"), IndexOption::WithFreqs);
  // Doc 1 lies below the limit of 5, but it shares its block with doc 6, so the whole block is
  // refused and the cursor starts at its end.
  EXPECT_EQ((*cut)->doc(), TERMINATED);
  EXPECT_TRUE((*cut)->corrupted());
}

// What a cursor reads: every document with its frequency and positions.
std::vector<DocPostings> walk(SegmentPostings& postings) {
  // The cursor already stands on its first document, so the loop reads before it advances, and it
  // leaves the cursor at TERMINATED. positions() has to succeed even for a field that keeps none.
  std::vector<DocPostings> docs;
  for (DocId doc = postings.doc(); doc != TERMINATED; doc = postings.advance()) {
    DocPostings read{doc, postings.term_freq(), {}};
    EXPECT_TRUE(postings.positions(read.positions));
    docs.push_back(std::move(read));
  }
  return docs;
}

TEST(InvertedIndexReader, ACursorReadIntoAgainReadsAsANewOne) {
  // Full blocks and tails, with and without frequencies, one after another
  // into one cursor: nothing of a term shows in the next.
  const auto term = [](std::string name, DocId num_docs, bool with_freq) {
    TermInput input{std::move(name), {}, with_freq};
    for (DocId doc = 0; doc < num_docs; ++doc) {
      // Frequencies cycle through 1, 2, 3, or stay 0 for a doc-only term: with them, doc 4 becomes
      // id 13 with frequency 2 and positions 4 and 6.
      const uint32_t term_freq = with_freq ? 1 + doc % 3 : 0;
      DocPostings posting{doc * 3 + 1, term_freq, {}};
      for (uint32_t i = 0; i < term_freq; ++i) posting.positions.push_back(doc % 5 + 2 * i);
      input.docs.push_back(std::move(posting));
    }
    return input;
  };
  // With blocks of 128, 300 documents make two blocks and a tail of 44, and 129 make one block and
  // a tail of 1. Terms with frequencies alternate with doc-only ones, so leftovers of either kind
  // would show.
  const std::vector<TermInput> terms = {term("a", 300, true), term("b", 3, false), term("c", 129, true),
                                        term("d", 200, false), term("e", 2, true), term("f", 1, false)};
  for (Field field : {kJsonFreqField, kJsonPositionField}) {
    SerializedSegment segment({{field, 0, std::nullopt, terms}});
    const IndexOption option = field == kJsonFreqField ? IndexOption::WithFreqs : IndexOption::WithFreqsAndPositions;
    auto reader = InvertedIndexReader::open(segment.terms(field), segment.postings_file(field),
                                            segment.positions_file(field), option, 1'000);
    ASSERT_TRUE(reader);
    // Declared outside the loop, so each term is decoded over the state that the walk of the
    // previous one left behind.
    SegmentPostings reused;
    for (const TermInput& input : terms) {
      SCOPED_TRACE(input.term);
      const TermInfo info = segment.term_info(field, input.term);
      auto fresh = reader->read_postings(info, option);
      ASSERT_TRUE(fresh);
      ASSERT_TRUE(reader->read_postings_into(info, option, reused));
      EXPECT_EQ(walk(reused), walk(*fresh));
    }
  }
}

TEST(InvertedIndexReader, ACopyWithItsOwnBytesReadsAsTheOriginal) {
  TermInput apple{"apple", {{1, 2, {0, 4}}, {6, 1, {3}}}, true};
  TermInput pear{"pear", {{2, 1, {7}}}, true};
  TermInput plum{"plum", {}, true};
  // Two full blocks and a tail, so the copy is read beyond short tails: doc 3 becomes id 6 with
  // frequency 2 and positions 1 and 5.
  for (DocId doc = 0; doc < 300; ++doc) plum.docs.push_back({doc * 2, 1 + doc % 2, doc % 2 ? std::vector<uint32_t>{1, 5} : std::vector<uint32_t>{2}});
  SerializedSegment segment({{kPositionField, 0, std::nullopt, {apple, pear, plum}}});
  auto original = std::make_unique<InvertedIndexReader>(*InvertedIndexReader::open(
      segment.terms(kPositionField), segment.postings_file(kPositionField), segment.positions_file(kPositionField),
      IndexOption::WithFreqsAndPositions, 1'000));
  auto copy = original->with_own_bytes();
  ASSERT_TRUE(copy);
  // The original's answers are gathered while it still exists; it is destroyed before the copy is
  // read.
  std::vector<std::vector<DocPostings>> expected;
  for (const TermInput* input : {&apple, &pear, &plum}) {
    auto postings = original->read_postings(segment.term_info(kPositionField, input->term), IndexOption::WithFreqsAndPositions);
    ASSERT_TRUE(postings);
    expected.push_back(walk(*postings));
  }
  // The copy stands on its own.
  original.reset();
  // The total is the 0 handed to the segment, not the sum of the frequencies written.
  EXPECT_EQ(copy->total_num_tokens(), 0u);
  SegmentPostings reused;
  size_t i = 0;
  for (const TermInput* input : {&apple, &pear, &plum}) {
    SCOPED_TRACE(input->term);
    ASSERT_TRUE(copy->read_postings_into(segment.term_info(kPositionField, input->term),
                                         IndexOption::WithFreqsAndPositions, reused));
    EXPECT_EQ(walk(reused), expected[i++]);
  }
}

TEST(InvertedIndexReader, RangesOutsideTheFilesAreInvalidData) {
  SerializedSegment segment({{kFreqField, 1, std::nullopt, {{"a", {{0, 1, {}}}, true}}}});
  auto reader = InvertedIndexReader::open(segment.terms(kFreqField), segment.postings_file(kFreqField),
                                          segment.positions_file(kFreqField), IndexOption::WithFreqs, 10);
  ASSERT_TRUE(reader);
  // The first range ends far past the file; the second ends before it starts, so it has no valid
  // length.
  for (ByteRange range : {ByteRange{0, 1000}, ByteRange{5, 2}}) {
    auto postings = reader->read_postings(TermInfo{1, range, {0, 0}}, IndexOption::WithFreqs);
    ASSERT_FALSE(postings);
    EXPECT_EQ(postings.error().kind(), IoErrorKind::InvalidData);
  }
  // A postings sub-file shorter than its token count.
  auto short_file = InvertedIndexReader::open(TermDictionary::empty(), FileSlice::from_bytes({1, 2, 3}), FileSlice(),
                                              IndexOption::Basic, 10);
  EXPECT_FALSE(short_file);
  // A default-constructed reader can be queried without opening anything and acts as a field
  // without terms.
  InvertedIndexReader empty;
  EXPECT_EQ(empty.terms().num_terms(), 0u);
  EXPECT_EQ(empty.total_num_tokens(), 0u);
}

}  // namespace
}  // namespace korvane
