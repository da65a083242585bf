/*
 * Checks built transducers against ordered maps filled with random data. A table of alphabets,
 * lengths and counts shapes the keys, and the map's sorted order feeds the builder. Lookups, full
 * streams and bounded ranges must then answer as the map does, and a union over five such sets
 * must group the values of a key as a map of sorted vectors does. Each test passes one generator
 * by reference through the helpers, so adding or removing a draw changes the data drawn after it.
 */
#include <map>
#include <random>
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

struct KeyShape {
  const char* name;
  std::string alphabet;  // empty: every byte
  // Inclusive: lengths run from 0 to max_len, so the empty key can be drawn.
  size_t max_len;
  size_t count;
  bool large_outputs;
};

std::string random_key(std::mt19937_64& rng, const KeyShape& shape) {
  std::string key(rng() % (shape.max_len + 1), '\0');
  for (char& c : key) {
    c = shape.alphabet.empty() ? static_cast<char>(rng() % 256) : shape.alphabet[rng() % shape.alphabet.size()];
  }
  return key;
}

// Draws until `count` distinct keys exist, so the shape must allow that many or the loop never
// ends. Outputs are set afterwards in key order, which makes the ordinals 0, 1, 2 rise with the
// keys.
std::map<std::string, uint64_t> random_map(std::mt19937_64& rng, const KeyShape& shape) {
  std::map<std::string, uint64_t> keys;
  while (keys.size() < shape.count) keys.emplace(random_key(rng, shape), 0);
  uint64_t ordinal = 0;
  // The shift stays within 0 to 63, as 64 would be undefined, and mixes small values with ones
  // that need all eight bytes.
  for (auto& [key, output] : keys) output = shape.large_outputs ? rng() >> (rng() % 64) : ordinal++;
  return keys;
}

// Half of the draws take a stored key, where included and excluded bounds give different results.
// `keys` must not be empty, since its size is a divisor.
FstBound random_bound(std::mt19937_64& rng, const KeyShape& shape, const std::map<std::string, uint64_t>& keys) {
  std::string key;
  if (rng() % 2 == 0) {
    auto it = keys.begin();
    std::advance(it, rng() % keys.size());
    key = it->first;
  } else {
    key = random_key(rng, shape);
  }
  switch (rng() % 3) {
    case 0: return FstBound::included(key);
    case 1: return FstBound::excluded(key);
    default: return FstBound::unbounded();
  }
}

const std::vector<KeyShape> kShapes = {
    {"few letters", "abc", 8, 500, false},
    {"letters", "abcdefghijklmnopqrstuvwxyz", 12, 3000, true},
    {"all bytes, short", "", 2, 3000, true},
    {"all bytes", "", 10, 2000, false},
    {"words", "etaoinshrdlucmfwypvbgkjqxzWE-_0123456789", 16, 5000, true},
};

TEST(FstRandomTest, RoundTripsAgreeWithAMap) {
  for (const KeyShape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    std::mt19937_64 rng(std::hash<std::string>()(shape.name));
    const std::map<std::string, uint64_t> keys = random_map(rng, shape);
    // std::string compares its chars as unsigned bytes, so 0xFF sorts after 'a' and the map's
    // order is the byte order of the keys.
    const Entries entries(keys.begin(), keys.end());
    Fst fst = build_fst(entries);
    ASSERT_EQ(fst.len(), keys.size());

    for (const auto& [key, output] : keys) ASSERT_EQ(fst.get(key).value(), output);
    for (int i = 0; i < 2000; ++i) {
      const std::string probe = random_key(rng, shape);
      auto found = keys.find(probe);
      ASSERT_EQ(fst.get(probe).value(), found == keys.end() ? std::nullopt : std::optional(found->second));
    }
    ASSERT_EQ(collect(fst.range().into_stream()), entries);

    // The two bounds are drawn independently, so the lower one can lie above the upper one; the
    // filter then keeps nothing and the stream has to be empty as well.
    for (int i = 0; i < 150; ++i) {
      const FstBound lower = random_bound(rng, shape, keys);
      const FstBound upper = random_bound(rng, shape, keys);
      Entries expected;
      for (const auto& entry : entries) {
        if (!lower.subceeded_by(bytes_of(entry.first)) && !upper.exceeded_by(bytes_of(entry.first))) {
          expected.push_back(entry);
        }
      }
      auto builder = fst.range();
      builder.set_lower(lower).set_upper(upper);
      ASSERT_EQ(collect(builder.into_stream()), expected)
          << "lower " << fst_test::text_of(lower.key()) << " upper " << fst_test::text_of(upper.key());
    }
  }
}

TEST(FstRandomTest, UnionOfRandomSetsAgreesWithAMap) {
  std::mt19937_64 rng(42);
  const KeyShape shape{"letters", "abcde", 6, 400, true};
  std::vector<Fst> fsts;
  std::map<std::string, std::vector<FstIndexedValue>> expected;
  for (size_t index = 0; index < 5; ++index) {
    const auto keys = random_map(rng, shape);
    for (const auto& [key, output] : keys) expected[key].push_back({index, output});
    fsts.push_back(build_fst(Entries(keys.begin(), keys.end())));
  }
  // Values of one key are expected by value first and by stream index on ties: value 2 from stream
  // 3 comes before value 7 from stream 0.
  for (auto& [key, values] : expected) {
    std::sort(values.begin(), values.end(), [](const FstIndexedValue& a, const FstIndexedValue& b) {
      return a.value != b.value ? a.value < b.value : a.index < b.index;
    });
  }
  // The streams are made only after `fsts` has its final size, so no reallocation moves a
  // transducer afterwards.
  std::vector<std::unique_ptr<FstKeyStream>> streams;
  for (const Fst& fst : fsts) streams.push_back(fst.range().into_boxed_stream());
  FstUnion merged(std::move(streams));
  auto want = expected.begin();
  while (auto entry = merged.next()) {
    // Guards the dereference below and catches surplus keys; the check after the loop catches
    // missing ones.
    ASSERT_NE(want, expected.end());
    ASSERT_EQ(fst_test::text_of(entry->key), want->first);
    ASSERT_EQ(std::vector<FstIndexedValue>(entry->values.begin(), entry->values.end()), want->second);
    ++want;
  }
  EXPECT_EQ(want, expected.end());
}

}  // namespace
}  // namespace korvane
