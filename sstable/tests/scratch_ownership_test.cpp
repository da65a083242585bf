// The replaced operator new and delete below pair malloc with free; GCC
// cannot see that through inlined call sites.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "fst/src/fst.h"
#include "sstable/src/block_reader.h"
#include "sstable/src/sstable_dictionary.h"
#include "sstable/tests/sstable_test_util.h"

// Counts the blocks allocated through operator new, on any thread, and not
// yet freed while counting is on, so a test sees what outlives an object.
namespace {
std::atomic<bool> counting{false};
std::atomic<long> outstanding{0};
}  // namespace

void* operator new(size_t size) {
  if (counting) ++outstanding;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  if (counting && block != nullptr) --outstanding;
  std::free(block);
}
void operator delete(void* block, size_t) noexcept { operator delete(block); }

namespace korvane {
namespace {

using sstable_test::bytes_of;
using sstable_test::spread_keys;
using sstable_test::text_of;
using sstable_test::write_void_table;

// What a dictionary's lookups and streams on `thread_count` threads leave
// behind once the dictionary is dropped: blocks of operator new and
// decompression contexts.
struct Leftovers {
  long blocks = 0;
  size_t contexts_in_use = 0;
  size_t contexts_after = 0;
  bool lookups_agree = true;
};

Leftovers use_and_drop(const std::vector<uint8_t>& table, const std::vector<std::string>& keys, int thread_count) {
  Leftovers left;
  const size_t contexts_before = DecompressionContexts::live_contexts();
  // The empty key set an index starts from is one constant for the process.
  const Fst warm_up;
  outstanding = 0;
  counting = true;
  {
    auto opened = VoidSSTableDictionary::open(FileSlice::from_bytes(table));
    if (!opened) std::abort();
    const VoidSSTableDictionary dictionary = std::move(*opened);
    auto look_up = [&](size_t first) {
      std::vector<uint8_t> key;
      // Strides wider than the block cache, so most lookups decode a block.
      for (size_t i = first; i < keys.size(); i += 37) {
        const auto ordinal = dictionary.term_ord(bytes_of(keys[i]));
        const bool found = dictionary.ord_to_term(i, key).value_or(false);
        if (!ordinal || *ordinal != i || !found || text_of(key) != keys[i]) left.lookups_agree = false;
      }
    };
    look_up(0);
    auto stream = dictionary.stream();
    if (!stream) std::abort();
    size_t streamed = 0;
    while (stream->advance()) ++streamed;
    if (streamed != keys.size()) left.lookups_agree = false;
    std::vector<std::thread> threads;
    for (int t = 1; t < thread_count; ++t) threads.emplace_back(look_up, static_cast<size_t>(t));
    for (auto& thread : threads) thread.join();
    left.contexts_in_use = DecompressionContexts::live_contexts() - contexts_before;
  }
  counting = false;
  left.blocks = outstanding;
  left.contexts_after = DecompressionContexts::live_contexts() - contexts_before;
  return left;
}

TEST(SSTableScratchOwnershipTest, LookupScratchAndContextsGoWithTheDictionary) {
  const std::vector<std::string> keys = spread_keys(20'000);
  const std::vector<uint8_t> table = write_void_table(keys);
  for (const int threads : {1, 6}) {
    SCOPED_TRACE(threads);
    const Leftovers left = use_and_drop(table, keys, threads);
    EXPECT_TRUE(left.lookups_agree);
    // The blocks are compressed, so decoding them used contexts.
    EXPECT_GT(left.contexts_in_use, 0u);
    EXPECT_EQ(left.contexts_after, 0u);
    EXPECT_EQ(left.blocks, 0);
  }
}

TEST(SSTableScratchOwnershipTest, AStreamKeepsItsContextsPastTheDictionary) {
  const std::vector<std::string> keys = spread_keys(5'000);
  const size_t contexts_before = DecompressionContexts::live_contexts();
  std::optional<SSTableStreamer<VoidSSTable>> stream;
  {
    auto dictionary = VoidSSTableDictionary::open(FileSlice::from_bytes(write_void_table(keys)));
    ASSERT_TRUE(dictionary.has_value());
    auto opened = dictionary->stream();
    ASSERT_TRUE(opened.has_value());
    stream.emplace(std::move(*opened));
  }
  size_t streamed = 0;
  while (stream->advance()) {
    ASSERT_LT(streamed, keys.size());
    ASSERT_EQ(text_of(stream->key()), keys[streamed]);
    ++streamed;
  }
  EXPECT_EQ(streamed, keys.size());
  EXPECT_GT(DecompressionContexts::live_contexts(), contexts_before);
  stream.reset();
  EXPECT_EQ(DecompressionContexts::live_contexts(), contexts_before);
}

}  // namespace
}  // namespace korvane
