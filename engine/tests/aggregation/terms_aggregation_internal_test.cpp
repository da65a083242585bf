/*
 * Checks how a terms request is turned into the settings used internally, and how an order target
 * is cut into a name and a rest. Each request record is parsed, passed through
 * TermsAggregationInternal::from_req and flattened by describe into one line, so that a row of the
 * table pins the explicit settings and the defaults together.
 */
#include "engine/src/aggregation/terms_aggregation_internal.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/aggregation/request_test_util.h"

namespace korvane {
namespace {

// Puts the settings into one line for comparison. The order prints as _count or _key for those two
// kinds of target; for another kind the path itself is printed, such as m.avg.
std::string describe(const TermsAggregationInternal& t) {
  std::string order = t.order.target.kind == OrderTarget::Kind::Count ? "_count"
                      : t.order.target.kind == OrderTarget::Kind::Key ? "_key"
                                                                        : t.order.target.path;
  return "size " + std::to_string(t.size) + " segment_size " + std::to_string(t.segment_size) + " min_doc_count " +
         std::to_string(t.min_doc_count) + " order " + order + " " + order_direction_name(t.order.order) +
         " error " + (t.show_term_doc_count_error ? "true" : "false");
}

TEST(TermsAggregationInternalTest, FillsInDefaults) {
  struct Case {
    std::string record;
    std::string expected;
  };
  // Without a segment_size ten times the size is taken: 3 gives 30. A given segment_size is raised
  // to at least the size, so 1 with size 3 becomes 3. The error flag defaults to true only for
  // ordering by _count desc, whether that order is given or implied, and an explicit flag wins
  // over this default. 429496730 is the smallest size whose tenfold, 4294967300, exceeds the u32
  // maximum; 429496729 would still give 4294967290.
  const std::vector<Case> cases = {
      {R"({"field": "f"})", "size 10 segment_size 100 min_doc_count 1 order _count desc error true"},
      {R"({"field": "f", "size": 3, "segment_size": 1})",
       "size 3 segment_size 3 min_doc_count 1 order _count desc error true"},
      {R"({"field": "f", "size": 3})", "size 3 segment_size 30 min_doc_count 1 order _count desc error true"},
      {R"({"field": "f", "order": {"_key": "asc"}})",
       "size 10 segment_size 100 min_doc_count 1 order _key asc error false"},
      {R"({"field": "f", "order": {"_count": "desc"}})",
       "size 10 segment_size 100 min_doc_count 1 order _count desc error true"},
      {R"({"field": "f", "order": {"_count": "asc"}, "show_term_doc_count_error": true, "min_doc_count": 0})",
       "size 10 segment_size 100 min_doc_count 0 order _count asc error true"},
      {R"({"field": "f", "show_term_doc_count_error": false})",
       "size 10 segment_size 100 min_doc_count 1 order _count desc error false"},
      {R"({"field": "f", "order": {"m.avg": "asc"}})",
       "size 10 segment_size 100 min_doc_count 1 order m.avg asc error false"},
      // Ten times a size that large does not fit; it is held at the u32 maximum.
      {R"({"field": "f", "size": 429496730})",
       "size 429496730 segment_size 4294967295 min_doc_count 1 order _count desc error true"},
      {R"({"field": "f", "size": 4294967295})",
       "size 4294967295 segment_size 4294967295 min_doc_count 1 order _count desc error true"},
  };
  for (const Case& c : cases) {
    auto req = test_support::read_record_of<TermsAggregation>("terms", c.record);
    ASSERT_TRUE(req) << c.record;
    TermsAggregationInternal internal = TermsAggregationInternal::from_req(*req);
    EXPECT_EQ(describe(internal), c.expected) << c.record;
    EXPECT_EQ(internal.field, "f");
  }
  auto with_missing = test_support::read_record_of<TermsAggregation>("terms", R"({"field": "f", "missing": "n/a"})");
  EXPECT_EQ(TermsAggregationInternal::from_req(*with_missing).missing, Key::str("n/a"));
}

// Only the first dot separates, so a rest with a dot of its own stays whole: "p.99.9" gives "p"
// and "99.9". Without a dot the second part is empty, which makes "x" and "x." give the same path.
TEST(TermsAggregationInternalTest, SplitsOrderPathsAtTheFirstDot) {
  EXPECT_EQ(split_order_path("stats.avg"), (OrderPath{"stats", "avg"}));
  EXPECT_EQ(split_order_path("p.99.9"), (OrderPath{"p", "99.9"}));
  EXPECT_EQ(split_order_path("max_price"), (OrderPath{"max_price", ""}));
  EXPECT_EQ(split_order_path(".x"), (OrderPath{"", "x"}));
  EXPECT_EQ(split_order_path("x."), (OrderPath{"x", ""}));
}

}  // namespace
}  // namespace korvane
