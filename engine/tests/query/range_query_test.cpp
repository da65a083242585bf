/*
 * Checks range queries against an index of 41 documents, comparing the returned doc ids with a
 * plain loop that applies the same condition to the numbers the documents were built from. The
 * suite builds the index once, and the fixture's tests only read it. Fields with column storage
 * exercise the column scan, while the indexed fields without it exercise the walk over the term
 * dictionary. Other checks pin down where an unsupported range is refused: some errors come from
 * creating the weight, others only when a scorer is requested for a segment. The last test needs
 * no index and drives the column scanner directly over a synthetic column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "columnar/src/column.h"
#include "engine/src/query/boost_query.h"
#include "engine/src/query/fast_field_range_weight.h"
#include "engine/src/query/range_query.h"
#include "engine/src/schema/facet.h"
#include "engine/src/schema/json_term.h"
#include "engine/tests/query/json_test_index.h"

namespace korvane {
namespace {

using test_support::JsonIndex;
using test_support::make_json_index;
using TB = RangeBound<Term>;

// Documents run from k = 0 to 40, which repeats the seven words almost six times and takes the
// dates past the end of January.
constexpr int kDocs = 41;
const char* const kWords[] = {"apple", "banana", "cherry", "date", "elder", "fig", "grape"};

// The order of entries matters because field ids follow it: "t" is the ninth entry, and a debug
// string checked further down expects field=8. "un", "t" and "jn" have fast storage switched off,
// so ranges on them cannot use a column; "j" is the reverse, fast but not indexed.
std::string schema_json() {
  auto numeric = [](const char* name, const char* type, bool fast) {
    return std::string(R"({"name":")") + name + R"(","type":")" + type +
           R"(","options":{"indexed":true,"fieldnorms":false,"fast":)" + (fast ? "true" : "false") +
           R"(,"stored":false}})";
  };
  return "[" + numeric("u", "u64", true) + "," + numeric("i", "i64", true) + "," + numeric("f", "f64", true) + "," +
         numeric("b", "bool", true) + "," + numeric("un", "u64", false) + "," +
         R"({"name":"d","type":"date","options":{"indexed":true,"fieldnorms":false,"fast":true,"stored":false,"precision":"seconds"}},)"
         R"({"name":"ip","type":"ip_addr","options":{"fast":true,"stored":false,"indexed":true,"fieldnorms":false}},)"
         R"({"name":"s","type":"text","options":{"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"stored":false,"fast":{"with_tokenizer":"raw"}}},)"
         R"({"name":"t","type":"text","options":{"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"stored":false,"fast":false}},)"
         R"({"name":"h","type":"facet","options":{"stored":false}},)"
         R"({"name":"j","type":"json_object","options":{"stored":false,"indexing":null,"fast":true,"expand_dots_enabled":false}},)"
         R"({"name":"jn","type":"json_object","options":{"stored":false,"indexing":{"record":"basic","fieldnorms":false,"tokenizer":"raw"},"fast":false,"expand_dots_enabled":false}}])";
}

// Doc k: u = k, i = k - 20, f = (k - 20) / 2, d = k days, ip = ::k, s = t =
// a word, h = /w/<word>, j.n = k (U64 path), j.m = k - 20 (I64 path).
// Every fifth document has no numbers at all.
bool has_numbers(int k) { return k % 5 != 4; }

// Tests share one index through a static pointer, so none of them may change it. Expected results
// are written as conditions on k, which works only while doc id equals k, that is, with a single
// segment filled in order.
class RangeQueryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<std::string> docs;
    for (int k = 0; k < kDocs; ++k) {
      std::string json = "{";
      if (has_numbers(k)) {
        char date[40];
        // Months are cut at 28 days to keep each date valid, so the day number is k only up to 27.
        // For k = 28 the text is February 1, which is day 31 after the epoch, and k = 40 gives
        // February 13, day 43.
        std::snprintf(date, sizeof date, "1970-%02d-%02dT00:00:00Z", 1 + k / 28, 1 + k % 28);
        // The fragment ends with a comma because the word fields always follow it. Leaving the
        // whole fragment out for every fifth document gives the columns missing values, which a
        // range must not match.
        json += "\"u\":" + std::to_string(k) + ",\"i\":" + std::to_string(k - 20) + ",\"f\":" +
                std::to_string((k - 20) / 2.0) + ",\"un\":" + std::to_string(k) + ",\"b\":" +
                (k % 2 ? "true" : "false") + ",\"d\":\"" + date + "\",\"ip\":\"::" + std::to_string(k) + "\"," +
                "\"j\":{\"n\":" + std::to_string(k) + ",\"m\":" + std::to_string(k - 20) + "},";
      }
      const std::string word = kWords[k % 7];
      json += "\"s\":\"" + word + "\",\"t\":\"" + word + "\",\"h\":\"/w/" + word + "\",\"jn\":{\"n\":" +
              std::to_string(k) + "}}";
      docs.push_back(json);
    }
    // Ownership passes from the smart pointer to the static member here, and the suite's teardown
    // deletes it.
    index_ = make_json_index(schema_json(), {docs}).release();
  }
  static void TearDownTestSuite() { delete index_; }

  static Field f(std::string_view name) { return index_->field(name); }
  // Ids come out in ascending order, so a comparison with the query result also checks the order
  // of delivery.
  static std::vector<DocId> filter(const std::function<bool(int)>& keep) {
    std::vector<DocId> out;
    for (int k = 0; k < kDocs; ++k) {
      if (keep(k)) out.push_back(static_cast<DocId>(k));
    }
    return out;
  }
  // The returned term holds the field and path but no value yet. The caller must append one typed
  // value before using it as a bound.
  static Term json(std::string_view field, std::string_view path) {
    return *json_utils::json_path_term(f(field), path, false);
  }

  static JsonIndex* index_;
};
JsonIndex* RangeQueryTest::index_ = nullptr;

// A bound as kind + value, so one table serves every numeric type.
struct B {
  BoundKind kind;
  double value;
};
constexpr BoundKind In = BoundKind::Included, Ex = BoundKind::Excluded, Un = BoundKind::Unbounded;

// Tests only for reasons to reject, so an unbounded side is ignored whatever number it carries.
// Inverted bounds need no special case: with 10 to 2, a value below 10 fails the first check and
// any other fails the upper one.
bool within(double v, B lo, B hi) {
  if (lo.kind == In && v < lo.value) return false;
  if (lo.kind == Ex && v <= lo.value) return false;
  if (hi.kind == In && v > hi.value) return false;
  if (hi.kind == Ex && v >= hi.value) return false;
  return true;
}

// Runs the same bounds over four column types. The cases include single points, half-open points
// that must be empty, inverted bounds, and ranges partly or wholly outside the data.
TEST_F(RangeQueryTest, NumericFastFieldsAgreeWithALinearFilter) {
  const std::vector<std::pair<B, B>> cases = {
      {{In, 3}, {In, 5}},   {{Ex, 3}, {Ex, 5}},   {{Un, 0}, {In, 7}},  {{In, 30}, {Un, 0}}, {{In, -100}, {In, 2}},
      {{In, 50}, {In, 60}}, {{In, 5}, {In, 5}},   {{Ex, 5}, {In, 5}},  {{In, 10}, {In, 2}}, {{Ex, -1}, {Ex, 1}},
      {{In, 0}, {Ex, 0}},   {{Ex, 40}, {Un, 0}},
  };
  // Both functions must keep the order of the case's scale: term turns a bound into the stored
  // form, and value places document k on the same scale. For "i", the bound 3 becomes -17, which
  // is also what document 3 stores, so comparing k with 3 gives the same answer.
  struct Path {
    const char* field;
    std::function<Term(Field, double)> term;
    std::function<double(int)> value;
  };
  const Path paths[] = {
      {"u", [](Field fd, double v) { return Term::from_field_u64(fd, static_cast<uint64_t>(std::max(v, 0.0))); },
       [](int k) { return double(k); }},
      {"i", [](Field fd, double v) { return Term::from_field_i64(fd, static_cast<int64_t>(v) - 20); },
       [](int k) { return double(k); }},
      {"f", [](Field fd, double v) { return Term::from_field_f64(fd, (v - 20) / 2.0); },
       [](int k) { return double(k); }},
      {"d",
       [](Field fd, double v) {
         // The bound counts whole days, hence the 86400 seconds per day. With an excluded lower
         // bound of 40, documents 38 and 40 match on "d" (days 41 and 43), although nothing
         // matches on "u".
         return Term::from_field_date(fd, *DateTime::from_timestamp_secs(static_cast<int64_t>(v) * 86400));
       },
       [](int k) { return double((k / 28) * 31 + k % 28); }},
  };
  for (const Path& path : paths) {
    for (const auto& [lo, hi] : cases) {
      // Negative bounds cannot be expressed as u64, and the clamp to zero would change their
      // meaning. Excluded(-1) to Excluded(1) should keep document 0, but after clamping it would
      // read Excluded(0) to Excluded(1), which is empty.
      if (std::string(path.field) == "u" && (lo.value < 0 || hi.value < 0)) continue;
      SCOPED_TRACE(std::string(path.field) + " " + std::to_string(lo.value) + ".." + std::to_string(hi.value));
      TB lower = lo.kind == Un ? TB::unbounded() : TB{lo.kind, path.term(f(path.field), lo.value)};
      TB upper = hi.kind == Un ? TB::unbounded() : TB{hi.kind, path.term(f(path.field), hi.value)};
      // The has_numbers condition is needed as well as the range check, since a document without a
      // value matches no range, not even a half-open one.
      EXPECT_EQ(index_->docs(RangeQuery(lower, upper)),
                filter([&](int k) { return has_numbers(k) && within(path.value(k), lo, hi); }));
    }
  }
  // The ends of the u64 codes.
  const Field u = f("u");
  // Nothing lies above the largest code. If an excluded bound were made inclusive by adding one
  // without an overflow check, it would wrap to 0 and match every value; the next line is the
  // mirror case, subtracting one from 0.
  EXPECT_TRUE(index_->docs(RangeQuery(TB::excluded(Term::from_field_u64(u, UINT64_MAX)), TB::unbounded())).empty());
  EXPECT_TRUE(index_->docs(RangeQuery(TB::unbounded(), TB::excluded(Term::from_field_u64(u, 0)))).empty());
}

TEST_F(RangeQueryTest, StringsAddressesAndErrorsOnFastFields) {
  const Field s = f("s");
  auto word_range = [&](TB lo, TB hi) { return index_->docs(RangeQuery(lo, hi)); };
  auto word_is = [&](std::string_view want) { return [want](int k) { return kWords[k % 7] == want; }; };
  // Neither "b" nor "c" is a stored word, so the bounds must resolve to positions between
  // dictionary entries instead of needing an exact hit.
  EXPECT_EQ(word_range(TB::included(Term::from_field_text(s, "b")), TB::excluded(Term::from_field_text(s, "c"))),
            filter(word_is("banana")));
  EXPECT_EQ(word_range(TB::excluded(Term::from_field_text(s, "fig")), TB::unbounded()), filter(word_is("grape")));
  EXPECT_EQ(word_range(TB::included(Term::from_field_text(s, "cherry")), TB::included(Term::from_field_text(s, "date"))),
            filter([](int k) { return k % 7 == 2 || k % 7 == 3; }));
  EXPECT_TRUE(word_range(TB::included(Term::from_field_text(s, "zzz")), TB::unbounded()).empty());
  // All 41 documents are expected because, unlike the numbers, "s" is present in each of them.
  EXPECT_EQ(word_range(TB::unbounded(), TB::included(Term::from_field_text(s, "zzz"))).size(), size_t{kDocs});

  const Field ip = f("ip");
  auto addr = [](uint64_t v) { return Ipv6Addr::from_u128(v); };
  EXPECT_EQ(index_->docs(RangeQuery(TB::excluded(Term::from_field_ip_addr(ip, addr(1))),
                                    TB::included(Term::from_field_ip_addr(ip, addr(3))))),
            (std::vector<DocId>{2, 3}));
  EXPECT_TRUE(index_->docs(RangeQuery(TB::excluded(Term::from_field_ip_addr(ip, Ipv6Addr::from_u128(~u128{0}))),
                                      TB::unbounded()))
                  .empty());

  // A boolean fast field takes the numeric path, which refuses its terms.
  const Field b = f("b");
  // Creating the weight succeeds, since value() is called on it; the refusal comes from the scorer
  // call, where the segment is opened.
  auto refused = RangeQuery(TB::included(Term::from_field_bool(b, false)), TB::unbounded())
                     .weight(index_->scoring(false))
                     .value()
                     ->scorer(*index_->searcher->segment_readers()[0], 1.0f);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(*refused.error().text(), "Expected term with u64, i64, f64 or date, but got " +
                                         Term::from_field_bool(b, false).debug_text());
  Term json_bool = json("j", "n");
  json_bool.append_type_and_bool(true);
  auto json_refused = RangeQuery(TB::included(json_bool), TB::unbounded())
                          .weight(index_->scoring(false))
                          .value()
                          ->scorer(*index_->searcher->segment_readers()[0], 1.0f);
  ASSERT_FALSE(json_refused.has_value());
  EXPECT_EQ(*json_refused.error().text(), "unsupported value bytes type in json term value_bytes Json");

  // These three refusals come from weight() itself, before any segment is involved. The u64 field
  // rejects an i64 term outright, whereas numeric JSON bounds are converted to the column's type.
  auto both_open = RangeQuery(TB::unbounded(), TB::unbounded()).weight(index_->scoring(false));
  EXPECT_EQ(*both_open.error().text(), "At least one bound must be set");
  auto mixed = RangeQuery(TB::included(Term::from_field_i64(f("u"), 1)), TB::unbounded()).weight(index_->scoring(false));
  EXPECT_EQ(*mixed.error().text(), "Field is of type U64, but got term of type I64");
  Term jn = json("jn", "n");
  jn.append_type_and_u64(3);
  auto not_fast_json = RangeQuery(TB::included(jn), TB::unbounded()).weight(index_->scoring(false));
  EXPECT_EQ(*not_fast_json.error().text(), "RangeQuery on JSON is only supported for fast fields currently");
}

TEST_F(RangeQueryTest, JsonNumbersAreCoercedIntoTheirColumnType) {
  // The value's C++ type selects the type tag written into the term, so literals need an explicit
  // type. A plain int matches none of the branches and would leave the term without a value.
  auto bound = [&](const char* path, auto value) {
    Term term = json("j", path);
    using V = decltype(value);
    if constexpr (std::is_same_v<V, uint64_t>) term.append_type_and_u64(value);
    if constexpr (std::is_same_v<V, int64_t>) term.append_type_and_i64(value);
    if constexpr (std::is_same_v<V, double>) term.append_type_and_f64(value);
    return term;
  };
  auto docs = [&](TB lo, TB hi) { return index_->docs(RangeQuery(std::move(lo), std::move(hi))); };
  auto u_path = [](std::function<bool(int)> keep) {
    return filter([keep](int k) { return has_numbers(k) && keep(k); });
  };
  // This is 2^64, one more than the largest u64, and doubles hold it exactly. Twice that lies
  // beyond both integer column types.
  const double two64 = 18446744073709551616.0;
  // "m" holds k - 20 as I64, "n" holds k as U64.
  EXPECT_TRUE(docs(TB::included(bound("m", uint64_t{1} << 63)), TB::included(bound("m", UINT64_MAX))).empty());
  EXPECT_EQ(docs(TB::included(bound("m", int64_t{-5})), TB::included(bound("m", int64_t{5}))),
            u_path([](int k) { return k - 20 >= -5 && k - 20 <= 5; }));
  // A lower bound below the u64 range acts as no limit, leaving documents 0 to 3. An upper bound
  // below the range, as in the next check, leaves nothing.
  EXPECT_EQ(docs(TB::included(bound("n", int64_t{-10})), TB::included(bound("n", int64_t{3}))),
            u_path([](int k) { return k <= 3; }));
  EXPECT_TRUE(docs(TB::unbounded(), TB::included(bound("n", int64_t{-1}))).empty());
  EXPECT_EQ(docs(TB::included(bound("n", 2.5)), TB::included(bound("n", 4.5))), u_path([](int k) { return k >= 3 && k <= 4; }));
  // Fractional bounds move inwards to whole numbers, here to -4 and -3, which selects documents 16
  // and 17. Truncating towards zero would turn -2.5 into -2 and wrongly add document 18.
  EXPECT_EQ(docs(TB::included(bound("m", -4.5)), TB::included(bound("m", -2.5))),
            u_path([](int k) { return k - 20 >= -4 && k - 20 <= -3; }));
  EXPECT_TRUE(docs(TB::unbounded(), TB::included(bound("n", -0.5))).empty());
  EXPECT_TRUE(docs(TB::included(bound("n", two64 * 2)), TB::unbounded()).empty());
  EXPECT_EQ(docs(TB::unbounded(), TB::included(bound("n", two64 * 2))), u_path([](int) { return true; }));
  EXPECT_EQ(docs(TB::excluded(bound("m", uint64_t{15})), TB::unbounded()), u_path([](int k) { return k - 20 > 15; }));
  // A NaN lower bound does not empty the range: documents 0 and 1 still match, as if the lower
  // side were open.
  EXPECT_EQ(docs(TB::included(bound("n", std::nan(""))), TB::included(bound("n", uint64_t{1}))),
            u_path([](int k) { return k <= 1; }));
}

// Covers fields without a column, where matching terms are looked up in the dictionary and their
// documents collected.
TEST_F(RangeQueryTest, TermDictionaryRanges) {
  const Field un = f("un"), t = f("t"), h = f("h");
  EXPECT_EQ(index_->docs(RangeQuery(TB::included(Term::from_field_u64(un, 5)), TB::excluded(Term::from_field_u64(un, 10)))),
            filter([](int k) { return has_numbers(k) && k >= 5 && k < 10; }));
  const Term banana = Term::from_field_text(t, "banana");
  EXPECT_EQ(index_->docs(RangeQuery(TB::included(banana), TB::included(banana))), filter([](int k) { return k % 7 == 1; }));
  EXPECT_TRUE(index_->docs(RangeQuery(TB::excluded(banana), TB::included(banana))).empty());
  EXPECT_TRUE(index_->docs(RangeQuery(TB::included(Term::from_field_text(t, "zz")), TB::unbounded())).empty());
  const std::string_view fig[] = {"w", "fig"}, grape[] = {"w", "grape"};
  EXPECT_EQ(index_->docs(RangeQuery(TB::included(Term::from_facet(h, Facet::from_path(fig))),
                                    TB::included(Term::from_facet(h, Facet::from_path(grape))))),
            filter([](int k) { return k % 7 >= 5; }));

  const SegmentReader& segment = *index_->searcher->segment_readers()[0];
  // Built directly because RangeQuery refuses two open bounds. The last argument limits the walk
  // to two terms, taken in dictionary order, so only the first two words contribute documents.
  InvertedIndexRangeWeight limited(t, TB::unbounded(), TB::unbounded(), 2);
  std::vector<DocId> got;
  ASSERT_TRUE(limited.for_each(segment, [&](DocId doc, float) { got.push_back(doc); }));
  EXPECT_EQ(got, filter([](int k) { return k % 7 <= 1; }));  // apple, banana

  RangeQuery query(TB::included(banana), TB::unbounded());
  WeightPtr weight = BoostQuery(query.box_clone(), 3.0f).weight(index_->scoring(true)).value();
  Explanation explanation = weight->explain(segment, 1).value();
  EXPECT_EQ(explanation.value(), 3.0f);  // the boost's own node on top
  WeightPtr plain = query.weight(index_->scoring(true)).value();
  EXPECT_EQ(plain->explain(segment, 1).value().description(), "RangeQuery");
  EXPECT_EQ(plain->explain(segment, 1).value().value(), 1.0f);
  EXPECT_EQ(*plain->explain(segment, 0).error().text(), "Document #(0) does not match");
  EXPECT_EQ(query.debug_text(),
            "RangeQuery { bounds: BoundsRange { lower_bound: Included(Term(field=8, type=Str, \"banana\")), "
            "upper_bound: Unbounded } }");
  // The same kind of query explains itself as "Const" when it runs on a column. Document 4 is
  // refused although 4 is above the bound, because it is one of those without numbers.
  WeightPtr fast = RangeQuery(TB::included(Term::from_field_u64(f("u"), 3)), TB::unbounded()).weight(index_->scoring(true)).value();
  EXPECT_EQ(fast->explain(segment, 3).value().description(), "Const");
  EXPECT_EQ(*fast->explain(segment, 4).error().text(), "Document #(4) does not match");
}

TEST(RangeDocSetTest, WindowsDoubleDuringAScanAndRestartAfterALongSeek) {
  constexpr uint32_t kNum = 1'000'000;
  std::vector<uint64_t> values(kNum);
  for (uint32_t i = 0; i < kNum; ++i) values[i] = i % 10;
  // The full index gives each row exactly one value, so row numbers and doc ids coincide.
  Column<uint64_t> column{ColumnIndex::full(), std::make_shared<VecColumnValues<uint64_t>>(values)};
  RangeDocSet<uint64_t> scan(3, 3, column);
  std::vector<uint32_t> windows;
  uint32_t fetched = scan.next_fetch_start();
  windows.push_back(fetched);
  uint32_t count = 1;
  for (DocId doc = scan.doc(); doc != TERMINATED; doc = scan.advance()) {
    ASSERT_EQ(doc % 10, 3u);
    // One match in every ten rows means that no window of 128 or more is without one. A single
    // advance therefore crosses at most one window, and the difference is that window's size.
    if (scan.next_fetch_start() != fetched) {
      windows.push_back(scan.next_fetch_start() - fetched);
      fetched = scan.next_fetch_start();
    }
    ++count;
  }
  EXPECT_EQ(count - 1, kNum / 10);
  // Doubling 65536 would give 131072, so growth stops at the cap of 100000. Only this prefix is
  // compared, as the windows continue to the end of the column.
  const std::vector<uint32_t> first = {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 100000, 100000};
  ASSERT_GE(windows.size(), first.size());
  EXPECT_EQ(std::vector<uint32_t>(windows.begin(), windows.begin() + first.size()), first);

  // The range 0 to 9 accepts every row, so a seek must land exactly on its target.
  RangeDocSet<uint64_t> seeking(0, 9, column);
  for (int i = 0; i < 5; ++i) seeking.advance();
  EXPECT_EQ(seeking.seek(10), 10u);
  EXPECT_EQ(seeking.fetch_horizon(), 128u);  // the first seek resets
  while (seeking.doc() < 1000) seeking.advance();
  const uint32_t grown = seeking.fetch_horizon();
  EXPECT_GT(grown, 128u);
  // The distance is measured from the previous seek target, not from the current document: the
  // scan already stands at 1000, only 10 rows short.
  EXPECT_EQ(seeking.seek(1010), 1010u);  // 1,000 past 10: reset
  EXPECT_EQ(seeking.fetch_horizon(), 128u);
  seeking.seek(1100);  // 90 past the last target: kept
  EXPECT_GE(seeking.fetch_horizon(), 128u);
  EXPECT_EQ(seeking.seek(kNum), TERMINATED);
}

}  // namespace
}  // namespace korvane
