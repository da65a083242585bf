#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "sstable/tests/sstable_test_util.h"

namespace korvane {
namespace {

using sstable_test::bytes_of;
using sstable_test::text_of;

// Checks every lookup of `probes` (indexes into `keys`, in the given order)
// against the sorted key list: the exact key, a key just above it and a key
// just below it, and the key of the ordinal.
void expect_lookups_agree(const VoidSSTableDictionary& dict, const std::vector<std::string>& keys,
                          const std::vector<size_t>& probes) {
  std::vector<uint8_t> out;
  for (size_t i : probes) {
    ASSERT_EQ(*dict.term_ord_or_next(keys[i]), TermOrdHit::exact(i)) << i;
    const uint64_t after = i + 1 < keys.size() ? i + 1 : UINT64_MAX;
    ASSERT_EQ(*dict.term_ord_or_next(keys[i] + '\0'), TermOrdHit::next(after)) << i;
    std::string below = keys[i];
    below.back() = static_cast<char>(below.back() - 1);
    if (i == 0 || below > keys[i - 1]) {
      ASSERT_EQ(*dict.term_ord_or_next(below), TermOrdHit::next(i)) << i;
    }
    ASSERT_TRUE(*dict.ord_to_term(i, out));
    ASSERT_EQ(text_of(out), keys[i]) << i;
  }
}

std::vector<size_t> all_in_order(size_t n) {
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  return order;
}

TEST(SSTableBlockCacheTest, LookupsAgreeInAnyOrderAcrossEvictions) {
  // Far more blocks than the cache keeps, so lookups both hit and evict.
  const auto keys = sstable_test::spread_keys(20000);
  const auto dict = *VoidSSTableDictionary::open(FileSlice::from_bytes(sstable_test::write_void_table(keys)));
  auto order = all_in_order(keys.size());
  expect_lookups_agree(dict, keys, order);
  std::reverse(order.begin(), order.end());
  expect_lookups_agree(dict, keys, order);
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  expect_lookups_agree(dict, keys, order);
}

TEST(SSTableBlockCacheTest, KeysWithLongSharedPrefixesAreLookedUpWithoutKeepingThem) {
  // 2000-byte keys differing in their last bytes: a block's restart keys
  // would take many times its entries, so the block is walked instead.
  std::vector<std::string> keys;
  for (size_t i = 0; i < 3000; ++i) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%06zu", i);
    keys.push_back(std::string(2000, 'p') + suffix);
  }
  const auto dict = *VoidSSTableDictionary::open(FileSlice::from_bytes(sstable_test::write_void_table(keys)));
  std::vector<size_t> probes;
  for (size_t i = 0; i < keys.size(); i += 13) probes.push_back(i);
  probes.push_back(keys.size() - 1);
  expect_lookups_agree(dict, keys, probes);
}

TEST(SSTableBlockCacheTest, ThreadsShareOneDictionary) {
  const auto keys = sstable_test::spread_keys(6000);
  const auto dict = *VoidSSTableDictionary::open(FileSlice::from_bytes(sstable_test::write_void_table(keys)));
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> out;
      std::mt19937 rng(t);
      for (int round = 0; round < 5000; ++round) {
        const size_t i = rng() % keys.size();
        const auto hit = dict.term_ord_or_next(keys[i]);
        if (!hit || *hit != TermOrdHit::exact(i)) ++failures[t];
        const auto found = dict.ord_to_term(i, out);
        if (!found || !*found || text_of(out) != keys[i]) ++failures[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace korvane
