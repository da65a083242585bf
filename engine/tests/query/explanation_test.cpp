/*
 * Checks the score explanation tree and the exact JSON it prints: which keys appear, how nesting
 * indents, how floats and quotes are written, and how children are stored. Trees are built by hand
 * from values and labels, then compared byte for byte, so a change in key order, spacing or number
 * format fails here. A last check pins the message for a document that does not match.
 */
#include "engine/src/query/explanation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvane {
namespace {

TEST(ExplanationTest, LeafHasOnlyValueAndDescription) {
  Explanation leaf("AllQuery", 1.0f);
  // Both lists are absent, not merely empty, until something is added, and their keys are then
  // left out of the JSON.
  EXPECT_FALSE(leaf.details().has_value());
  EXPECT_FALSE(leaf.context().has_value());
  EXPECT_EQ(leaf.to_pretty_json(), "{\n  \"value\": 1.0,\n  \"description\": \"AllQuery\"\n}");
}

TEST(ExplanationTest, TreeWithDetailsAndContextByteForByte) {
  // The numbers only have to print unchanged and need not agree with the labels: 2.2 times
  // 0.2876821 is not 0.45454547.
  Explanation root("Boost x2 of ...", 0.90909094f);
  Explanation inner("TermQuery, product of...", 0.45454547f);
  inner.add_const("(K1+1)", 2.2f);
  Explanation idf("idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))", 0.2876821f);
  idf.add_const("n, number of docs containing this term", 3.0f);
  idf.add_const("N, total number of docs", 4.0f);
  inner.add_detail(idf);
  // The text holds a literal backslash before the middle quote. JSON escapes both characters, so
  // these two become four in the output, while the outer quotes gain one backslash each.
  inner.add_context("Term=Term(field=0, type=Str, \"a\\\"b\")");
  root.add_detail(inner);
  EXPECT_EQ(root.to_pretty_json(),
            "{\n"
            "  \"value\": 0.90909094,\n"
            "  \"description\": \"Boost x2 of ...\",\n"
            "  \"details\": [\n"
            "    {\n"
            "      \"value\": 0.45454547,\n"
            "      \"description\": \"TermQuery, product of...\",\n"
            "      \"details\": [\n"
            "        {\n"
            "          \"value\": 2.2,\n"
            "          \"description\": \"(K1+1)\"\n"
            "        },\n"
            "        {\n"
            "          \"value\": 0.2876821,\n"
            "          \"description\": \"idf, computed as log(1 + (N - n + 0.5) / (n + 0.5))\",\n"
            "          \"details\": [\n"
            "            {\n"
            "              \"value\": 3.0,\n"
            "              \"description\": \"n, number of docs containing this term\"\n"
            "            },\n"
            "            {\n"
            "              \"value\": 4.0,\n"
            "              \"description\": \"N, total number of docs\"\n"
            "            }\n"
            "          ]\n"
            "        }\n"
            "      ],\n"
            "      \"context\": [\n"
            "        \"Term=Term(field=0, type=Str, \\\"a\\\\\\\"b\\\")\"\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(ExplanationTest, NumberForms) {
  struct Case {
    float value;
    const char* json;
  };
  // Whole numbers keep a ".0" and negative zero keeps its sign. 1e-6 is still written out while
  // 1.5e-7 and 1e13 take an exponent, without a plus sign. JSON has no notation for NaN or
  // infinity, so these become null.
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1000000.0f, "1000000.0"},
      {12.5f, "12.5"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case& c : cases) {
    Explanation node("x", c.value);
    EXPECT_EQ(node.to_pretty_json(), std::string("{\n  \"value\": ") + c.json + ",\n  \"description\": \"x\"\n}")
        << c.json;
  }
}

TEST(ExplanationTest, ChildrenKeepTheirOrderAndCopiesAreDeep) {
  Explanation root("sum", 3.0f);
  root.add_const("a", 1.0f);
  root.add_const("b", 2.0f);
  // The copy is taken while root has two children and then gains a third. Root must still report
  // two, so the copy cannot share its child list.
  Explanation copy = root;
  copy.add_const("c", 0.0f);
  // ASSERT instead of EXPECT, because the next lines index into the list and must not run if it is
  // shorter.
  ASSERT_EQ(root.details()->size(), 2u);
  EXPECT_EQ((*root.details())[0].description(), "a");
  EXPECT_EQ((*root.details())[1].description(), "b");
  EXPECT_EQ(copy.details()->size(), 3u);
}

TEST(ExplanationTest, DoesNotMatchText) { EXPECT_EQ(does_not_match_text(7), "Document #(7) does not match"); }

}  // namespace
}  // namespace korvane
