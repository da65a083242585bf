/*
 * Checks range streams, automaton searches and unions over small transducers. Each test builds an
 * Fst from sorted key and output pairs, turns it into a stream through range() or search(), and
 * compares what comes out with expected entries. The bound and search tests share kEntries, and
 * expected_between filters that list without going through a stream. Two small automata count the
 * bytes they are fed, which makes pruning visible as a number.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "fst/src/fst_union.h"
#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::build_fst;
using fst_test::bytes_of;
using fst_test::collect;
using Entries = std::vector<std::pair<std::string, uint64_t>>;

// Listed in byte order because build_fst needs strictly increasing keys. No two outputs are equal,
// so a value delivered with the wrong key shows up.
const Entries kEntries = {{"", 7}, {"a", 1}, {"ab", 2}, {"abc", 3}, {"abd", 4}, {"b", 5}, {"ba", 6}, {"c", 8}};

Entries expected_between(const Entries& entries, const FstBound& lower, const FstBound& upper) {
  Entries out;
  for (const auto& entry : entries) {
    // With an excluded lower bound ab, the key ab itself counts as below the bound and is dropped,
    // while abc stays.
    if (!lower.subceeded_by(bytes_of(entry.first)) && !upper.exceeded_by(bytes_of(entry.first))) {
      out.push_back(entry);
    }
  }
  return out;
}

TEST(FstStreamTest, BoundsOfEveryKind) {
  Fst fst = build_fst(kEntries);
  using B = FstBound;
  struct Row {
    const char* name;
    FstBound lower;
    FstBound upper;
    std::vector<std::string> keys;
  };
  // Bounds name a key, fall between keys or lie beyond the last one. abb sits between ab and abc,
  // so including or excluding it gives the same keys; abda extends the leaf abd, so the stream has
  // to go on at b.
  const std::vector<Row> rows = {
      {"unbounded", B(), B(), {"", "a", "ab", "abc", "abd", "b", "ba", "c"}},
      {"ge key", B::included("ab"), B(), {"ab", "abc", "abd", "b", "ba", "c"}},
      {"gt key", B::excluded("ab"), B(), {"abc", "abd", "b", "ba", "c"}},
      {"ge no key", B::included("abb"), B(), {"abc", "abd", "b", "ba", "c"}},
      {"gt no key", B::excluded("abb"), B(), {"abc", "abd", "b", "ba", "c"}},
      {"ge past a leaf", B::included("abda"), B(), {"b", "ba", "c"}},
      {"ge above all", B::included("d"), B(), {}},
      {"gt last", B::excluded("c"), B(), {}},
      {"ge empty", B::included(""), B(), {"", "a", "ab", "abc", "abd", "b", "ba", "c"}},
      {"gt empty", B::excluded(""), B(), {"a", "ab", "abc", "abd", "b", "ba", "c"}},
      {"le key", B(), B::included("b"), {"", "a", "ab", "abc", "abd", "b"}},
      {"lt key", B(), B::excluded("b"), {"", "a", "ab", "abc", "abd"}},
      {"le no key", B(), B::included("abz"), {"", "a", "ab", "abc", "abd"}},
      {"upper below all but empty", B(), B::excluded("a"), {""}},
      {"le empty", B(), B::included(""), {""}},
      {"lt empty", B(), B::excluded(""), {}},
      {"both", B::excluded("a"), B::included("b"), {"ab", "abc", "abd", "b"}},
      {"both around one", B::included("abc"), B::included("abc"), {"abc"}},
      {"lower above upper", B::included("b"), B::excluded("ab"), {}},
      {"equal exclusive", B::included("b"), B::excluded("b"), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto builder = fst.range();
    builder.set_lower(row.lower).set_upper(row.upper);
    Entries got = collect(builder.into_stream());
    // This expectation relies on FstBound's own comparisons, so the hand-written keys are checked
    // as well: a mistake there could alter both sides alike.
    Entries expected = expected_between(kEntries, row.lower, row.upper);
    EXPECT_EQ(got, expected);
    std::vector<std::string> keys;
    for (const auto& entry : got) keys.push_back(entry.first);
    EXPECT_EQ(keys, row.keys);
  }
}

TEST(FstStreamTest, BuilderCallsReplaceTheirSide) {
  Fst fst = build_fst(kEntries);
  // The later call on a side wins, even where it loosens the range: gt("a") replaces ge("b") and
  // lets ab, abc and abd in.
  Entries got = collect(fst.range().ge("b").gt("a").lt("c").le("ba").into_stream());
  EXPECT_EQ(got, (Entries{{"ab", 2}, {"abc", 3}, {"abd", 4}, {"b", 5}, {"ba", 6}}));
  // Without the empty key in the set nothing is yielded for it.
  Fst no_empty = build_fst({{"a", 1}});
  EXPECT_EQ(collect(no_empty.range().le("").into_stream()), Entries{});
  // A stream can be moved into its owner (a term streamer) mid-way.
  auto started = fst.range().ge("b").into_stream();
  ASSERT_TRUE(started.next().has_value());
  auto moved = std::move(started);
  EXPECT_EQ(collect(std::move(moved)), (Entries{{"ba", 6}, {"c", 8}}));
  // A stream is over for good.
  auto stream = no_empty.range().into_stream();
  EXPECT_TRUE(stream.next().has_value());
  EXPECT_FALSE(stream.next().has_value());
  EXPECT_FALSE(stream.next().has_value());
}

// Accepts keys that start with `prefix`; counts the bytes it is fed.
struct PrefixAutomaton {
  std::string prefix;
  // Points to a counter owned by the test, since accept is const; the counter has to outlive the
  // stream.
  int* steps;
  // Bytes matched so far, or -1 once a byte differed.
  using State = int;
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool can_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t byte) const {
    ++*steps;
    if (s < 0) return -1;
    // A full match absorbs further bytes, and has to be tested before the line below looks at
    // prefix[s]. With ab, the bytes a, b, c give 1, 2, 2, while a leading b gives -1.
    if (s == static_cast<int>(prefix.size())) return s;
    return static_cast<uint8_t>(prefix[s]) == byte ? s + 1 : -1;
  }
};

struct NeverMatch {
  int* steps;
  using State = bool;
  State start() const { return false; }
  bool is_match(State) const { return false; }
  bool can_match(State) const { return false; }
  State accept(State, uint8_t) const {
    ++*steps;
    return false;
  }
};

TEST(FstStreamTest, AutomataChooseAndPrune) {
  Fst fst = build_fst(kEntries);
  int steps = 0;
  // Six bytes get fed: a, b, c and d on the way through ab, then b and c from the root. The a of
  // ba is left out, since b has already led to -1.
  EXPECT_EQ(collect(fst.search(PrefixAutomaton{"ab", &steps}).into_stream()),
            (Entries{{"ab", 2}, {"abc", 3}, {"abd", 4}}));
  // Only the paths to a, ab and its children, b and c are tried.
  EXPECT_EQ(steps, 6);

  steps = 0;
  EXPECT_EQ(collect(fst.search(PrefixAutomaton{"ab", &steps}).ge("abd").into_stream()), (Entries{{"abd", 4}}));
  EXPECT_EQ(collect(fst.search(PrefixAutomaton{"", &steps}).gt("b").lt("c").into_stream()), (Entries{{"ba", 6}}));

  steps = 0;
  EXPECT_EQ(collect(fst.search(NeverMatch{&steps}).into_stream()), Entries{});
  EXPECT_EQ(steps, 0);

  // A transducer as the automaton of its key set intersects two sets.
  Fst query = build_fst({{"", 0}, {"ab", 0}, {"abz", 0}, {"ba", 0}, {"zz", 0}});
  // The outputs 7, 2 and 6 come from the searched transducer; those of the query are 0 and play no
  // part.
  EXPECT_EQ(collect(fst.search(query).into_stream()), (Entries{{"", 7}, {"ab", 2}, {"ba", 6}}));
  EXPECT_EQ(collect(fst.search(AutomatonRef<Fst>(query)).gt("").into_stream()), (Entries{{"ab", 2}, {"ba", 6}}));
  Fst::State state = query.start();
  EXPECT_TRUE(query.is_match(state));
  state = query.accept(state, 'a');
  EXPECT_TRUE(query.can_match(state));
  EXPECT_FALSE(query.is_match(state));
  state = query.accept(query.accept(state, 'q'), 'b');
  EXPECT_FALSE(query.can_match(state));
  EXPECT_FALSE(query.is_match(state));
}

TEST(FstStreamTest, UnionMergesByKey) {
  Fst first = build_fst({{"a", 1}, {"c", 3}, {"d", 4}});
  Fst second = build_fst({{"b", 20}, {"c", 30}});
  Fst third = build_fst({{"c", 2}, {"e", 5}});
  Fst empty = build_fst({});
  // The position in this vector becomes the index reported with a value. The empty stream yields
  // nothing but still takes index 2, so `third` reports 3.
  std::vector<std::unique_ptr<FstKeyStream>> streams;
  streams.push_back(first.range().into_boxed_stream());
  streams.push_back(second.range().into_boxed_stream());
  streams.push_back(empty.range().into_boxed_stream());
  streams.push_back(third.range().ge("c").into_boxed_stream());
  FstUnion merged(std::move(streams));
  std::vector<std::pair<std::string, std::vector<FstIndexedValue>>> got;
  while (auto entry = merged.next()) {
    got.emplace_back(fst_test::text_of(entry->key),
                     std::vector<FstIndexedValue>(entry->values.begin(), entry->values.end()));
  }
  EXPECT_FALSE(merged.error().has_value());
  // c is in three streams but comes out once, its values ordered 2, 3, 30 rather than by stream
  // index.
  const std::vector<std::pair<std::string, std::vector<FstIndexedValue>>> expected = {
      {"a", {{0, 1}}},
      {"b", {{1, 20}}},
      {"c", {{3, 2}, {0, 3}, {1, 30}}},
      {"d", {{0, 4}}},
      {"e", {{3, 5}}},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(merged.next().has_value());

  FstUnion none({});
  EXPECT_FALSE(none.next().has_value());
}

}  // namespace
}  // namespace korvane
