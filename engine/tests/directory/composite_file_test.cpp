/*
 * Checks the container format that packs several sub-files, one per field, into one file, from
 * writing through CompositeWrite to reading through CompositeFile. The sub-file bytes come first,
 * then a table of offsets and field addresses, then the table's length in the last four bytes.
 * write_composite produces such files in memory for the round trips, while other tests build the
 * bytes by hand to reach tables the writer would not produce. Damaged input has to come back as an
 * error, but opening a field twice while writing ends the process.
 */
#include "engine/src/directory/composite_file.h"

#include <gtest/gtest.h>

#include <random>

namespace korvane {
namespace {

// An in-memory terminating sink that records whether it was terminated.
class MemoryFile final : public Write {
 public:
  // Both pointers are borrowed from the caller, since the sink itself is moved into the
  // CompositeWrite. They must outlive it, and through them the test can still look at the result
  // after close().
  explicit MemoryFile(std::vector<uint8_t>* out, bool* terminated) : out_(out), terminated_(terminated) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    out_->insert(out_->end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate() {
    *terminated_ = true;
    return {};
  }

 private:
  std::vector<uint8_t>* out_;
  bool* terminated_;
};

// Uses EXPECT and not ASSERT because gtest's ASSERT cannot be used in a function that returns a
// value. The entries are written in the given order, and each field may appear only once.
std::vector<uint8_t> write_composite(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& sub_files) {
  std::vector<uint8_t> bytes;
  bool terminated = false;
  auto composite = CompositeWrite<MemoryFile>::wrap(MemoryFile(&bytes, &terminated));
  for (const auto& [field, content] : sub_files) {
    EXPECT_TRUE(composite.for_field(field).write_all(content).has_value());
  }
  EXPECT_TRUE(std::move(composite).close().has_value());
  // Closing the composite must also terminate the sink beneath it.
  EXPECT_TRUE(terminated);
  return bytes;
}

TEST(CompositeFileTest, EmptyFileBytes) {
  auto bytes = write_composite({});
  // In these variable-length integers the high bit marks the last byte, so 0x80 is a count of
  // zero. The table is that single byte, hence the length 1 in the four little-endian bytes after
  // it.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0x80, 0x01, 0x00, 0x00, 0x00}));
  auto file = CompositeFile::open(FileSlice::from_bytes(bytes)).value();
  EXPECT_FALSE(file.open_read(0).has_value());
}

TEST(CompositeFileTest, TwoFieldsByteForByte) {
  auto bytes = write_composite({{1, {1, 2, 3, 4, 5}}, {3, {}}});
  // Offsets are stored as the distance from the previous entry, so field 3 has +5. The table
  // length is one count byte plus two entries of six bytes, 13 or 0x0D.
  const std::vector<uint8_t> expected = {1, 2, 3, 4, 5,                      // field 1
                                         0x82,                               // two entries
                                         0x80, 0x01, 0x00, 0x00, 0x00, 0x80,  // +0, field 1, idx 0
                                         0x85, 0x03, 0x00, 0x00, 0x00, 0x80,  // +5, field 3, idx 0
                                         0x0D, 0x00, 0x00, 0x00};            // table length
  EXPECT_EQ(bytes, expected);
  auto file = CompositeFile::open(FileSlice::from_bytes(bytes)).value();
  auto field1 = file.open_read(1).value().read_bytes().value();
  EXPECT_EQ(std::vector<uint8_t>(field1.begin(), field1.end()), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The last sub-file ends where the table begins. Field 3 starts at 5 and the table does too, so
  // it is present but empty, unlike field 2, which is absent.
  EXPECT_TRUE(file.open_read(3).value().is_empty());
  EXPECT_FALSE(file.open_read(2).has_value());
}

TEST(CompositeFileTest, RoundTripManyFields) {
  std::mt19937 rng(3);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sub_files;
  // Steps of 1 to 3 leave gaps between the field numbers, and a content length of 0 is possible.
  for (uint32_t field = 0; field < 40; field += 1 + rng() % 3) {
    std::vector<uint8_t> content(rng() % 300);
    for (auto& b : content) b = static_cast<uint8_t>(rng());
    sub_files.emplace_back(field, std::move(content));
  }
  auto file = CompositeFile::open(FileSlice::from_bytes(write_composite(sub_files))).value();
  for (const auto& [field, content] : sub_files) {
    auto read = file.open_read(field).value().read_bytes().value();
    EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), content) << field;
  }
}

TEST(CompositeFileTest, LaterDuplicateAddressWins) {
  // Hand-built: field 7 twice, 2 then 1 bytes.
  const std::vector<uint8_t> bytes = {9, 9, 8, 0x82, 0x80, 7, 0, 0, 0, 0x80, 0x82, 7, 0, 0, 0, 0x80, 13, 0, 0, 0};
  auto file = CompositeFile::open(FileSlice::from_bytes(bytes)).value();
  auto read = file.open_read(7).value().read_bytes().value();
  EXPECT_EQ(std::vector<uint8_t>(read.begin(), read.end()), (std::vector<uint8_t>{8}));
}

TEST(CompositeFileTest, RefusesCorruptTables) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    IoErrorKind kind;
    std::string message;
  };
  // Each row breaks one step of the parse. In "start past table", for example, one content byte
  // precedes the table but the entry claims offset 5. In "huge entry count" the five count bytes
  // are the whole table, so reading the first entry has to fail however large the count is.
  const std::vector<Case> cases = {
      {"shorter than 4 bytes", {1, 0, 0}, IoErrorKind::InvalidData, "Corrupted composite file: shorter than its table length"},
      {"table longer than file", {0x80, 9, 0, 0, 0}, IoErrorKind::InvalidData,
       "Corrupted composite file: table length exceeds the file"},
      {"last vint cut short", {1, 2, 3, 4, 5, 0x81, 0x80, 1, 0, 0, 0, 0x00, 7, 0, 0, 0}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
      {"field cut short", {0x81, 0x80, 1, 0, 4, 0, 0, 0}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {"start past table", {1, 0x81, 0x85, 1, 0, 0, 0, 0x80, 7, 0, 0, 0}, IoErrorKind::InvalidData,
       "Corrupted composite file: sub-file starts past the table"},
      {"huge entry count", {0x7F, 0x7F, 0x7F, 0x7F, 0x8F, 5, 0, 0, 0}, IoErrorKind::InvalidData,
       "Reach end of buffer while reading VInt"},
  };
  for (const auto& c : cases) {
    auto result = CompositeFile::open(FileSlice::from_bytes(c.bytes));
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error().kind(), c.kind) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(CompositeFileTest, TruncationsNeverCrash) {
  auto bytes = write_composite({{1, {1, 2, 3}}, {2, {4, 5}}, {9, {6}}});
  // Only the absence of a crash matters here, so the result of opening each shorter prefix is
  // ignored.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + cut);
    (void)CompositeFile::open(FileSlice::from_bytes(prefix));
  }
  std::mt19937 rng(11);
  for (int round = 0; round < 2000; ++round) {
    auto flipped = bytes;
    // The mask lies between 1 and 255, so the XOR changes the chosen byte in every round.
    flipped[rng() % flipped.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    auto file = CompositeFile::open(FileSlice::from_bytes(flipped));
    if (file) {
      for (uint32_t field : {1u, 2u, 9u}) {
        // A flipped byte may leave a table that still parses. Whatever range it then describes
        // must lie inside the file, so reading it has to succeed.
        if (auto slice = file->open_read(field)) {
          EXPECT_TRUE(slice->read_bytes().has_value());
        }
      }
    }
  }
}

TEST(CompositeFileDeathTest, SecondOpenOfAFieldIsAFault) {
  std::vector<uint8_t> bytes;
  bool terminated = false;
  auto composite = CompositeWrite<MemoryFile>::wrap(MemoryFile(&bytes, &terminated));
  composite.for_field(4);
  // The statement runs in a child process, which must abort with this text on stderr. The brackets
  // and bars are escaped because the expected text is a regular expression.
  EXPECT_DEATH(composite.for_field(4), "assertion failed: !self.offsets.iter\\(\\).any\\(\\|el\\| el.0 == file_addr\\)");
}

}  // namespace
}  // namespace korvane
