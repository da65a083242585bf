/*
 * Checks the contract that doc sets and scorers share: a cursor that stands on its first match
 * when built, moves only forward, and stays at TERMINATED once spent. A minimal list-backed scorer
 * exercises the operations a doc set inherits, and the same draining and block-reading helpers
 * then run over the full-range, empty, bit-set and constant-score kinds. Draining, block reading
 * and counting use up the cursor, so tests build a fresh doc set where they need to start over.
 * The last test covers how ownership moves when a scorer is cast to its concrete kind.
 */
#include "engine/src/query/doc_set.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/src/alive_bit_set.h"
#include "common/src/bit_set.h"
#include "engine/src/query/all_scorer.h"
#include "engine/src/query/bit_set_doc_set.h"
#include "engine/src/query/const_scorer.h"

namespace korvane {
namespace {

// A doc set over a fixed list that defines only advance, doc and size_hint,
// so every other operation is the generic one.
class VecDocSet final : public Scorer {
 public:
  explicit VecDocSet(std::vector<DocId> docs) : docs_(std::move(docs)) {}
  // The guard stops pos_ at docs_.size(), so further calls keep returning TERMINATED and doc()
  // never indexes past the list.
  DocId advance() override {
    if (pos_ < docs_.size()) ++pos_;
    return doc();
  }
  DocId doc() const override { return pos_ < docs_.size() ? docs_[pos_] : TERMINATED; }
  // Reports the length of the whole list, whatever pos_ is, not the number of documents still
  // ahead.
  uint32_t size_hint() const override { return static_cast<uint32_t>(docs_.size()); }
  float score() override { return 1.0f; }

 private:
  std::vector<DocId> docs_;
  size_t pos_ = 0;
};

// Half-open: end is left out, and begin == end gives an empty list, which the zero-document case
// relies on.
std::vector<DocId> range(DocId begin, DocId end) {
  std::vector<DocId> docs;
  for (DocId d = begin; d < end; ++d) docs.push_back(d);
  return docs;
}

// Reads doc() before the first advance(), because a doc set already stands on its first match;
// starting with advance() would lose it. The doc set is terminated afterwards.
std::vector<DocId> drain(DocSet& doc_set) {
  std::vector<DocId> docs;
  for (DocId d = doc_set.doc(); d != TERMINATED; d = doc_set.advance()) docs.push_back(d);
  return docs;
}

// Reads blocks until one comes back shorter than kDocBlockLen and records that one too. A full
// block cannot tell whether more follows, so 128 documents give 64, 64 and then 0.
std::vector<size_t> block_sizes(DocSet& doc_set, std::vector<DocId>* all = nullptr) {
  std::vector<size_t> sizes;
  DocBlock block;
  size_t n;
  do {
    n = doc_set.fill_buffer(block);
    sizes.push_back(n);
    // Only the first n entries belong to this call; the block is reused, so copying all of it
    // could bring back documents from the round before.
    if (all) all->insert(all->end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n));
  } while (n == kDocBlockLen);
  return sizes;
}

BitSet bit_set_of(uint32_t max_value, std::initializer_list<uint32_t> members) {
  BitSet set = BitSet::with_max_value(max_value);
  for (uint32_t m : members) set.insert(m);
  return set;
}

// All calls go to the same empty doc set, so none of them may bring the cursor back to life.
TEST(DocSetTest, ExhaustedDocSetStaysTerminated) {
  VecDocSet doc_set({});
  EXPECT_EQ(doc_set.doc(), TERMINATED);
  EXPECT_EQ(doc_set.advance(), TERMINATED);
  EXPECT_EQ(doc_set.seek(5), TERMINATED);
  DocBlock block;
  EXPECT_EQ(doc_set.fill_buffer(block), 0u);
  EXPECT_EQ(doc_set.count_including_deleted(), 0u);
  AliveBitSet alive = AliveBitSet::from_bit_set(BitSet::with_max_value_and_full(10));
  EXPECT_EQ(doc_set.count(alive), 0u);
}

TEST(DocSetTest, DefaultSeekNeverMovesBackwards) {
  VecDocSet doc_set({2, 5, 9});
  // From 2, seek(5) lands on 5 and repeating it stays there. Target 1 lies behind the cursor, so 5
  // remains current, while 6 is not in the list and moves on to 9.
  EXPECT_EQ(doc_set.seek(5), 5u);
  EXPECT_EQ(doc_set.seek(5), 5u);
  EXPECT_EQ(doc_set.seek(1), 5u);
  EXPECT_EQ(doc_set.seek(6), 9u);
  EXPECT_EQ(doc_set.seek(TERMINATED), TERMINATED);
}

TEST(DocSetTest, DefaultFillBufferDeliversBlocksOf64AndAnEmptyLastBlock) {
  struct Case {
    DocId num_docs;
    std::vector<size_t> blocks;
  };
  const Case cases[] = {{0, {0}}, {1, {1}}, {64, {64, 0}}, {128, {64, 64, 0}}, {130, {64, 64, 2}}};
  for (const Case& c : cases) {
    VecDocSet doc_set(range(0, c.num_docs));
    std::vector<DocId> all;
    // The sizes would not show a document repeated or swapped at a block edge, so the contents are
    // compared as well.
    EXPECT_EQ(block_sizes(doc_set, &all), c.blocks) << c.num_docs;
    EXPECT_EQ(all, range(0, c.num_docs));
  }
}

TEST(DocSetTest, DefaultCountsFromTheCurrentDocument) {
  BitSet alive_bits = BitSet::with_max_value_and_full(10);
  alive_bits.remove(4);
  alive_bits.remove(7);
  AliveBitSet alive = AliveBitSet::from_bit_set(alive_bits);
  VecDocSet counted({1, 4, 5, 7, 9});
  // Moves past document 1, which is alive and would otherwise make the count 3. Of the remaining
  // 4, 5, 7 and 9, the removed 4 and 7 are not counted.
  counted.advance();
  EXPECT_EQ(counted.count(alive), 2u);  // 5 and 9
  EXPECT_EQ(counted.doc(), TERMINATED);
  // A second doc set is needed because count() ran the first one to its end.
  VecDocSet all({1, 4, 5, 7, 9});
  EXPECT_EQ(all.count_including_deleted(), 5u);
}

TEST(AllScorerTest, WalksEveryDocumentBelowMaxDoc) {
  AllScorer scorer(3);
  EXPECT_EQ(drain(scorer), (std::vector<DocId>{0, 1, 2}));
  EXPECT_EQ(scorer.advance(), TERMINATED);
  AllScorer sought(100);
  // A target below max doc is itself the answer; 100 is the first value past the last document,
  // 99.
  EXPECT_EQ(sought.seek(70), 70u);
  EXPECT_EQ(sought.seek(100), TERMINATED);
  EXPECT_EQ(AllScorer(7).size_hint(), 7u);
}

TEST(AllScorerTest, BlocksAt130And128Documents) {
  AllScorer docs130(130);
  std::vector<DocId> all;
  EXPECT_EQ(block_sizes(docs130, &all), (std::vector<size_t>{64, 64, 2}));
  EXPECT_EQ(all, range(0, 130));
  AllScorer docs128(128);
  EXPECT_EQ(block_sizes(docs128), (std::vector<size_t>{64, 64, 0}));
  AllScorer docs65(65);
  // Leaving document 0 behind makes 1 to 64 remain, exactly one full block. Blocks therefore start
  // at the current document, not at a multiple of 64.
  docs65.advance();
  std::vector<DocId> rest;
  EXPECT_EQ(block_sizes(docs65, &rest), (std::vector<size_t>{64, 0}));
  EXPECT_EQ(rest, range(1, 65));
}

TEST(AllScorerTest, CountsAliveDocuments) {
  BitSet alive_bits = BitSet::with_max_value_and_full(130);
  // Removes the first and the last document, so a count that goes wrong at either end misses 130 -
  // 2 = 128.
  alive_bits.remove(0);
  alive_bits.remove(129);
  AllScorer scorer(130);
  EXPECT_EQ(scorer.count(AliveBitSet::from_bit_set(alive_bits)), 128u);
  EXPECT_EQ(AllScorer(130).count_including_deleted(), 130u);
}

TEST(EmptyScorerTest, MatchesNothing) {
  EmptyScorer scorer;
  EXPECT_EQ(scorer.doc(), TERMINATED);
  EXPECT_EQ(scorer.advance(), TERMINATED);
  EXPECT_EQ(scorer.seek(3), TERMINATED);
  EXPECT_EQ(scorer.size_hint(), 0u);
  EXPECT_EQ(scorer.count_including_deleted(), 0u);
  EXPECT_EQ(scorer.score(), 0.0f);
  EXPECT_EQ(block_sizes(scorer), (std::vector<size_t>{0}));
}

TEST(BitSetDocSetTest, YieldsMembersInOrder) {
  // 64 opens the span right after the one holding 3, while 128 to 191 is empty before 200, so
  // iteration has to cross both a neighbouring span and a gap.
  BitSetDocSet doc_set(bit_set_of(256, {3, 64, 200}));
  EXPECT_EQ(doc_set.size_hint(), 3u);
  EXPECT_EQ(drain(doc_set), (std::vector<DocId>{3, 64, 200}));
  EXPECT_EQ(doc_set.advance(), TERMINATED);
  EXPECT_EQ(doc_set.doc(), TERMINATED);
}

TEST(BitSetDocSetTest, Seek) {
  struct Case {
    DocId target;
    DocId expected;
  };
  // Covers targets on a member, just after one, inside the empty span (128), past the last member
  // (201), at the max value (256) and at TERMINATED itself.
  const Case cases[] = {{0, 3}, {3, 3}, {4, 64}, {64, 64}, {65, 200}, {128, 200}, {200, 200},
                        {201, TERMINATED}, {256, TERMINATED}, {TERMINATED, TERMINATED}};
  for (const Case& c : cases) {
    // Built anew for each case, since a cursor moved by an earlier target could not go back.
    BitSetDocSet doc_set(bit_set_of(256, {3, 64, 200}));
    EXPECT_EQ(doc_set.seek(c.target), c.expected) << c.target;
    EXPECT_EQ(doc_set.doc(), c.expected);
  }
  BitSetDocSet walked(bit_set_of(256, {3, 64, 200}));
  EXPECT_EQ(walked.seek(65), 200u);
  EXPECT_EQ(walked.seek(10), 200u);
  EXPECT_EQ(walked.advance(), TERMINATED);
  // 200 would satisfy target 100, but an exhausted doc set must not return to it.
  EXPECT_EQ(walked.seek(100), TERMINATED);
}

TEST(BitSetDocSetTest, EmptySets) {
  // Two ways to be empty: no room for members at all, and room for many with none inserted.
  BitSetDocSet none(BitSet::with_max_value(0));
  EXPECT_EQ(none.doc(), TERMINATED);
  EXPECT_EQ(none.advance(), TERMINATED);
  BitSetDocSet cleared(BitSet::with_max_value(1000));
  EXPECT_EQ(cleared.doc(), TERMINATED);
  EXPECT_EQ(cleared.seek(10), TERMINATED);
}

TEST(BitSetDocSetTest, AgreesWithMembershipOnADenseSet) {
  BitSet set = BitSet::with_max_value(1000);
  std::vector<DocId> expected;
  for (uint32_t d = 0; d < 1000; ++d) {
    // 7919 leaves 2 when divided by 13, so the members are the d with d % 13 equal to 0, 1, 7 or
    // 8. The gaps between them run 1, 6, 1, 5, which mixes neighbours with longer jumps.
    if ((d * 7919) % 13 < 4) {
      set.insert(d);
      expected.push_back(d);
    }
  }
  BitSetDocSet doc_set(set);
  std::vector<DocId> all;
  // Called only to collect the documents; the sizes are ignored.
  block_sizes(doc_set, &all);
  EXPECT_EQ(all, expected);
  // Steps of 37 reach every remainder modulo 13, so targets fall on members and in gaps. The last
  // target, 999, has no member at or after it and expects TERMINATED. The linear search below
  // finds each answer without using seek.
  for (DocId target = 0; target < 1000; target += 37) {
    BitSetDocSet sought(set);
    DocId want = TERMINATED;
    for (DocId d : expected) {
      if (d >= target) {
        want = d;
        break;
      }
    }
    EXPECT_EQ(sought.seek(target), want) << target;
  }
}

TEST(ConstScorerTest, ForwardsToItsDocSetAndScoresTheConstant) {
  ConstScorer<BitSetDocSet> scorer(BitSetDocSet(bit_set_of(100, {1, 50})), 3.5f);
  EXPECT_EQ(scorer.doc(), 1u);
  EXPECT_EQ(scorer.score(), 3.5f);
  EXPECT_EQ(scorer.seek(2), 50u);
  // Still 2 after the seek has passed document 1: the hint covers the whole set, not the rest.
  EXPECT_EQ(scorer.size_hint(), 2u);
  EXPECT_EQ(scorer.advance(), TERMINATED);

  // The inner VecDocSet scores 1.0 by itself, so reading 2.0 shows that the constant replaces the
  // inner score even through the type-erased wrapper.
  ScorerPtr owned = make_const_scorer(OwnedDocSet(std::make_unique<VecDocSet>(std::vector<DocId>{4, 8})), 2.0f);
  EXPECT_EQ(owned->doc(), 4u);
  EXPECT_EQ(owned->score(), 2.0f);
  EXPECT_EQ(owned->count_including_deleted(), 2u);
}

TEST(ScorerTest, DowncastKeepsAnotherKindInPlace) {
  ScorerPtr scorer = std::make_unique<AllScorer>(4);
  // A failed cast returns null and leaves scorer owning its object, so a caller can try one kind
  // after another. A successful cast takes the object over and leaves scorer null.
  EXPECT_EQ(downcast_scorer<EmptyScorer>(scorer), nullptr);
  ASSERT_NE(scorer, nullptr);
  std::unique_ptr<AllScorer> all = downcast_scorer<AllScorer>(scorer);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(scorer, nullptr);
  EXPECT_EQ(all->size_hint(), 4u);
}

}  // namespace
}  // namespace korvane
