/*
 * Checks how a path is built from pushed segments joined by the byte 0x01, where each `pop` takes
 * back one whole `push`. With dot expansion on, dots in a pushed segment become that separator
 * too; the setting applies to later pushes and leaves earlier ones alone.
 */
#include "common/src/json_path_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(JsonPathWriterTest, PushAndPopWithoutExpandDots) {
  JsonPathWriter writer;
  writer.push("a");
  EXPECT_EQ(writer.as_str(), "a");
  writer.push("b");
  // The literal is split because `\x01b` would be read as the single character 0x1B.
  EXPECT_EQ(writer.as_str(), std::string("a\x01" "b"));
  writer.pop();
  EXPECT_EQ(writer.as_str(), "a");
  writer.pop();
  EXPECT_EQ(writer.as_str(), "");
  // Popping an empty path changes nothing.
  writer.pop();
  EXPECT_EQ(writer.as_str(), "");
  writer.push("k.l");
  EXPECT_EQ(writer.as_str(), "k.l");
  writer.push("");
  EXPECT_EQ(writer.as_str(), std::string("k.l\x01"));
  EXPECT_EQ(writer.as_bytes().size(), 4u);
}

TEST(JsonPathWriterTest, ExpandDotsSplitsOnePushIntoSegments) {
  JsonPathWriter writer(true);
  writer.push("a");
  writer.push("k.l");
  EXPECT_EQ(writer.as_str(), std::string("a\x01k\x01l"));
  // One `pop` removes both `k` and `l`, since they came from one push.
  writer.pop();
  EXPECT_EQ(writer.as_str(), "a");
  // Dots of earlier segments stay as they were pushed.
  writer.set_expand_dots(false);
  writer.push("x.y");
  writer.set_expand_dots(true);
  writer.push(".z.");
  // `.z.` adds the joining separator and then one for each of its dots, hence two before `z` and
  // one after.
  EXPECT_EQ(writer.as_str(), std::string("a\x01x.y\x01\x01z\x01"));
  writer.pop();
  writer.pop();
  writer.pop();
  EXPECT_EQ(writer.as_str(), "");
  writer.push("first.");
  EXPECT_EQ(writer.as_str(), std::string("first\x01"));
  writer.clear();
  writer.push("b");
  EXPECT_EQ(writer.as_str(), "b");
}

}  // namespace
}  // namespace korvane
