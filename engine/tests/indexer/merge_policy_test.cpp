/*
 * Checks which segments LogMergePolicy proposes to merge, using metas with invented document and
 * delete counts, so no documents are ever indexed. Each test builds a list of metas, passes it to
 * the policy and translates the returned ids back into positions in that list, which makes
 * expectations readable although ids are new on each run.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/index/index.h"
#include "engine/src/index/segment.h"
#include "engine/src/indexer/merge_policy.h"
#include "engine/src/schema/schema_builder.h"

namespace korvane {
namespace {

// A segment of `max_doc` documents, `deleted` of them deleted.
struct Sized {
  uint32_t max_doc;
  uint32_t deleted = 0;
};

class LogMergePolicyTest : public ::testing::Test {
 protected:
  LogMergePolicyTest() : index_(*Index::create_in_ram(SchemaBuilder().build())) {}

  std::vector<SegmentMeta> metas(const std::vector<Sized>& sizes) {
    std::vector<SegmentMeta> list;
    for (const Sized& size : sizes) {
      SegmentMeta meta = index_.new_segment_meta(index_.new_segment().id(), size.max_doc);
      // A segment without deletes keeps its meta as created, rather than getting a delete record
      // with a count of zero.
      if (size.deleted > 0) meta = meta.with_delete_meta(size.deleted, 1);
      list.push_back(std::move(meta));
    }
    return list;
  }

  // Each candidate as the positions of its segments in `segments`.
  static std::vector<std::vector<size_t>> positions(const std::vector<MergeCandidate>& candidates,
                                                    const std::vector<SegmentMeta>& segments) {
    // Keeps the order of ids inside each candidate, so tests can check sorting as well as
    // membership. An id not found in `segments` would simply be left out of its row.
    std::vector<std::vector<size_t>> result;
    for (const MergeCandidate& candidate : candidates) {
      std::vector<size_t>& row = result.emplace_back();
      for (const SegmentId& id : candidate) {
        for (size_t i = 0; i < segments.size(); ++i) {
          if (segments[i].id() == id) row.push_back(i);
        }
      }
    }
    return result;
  }

  Index index_;
};

TEST_F(LogMergePolicyTest, DebugTextListsTheSettingsInOrder) {
  EXPECT_EQ(LogMergePolicy().fmt(),
            "LogMergePolicy { min_num_segments: 8, max_docs_before_merge: 10000000, min_layer_size: 10000, "
            "level_log_size: 0.75, del_docs_ratio_before_merge: 1.0 }");
}

TEST_F(LogMergePolicyTest, CandidatesByLevel) {
  struct Case {
    const char* name;
    std::vector<Sized> sizes;
    LogMergePolicy policy;
    std::vector<std::vector<size_t>> expected;
  };
  // Lower minimums than the default 8 let cases of two or three segments form a candidate.
  LogMergePolicy three;
  three.min_num_segments = 3;
  LogMergePolicy two;
  two.min_num_segments = 2;
  LogMergePolicy ratio;
  ratio.del_docs_ratio_before_merge = 0.5F;
  LogMergePolicy small_cap;
  small_cap.max_docs_before_merge = 1'500;
  small_cap.min_num_segments = 2;
  // With a level width of 0.75, 16.61 - 0.75 = 15.86: 15.87 joins the first level and 15.29 does
  // not. That level has two segments, enough for `two` but not for `three`. For deletes, 600 of
  // 1000 is 0.6 and above 0.5, so the segment is proposed alone, while 500 of 1000 only equals the
  // ratio. The cap of 1500 drops the segment of 2000 before the minimum of two is applied.
  const std::vector<Case> cases = {
      {"empty input", {}, {}, {}},
      {"seven small segments", std::vector<Sized>(7, Sized{1'000}), {}, {}},
      {"eight small segments", std::vector<Sized>(8, Sized{1'000}), {}, {{0, 1, 2, 3, 4, 5, 6, 7}}},
      // log2: 16.61, 15.87, 15.29: the first two share a level.
      {"levels on the log scale", {{100'000}, {60'000}, {40'000}}, two, {{0, 1}}},
      {"three in one level", {{100'000}, {60'000}, {40'000}}, three, {}},
      // Sorted by max_doc, largest first, before levels form.
      {"sorted by max_doc", {{40'000}, {100'000}, {60'000}}, two, {{1, 2}}},
      {"too large to merge", {{2'000}, {1'000}, {1'000}}, small_cap, {{1, 2}}},
      // With the defaults no deletes ratio exceeds 1.0.
      {"deletes under the default ratio", {{1'000, 1'000}}, {}, {}},
      {"deletes above the ratio", {{1'000, 600}}, ratio, {{0}}},
      {"deletes at the ratio", {{1'000, 500}}, ratio, {}},
      // A segment that lost every document counts as min_layer_size.
      {"emptied segment", {{500'000, 499'999}, {100}, {100}}, three, {{0, 1, 2}}},
  };
  for (const Case& c : cases) {
    const std::vector<SegmentMeta> segments = metas(c.sizes);
    EXPECT_EQ(positions(c.policy.compute_merge_candidates(segments), segments), c.expected) << c.name;
  }
}

TEST_F(LogMergePolicyTest, EqualSizesKeepTheGivenOrder) {
  LogMergePolicy policy;
  policy.min_num_segments = 3;
  // The two of 20 come first as positions 1 and 3, then the two of 10 as 0 and 2. Ties keep their
  // input order, which needs a stable sort.
  const std::vector<SegmentMeta> segments = metas({{10}, {20}, {10}, {20}});
  EXPECT_THAT(positions(policy.compute_merge_candidates(segments), segments),
              ::testing::ElementsAre(::testing::ElementsAre(1, 3, 0, 2)));
}

TEST_F(LogMergePolicyTest, MaxDocsComparedAs32Bits) {
  LogMergePolicy policy;
  policy.min_num_segments = 2;
  // 2^32 + 500 truncates to 500.
  policy.max_docs_before_merge = (uint64_t{1} << 32) + 500;
  // Against 500, the 600 is left out. Compared in 64 bits it would pass, and the candidate would
  // be 1, 0, 2.
  const std::vector<SegmentMeta> segments = metas({{400}, {600}, {300}});
  EXPECT_EQ(positions(policy.compute_merge_candidates(segments), segments),
            (std::vector<std::vector<size_t>>{{0, 2}}));
}

}  // namespace
}  // namespace korvane
