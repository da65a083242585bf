/*
 * Checks lookups, ordinal access and streams against the sorted key list a table was written from,
 * where a key's position is its expected ordinal. Most tests share one big table, built once, and
 * open their own dictionary over it. They aim at block boundaries, found by walking the index,
 * because a wrong block or a wrong first ordinal shows there first. Two tests read through a
 * recording handle to check how much is fetched, and the last covers tables with no block index to
 * search.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "sstable/src/sstable_dictionary.h"
#include "sstable/src/sstable_writer.h"
#include "sstable/tests/sstable_test_util.h"

namespace korvane {
namespace {

using sstable_test::bytes_of;
using sstable_test::text_of;

constexpr size_t kNumKeys = 30000;

// 30,000 keys of 24 bytes: about 150 blocks, most of them compressed.
const std::vector<std::string>& big_keys() {
  // Built on first use and then shared, so the tests can run in any order or alone. Callers get a
  // const reference and must not change it.
  static const auto keys = sstable_test::spread_keys(kNumKeys);
  return keys;
}

const std::vector<uint8_t>& big_table() {
  static const auto table = sstable_test::write_void_table(big_keys());
  return table;
}

VoidSSTableDictionary open_big() {
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(big_table()));
  EXPECT_TRUE(dict) << dict.error().message();
  return std::move(*dict);
}

// Block numbers run from 0 without gaps and get_block gives nothing past the last, so the first
// miss is the count.
size_t count_blocks(const SSTableIndex& index) {
  size_t n = 0;
  while (index.get_block(n)) ++n;
  return n;
}

// Ordinals of the first key of each block.
std::vector<uint64_t> block_first_ordinals(const SSTableIndex& index) {
  std::vector<uint64_t> firsts;
  for (uint64_t b = 0; auto addr = index.get_block(b); ++b) firsts.push_back(addr->first_ordinal);
  return firsts;
}

TEST(SSTableDictionaryTest, BigTableSpansManyBlocksAndStoreBlocks) {
  const auto dict = open_big();
  EXPECT_EQ(dict.num_terms(), kNumKeys);
  const size_t blocks = count_blocks(dict.sstable_index());
  // Passing 128 blocks brings a second store block into play, which the bounded stream test relies
  // on for its bounds.
  EXPECT_GT(blocks, 128u);
  const auto firsts = block_first_ordinals(dict.sstable_index());
  EXPECT_EQ(firsts.front(), 0u);
  EXPECT_TRUE(std::is_sorted(firsts.begin(), firsts.end()));
  // Blocks are adjacent and cover the data up to the end marker.
  uint64_t expected_start = 0;
  // Each block must start where the one before ended, so a gap or an overlap fails at the block
  // that causes it.
  for (uint64_t b = 0; b < blocks; ++b) {
    const auto addr = dict.sstable_index().get_block(b);
    ASSERT_TRUE(addr);
    EXPECT_EQ(addr->byte_range.start, expected_start) << b;
    expected_start = addr->byte_range.end;
  }
  // The 4 bytes left over are the zero block length that marks the end of the data.
  EXPECT_EQ(expected_start + 4, dict.sstable_data().len());
  // Every block holds the keys between consecutive first ordinals.
  for (uint64_t b = 0; b < blocks; ++b) {
    auto reader = dict.block_reader(*dict.sstable_index().get_block(b));
    ASSERT_TRUE(reader);
    std::vector<uint8_t> key;
    uint64_t ordinal = firsts[b];
    while (*reader->advance()) {
      // A block stores only what differs from the previous key: cut the key to the shared prefix,
      // then append the suffix. "0000000/..." to "0000002/..." keeps 6 bytes. The key starts empty
      // in each block, so the first entry must share nothing.
      key.resize(reader->common_prefix_len());
      key.insert(key.end(), reader->suffix().begin(), reader->suffix().end());
      ASSERT_EQ(text_of(key), big_keys()[ordinal]);
      ++ordinal;
    }
    // The last block has no successor, so its end is checked against the number of keys.
    EXPECT_EQ(ordinal, b + 1 < blocks ? firsts[b + 1] : kNumKeys);
  }
}

TEST(SSTableDictionaryTest, TermOrdOrNextGivesTrueOrdinals) {
  const auto dict = open_big();
  const auto& keys = big_keys();
  const auto firsts = block_first_ordinals(dict.sstable_index());
  // A set, as the block edges and the regular samples below can overlap.
  std::set<uint64_t> probes(firsts.begin(), firsts.end());
  for (uint64_t f : firsts) {
    // The last key of the previous block; block 0 has none, and subtracting from 0 would wrap.
    if (f > 0) probes.insert(f - 1);
  }
  for (uint64_t i = 0; i < kNumKeys; i += 97) probes.insert(i);
  probes.insert(kNumKeys - 1);
  for (uint64_t i : probes) {
    // Three probes surround each key. Appending a zero byte gives the smallest string above it, so
    // the answer is the next ordinal, or UINT64_MAX after the last key. Its first 8 bytes, seven
    // digits and the slash, occur in no other key, so that prefix sorts after the previous key and
    // leads to this one.
    const std::string& key = keys[i];
    EXPECT_EQ(*dict.term_ord_or_next(key), TermOrdHit::exact(i)) << key;
    // Just above the key, below the next one.
    EXPECT_EQ(*dict.term_ord_or_next(key + '\0'), TermOrdHit::next(i + 1 < kNumKeys ? i + 1 : UINT64_MAX)) << key;
    // A proper prefix of the key comes right before it.
    EXPECT_EQ(*dict.term_ord_or_next(key.substr(0, 8)), TermOrdHit::next(i)) << key;
    EXPECT_EQ(*dict.term_ord(bytes_of(key)), i);
  }
  EXPECT_EQ(*dict.term_ord_or_next(""), TermOrdHit::next(0));
  EXPECT_EQ(*dict.term_ord_or_next("\xff"), TermOrdHit::next(UINT64_MAX));
  // The numbers in the keys are even, so this one is absent. An exact lookup reports that as an
  // empty optional, not as an error.
  EXPECT_EQ(*dict.term_ord(bytes_of(std::string("0000001"))), std::nullopt);
}

TEST(SSTableDictionaryTest, OrdToTermGivesEveryKey) {
  const auto dict = open_big();
  // Starts with leftover bytes, so a lookup that appended to the buffer instead of replacing its
  // content would fail.
  std::vector<uint8_t> out = {'s', 't', 'a', 'l', 'e'};
  for (uint64_t i = 0; i < kNumKeys; i += 7) {
    ASSERT_TRUE(*dict.ord_to_term(i, out));
    ASSERT_EQ(text_of(out), big_keys()[i]);
  }
  for (uint64_t f : block_first_ordinals(dict.sstable_index())) {
    ASSERT_TRUE(*dict.ord_to_term(f, out));
    ASSERT_EQ(text_of(out), big_keys()[f]);
  }
  // An ordinal past the end gives false without an error; the first invalid one and the largest
  // possible are both tried.
  EXPECT_FALSE(*dict.ord_to_term(kNumKeys, out));
  EXPECT_FALSE(*dict.ord_to_term(UINT64_MAX, out));
}

enum class Lower { None, Ge, Gt };
enum class Upper { None, Le, Lt };

// The ordinals [from, to) a stream produced, checking keys and ordinals agree.
std::pair<uint64_t, uint64_t> stream_span(const VoidSSTableDictionary& dict, Lower lower, const std::string& lower_key,
                                          Upper upper, const std::string& upper_key) {
  // Each call changes the builder in place, so the bounds can be set one by one and a side left
  // unset stays open.
  auto builder = dict.range();
  if (lower == Lower::Ge) builder.ge(lower_key);
  if (lower == Lower::Gt) builder.gt(lower_key);
  if (upper == Upper::Le) builder.le(upper_key);
  if (upper == Upper::Lt) builder.lt(upper_key);
  auto stream = builder.into_stream();
  EXPECT_TRUE(stream);
  // UINT64_MAX marks that no key has been seen; the first key replaces it.
  uint64_t from = UINT64_MAX;
  uint64_t to = 0;
  uint64_t expected = UINT64_MAX;
  while (stream->advance()) {
    const uint64_t ord = stream->term_ord();
    if (from == UINT64_MAX) {
      from = ord;
    } else {
      EXPECT_EQ(ord, expected);
    }
    EXPECT_EQ(text_of(stream->key()), big_keys()[ord]);
    expected = ord + 1;
    to = ord + 1;
  }
  EXPECT_FALSE(stream->error());
  // A stream that has ended stays ended.
  EXPECT_FALSE(stream->advance());
  // An empty stream has no position to report, so it maps to {0, 0}, the value the empty rows use.
  if (from == UINT64_MAX) return {0, 0};
  return {from, to};
}

TEST(SSTableDictionaryTest, BoundedStreamsGiveTrueOrdinals) {
  const auto dict = open_big();
  const auto& keys = big_keys();
  const auto firsts = block_first_ordinals(dict.sstable_index());
  const uint64_t b = firsts[130];  // first key of a block in the second store block
  const uint64_t last_of_prev = b - 1;
  // Falls in the gap between two blocks. Whichever block the lookup picks, the stream has to begin
  // with key b and number it b.
  const std::string between = keys[last_of_prev] + '\0';  // above the previous block's last key
  // The expected span excludes its end, so an inclusive upper bound adds one: above keys[b - 1]
  // and up to keys[b + 3] gives b to b + 4. Lower bounds at or above the upper one must give an
  // empty stream, not an error.
  const struct {
    Lower lower;
    std::string lower_key;
    Upper upper;
    std::string upper_key;
    uint64_t from;
    uint64_t to;
  } rows[] = {
      {Lower::None, "", Upper::None, "", 0, kNumKeys},
      {Lower::Ge, keys[b], Upper::None, "", b, kNumKeys},
      {Lower::Gt, keys[b], Upper::None, "", b + 1, kNumKeys},
      {Lower::Ge, keys[last_of_prev], Upper::Lt, keys[b + 3], last_of_prev, b + 3},
      {Lower::Gt, keys[last_of_prev], Upper::Le, keys[b + 3], b, b + 4},
      {Lower::Ge, between, Upper::Le, keys[b], b, b + 1},
      {Lower::Ge, keys[17], Upper::Lt, keys[17], 0, 0},
      {Lower::Ge, keys[17], Upper::Le, keys[17], 17, 18},
      {Lower::None, "", Upper::Lt, keys[0], 0, 0},
      {Lower::None, "", Upper::Le, keys[firsts[3]], 0, firsts[3] + 1},
      {Lower::None, "", Upper::Lt, "\xff", 0, kNumKeys},
      {Lower::Ge, "\xff", Upper::None, "", 0, 0},
      {Lower::Ge, keys[b + 5], Upper::Lt, keys[b], 0, 0},
      {Lower::Ge, keys[9000], Upper::Lt, keys[firsts[2]], 0, 0},
      {Lower::Ge, "", Upper::Le, keys[kNumKeys - 1], 0, kNumKeys},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(stream_span(dict, row.lower, row.lower_key, row.upper, row.upper_key),
              std::make_pair(row.from, row.to))
        << row.lower_key << " .. " << row.upper_key;
  }
}

TEST(SSTableDictionaryTest, StreamsReadOnlyTheBlocksTheyNeed) {
  auto handle = std::make_shared<sstable_test::RecordingHandle>(big_table());
  auto dict = VoidSSTableDictionary::open(FileSlice(handle));
  ASSERT_TRUE(dict);
  // Drops the reads made while opening, so that only those of the stream are counted.
  handle->take_reads();
  const auto& keys = big_keys();
  // The upper key is excluded, so this asks for three keys.
  auto stream = SSTableStreamer<VoidSSTable>::open_range(*dict, bytes_of(keys[5000]), bytes_of(keys[5003]));
  ASSERT_TRUE(stream);
  std::vector<std::string> seen;
  while (stream->advance()) seen.push_back(text_of(stream->key()));
  EXPECT_EQ(seen, (std::vector<std::string>{keys[5000], keys[5001], keys[5002]}));
  const auto reads = handle->take_reads();
  // One request has to cover the range. A stream that ran on past its upper bound would need more
  // reads or more bytes than this allows.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_LT(reads[0].second - reads[0].first, 2 * 4096u);
}

TEST(SSTableDictionaryTest, SortedOrdinalsOpenEachBlockOnce) {
  auto handle = std::make_shared<sstable_test::RecordingHandle>(big_table());
  auto dict = VoidSSTableDictionary::open(FileSlice(handle));
  ASSERT_TRUE(dict);
  handle->take_reads();
  std::vector<uint64_t> ordinals;
  // A step of 13 is far below the roughly 200 keys of a block, so every block is visited. Ordinals
  // divisible by 5 appear twice.
  for (uint64_t i = 0; i < kNumKeys; i += 13) {
    ordinals.push_back(i);
    if (i % 5 == 0) ordinals.push_back(i);  // repeated ordinals give their key again
  }
  // The loop stops at 29991, so adding 29999 keeps the list sorted.
  ordinals.push_back(kNumKeys - 1);
  std::vector<std::string> terms;
  auto all_found = dict->sorted_ords_to_term_cb(ordinals, [&](std::span<const uint8_t> key) {
    terms.push_back(text_of(key));
  });
  ASSERT_TRUE(all_found);
  EXPECT_TRUE(*all_found);
  ASSERT_EQ(terms.size(), ordinals.size());
  for (size_t i = 0; i < ordinals.size(); ++i) ASSERT_EQ(terms[i], big_keys()[ordinals[i]]);
  auto reads = handle->take_reads();
  // Sorting puts equal ranges side by side, so a block that was read twice shows up as a
  // neighbouring pair.
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(std::adjacent_find(reads.begin(), reads.end()), reads.end());
  EXPECT_EQ(reads.size(), count_blocks(dict->sstable_index()));

  terms.clear();
  const std::vector<uint64_t> unsorted = {3, 9, 8, 10};
  auto refused = dict->sorted_ords_to_term_cb(unsorted, [&](std::span<const uint8_t> key) {
    terms.push_back(text_of(key));
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Ordinals were not sorted: received 8 after 9");
  // The order is checked as the list is walked: keys 3 and 9 have reached the callback before 8 is
  // refused. A caller must expect partial output before an error.
  EXPECT_EQ(terms.size(), 2u);

  terms.clear();
  const std::vector<uint64_t> past_end = {1, kNumKeys, kNumKeys + 1};
  auto partial = dict->sorted_ords_to_term_cb(past_end, [&](std::span<const uint8_t> key) {
    terms.push_back(text_of(key));
  });
  ASSERT_TRUE(partial);
  // Unknown ordinals are no error either: the result is false, and the keys found before them have
  // been delivered.
  EXPECT_FALSE(*partial);
  EXPECT_EQ(terms, std::vector<std::string>{big_keys()[1]});
}

// Keys that start with a prefix.
struct PrefixAutomaton {
  std::string prefix;
  // Bytes matched so far, or -1 once a byte differed.
  using State = int;
  State start() const { return 0; }
  bool is_match(State s) const { return s == static_cast<int>(prefix.size()); }
  bool can_match(State s) const { return s >= 0; }
  State accept(State s, uint8_t byte) const {
    // Both a failed and a complete match are final, which also keeps the index inside the prefix.
    // For "00123", the key "0012300" climbs to 5 and stays there, while "0012400" drops from 4 to
    // -1. The cast matters because char may be signed.
    if (s < 0 || s == static_cast<int>(prefix.size())) return s;
    return static_cast<uint8_t>(prefix[s]) == byte ? s + 1 : -1;
  }
};

TEST(SSTableDictionaryTest, AutomatonFiltersStreams) {
  const auto dict = open_big();
  // The lower bound lies well below the first match, so the prefix alone decides the result. The
  // ordinals checked below show that skipped keys are still counted.
  auto stream = dict.search(PrefixAutomaton{"00123"}).ge(big_keys()[100]).into_stream();
  ASSERT_TRUE(stream);
  std::vector<uint64_t> ords;
  while (stream->advance()) {
    ASSERT_EQ(text_of(stream->key()), big_keys()[stream->term_ord()]);
    ords.push_back(stream->term_ord());
  }
  // Even keys 12300..12398 are ordinals 6150..6199.
  ASSERT_EQ(ords.size(), 50u);
  EXPECT_EQ(ords.front(), 6150u);
  EXPECT_EQ(ords.back(), 6199u);
}

TEST(SSTableDictionaryTest, RangeValuesSurviveManyBlocks) {
  VecWriter sink;
  RangeSSTableWriter writer(sink);
  const auto keys = sstable_test::spread_keys(20000);
  uint64_t offset = 0;
  std::vector<ByteRange> ranges;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Gaps between blocks are allowed; within one they are not, so stay contiguous.
    const ByteRange range{offset, offset + (i * 7919) % 100000};
    // The lengths vary and the first is 0: the ranges run 0..0, 0..7919, 7919..23757.
    ranges.push_back(range);
    offset = range.end;
    ASSERT_TRUE(writer.insert(keys[i], range));
  }
  ASSERT_TRUE(writer.finish());
  auto dict = RangeSSTableDictionary::open(FileSlice::from_bytes(sink.take()));
  ASSERT_TRUE(dict);
  auto stream = dict->stream();
  ASSERT_TRUE(stream);
  size_t n = 0;
  while (stream->advance()) {
    ASSERT_EQ(stream->term_ord(), n);
    ASSERT_EQ(stream->value(), ranges[n]);
    ++n;
  }
  EXPECT_EQ(n, keys.size());
  // Starts in the middle of the table, so the value must come out right without reading the ones
  // before it.
  auto one = SSTableStreamer<RangeSSTable>::open_range(*dict, bytes_of(keys[15000]), bytes_of(keys[15001]));
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->advance());
  EXPECT_EQ(one->value(), ranges[15000]);
  EXPECT_FALSE(one->advance());
}

TEST(SSTableDictionaryTest, EmptyAndSmallDictionaries) {
  const auto empty = VoidSSTableDictionary::empty();
  EXPECT_EQ(empty.num_terms(), 0u);
  auto stream = empty.stream();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->advance());
  std::vector<uint8_t> out;
  EXPECT_FALSE(*empty.ord_to_term(0, out));
  // With no terms the next ordinal is 0, not the UINT64_MAX that the big table gives past its end.
  EXPECT_EQ(*empty.term_ord_or_next("a"), TermOrdHit::next(0));

  // One block: the single-block index.
  const std::vector<std::string> keys = {"", "a", "ab", "b", "ba"};
  auto dict = VoidSSTableDictionary::open(FileSlice::from_bytes(sstable_test::write_void_table(keys)));
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->num_terms(), 5u);
  for (uint64_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(*dict->term_ord_or_next(keys[i]), TermOrdHit::exact(i));
    ASSERT_TRUE(*dict->ord_to_term(i, out));
    EXPECT_EQ(text_of(out), keys[i]);
  }
  EXPECT_EQ(*dict->term_ord_or_next("aa"), TermOrdHit::next(2));
  // Past the end of a single block the answer is the term count, 5. Tables with several blocks
  // answer UINT64_MAX, so callers must handle both.
  EXPECT_EQ(*dict->term_ord_or_next("c"), TermOrdHit::next(5));
  auto all = dict->stream();
  ASSERT_TRUE(all);
  std::vector<std::string> seen;
  while (all->advance()) seen.push_back(text_of(all->key()));
  EXPECT_EQ(seen, keys);
  // An empty bound is still a bound: it excludes the empty key at ordinal 0, and the stream begins
  // at ordinal 1.
  auto from_a = dict->range().gt("").into_stream();
  ASSERT_TRUE(from_a);
  ASSERT_TRUE(from_a->advance());
  EXPECT_EQ(text_of(from_a->key()), "a");
  EXPECT_EQ(from_a->term_ord(), 1u);
}

}  // namespace
}  // namespace korvane
