/*
 * Checks the two forms of a facet and the conversions between them. The text form starts with a
 * slash, separates segments with slashes and escapes with a backslash, while the encoded form
 * joins the bare segments with 0x00 bytes. Parsing, printing, ancestry and sorting are tested
 * through the encoded form's rules, and both ways of building a facet from outside text must
 * refuse bytes that are not UTF-8.
 */
#include "engine/src/schema/facet.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace korvane {
namespace {

// A failed parse is reported with its text and yields a default facet, so the calling test goes on
// with its other rows.
Facet parse(std::string_view text) {
  auto facet = Facet::from_text(text);
  EXPECT_TRUE(facet.has_value()) << text;
  return facet.value_or(Facet());
}

TEST(Facet, ParsesTextForm) {
  using namespace std::string_literals;
  struct Row {
    std::string text;
    std::string encoded;
    std::string printed;  // text form of the parsed facet
  };
  // The s suffix keeps the 0x00 bytes, at which a plain literal would end when made into a string.
  // "//" is two empty segments and so encodes to one separator. A backslash takes the next
  // character literally, and one at the very end is dropped.
  const Row rows[] = {
      {"/", "", "/"},
      {"//", "\0"s, "//"},
      {"/a/", "a\0"s, "/a/"},
      {"/a/b", "a\0b"s, "/a/b"},
      {"/a\\/b", "a/b", "/a\\/b"},
      {"/a\\\\b", "a\\b", "/a\\\\b"},
      {"/a\\x", "ax", "/ax"},
      {"/a\\", "a", "/a"},
      {"/electronics/phones/android", "electronics\0phones\0android"s, "/electronics/phones/android"},
      {"/caf\xC3\xA9/\\\xC3\xA9t\xC3\xA9", "caf\xC3\xA9\0\xC3\xA9t\xC3\xA9"s, "/caf\xC3\xA9/\xC3\xA9t\xC3\xA9"},
  };
  for (const Row& row : rows) {
    Facet facet = parse(row.text);
    EXPECT_EQ(facet.encoded_str(), row.encoded) << row.text;
    EXPECT_EQ(facet.to_path_string(), row.printed) << row.text;
    // The printed text may differ from the input, as "/a\\x" prints as "/ax", but it must parse to
    // the same facet.
    EXPECT_EQ(parse(facet.to_path_string()), facet) << row.text;
  }
}

TEST(Facet, RefusesTextWithoutLeadingSlashOrNotUtf8) {
  // Not UTF-8: from_encoded would refuse the facet when a stored document is
  // read back, so the text form refuses it up front.
  for (std::string_view text : {"a/b", " /a", "", "/a\xFF", "/\xC3", "/a/\\\xE2\x82", "/\xED\xA0\x80"}) {
    auto facet = Facet::from_text(text);
    ASSERT_FALSE(facet.has_value()) << text;
    EXPECT_EQ(facet.error().text, text);
  }
  EXPECT_EQ(Facet::from_text("a/b").error().message(), "Failed to parse the facet string: 'a/b'");
  EXPECT_EQ(Facet::from_text("a\"b").error().diagnostic(), "FacetParseError(\"a\\\"b\")");
}

TEST(Facet, RootForms) {
  EXPECT_TRUE(Facet::root().is_root());
  EXPECT_TRUE(parse("/").is_root());
  EXPECT_TRUE(Facet::from_path(std::span<const std::string_view>()).is_root());
  EXPECT_EQ(Facet::root().to_path_string(), "/");
  // Splitting an empty encoding gives one empty segment, not an empty list.
  EXPECT_EQ(Facet::root().to_path(), std::vector<std::string_view>{""});
  EXPECT_EQ(Facet::root().debug_text(), "Facet(/)");
  EXPECT_FALSE(parse("//").is_root());
}

TEST(Facet, PathConversions) {
  const std::vector<std::string> segments{"a/b", "c"};
  Facet facet = Facet::from_path(segments);
  EXPECT_EQ(facet.to_path_string(), "/a\\/b/c");
  EXPECT_EQ(facet.to_path(), (std::vector<std::string_view>{"a/b", "c"}));
  EXPECT_EQ(facet.debug_text(), "Facet(/a\\/b/c)");

  // The encoded form cannot tell a 0x00 inside a segment from a separator.
  const std::string with_nul("x\0y", 3);
  // Three bytes go in as one segment and come back as the two segments "x" and "y".
  const std::string_view one[] = {with_nul};
  EXPECT_EQ(Facet::from_path(one).to_path().size(), 2u);

  EXPECT_EQ(parse("//").to_path(), (std::vector<std::string_view>{"", ""}));
}

TEST(Facet, FromEncodedChecksUtf8Only) {
  auto facet = Facet::from_encoded(std::string_view("a\0b", 3));
  ASSERT_TRUE(facet.has_value());
  EXPECT_EQ(facet->to_path_string(), "/a/b");

  struct Row {
    std::string bytes;
    const char* message;
  };
  // "Incomplete" means the text ends inside a character that could still be finished. "Invalid"
  // counts the bytes that formed a good start: E2 82 followed by x gives 2, while a surrogate such
  // as ED A0 80 already fails at its second byte and gives 1.
  const Row rows[] = {
      {"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
      {"\xC3", "incomplete utf-8 byte sequence from index 0"},
      {"x\xE2\x82", "incomplete utf-8 byte sequence from index 1"},
      {"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
      {"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xC0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
      {"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
  };
  for (const Row& row : rows) {
    auto bad = Facet::from_encoded(row.bytes);
    ASSERT_FALSE(bad.has_value()) << row.message;
    EXPECT_EQ(bad.error().message(), row.message);
  }
  EXPECT_TRUE(Facet::from_encoded("\xF0\x9F\x98\x80").has_value());
  EXPECT_EQ(Facet::from_encoded("ab\xFF").error().diagnostic(), "Utf8Error { valid_up_to: 2, error_len: Some(1) }");
}

TEST(Facet, PrefixIsStrictAncestry) {
  struct Row {
    const char* facet;
    const char* other;
    bool prefix;
  };
  // An ancestor's encoding must be followed by a separator in the other facet. "a" is a prefix of
  // "a\0b" but not of "ab", and a facet is not its own ancestor. The root precedes any facet
  // except itself.
  const Row rows[] = {
      {"/a", "/a/b", true},  {"/a", "/a/b/c", true}, {"/a", "/a", false}, {"/a", "/ab", false},
      {"/a", "/b", false},   {"/", "/a", true},      {"/", "/", false},   {"/a/b", "/a", false},
      {"/", "//", true},     {"/a", "/a/", true},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(parse(row.facet).is_prefix_of(parse(row.other)), row.prefix) << row.facet << " " << row.other;
  }
}

TEST(Facet, OrderIsEncodedByteOrder) {
  // The separator 0x00 sorts below other characters, so the descendants of "/a" come right after
  // it and before "/ab". Bytes compare as unsigned, which puts the accented letter last.
  std::vector<Facet> facets{parse("/ab"), parse("/a/c"), parse("/a"), parse("/a/b"), parse("/\xC3\xA9"), parse("/")};
  std::sort(facets.begin(), facets.end());
  std::vector<std::string> texts;
  for (const Facet& facet : facets) texts.push_back(facet.to_path_string());
  EXPECT_EQ(texts, (std::vector<std::string>{"/", "/a", "/a/b", "/a/c", "/ab", "/\xC3\xA9"}));
}

}  // namespace
}  // namespace korvane
