#include <gtest/gtest.h>

#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::build_bytes;
using fst_test::build_fst;
using fst_test::bytes_of;
using fst_test::le64;

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

const std::vector<uint8_t> kHeader = concat({le64(2), le64(0)});

TEST(FstFormatTest, ExampleTransducersHaveExactBytes) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, uint64_t>> entries;
    std::vector<uint8_t> expected;
  };
  const std::vector<Row> rows = {
      // A root with no transitions: sizes 0, count 0, state 0.
      {"no keys", {}, concat({kHeader, {0, 0, 0}, le64(0), le64(18)})},
      // The root is the unwritten empty final node.
      {"empty key", {{"", 0}}, concat({kHeader, le64(1), le64(0)})},
      // One transition on the common input 'a' (code 5) to address 0.
      {"a", {{"a", 0}}, concat({kHeader, {0x00, 0x10, 0x85}, le64(1), le64(18)})},
      // 'a' carries 3, then a two-transition node: 'b' carries 2, 'c' 0.
      {"ab ac",
       {{"ab", 5}, {"ac", 3}},
       concat({kHeader, {0x00, 0x02, 0x00, 0x00, 0x63, 0x62, 0x11, 0x02}, {0x03, 0x01, 0x11, 0x85}, le64(2),
               le64(27)})},
      // A final root with an output and no transitions.
      {"empty key with output", {{"", 5}}, concat({kHeader, {0x05, 0x01, 0x00, 0x40}, le64(1), le64(19)})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(build_bytes(row.entries), row.expected);
  }
  EXPECT_EQ(Fst().as_bytes().len(), 35u);
  EXPECT_EQ(std::vector<uint8_t>(Fst().as_bytes().begin(), Fst().as_bytes().end()), rows[0].expected);
}

TEST(FstFormatTest, ExampleTransducersOpenAndAnswer) {
  Fst none = build_fst({});
  EXPECT_EQ(none.len(), 0u);
  EXPECT_EQ(none.get("").value(), std::nullopt);
  EXPECT_EQ(none.get("a").value(), std::nullopt);

  Fst empty = build_fst({{"", 0}});
  EXPECT_EQ(empty.as_bytes().len(), 32u);
  EXPECT_EQ(empty.root_addr(), 0u);
  EXPECT_EQ(empty.len(), 1u);
  EXPECT_EQ(empty.get("").value(), 0u);
  EXPECT_EQ(empty.get("a").value(), std::nullopt);

  Fst a = build_fst({{"a", 0}});
  EXPECT_EQ(a.get("a").value(), 0u);
  EXPECT_EQ(a.get("").value(), std::nullopt);
  EXPECT_EQ(a.get("aa").value(), std::nullopt);

  Fst abac = build_fst({{"ab", 5}, {"ac", 3}});
  EXPECT_EQ(abac.version(), 2u);
  EXPECT_EQ(abac.fst_type(), 0u);
  EXPECT_EQ(abac.get("ab").value(), 5u);
  EXPECT_EQ(abac.get("ac").value(), 3u);
  // A proper prefix that is no key.
  EXPECT_EQ(abac.get("a").value(), std::nullopt);
  EXPECT_EQ(abac.get("ad").value(), std::nullopt);

  auto root = abac.root();
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->len(), 1u);
  EXPECT_EQ(root->transition(0), (FstTransition{'a', 3, 23}));
  auto inner = abac.node(23);
  ASSERT_TRUE(inner.has_value());
  ASSERT_EQ(inner->len(), 2u);
  EXPECT_EQ(inner->transition(0), (FstTransition{'b', 2, 0}));
  EXPECT_EQ(inner->transition(1), (FstTransition{'c', 0, 0}));
  EXPECT_EQ(inner->find_input('c'), 1);
  EXPECT_EQ(inner->find_input('d'), -1);
}

TEST(FstFormatTest, OpenRefusesBadHeaderAndFooter) {
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const std::string format =
      "Error opening FST: An unknown error occurred. This usually means you're trying\n"
      "to read data that isn't actually an encoded FST.";
  auto version_text = [](int got) {
    return "Error opening FST: expected API version 2, got API version " + std::to_string(got) +
           ".\nIt looks like the data you are trying to open is either not an FST at all or was written by a "
           "different version of the FST library. You need to either change the version of the FST library "
           "you use, or regenerate the FST.";
  };
  const std::vector<Row> rows = {
      {"empty", {}, format},
      {"31 bytes", std::vector<uint8_t>(31, 0), format},
      {"version 0", concat({le64(0), le64(0), le64(0), le64(0)}), version_text(0)},
      {"version 3", concat({le64(3), le64(0), le64(0), le64(0)}), version_text(3)},
      {"root 0 with nodes", concat({kHeader, {0}, le64(1), le64(0)}), format},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto fst = Fst::open(OwnedBytes(row.bytes));
    ASSERT_FALSE(fst.has_value());
    EXPECT_EQ(fst.error().message(), row.message);
    EXPECT_EQ(fst.error().diagnostic(), "Fst(" + row.message + ")");
  }
  // Version 1 is read; the type is kept, not checked.
  auto v1 = Fst::open(OwnedBytes(concat({le64(1), le64(7), le64(1), le64(0)})));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->version(), 1u);
  EXPECT_EQ(v1->fst_type(), 7u);
  EXPECT_EQ(v1->get("").value(), 0u);
}

std::vector<std::pair<std::string, uint64_t>> single_byte_keys(int count) {
  std::vector<std::pair<std::string, uint64_t>> entries;
  for (int i = 0; i < count; ++i) entries.emplace_back(std::string(1, static_cast<char>(i)), i);
  return entries;
}

TEST(FstFormatTest, WideNodesCarryAnIndex) {
  for (int count : {32, 33, 255, 256}) {
    SCOPED_TRACE(count);
    auto entries = single_byte_keys(count);
    std::vector<uint8_t> bytes = build_bytes(entries);
    auto fst = Fst::open(OwnedBytes(bytes));
    ASSERT_TRUE(fst.has_value());
    auto root = fst->root();
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->len(), static_cast<uint32_t>(count));
    // Outputs 0..count-1 in one byte each, targets all 0 in one byte each.
    const size_t index_len = count > 32 ? 256 : 0;
    const size_t count_len = count > 63 ? 2 : 1;
    EXPECT_EQ(bytes.size(), 16 + count * 3u + index_len + 1 + count_len + 16);
    if (count == 256) {
      EXPECT_EQ(bytes[bytes.size() - 16 - 2], 1);
    }
    for (const auto& [key, output] : entries) EXPECT_EQ(fst->get(key).value(), output);
    EXPECT_EQ(fst->get(std::string(2, '\0')).value(), std::nullopt);
  }
}

TEST(FstFormatTest, VersionOneNodesAreScanned) {
  // 33 transitions without an index, as version 1 wrote them: bytes 0..32,
  // all to the empty final node, no outputs.
  std::vector<uint8_t> bytes = concat({le64(1), le64(0)});
  const size_t lowest = bytes.size();
  for (int i = 32; i >= 0; --i) bytes.push_back(0);                           // deltas
  for (int i = 32; i >= 0; --i) bytes.push_back(static_cast<uint8_t>(i * 2));  // inputs
  bytes.push_back(0x10);                                                       // tsize 1, osize 0
  bytes.push_back(33);                                                         // state: 33 transitions
  const uint64_t root = bytes.size() - 1;
  ASSERT_EQ(root, lowest + 67);
  bytes = concat({bytes, le64(33), le64(root)});
  auto fst = Fst::open(OwnedBytes(bytes));
  ASSERT_TRUE(fst.has_value());
  for (int i = 0; i < 33; ++i) {
    EXPECT_EQ(fst->get(std::string(1, static_cast<char>(i * 2))).value(), 0u);
    EXPECT_EQ(fst->get(std::string(1, static_cast<char>(i * 2 + 1))).value(), std::nullopt);
  }
  auto keys = fst_test::collect(fst->range().into_stream());
  ASSERT_EQ(keys.size(), 33u);
  EXPECT_EQ(keys[32].first, std::string(1, static_cast<char>(64)));

  // The same bytes read as version 2 would look for an index that is not there.
  bytes[0] = 2;
  auto v2 = Fst::open(OwnedBytes(bytes));
  ASSERT_TRUE(v2.has_value());
  EXPECT_FALSE(v2->get("\x02").has_value());
}

TEST(FstFormatTest, InputBytesWithoutCodeAreStored) {
  // 'W' and 0xFF have no common-input code; 't' has code 1.
  struct Row {
    std::string key;
    std::vector<uint8_t> root;
  };
  const std::vector<Row> rows = {
      {"W", {0x00, 0x10, 'W', 0x80}},
      {"\xff", {0x00, 0x10, 0xFF, 0x80}},
      {"t", {0x00, 0x10, 0x81}},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes = build_bytes({{row.key, 0}});
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 16, bytes.end() - 16), row.root);
    auto fst = Fst::open(OwnedBytes(bytes));
    ASSERT_TRUE(fst.has_value());
    EXPECT_EQ(fst->get(row.key).value(), 0u);
  }
  // A chain of output-0 transitions becomes next-node states; the stored
  // input 'W' sits below its state byte.
  std::vector<uint8_t> chain = build_bytes({{"Wt", 0}});
  // 't' to the empty final node (00 10 81), then 'W' to the node just
  // written: a next-node state with the input stored below it.
  EXPECT_EQ(std::vector<uint8_t>(chain.begin() + 16, chain.end() - 16),
            (std::vector<uint8_t>{0x00, 0x10, 0x81, 'W', 0xC0}));
  auto fst = Fst::open(OwnedBytes(chain));
  ASSERT_TRUE(fst.has_value());
  EXPECT_EQ(fst->get("Wt").value(), 0u);
  EXPECT_EQ(fst->get("W").value(), std::nullopt);
}

}  // namespace
}  // namespace korvane
