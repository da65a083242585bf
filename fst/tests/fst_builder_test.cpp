#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "fst/src/fst_error.h"
#include "common/testing/failing_write.h"
#include "fst/tests/fst_test_util.h"

namespace korvane {
namespace {

using fst_test::build_bytes;
using fst_test::build_fst;
using fst_test::bytes_of;

TEST(FstBuilderTest, KeysOutOfOrderAreRefusedWithTheirTexts) {
  struct Row {
    std::vector<std::string> keys;  // the last one fails
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"a", "a"}, "Error inserting duplicate key: a."},
      {{"", ""}, "Error inserting duplicate key: ."},
      {{"c", "b"},
       "Error inserting out-of-order key: b. (Previous key was c.) Keys must be\ninserted in lexicographic order."},
      {{"ab", "a"},
       "Error inserting out-of-order key: a. (Previous key was ab.) Keys must be\ninserted in lexicographic order."},
      {{"a", ""},
       "Error inserting out-of-order key: . (Previous key was a.) Keys must be\ninserted in lexicographic order."},
      {{std::string("\xff\x01", 2), std::string("\xff\x01", 2)}, "Error inserting duplicate key: [255, 1]."},
      {{std::string("\xc3\xa9"), std::string("\xc3\xa8")},
       "Error inserting out-of-order key: \xc3\xa8. (Previous key was \xc3\xa9.) Keys must be\ninserted in "
       "lexicographic order."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    VecWriter sink;
    auto builder = FstBuilder::create(sink);
    ASSERT_TRUE(builder.has_value());
    for (size_t i = 0; i + 1 < row.keys.size(); ++i) ASSERT_TRUE(builder->insert(bytes_of(row.keys[i]), 1));
    auto failed = builder->insert(bytes_of(row.keys.back()), 2);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message(), row.message);
    EXPECT_FALSE(failed.error().is_io());
    // The refused key left the builder as it was.
    EXPECT_EQ(builder->len(), row.keys.size() - 1);
    ASSERT_TRUE(builder->finish().has_value());
    auto fst = Fst::open(OwnedBytes(sink.take()));
    ASSERT_TRUE(fst.has_value());
    EXPECT_EQ(fst->get(row.keys.front()).value(), 1u);
  }
}

TEST(FstBuilderTest, ErrorTextsAndConversions) {
  EXPECT_EQ(FstError::wrong_type(0, 3).message(), "Error opening FST: expected type 0, got type 3.");
  struct Utf8Row {
    std::string bytes;
    std::string message;
  };
  const std::vector<Utf8Row> utf8_rows = {
      {"a\xff", "invalid utf-8 sequence of 1 bytes from index 1"},
      {"\xe2\x82", "incomplete utf-8 byte sequence from index 0"},
      {"ab\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 2"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const Utf8Row& row : utf8_rows) {
    EXPECT_EQ(FstError::from_utf8(bytes_of(row.bytes)).message(), row.message);
  }

  // An error of the transducer becomes an I/O error of kind Other carrying
  // its text; an I/O error comes back unchanged.
  const FstError duplicate = FstError::duplicate_key(bytes_of(std::string("k")));
  const IoError as_io = duplicate.to_io_error();
  EXPECT_EQ(as_io.kind(), IoErrorKind::Other);
  EXPECT_EQ(as_io.message(), "Error inserting duplicate key: k.");
  const FstError io = FstError(IoError::unexpected_eof());
  EXPECT_TRUE(io.is_io());
  EXPECT_EQ(io.diagnostic(), "Io(failed to fill whole buffer)");
  EXPECT_EQ(io.to_io_error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(duplicate.diagnostic(), "Fst(Error inserting duplicate key: k.)");
}

TEST(FstBuilderTest, SinkErrorsArePassedOn) {
  test_support::FailingWrite no_room(0);
  auto refused = FstBuilder::create(no_room);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "disk full");

  test_support::FailingWrite header_only(16);
  auto builder = FstBuilder::create(header_only);
  ASSERT_TRUE(builder.has_value());
  ASSERT_TRUE(builder->insert("a", 1));
  auto finished = builder->finish();
  ASSERT_FALSE(finished.has_value());
  EXPECT_EQ(finished.error().kind(), IoErrorKind::WriteZero);
  // Nothing more goes in once finished.
  EXPECT_FALSE(builder->insert("b", 2).has_value());

  // A sink that fails while keys go in: the insert that flushed reports
  // the sink's error, and so does every later call.
  test_support::FailingWrite little_room(1000);
  auto filling = FstBuilder::create(little_room);
  ASSERT_TRUE(filling.has_value());
  std::optional<FstError> failure;
  for (int i = 0; i < 100000 && !failure; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%010d", i * 7919);
    if (auto inserted = filling->insert(std::string_view(key), i); !inserted) failure = inserted.error();
  }
  ASSERT_TRUE(failure.has_value());
  EXPECT_TRUE(failure->is_io());
  EXPECT_EQ(failure->message(), "disk full");
  auto again = filling->insert(std::string_view("zzzzzzzzzz"), 1);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "disk full");
  EXPECT_FALSE(filling->finish().has_value());
}

TEST(FstBuilderTest, OutputsMoveTowardTheRoot) {
  // The shared transition carries the smaller output, the rest moves down.
  Fst fst = build_fst({{"ab", 5}, {"ac", 3}, {"b", 1}, {"ba", 9}, {"bb", 0}});
  auto root = fst.root();
  ASSERT_TRUE(root.has_value());
  ASSERT_EQ(root->len(), 2u);
  EXPECT_EQ(root->transition(0).output, 3u);
  EXPECT_EQ(root->transition(1).output, 0u);
  for (auto [key, output] : std::vector<std::pair<std::string, uint64_t>>{
           {"ab", 5}, {"ac", 3}, {"b", 1}, {"ba", 9}, {"bb", 0}}) {
    EXPECT_EQ(fst.get(key).value(), output) << key;
  }
}

TEST(FstBuilderTest, EqualSuffixesAreWrittenOnce) {
  // "xing" and "ying" end in the same nodes: the second copy costs nothing.
  const std::vector<uint8_t> one = build_bytes({{"xing", 0}});
  const std::vector<uint8_t> two = build_bytes({{"xing", 0}, {"ying", 0}});
  // The nodes of "ing" (5 bytes) are shared; only the root differs: a
  // two-transition node (6 bytes) instead of a next-node state (1 byte).
  EXPECT_EQ(two.size(), one.size() + 5);
  EXPECT_TRUE(std::equal(one.begin() + 16, one.begin() + 21, two.begin() + 16));
  Fst fst = build_fst({{"xing", 0}, {"ying", 0}});
  EXPECT_EQ(fst.get("xing").value(), 0u);
  EXPECT_EQ(fst.get("ying").value(), 0u);
  EXPECT_EQ(fst.get("zing").value(), std::nullopt);
}

TEST(FstBuilderTest, SuffixesFarApartStayCorrect) {
  // Thousands of distinct nodes between two equal suffixes push the first
  // out of the registry; lookups are right either way.
  std::vector<std::pair<std::string, uint64_t>> entries;
  entries.emplace_back("aaa-suffix", 1);
  for (int i = 0; i < 30000; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "m%06d", i * 7);
    entries.emplace_back(key, i + 2);
  }
  entries.emplace_back("zzz-suffix", 3);
  Fst fst = build_fst(entries);
  for (const auto& [key, output] : entries) ASSERT_EQ(fst.get(key).value(), output) << key;
}

TEST(FstBuilderTest, RegistryIsReusedAcrossBuilds) {
  // A second build reuses the registry the first gave back; its memory of
  // nodes must not leak into the new transducer.
  SpareFstRegistries spare(1);
  const std::vector<uint8_t> first = build_bytes({{"abc", 0}, {"xbc", 0}}, &spare);
  EXPECT_EQ(spare.idle(), 1u);
  const std::vector<uint8_t> again = build_bytes({{"abc", 0}, {"xbc", 0}}, &spare);
  EXPECT_EQ(first, again);
  const std::vector<uint8_t> other = build_bytes({{"qbc", 0}}, &spare);
  EXPECT_EQ(other, build_bytes({{"qbc", 0}}));
  auto fst = Fst::open(OwnedBytes(other));
  ASSERT_TRUE(fst.has_value());
  EXPECT_EQ(fst->get("qbc").value(), 0u);
  EXPECT_EQ(fst->get("abc").value(), std::nullopt);
  {
    // Lent while a builder lives, and only one kept of two given back.
    VecWriter sink;
    auto one = FstBuilder::create(sink);
    auto two = FstBuilder::create(sink, &spare);
    auto three = FstBuilder::create(sink, &spare);
    ASSERT_TRUE(one && two && three);
    EXPECT_EQ(spare.idle(), 0u);
    FstBuilder moved = std::move(*two);
  }
  EXPECT_EQ(spare.idle(), 1u);
}


TEST(FstBuilderTest, LargeBuildsGiveTheRecordedBytes) {
  // Enough keys that the registry forgets nodes: which suffixes end up
  // shared depends on its buckets and their order, and the bytes must not
  // change with the builder's internals. Digests were taken from a build
  // known to be right.
  auto digest = [](const std::vector<uint8_t>& bytes) {
    uint64_t hash = 0xcbf29ce484222325;
    for (uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3;
    return hash;
  };
  std::mt19937_64 rng(99);
  std::set<std::string> words;
  while (words.size() < 40000) {
    std::string word(2 + rng() % 11, 'a');
    for (char& c : word) c = static_cast<char>('a' + (rng() % 4 != 0 ? rng() % 9 : rng() % 26));
    words.insert(word);
  }
  std::set<std::string> binary;
  while (binary.size() < 20000) {
    std::string key(1 + rng() % 6, '\0');
    for (char& c : key) c = static_cast<char>(rng() % 256);
    binary.insert(key);
  }
  std::vector<std::string> numbers;
  for (int i = 0; i < 20000; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "%08d", i * 37);
    numbers.emplace_back(key);
  }
  enum class Outputs { Ordinals, Zero, Growing };
  struct Row {
    const char* name;
    std::vector<std::string> keys;
    Outputs outputs;
    size_t size;
    uint64_t digest;
  };
  const std::vector<Row> rows = {
      {"words, ordinals", {words.begin(), words.end()}, Outputs::Ordinals, 366738, 0x9ea2b99cb385045f},
      {"words, no outputs", {words.begin(), words.end()}, Outputs::Zero, 307564, 0x79e9c562f8d23ec9},
      {"binary, growing", {binary.begin(), binary.end()}, Outputs::Growing, 286286, 0xe57f301e68bb8f70},
      {"numbers, ordinals", numbers, Outputs::Ordinals, 3989, 0xd5157ac4b6c6920a},
  };
  // Each row again through one registry lent from build to build, which
  // the rows before it filled: what it remembered must not change a byte.
  SpareFstRegistries spare(1);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::pair<std::string, uint64_t>> entries;
    uint64_t output = 0;
    for (size_t i = 0; i < row.keys.size(); ++i) {
      switch (row.outputs) {
        case Outputs::Ordinals: output = i; break;
        case Outputs::Zero: output = 0; break;
        case Outputs::Growing: output += rng() % 5000; break;
      }
      entries.emplace_back(row.keys[i], output);
    }
    const std::vector<uint8_t> bytes = build_bytes(entries);
    EXPECT_EQ(bytes.size(), row.size);
    EXPECT_EQ(digest(bytes), row.digest);
    EXPECT_EQ(build_bytes(entries, &spare), bytes);
  }
}

}  // namespace
}  // namespace korvane
