#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/src/query/range_query.h"
#include "engine/tests/query/json_test_index.h"
#include "sstable/src/block_reader.h"

namespace korvane {
namespace {

using test_support::make_json_index;
using TB = RangeBound<Term>;

// Distinct words sharing only short prefixes, so that the text column's
// dictionary spans many compressed blocks.
std::string word(int k) {
  char text[32];
  std::snprintf(text, sizeof text, "%06d-%08x", k, static_cast<unsigned>(k * 2654435761u));
  return text;
}

// Searches on several threads decode the text column's dictionary blocks
// with decompression contexts; those belong to the index's readers and end
// with them, whichever threads used them.
TEST(ReaderScratchOwnership, NoDecompressionContextOutlivesTheIndexAndItsReaders) {
  constexpr int kDocs = 20'000;
  const size_t before = DecompressionContexts::live_contexts();
  size_t during = 0;
  {
    std::vector<std::string> docs;
    for (int k = 0; k < kDocs; ++k) docs.push_back(R"({"s":")" + word(k) + R"("})");
    auto index = make_json_index(
        R"([{"name":"s","type":"text","options":{"indexing":null,"stored":false,"fast":{"with_tokenizer":"raw"}}}])",
        {docs});
    const Field s = index->field("s");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int k = t * 97; k + 50 < kDocs; k += 997) {
          const RangeQuery query(TB::included(Term::from_field_text(s, word(k))),
                                 TB::excluded(Term::from_field_text(s, word(k + 50))));
          if (index->docs(query).size() != 50) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    during = DecompressionContexts::live_contexts();
  }
  EXPECT_GT(during, before);
  EXPECT_EQ(DecompressionContexts::live_contexts(), before);
}

}  // namespace
}  // namespace korvane
