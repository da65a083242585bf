/*
 * Takes indexing contexts from a pool, fills them, gives them back and takes them again, to check
 * that a reused context is as empty as a new one and counts the same memory. Both tests keep the
 * context's raw address, so a later match proves reuse rather than a fresh allocation. The pool is
 * built to keep one spare, which decides what happens to a second context given back.
 */
#include "engine/src/postings/indexing_context.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace korvane {
namespace {

std::span<const uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(SpareIndexingContexts, AGivenBackContextComesBackEmptyForItsTableSizeOnly) {
  SpareIndexingContexts spare(1);
  std::unique_ptr<IndexingContext> context = spare.take(1024);
  ASSERT_TRUE(context->term_index.mutate_or_create<uint32_t>(bytes_of("term"), [](std::optional<uint32_t>) {
    return uint32_t{7};
  }));
  ASSERT_TRUE(context->arena.allocate_space(16).has_value());
  // The last of the 16 bytes is dirtied so that an arena handed out again without zeroing would
  // show up below.
  context->arena.slice_mut(0, 16)[15] = 9;
  const IndexingContext* first = context.get();
  spare.give_back(std::move(context));

  // Another table size gets a context of its own.
  std::unique_ptr<IndexingContext> other = spare.take(2048);
  EXPECT_NE(other.get(), first);
  EXPECT_EQ(other->term_index.num_buckets(), 2048u);

  std::unique_ptr<IndexingContext> again = spare.take(1024);
  ASSERT_EQ(again.get(), first);
  EXPECT_TRUE(again->term_index.is_empty());
  EXPECT_FALSE(again->term_index.get<uint32_t>(bytes_of("term")).has_value());
  ASSERT_EQ(*again->arena.allocate_space(16), 0u);
  EXPECT_EQ(again->arena.slice(0, 16)[15], 0);

  // One is kept at most; the second given back is freed.
  spare.give_back(std::move(again));
  spare.give_back(std::move(other));
  // The slot still holds the 1024 context, so this one is built anew; as a temporary it is
  // destroyed here, not given back, and the 1024 one stays for the next line.
  EXPECT_EQ(spare.take(2048)->term_index.num_buckets(), 2048u);
  EXPECT_EQ(spare.take(1024).get(), first);
}

TEST(SpareIndexingContexts, ATermTableCountsAtTheSizeItWasAskedForWhateverItHoldsAndWhereItCameFrom) {
  constexpr size_t kTableSize = size_t{1} << 19;
  SpareIndexingContexts spare(1);
  std::unique_ptr<IndexingContext> context = spare.take(kTableSize);
  const size_t fresh_usage = context->mem_usage();
  // 2^19 buckets at 8 bytes count as 4,194,304 bytes, plus two arena pages, although the table
  // really starts smaller.
  EXPECT_EQ(fresh_usage, kTableSize * 8 + 2 * MemoryArena::kPageSize);
  EXPECT_EQ(context->term_index.counted_buckets(), kTableSize);
  EXPECT_LT(context->term_index.num_buckets(), kTableSize);
  // Enough terms to grow the table it starts with, not the one it counts.
  for (uint32_t i = 0; i < 20000; ++i) {
    const std::string term = "term" + std::to_string(i);
    ASSERT_TRUE(context->term_index.mutate_or_create<uint32_t>(bytes_of(term), [](std::optional<uint32_t>) {
      return uint32_t{1};
    }));
  }
  EXPECT_GT(context->term_index.num_buckets(), IndexingContext::kFirstTermBuckets);
  EXPECT_EQ(context->term_index.mem_usage(), kTableSize * 8 + context->term_index.arena().mem_usage());
  const IndexingContext* first = context.get();
  spare.give_back(std::move(context));

  // Taken again for the same budget, it counts as a fresh one would.
  std::unique_ptr<IndexingContext> again = spare.take(kTableSize);
  ASSERT_EQ(again.get(), first);
  EXPECT_TRUE(again->term_index.is_empty());
  EXPECT_EQ(again->mem_usage(), fresh_usage);
}

}  // namespace
}  // namespace korvane
