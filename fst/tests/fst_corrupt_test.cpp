#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fst/src/fst_union.h"
#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::bytes_of;
using Entries = std::vector<std::pair<std::string, uint64_t>>;

// Keys that produce every node kind: next-node chains, single transitions
// with outputs, many-transition nodes with and without an index, final
// nodes with outputs.
Entries varied_entries() {
  Entries entries;
  entries.emplace_back("", 9);
  for (int i = 0; i < 40; ++i) entries.emplace_back(std::string(1, static_cast<char>(0x30 + i)), 1000 + i);
  std::mt19937_64 rng(7);
  std::vector<std::string> words;
  for (int i = 0; i < 100; ++i) {
    std::string word = "w";
    for (size_t n = 1 + rng() % 9; n > 0; --n) word.push_back("abcdeWt\xff"[rng() % 8]);
    words.push_back(word);
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (const std::string& word : words) entries.emplace_back(word, rng() >> (rng() % 64));
  return entries;
}

std::vector<uint8_t> concat_footer(uint64_t num_keys, uint64_t root) {
  std::vector<uint8_t> out = fst_test::le64(num_keys);
  const std::vector<uint8_t> root_bytes = fst_test::le64(root);
  out.insert(out.end(), root_bytes.begin(), root_bytes.end());
  return out;
}

// Everything a reader does with a transducer; none of it may crash or read
// outside the bytes. Failures must be the format error.
void exercise(const std::vector<uint8_t>& bytes, const Entries& entries) {
  auto fst = Fst::open(OwnedBytes(bytes));
  if (!fst) {
    EXPECT_TRUE(fst.error().kind() == FstError::Kind::Format || fst.error().kind() == FstError::Kind::VersionMismatch);
    return;
  }
  for (const auto& entry : entries) {
    auto found = fst->get(entry.first);
    if (!found) {
      EXPECT_EQ(found.error().kind(), FstError::Kind::Format);
    }
  }
  // Corrupt nodes can share children in ways that make the number of paths
  // explode; a bounded prefix of each stream is enough to walk every node kind.
  constexpr int kMaxEntries = 500;
  auto drain = [&](FstKeyStream& stream) {
    for (int i = 0; i < kMaxEntries && stream.next(); ++i) {
    }
    if (stream.error()) {
      EXPECT_EQ(stream.error()->kind(), FstError::Kind::Format);
    }
  };
  auto all = fst->range().into_stream();
  drain(all);
  auto bounded = fst->range().ge("w").lt("wc").into_stream();
  drain(bounded);
  auto seek = fst->range().gt(entries[entries.size() / 2].first).into_stream();
  drain(seek);
  auto automaton = fst->search(*fst).into_stream();
  drain(automaton);
  std::vector<std::unique_ptr<FstKeyStream>> streams;
  streams.push_back(fst->range().into_boxed_stream());
  streams.push_back(fst->range().ge("5").into_boxed_stream());
  FstUnion merged(std::move(streams));
  for (int i = 0; i < kMaxEntries && merged.next(); ++i) {
  }
}

TEST(FstCorruptTest, TruncatedTransducersAreRefusedOrReadSafely) {
  const Entries entries = varied_entries();
  const std::vector<uint8_t> bytes = fst_test::build_bytes(entries);
  for (size_t len = 0; len < bytes.size(); ++len) {
    exercise(std::vector<uint8_t>(bytes.begin(), bytes.begin() + len), entries);
    exercise(std::vector<uint8_t>(bytes.begin() + len, bytes.end()), entries);
  }
}

TEST(FstCorruptTest, FlippedBytesAreRefusedOrReadSafely) {
  const Entries entries = varied_entries();
  const std::vector<uint8_t> bytes = fst_test::build_bytes(entries);
  std::mt19937_64 rng(11);
  for (size_t pos = 0; pos < bytes.size(); ++pos) {
    for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, static_cast<uint8_t>(rng() | 1)}) {
      std::vector<uint8_t> corrupt = bytes;
      corrupt[pos] ^= mask;
      exercise(corrupt, entries);
    }
  }
  // Garbage root addresses, including ones inside the header and the footer.
  for (uint64_t root : {uint64_t{1}, uint64_t{15}, uint64_t{bytes.size() - 1}, uint64_t{bytes.size()},
                        ~uint64_t{0}}) {
    std::vector<uint8_t> corrupt = bytes;
    for (int i = 0; i < 8; ++i) corrupt[bytes.size() - 8 + i] = static_cast<uint8_t>(root >> (8 * i));
    exercise(corrupt, entries);
  }
}

TEST(FstCorruptTest, BadNodesAreTheFormatError) {
  // A root whose state byte claims more bytes than there are below it.
  std::vector<uint8_t> bytes = fst_test::build_bytes({{"abc", 1}});
  bytes[bytes.size() - 17] = 0x3F;  // 63 transitions
  auto fst = Fst::open(OwnedBytes(bytes));
  ASSERT_TRUE(fst.has_value());
  auto found = fst->get("abc");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(),
            "Error opening FST: An unknown error occurred. This usually means you're trying\n"
            "to read data that isn't actually an encoded FST.");
  auto stream = fst->range().into_stream();
  EXPECT_FALSE(stream.next().has_value());
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), FstError::Kind::Format);
}

TEST(FstCorruptTest, StreamsStopAtTheKeyCount) {
  // 64 chained two-way nodes that both lead to the next one hold 2^64
  // paths; the footer claims 3 keys.
  std::vector<uint8_t> bytes(16, 0);
  bytes[0] = 2;
  uint64_t below = 0;  // the empty final node
  for (int level = 0; level < 64; ++level) {
    const uint64_t lowest = bytes.size();
    const uint64_t delta = below == 0 ? 0 : lowest - below;
    const uint8_t tsize = fst_pack_size(delta);
    for (int copy = 0; copy < 2; ++copy) {
      for (uint8_t i = 0; i < tsize; ++i) bytes.push_back(static_cast<uint8_t>(delta >> (8 * i)));
    }
    bytes.push_back('b');
    bytes.push_back('a');
    bytes.push_back(static_cast<uint8_t>(tsize << 4));
    bytes.push_back(2);
    below = bytes.size() - 1;
  }
  const std::vector<uint8_t> footer = concat_footer(3, below);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  auto fst = Fst::open(OwnedBytes(bytes));
  ASSERT_TRUE(fst.has_value());
  auto stream = fst->range().into_stream();
  int yielded = 0;
  while (stream.next()) ++yielded;
  EXPECT_EQ(yielded, 3);
  ASSERT_TRUE(stream.error().has_value());
  EXPECT_EQ(stream.error()->kind(), FstError::Kind::Format);
}

// `levels` nodes, each with transitions on 'a' and 'b' that both lead to the
// node below, over `leaf` (the bytes of the lowest node; empty: the empty
// final node). The footer claims `num_keys` keys.
std::vector<uint8_t> two_way_chain(int levels, const std::vector<uint8_t>& leaf, uint64_t num_keys) {
  std::vector<uint8_t> bytes(16, 0);
  bytes[0] = 2;
  bytes.insert(bytes.end(), leaf.begin(), leaf.end());
  uint64_t below = leaf.empty() ? 0 : bytes.size() - 1;
  for (int level = 0; level < levels; ++level) {
    const uint64_t delta = below == 0 ? 0 : bytes.size() - below;
    const uint8_t tsize = fst_pack_size(delta);
    for (int copy = 0; copy < 2; ++copy) {
      for (uint8_t i = 0; i < tsize; ++i) bytes.push_back(static_cast<uint8_t>(delta >> (8 * i)));
    }
    bytes.insert(bytes.end(), {'b', 'a', static_cast<uint8_t>(tsize << 4), 2});
    below = bytes.size() - 1;
  }
  const std::vector<uint8_t> footer = concat_footer(num_keys, below);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  return bytes;
}

// Goes on matching forever, accepts nothing.
struct NeverAccepts {
  struct State {};
  State start() const { return {}; }
  bool is_match(const State&) const { return false; }
  bool can_match(const State&) const { return true; }
  State accept(const State&, uint8_t) const { return {}; }
};

TEST(FstCorruptTest, WalksThatYieldNothingStop) {
  // 2^48 paths that no stream yields: without a bound on the walk these
  // streams would not end.
  const std::vector<uint8_t> dead_end = {0, 0, 0};  // not final, no transitions
  auto dead = Fst::open(OwnedBytes(two_way_chain(48, dead_end, 3)));
  ASSERT_TRUE(dead.has_value());
  auto dead_stream = dead->range().into_stream();
  EXPECT_FALSE(dead_stream.next().has_value());
  ASSERT_TRUE(dead_stream.error().has_value());
  EXPECT_EQ(dead_stream.error()->kind(), FstError::Kind::Format);

  auto finals = Fst::open(OwnedBytes(two_way_chain(48, {}, 3)));
  ASSERT_TRUE(finals.has_value());
  auto refused = finals->search(NeverAccepts{}).into_stream();
  EXPECT_FALSE(refused.next().has_value());
  ASSERT_TRUE(refused.error().has_value());
  EXPECT_EQ(refused.error()->kind(), FstError::Kind::Format);
}

}  // namespace
}  // namespace korvane
