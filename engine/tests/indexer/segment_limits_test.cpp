#include <gtest/gtest.h>

#include "engine/src/indexer/merger.h"
#include "engine/src/indexer/segment_writer.h"

namespace korvane {
namespace {

// A worker's segment and a merged one share the limit: fewer than 2^31
// documents, ids below TERMINATED.
static_assert(kMaxSegmentDocs == kMaxDocLimit - 1);

TEST(SegmentIsFull, EndsASegmentAtTheMemoryLimitOrAtTheDocumentLimit) {
  constexpr uint64_t kLimit = 14'000'000;
  struct Case {
    uint64_t mem_usage;
    uint32_t max_doc;
    bool full;
  };
  const Case cases[] = {
      {0, 1, false},
      {kLimit - 1, 1, false},
      {kLimit, 1, true},
      {kLimit + 1, 1, true},
      // Documents without terms or field norms: memory stays low.
      {1'048'576, kMaxSegmentDocs - 1, false},
      {1'048'576, kMaxSegmentDocs, true},
      {0, 0xFFFF'FFFF, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_is_full(c.mem_usage, c.max_doc, kLimit), c.full) << c.mem_usage << " " << c.max_doc;
  }
}

}  // namespace
}  // namespace korvane
