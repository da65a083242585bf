/*
 * Runs queries and collectors end to end over small in-memory indexes and checks counts, scores,
 * explanations, hit order and error kinds. A test fills a TestIndex, commits it, and only then
 * opens a Searcher; the search helper runs a query with a collector and hands back the typed
 * fruit. Hand-written documents give exact expected numbers, while the randomized tests compare
 * top-score collection with full_sort, a plain score-and-sort over the same query. The last test
 * shares a single weight between threads. Random data comes from fixed seeds, so a failing label
 * names a case that can be run again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "engine/src/collector/count_collector.h"
#include "engine/src/collector/multi_collector.h"
#include "engine/src/collector/top_fast_field_collector.h"
#include "engine/src/collector/top_score_collector.h"
#include "engine/src/core/searcher.h"
#include "engine/src/segment/segment_reader.h"
#include "engine/src/query/all_query.h"
#include "engine/src/query/boolean_query.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/phrase_query.h"
#include "engine/src/query/term_query.h"
#include "engine/src/reader/index_reader.h"
#include "common/src/number_text.h"
#include "engine/tests/collector/test_index.h"
#include "engine/tests/support/search_support.h"

namespace korvane {
namespace {

using test_support::body_term;
using test_support::kBody;
using test_support::kRank;
using test_support::TestDoc;
using test_support::TestIndex;

Searcher open_searcher(const TestIndex& test_index) { return test_support::manual_searcher(test_index.index()); }

// The searcher returns a type-erased FruitPtr; the collector's own FruitType selects the type to
// cast it back to, so callers get a plain count or list of hits.
template <class C>
typename C::FruitType search(const Searcher& searcher, const Query& query, const C& collector) {
  Result<FruitPtr> fruit = searcher.search(query, collector);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this function returns
  // a value.
  EXPECT_TRUE(fruit.has_value()) << (fruit ? "" : fruit.error().message());
  return fruit_cast<typename C::FruitType>(std::move(*fruit)).value();
}

// WithFreqs asks for term frequencies, so a document with "a" twice is scored with a frequency of
// 2.
TermQuery term_query(const std::string& word) { return TermQuery(body_term(word), IndexOption::WithFreqs); }

// Splits each text on spaces, one document per text: "a a b" gives the words a, a, b. Repeated
// words are kept because they make up the term frequency, and rank stays unset until a test
// assigns it.
std::vector<TestDoc> docs_of(std::initializer_list<const char*> texts) {
  std::vector<TestDoc> docs;
  for (const char* text : texts) {
    TestDoc doc;
    std::string word;
    // The loop has no condition and ends at the terminating zero, in the same branch that handles
    // a space, so the last word is stored without needing a trailing space. A run of spaces adds
    // no empty words, and an empty text gives a document with no words.
    for (const char* c = text;; ++c) {
      if (*c == ' ' || *c == '\0') {
        if (!word.empty()) doc.body.push_back(word);
        word.clear();
        if (*c == '\0') break;
      } else {
        word += *c;
      }
    }
    docs.push_back(doc);
  }
  return docs;
}

// With no segments, statistics and searches must answer zero or an empty list instead of an error,
// while asking for segment 0 by ordinal is an InvalidArgument.
TEST(SearchTest, AnIndexWithoutSegments) {
  TestIndex test_index;
  test_index.commit();
  Searcher searcher = open_searcher(test_index);
  EXPECT_EQ(searcher.num_docs(), 0u);
  EXPECT_EQ(searcher.doc_freq(body_term("a")).value(), 0u);
  EXPECT_EQ(search(searcher, AllQuery(), CountCollector()), 0u);
  EXPECT_TRUE(search(searcher, term_query("a"), TopScoreCollector::create(10).value()).empty());
  EXPECT_EQ(searcher.segment_reader(0).error().kind(), KorvaneError::Kind::InvalidArgument);
}

// Three committed segments of 4, 2 and 3 documents, addressed below as (segment, doc). The
// expected numbers in the tests are worked out by hand from these texts, so changing a word, a
// document or the deletion means recomputing them.
class ThreeSegments : public ::testing::Test {
 protected:
  void SetUp() override {
    test_index_.add_segment(docs_of({"a b", "a", "c", "a a b"}));
    test_index_.add_segment(docs_of({"c d", "d"}));
    // The second argument deletes document 2, the lone "a", which leaves 8 of the 9 written
    // documents alive.
    test_index_.add_segment(docs_of({"a c", "b b b", "a"}), {2});
    test_index_.commit();
    searcher_.emplace(open_searcher(test_index_));
  }
  TestIndex test_index_;
  // Optional because the searcher can be opened only in SetUp, once the segments are committed.
  std::optional<Searcher> searcher_;
};

TEST_F(ThreeSegments, CountsAndStatistics) {
  const Searcher& searcher = *searcher_;
  EXPECT_EQ(searcher.num_segments(), 3u);
  EXPECT_EQ(searcher.num_docs(), 8u);
  EXPECT_EQ(searcher.total_num_docs().value(), 9u);
  // 7 + 3 + 6 words by segment; the single word of the deleted document is included.
  EXPECT_EQ(searcher.total_num_tokens(kBody).value(), 16u);
  // Deleted documents still count in the frequencies.
  EXPECT_EQ(searcher.doc_freq(body_term("a")).value(), 5u);
  EXPECT_EQ(searcher.doc_freq(body_term("d")).value(), 2u);
  EXPECT_EQ(searcher.doc_freq(body_term("zzz")).value(), 0u);
  // "a" in segment 2 lost its document 2.
  EXPECT_EQ(term_query("a").count(searcher).value(), 4u);
  EXPECT_EQ(term_query("d").count(searcher).value(), 2u);
  EXPECT_EQ(AllQuery().count(searcher).value(), 8u);
  EXPECT_EQ(search(searcher, term_query("a"), CountCollector()), 4u);
  EXPECT_EQ(search(searcher, AllQuery(), CountCollector()), 8u);
}

// Builds the BM25 weight from the searcher's statistics and scores each live match directly from
// its length and term frequency, so the collected scores are checked against numbers that did not
// pass through a collector.
TEST_F(ThreeSegments, TermScoresAreBm25OfTheSearcherStatistics) {
  const Searcher& searcher = *searcher_;
  auto hits = search(searcher, term_query("a"), TopScoreCollector::create(10).value());
  ASSERT_EQ(hits.size(), 4u);
  Term terms[] = {body_term("a")};
  Bm25Weight weight = Bm25Weight::for_terms(searcher, terms).value();
  // (segment, doc, length, tf) of every live match.
  struct Match {
    DocAddress address;
    uint32_t length, tf;
  };
  // Read off the fixture: (0, 3) is "a a b", so length 3 and frequency 2. The deleted (2, 2) has
  // no entry, and the size check above fails if it comes back as a hit.
  std::vector<Match> matches = {{{0, 0}, 2, 1}, {{0, 1}, 1, 1}, {{0, 3}, 3, 2}, {{2, 0}, 2, 1}};
  for (const Match& match : matches) {
    // The length is turned into a field norm id first, because score takes the id and not the raw
    // length.
    const float want = weight.score(fieldnorm_to_id(match.length), match.tf);
    auto it = std::find_if(hits.begin(), hits.end(), [&](const ScoredHit& h) { return h.address == match.address; });
    ASSERT_NE(it, hits.end()) << match.address.debug_text();
    // Bit patterns are compared, so both routes must agree to the last bit and not just closely.
    EXPECT_EQ(std::bit_cast<uint32_t>(it->feature), std::bit_cast<uint32_t>(want)) << match.address.debug_text();
  }
  for (size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i - 1].feature, hits[i].feature);
  // Boost 2 doubles every score.
  auto boosted = search(searcher, BoostQuery(term_query("a").box_clone(), 2.0f), TopScoreCollector::create(10).value());
  ASSERT_EQ(boosted.size(), hits.size());
  // Doubling a float of this size only changes its exponent, so exact equality holds and the hits
  // keep their order.
  for (size_t i = 0; i < hits.size(); ++i) EXPECT_EQ(boosted[i].feature, 2.0f * hits[i].feature);
}

// An explanation must carry exactly the collected score. A document that lacks the term, (0, 2),
// and an id past the segment's end, (1, 7), both give the does-not-match error, while segment 3
// does not exist and gives InvalidArgument.
TEST_F(ThreeSegments, ExplanationsOfTermQueries) {
  const Searcher& searcher = *searcher_;
  Explanation e = term_query("a").explain(searcher, DocAddress{0, 3}).value();
  EXPECT_EQ(e.description(), "TermQuery, product of...");
  ASSERT_TRUE(e.context().has_value());
  EXPECT_EQ((*e.context())[0], "Term=" + body_term("a").debug_text());
  auto hits = search(searcher, term_query("a"), TopScoreCollector::create(10).value());
  for (const ScoredHit& hit : hits) {
    EXPECT_EQ(term_query("a").explain(searcher, hit.address).value().value(), hit.feature);
  }
  EXPECT_EQ(*term_query("a").explain(searcher, DocAddress{0, 2}).error().text(), "Document #(2) does not match");
  EXPECT_EQ(*term_query("a").explain(searcher, DocAddress{1, 7}).error().text(), "Document #(7) does not match");
  EXPECT_EQ(term_query("a").explain(searcher, DocAddress{3, 0}).error().kind(), KorvaneError::Kind::InvalidArgument);
  Explanation boosted = BoostQuery(term_query("a").box_clone(), 2.0f).explain(searcher, DocAddress{0, 0}).value();
  EXPECT_EQ(boosted.description(), "Boost x2 of ...");
  EXPECT_EQ((*boosted.details())[0].description(), "TermQuery, product of...");
}

// "d" is only in segment 1: segments 0 and 2 (the latter with a deletion)
// lack it, and every way of running its weight there finds nothing.
TEST_F(ThreeSegments, ATermASegmentLacksMatchesNothingThere) {
  const Searcher& searcher = *searcher_;
  // The weight gets its statistics from the whole searcher, so the same object can be run on each
  // segment in turn, including those without the term.
  WeightPtr weight = term_query("d").weight(EnableScoring::enabled(searcher, searcher, searcher.schema())).value();
  const std::vector<uint32_t> want_counts = {0, 2, 0};
  for (uint32_t ord = 0; ord < 3; ++ord) {
    const SegmentReader& segment = *searcher.segment_readers()[ord];
    EXPECT_EQ(weight->count(segment).value(), want_counts[ord]) << ord;
    uint32_t scored = 0;
    ASSERT_TRUE(weight->for_each(segment, [&](DocId, float) { ++scored; }).has_value());
    uint32_t unscored = 0;
    // Documents arrive in batches here, so the callback adds the size of the span instead of
    // counting calls.
    ASSERT_TRUE(weight->for_each_no_score(segment, [&](std::span<const DocId> docs) { unscored += docs.size(); })
                    .has_value());
    uint32_t pruned = 0;
    // The callback hands back 0.0f, the same bound the call starts with, so the bound is not
    // raised and the count must equal that of the unpruned runs.
    ASSERT_TRUE(weight->for_each_pruning(0.0f, segment, [&](DocId, float) { ++pruned; return 0.0f; }).has_value());
    EXPECT_EQ(scored, want_counts[ord]) << ord;
    EXPECT_EQ(unscored, want_counts[ord]) << ord;
    EXPECT_EQ(pruned, want_counts[ord]) << ord;
    // Where the term is absent the scorer must already stand at TERMINATED, so that a caller may
    // read doc() before advancing.
    if (want_counts[ord] == 0) EXPECT_EQ(weight->scorer(segment, 1.0f).value()->doc(), TERMINATED) << ord;
  }
  EXPECT_EQ(*weight->explain(*searcher.segment_readers()[0], 0).error().text(), "Document #(0) does not match");
  // One weight serves collecting: the same hits as a search that makes its own.
  const TopScoreCollector collector = TopScoreCollector::create(10).value();
  auto with_weight = fruit_cast<TopScoreCollector::FruitType>(searcher.search_with_weight(*weight, collector).value());
  auto own = search(searcher, term_query("d"), collector);
  ASSERT_EQ(with_weight.value().size(), 2u);
  ASSERT_EQ(with_weight.value().size(), own.size());
  for (size_t i = 0; i < own.size(); ++i) {
    EXPECT_EQ(with_weight.value()[i].address, own[i].address);
    EXPECT_EQ(std::bit_cast<uint32_t>(with_weight.value()[i].feature), std::bit_cast<uint32_t>(own[i].feature));
  }
}

// rank is a fast field only, so it has no postings to look up. The refusal comes while the weight
// is being made, from the schema alone, before a segment is involved.
TEST_F(ThreeSegments, TermOfAFieldWithoutPostings) {
  Result<WeightPtr> weight =
      TermQuery(Term::from_field_u64(kRank, 3), IndexOption::Basic).weight(EnableScoring::disabled_from_schema(
          searcher_->schema()));
  ASSERT_FALSE(weight.has_value());
  EXPECT_EQ(weight.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*weight.error().text(), "Field \"rank\" is not indexed.");
}

// A stored document is found by segment and then by its id within that segment. Segment 5 of three
// and document 9 of a two-document segment both fail with InvalidArgument, and the message of the
// second names the id.
TEST_F(ThreeSegments, StoredDocuments) {
  const Searcher& searcher = *searcher_;
  Result<CompactDocument> doc = searcher.doc(DocAddress{0, 3});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(searcher.doc(DocAddress{5, 0}).error().kind(), KorvaneError::Kind::InvalidArgument);
  Result<CompactDocument> past = searcher.doc(DocAddress{1, 9});
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(*past.error().text(), "Failed to lookup Doc #9.");
}

// add_collector returns a typed handle, and that handle later takes its own part out of the
// combined fruit. Keep each handle until the search is done, as it is the way to get at the
// result.
TEST_F(ThreeSegments, MultiCollectorOfCountAndTop) {
  MultiCollector multi;
  auto count = multi.add_collector(std::make_unique<CountCollector>());
  // Limit 2 with offset 1: "b" has three live matches, the best one is skipped and the other two
  // remain.
  auto top = multi.add_collector(std::make_unique<TopScoreCollector>(TopScoreCollector::create(2, 1).value()));
  MultiFruit fruit = search(*searcher_, term_query("b"), multi);
  EXPECT_EQ(count.extract(fruit).value(), 3u);
  EXPECT_EQ(top.extract(fruit).value().size(), 2u);
}

// Hits carry a u64 key and are sorted with the largest key first. Descending order uses the rank
// itself; ascending order uses max - rank, so rank 1 becomes max - 1 and rank 9 becomes max - 9. A
// document without a rank has key 0 in both orders.
TEST(TopFastFieldTest, BothOrdersWithMissingValuesLast) {
  TestIndex test_index;
  std::vector<TestDoc> first = docs_of({"x", "x", "x"});
  first[0].rank = 5;
  first[1].rank = 1;
  first[2].rank = 9;
  std::vector<TestDoc> second = docs_of({"x", "x", "x"});
  // second[1] is left without a rank and second[2] gets a real 0, so a missing value and a stored
  // zero are both covered.
  second[0].rank = 3;
  second[2].rank = 0;
  test_index.add_segment(first);
  test_index.add_segment(second);
  test_index.commit();
  Searcher searcher = open_searcher(test_index);
  auto order = [&](Order o, size_t limit, size_t offset = 0) {
    return search(searcher, AllQuery(), TopFastFieldCollector::create("rank", o, limit, offset).value());
  };
  using Hits = std::vector<FastFieldHit>;
  const uint64_t max = ~uint64_t{0};
  // (1, 1) without a rank and (1, 2) with rank 0 share key 0 here, and the lower address goes
  // first. In ascending order the stored zero has the key max and leads instead.
  EXPECT_EQ(order(Order::Desc, 10), (Hits{{9, {0, 2}}, {5, {0, 0}}, {3, {1, 0}}, {1, {0, 1}}, {0, {1, 1}}, {0, {1, 2}}}));
  EXPECT_EQ(order(Order::Asc, 10), (Hits{{max, {1, 2}}, {max - 1, {0, 1}}, {max - 3, {1, 0}}, {max - 5, {0, 0}},
                                         {max - 9, {0, 2}}, {0, {1, 1}}}));
  // Offset 1 skips (1, 2), whose key is max, and the limit of 2 counts from the hit after it.
  EXPECT_EQ(order(Order::Asc, 2, 1), (Hits{{max - 1, {0, 1}}, {max - 3, {1, 0}}}));
  // create accepts an unknown name, since it is given no schema to check it against; the error
  // appears when the search runs.
  Result<FruitPtr> missing = searcher.search(AllQuery(), TopFastFieldCollector::create("nope", Order::Asc, 3).value());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind(), KorvaneError::Kind::SchemaError);
  EXPECT_EQ(*missing.error().text(), "Fast field not available: 'nope'");
  // A field that is not fast: the fast-field readers' own refusal.
  EXPECT_FALSE(searcher.search(AllQuery(), TopFastFieldCollector::create("body", Order::Asc, 3).value()).has_value());
  // A limit of 0 is refused by create itself, before there is a search.
  EXPECT_EQ(TopFastFieldCollector::create("rank", Order::Asc, 0).error().kind(), KorvaneError::Kind::InvalidArgument);
}

// Every match of `query` scored by its weight, deleted ones left out, best
// first: what top-score collection must return, whatever it prunes.
std::vector<ScoredHit> full_sort(const Searcher& searcher, const Query& query) {
  WeightPtr weight = query.weight(EnableScoring::enabled(searcher, searcher, searcher.schema())).value();
  std::vector<ScoredHit> all;
  for (uint32_t ord = 0; ord < searcher.num_segments(); ++ord) {
    const SegmentReader& segment = *searcher.segment_readers()[ord];
    EXPECT_TRUE(weight->for_each(segment, [&](DocId doc, float score) {
      // Deleted documents are dropped here instead of relying on the weight to skip them. A
      // segment without deletions has no bitset, and then all its documents count as alive.
      if (!segment.alive_bitset() || segment.alive_bitset()->is_alive(doc)) all.push_back({score, {ord, doc}});
    }));
  }
  // Equal scores are ordered by ascending address, the tie rule the collector's results are held
  // to. Without it the exact list comparison would be unstable, as the random data has many ties.
  std::sort(all.begin(), all.end(), [](const ScoredHit& a, const ScoredHit& b) {
    return a.feature != b.feature ? a.feature > b.feature : a.address < b.address;
  });
  return all;
}

// Random segments of few words, lengths and frequencies (so equal scores
// are common), with deletes.
TestIndex random_index(std::mt19937& rng, int num_segments, const std::vector<std::string>& words) {
  TestIndex test_index;
  for (int s = 0; s < num_segments; ++s) {
    // Gives 200 to 999 documents per segment.
    std::vector<TestDoc> docs(200 + rng() % 800);
    std::vector<DocId> deleted;
    for (DocId d = 0; d < docs.size(); ++d) {
      const size_t length = 1 + rng() % 12;
      // rng() % 7 gives 0 to 6, and the cap at 3 sends 3, 4, 5 and 6 to the last word: w3 is drawn
      // about four times in seven, the others once in seven each. This mixes common and rarer
      // terms. The list must hold at least four words.
      for (size_t i = 0; i < length; ++i) docs[d].body.push_back(words[std::min<size_t>(rng() % 7, 3)]);
      // Deletes about one document in fifteen. The draws come from one shared generator, so
      // adding, removing or moving a draw changes all data that follows for the same seed.
      if (rng() % 15 == 0) deleted.push_back(d);
    }
    test_index.add_segment(docs, deleted);
  }
  test_index.commit();
  return test_index;
}

// Skips 3 hits and then takes up to limit of them, so with limit 10 the collector must return
// entries 3 to 12 of the full sort, counted from 0.
void expect_top_of_full_sort(const Searcher& searcher, const Query& query, const std::string& label) {
  const std::vector<ScoredHit> all = full_sort(searcher, query);
  for (size_t limit : {1u, 10u, 100u}) {
    auto hits = search(searcher, query, TopScoreCollector::create(limit, 3).value());
    // Both ends are capped at the list's size, so a query with fewer than four matches expects an
    // empty list instead of a range past the end.
    std::vector<ScoredHit> want(all.begin() + std::min<size_t>(3, all.size()),
                                all.begin() + std::min<size_t>(3 + limit, all.size()));
    EXPECT_EQ(hits, want) << label << " limit " << limit;
  }
}

// Top-score collection of a term (which prunes blocks) against scoring
// every match and sorting, on random segments.
TEST(TopScoreRandomTest, PrunedTermCollectionMatchesAFullSort) {
  std::mt19937 rng(5);
  const std::vector<std::string> words = {"w0", "w1", "w2", "w3"};
  for (int round = 0; round < 6; ++round) {
    // 1 + round % 3 gives indexes of 1, 2, 3, 1, 2 and 3 segments, so combining hits across
    // segments is covered as well.
    TestIndex test_index = random_index(rng, 1 + round % 3, words);
    Searcher searcher = open_searcher(test_index);
    for (const std::string& word : words) {
      expect_top_of_full_sort(searcher, term_query(word), word + " round " + std::to_string(round));
    }
  }
}

// Boolean queries of terms prune too (block-max intersection for AND, block
// WAND for a two-term OR); each must return what the full sort returns.
TEST(TopScoreRandomTest, PrunedBooleanCollectionMatchesAFullSort) {
  using enum Occur;
  std::mt19937 rng(11);
  const std::vector<std::string> words = {"w0", "w1", "w2", "w3"};
  // Besides plain pairs, the list has one term required twice, a word that no document contains, a
  // three-term OR, an optional clause beside a required one, and an exclusion.
  const std::vector<std::vector<std::pair<Occur, std::string>>> queries = {
      {{Must, "w0"}, {Must, "w1"}},
      {{Must, "w2"}, {Must, "w3"}},
      {{Must, "w0"}, {Must, "w0"}},
      {{Must, "w0"}, {Must, "w1"}, {Must, "w3"}},
      {{Must, "w1"}, {Must, "absent"}},
      {{Should, "w0"}, {Should, "w2"}},
      {{Should, "w1"}, {Should, "w3"}},
      {{Should, "w1"}, {Should, "w2"}, {Should, "w3"}},
      {{Must, "w0"}, {Should, "w3"}},
      {{Must, "w0"}, {Must, "w2"}, {MustNot, "w3"}},
  };
  for (int round = 0; round < 4; ++round) {
    TestIndex test_index = random_index(rng, 1 + round % 3, words);
    Searcher searcher = open_searcher(test_index);
    for (size_t q = 0; q < queries.size(); ++q) {
      std::vector<BooleanQuery::Clause> clauses;
      // A clause owns its query and the clauses are moved into the BooleanQuery, so they are built
      // afresh for each index.
      for (const auto& [occur, word] : queries[q]) clauses.emplace_back(occur, std::make_unique<TermQuery>(term_query(word)));
      expect_top_of_full_sort(searcher, BooleanQuery(std::move(clauses)),
                              "query " + std::to_string(q) + " round " + std::to_string(round));
    }
  }
}

// Phrases prune by the bound of their terms' frequencies; each must return
// what the full sort returns.
TEST(TopScoreRandomTest, PrunedPhraseCollectionMatchesAFullSort) {
  std::mt19937 rng(17);
  const std::vector<std::string> words = {"w0", "w1", "w2", "w3"};
  struct Phrase {
    // Each pair is an offset within the phrase and the word expected there; offsets may leave
    // gaps.
    std::vector<std::pair<size_t, std::string>> terms;
    uint32_t slop;
  };
  // The reversed pair checks that word order counts, w0 w0 w1 repeats a term, offsets 0 and 2
  // leave one position between the words open, and the last phrase has a slop of 1.
  const std::vector<Phrase> phrases = {
      {{{0, "w0"}, {1, "w1"}}, 0}, {{{0, "w1"}, {1, "w0"}}, 0}, {{{0, "w2"}, {1, "w3"}}, 0},
      {{{0, "w0"}, {1, "w0"}, {2, "w1"}}, 0}, {{{0, "w0"}, {2, "w1"}}, 0}, {{{0, "w0"}, {1, "w2"}}, 1},
  };
  for (int round = 0; round < 4; ++round) {
    TestIndex test_index = random_index(rng, 1 + round % 3, words);
    Searcher searcher = open_searcher(test_index);
    for (size_t p = 0; p < phrases.size(); ++p) {
      std::vector<PhraseQuery::PhraseTerm> terms;
      for (const auto& [offset, word] : phrases[p].terms) terms.emplace_back(offset, body_term(word));
      PhraseQuery query = PhraseQuery::new_with_offset_and_slop(std::move(terms), phrases[p].slop).value();
      expect_top_of_full_sort(searcher, query, "phrase " + std::to_string(p) + " round " + std::to_string(round));
    }
  }
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Fixes the debug text of queries, including the escaping of a quote inside a term, and requires a
// clone to print the same as its source.
TEST(TermQueryTest, DebugFormsAndVisitedTerms) {
  struct Case {
    QueryPtr query;
    const char* debug;
  };
  Case cases[] = {
      {std::make_unique<TermQuery>(Term::from_field_text(Field(0), "a\"b"), IndexOption::WithFreqs),
       "TermQuery(Term(field=0, type=Str, \"a\\\"b\"))"},
      {std::make_unique<TermQuery>(Term::from_field_u64(Field(3), 7), IndexOption::Basic),
       "TermQuery(Term(field=3, type=U64, 7))"},
      {std::make_unique<BoostQuery>(std::make_unique<TermQuery>(body_term("x"), IndexOption::Basic), 1.5f),
       "Boost(query=TermQuery(Term(field=0, type=Str, \"x\")), boost=1.5)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.query->debug_text(), c.debug);
    EXPECT_EQ(c.query->box_clone()->debug_text(), c.debug);
  }
  std::vector<std::pair<std::string, bool>> visited;
  // The visitor must reach the term through both wrappers and report it once. The flag is false
  // because a plain term query does not ask for positions.
  ConstScoreQuery wrapped(std::make_unique<BoostQuery>(term_query("x").box_clone(), 2.0f), 1.0f);
  wrapped.query_terms([&](const Term& term, bool positions) { visited.emplace_back(term.debug_text(), positions); });
  EXPECT_EQ(visited, (std::vector<std::pair<std::string, bool>>{{body_term("x").debug_text(), false}}));
  int all_visits = 0;
  AllQuery().query_terms([&](const Term&, bool) { ++all_visits; });
  EXPECT_EQ(all_visits, 0);
}

// Compares the whole JSON text, so member order, indentation and number formatting are fixed along
// with the values.
TEST(TermQueryTest, ExplanationJsonOfAOneDocumentIndex) {
  TestIndex test_index;
  test_index.add_segment(docs_of({"a b"}));
  test_index.commit();
  Searcher searcher = open_searcher(test_index);
  Explanation e = term_query("a").explain(searcher, DocAddress{0, 0}).value();
  // idf(1, 1) = ln(1 + 0.5 / 1.5); avgdl = dl = 2.
  const float idf = bm25_idf(1, 1);
  // With dl equal to avgdl the length part is 0.75 + 0.25 = 1, so the factor is 1 / (1.2 + 1),
  // about 0.4545. The arithmetic stays in float because the result is compared as printed text.
  const float tf_factor = 1.0f / (((2.0f * 0.75f) / 2.0f + 0.25f) * 1.2f + 1.0f);
  // The 2.2 and the factor nearly cancel out, so the total value lies close to idf itself, about
  // 0.2877.
  const std::string expected =
      "{\n"
      "  \"value\": " + f32_json_text(idf * 2.2f * tf_factor) + ",\n"
      "  \"description\": \"TermQuery, product of...\",\n"
      "  \"details\": [\n"
      "    {\n"
      "      \"value\": 2.2,\n"
      "      \"description\": \"(K1+1)\"\n"
      "    },\n"
      "    {\n"
      "      \"value\": " + f32_json_text(idf) + ",\n"
      "      \"description\": \"idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))\",\n"
      "      \"details\": [\n"
      "        {\n"
      "          \"value\": 1.0,\n"
      "          \"description\": \"n, number of docs containing this term\"\n"
      "        },\n"
      "        {\n"
      "          \"value\": 1.0,\n"
      "          \"description\": \"N, total number of docs\"\n"
      "        }\n"
      "      ]\n"
      "    },\n"
      "    {\n"
      "      \"value\": " + f32_json_text(tf_factor) + ",\n"
      "      \"description\": \"freq / (freq + k1 * (1 - b + b * dl / avgdl))\",\n"
      "      \"details\": [\n"
      "        {\n"
      "          \"value\": 1.0,\n"
      "          \"description\": \"freq, occurrences of term within document\"\n"
      "        },\n"
      "        {\n"
      "          \"value\": 1.2,\n"
      "          \"description\": \"k1, term saturation parameter\"\n"
      "        },\n"
      "        {\n"
      "          \"value\": 0.75,\n"
      "          \"description\": \"b, length normalization parameter\"\n"
      "        },\n"
      "        {\n"
      "          \"value\": 2.0,\n"
      "          \"description\": \"dl, length of field\"\n"
      "        },\n"
      "        {\n"
      "          \"value\": 2.0,\n"
      "          \"description\": \"avgdl, average length of field\"\n"
      "        }\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"context\": [\n"
      "    \"Term=Term(field=0, type=Str, \\\"a\\\")\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(e.to_pretty_json(), expected);
  // A literal pins idf, since the expected text above is built with the same bm25_idf call.
  EXPECT_EQ(f32_json_text(idf), "0.28768212");
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Running a weight must not disturb other threads that use the same object. Sums taken on one
// thread first serve as the reference for the concurrent runs.
TEST(SharedWeightTest, OneWeightScoresSegmentsOnSeveralThreadsAtOnce) {
  TestIndex test_index;
  for (int s = 0; s < 4; ++s) {
    std::vector<TestDoc> docs(300);
    // "a" is the middle word of each document, so all of them match. The frequency depends on d: 1
    // for d = 1, 2 for d = 3 or d = 7, and 3 for d = 21.
    for (DocId d = 0; d < docs.size(); ++d) docs[d].body = {d % 3 == 0 ? "a" : "b", "a", d % 7 == 0 ? "a" : "c"};
    test_index.add_segment(docs, s % 2 == 0 ? std::vector<DocId>{1, 2, 3} : std::vector<DocId>{});
  }
  test_index.commit();
  Searcher searcher = open_searcher(test_index);
  TermQuery query = term_query("a");
  WeightPtr weight = query.weight(EnableScoring::enabled(searcher, searcher, searcher.schema())).value();
  // Adding the same scores in the same order gives the same double, which is why the sums can be
  // compared exactly.
  auto sum_scores = [&](const SegmentReader& segment) {
    double sum = 0;
    EXPECT_TRUE(weight->for_each(segment, [&](DocId, float score) { sum += score; }));
    return sum;
  };
  std::vector<double> expected;
  // Filled before the threads start and only read by them, so it needs no lock.
  for (const auto& segment : searcher.segment_readers()) expected.push_back(sum_scores(*segment));
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // The lambda captures locals by reference, so the threads must be joined before those go out
    // of scope. Differences go into an atomic counter that is checked once, after the join.
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        for (size_t s = 0; s < expected.size(); ++s) {
          if (sum_scores(*searcher.segment_readers()[s]) != expected[s]) ++mismatches;
          if (weight->count(*searcher.segment_readers()[s]).value() == 0) ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);

  // The same search on a pool of threads gives the same hits.
  Executor pool = Executor::thread_pool(3, [](size_t i) { return "search-" + std::to_string(i); }).value();
  // All documents have three words, and those with d divisible by 21 have frequency 3: 15 per
  // segment, 60 in all, none deleted. The best 50 hits therefore share one score, and the
  // comparison depends on ties being resolved the same way whichever thread finishes first.
  TopScoreCollector top = TopScoreCollector::create(50).value();
  auto on_pool = fruit_cast<std::vector<ScoredHit>>(searcher.search_with_executor(query, top, pool).value()).value();
  EXPECT_EQ(on_pool, search(searcher, query, top));
  // Both runs should count 1194 live documents: 4 * 300 less the 3 deleted in each of two
  // segments.
  EXPECT_EQ(fruit_cast<size_t>(searcher.search_with_executor(query, CountCollector(), pool).value()).value(),
            search(searcher, query, CountCollector()));
}

}  // namespace
}  // namespace korvane
