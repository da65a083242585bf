/*
 * Checks the footer that a managed directory appends to each file written through open_write and
 * strips again on reading. A finished file is the body, a JSON record with version and checksum,
 * the length of that JSON, and a magic number. The footer is written by terminate(), so a handle
 * that is merely dropped leaves a file that cannot be opened. Fixture keeps the raw in-memory
 * directory beside the managed one, which lets a test inspect the stored bytes or plant damaged
 * ones.
 */
#include "engine/src/directory/footer.h"

#include <gtest/gtest.h>

#include "common/src/fixed_width.h"
#include "engine/src/directory/managed_directory.h"
#include "engine/src/directory/ram_directory.h"

namespace korvane {
namespace {

std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

const std::string kBuildFooterJson =
    R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":891568578})";

// A file of `body`, then `json` as footer JSON, its length and the magic.
std::vector<uint8_t> sealed(std::string_view body, std::string_view json) {
  std::vector<uint8_t> bytes = bytes_of(body);
  bytes.insert(bytes.end(), json.begin(), json.end());
  // The length counts only the JSON, not the eight bytes of the two trailing integers.
  write_u32_le(static_cast<uint32_t>(json.size()), bytes);
  write_u32_le(Footer::kMagic, bytes);
  return bytes;
}

// The crc 5 does not belong to the body "abc" that it is used with. Opening still succeeds for the
// readable versions, so opening a file does not compare the checksum.
std::string footer_json(uint32_t index_format_version) {
  return R"({"version":{"major":0,"minor":1,"patch":2,"index_format_version":)" +
         std::to_string(index_format_version) + R"(},"crc":5})";
}

// A managed directory over memory holding one raw file "f".
struct Fixture {
  // The managed directory gets a copy of ram, and both see the same files. ram has to be declared
  // before managed, because members are initialised in declaration order and managed is built from
  // it.
  Fixture() : managed(*ManagedDirectory::wrap(std::make_unique<RamDirectory>(ram))) {}
  tl::expected<FileSlice, OpenReadError> open_raw(const std::vector<uint8_t>& content) {
    // Writes through ram, so the bytes are stored exactly as given and no footer is added to them.
    EXPECT_TRUE(ram.atomic_write("f", content));
    return managed.open_read("f");
  }
  RamDirectory ram;
  ManagedDirectory managed;
};

std::string read_all(const FileSlice& slice) {
  auto bytes = slice.read_bytes();
  return bytes ? std::string(bytes->as_string_view()) : "<unreadable>";
}

TEST(FooterTest, TheFooterOfAbc) {
  Fixture fixture;
  auto handle = fixture.managed.open_write("a.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("abc")));
  // Consumes the handle and appends the footer; until then the file holds body bytes only.
  ASSERT_TRUE(std::move(*handle).terminate());

  auto raw = fixture.ram.atomic_read("a.idx");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, sealed("abc", kBuildFooterJson));
  // The magic number is stored in little-endian order: 0x39, 0x05 is 0x0539.
  EXPECT_EQ(std::vector<uint8_t>(raw->end() - 4, raw->end()), (std::vector<uint8_t>{0x39, 0x05, 0x00, 0x00}));

  auto body = fixture.managed.open_read("a.idx");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(read_all(*body), "abc");
  auto handle_body = fixture.managed.get_file_handle("a.idx");
  ASSERT_TRUE(handle_body.has_value());
  // The handle's length leaves out the footer, just as open_read does.
  EXPECT_EQ((*handle_body)->len(), 3u);
}

TEST(FooterTest, AnEmptyBodyHasCrcZero) {
  Fixture fixture;
  auto handle = fixture.managed.open_write("empty.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(std::move(*handle).terminate());
  auto raw = fixture.ram.atomic_read("empty.idx");
  ASSERT_TRUE(raw.has_value());
  EXPECT_EQ(*raw, sealed("", R"({"version":{"major":0,"minor":25,"patch":0,"index_format_version":7},"crc":0})"));
  auto body = fixture.managed.open_read("empty.idx");
  ASSERT_TRUE(body.has_value());
  // A body of zero bytes still gets a footer, and opens as an empty slice and not as an error.
  EXPECT_TRUE(body->is_empty());
}

TEST(FooterTest, AHandleDroppedWithoutTerminateLeavesAFileWithoutFooter) {
  Fixture fixture;
  {
    auto handle = fixture.managed.open_write("a.idx");
    ASSERT_TRUE(handle.has_value());
    // Ten bytes are more than the eight-byte tail, so this file is not refused merely for being
    // too short.
    ASSERT_TRUE(handle->write_all(bytes_of("abcdefghij")));
    ASSERT_TRUE(handle->flush());
  }
  auto body = fixture.managed.open_read("a.idx");
  ASSERT_FALSE(body.has_value());
  EXPECT_EQ(body.error().kind, OpenReadError::Kind::IoError);
}

TEST(FooterTest, DamagedTailsAreRefused) {
  std::vector<uint8_t> bad_magic = sealed("abc", kBuildFooterJson);
  // Changes the most significant byte of the magic number, which is stored last.
  bad_magic.back() = 1;
  std::vector<uint8_t> at_limit = bytes_of("xx");
  // 50000 is the largest footer length accepted. This file passes that check and fails the next
  // one, because 50000 + 8 bytes are needed and it has only 10.
  write_u32_le(50000, at_limit);
  write_u32_le(Footer::kMagic, at_limit);
  std::vector<uint8_t> over_limit = bytes_of("xx");
  // One more than the limit is refused as invalid data before it is compared with the size of the
  // file.
  write_u32_le(50001, over_limit);
  write_u32_le(Footer::kMagic, over_limit);
  std::vector<uint8_t> longer_than_file = bytes_of("xx");
  // The smallest length that does not fit: 3 + 8 = 11 bytes are needed and the file has 10.
  write_u32_le(3, longer_than_file);
  write_u32_le(Footer::kMagic, longer_than_file);

  const std::string magic_text =
      "Footer magic byte mismatch. File corrupted or index was created using old an korvane version which is not "
      "supported anymore. Please use korvane 0.15 or above to recreate the index.";
  struct Row {
    std::vector<uint8_t> file;
    IoErrorKind kind;
    std::string text;
  };
  // The expected kind separates two sorts of damage. UnexpectedEof stands for a file or JSON text
  // that ends too early, InvalidData for content that is present but wrong. The footer JSON of
  // "abc" is 85 characters long, so the appended "x" is reported at column 86.
  const Row rows[] = {
      {bytes_of("abc"), IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=3)."},
      {bytes_of(""), IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than 4 bytes (len=0)."},
      {bytes_of("abcdefg"), IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than its 8-byte footer tail (len=7)."},
      {bad_magic, IoErrorKind::InvalidData, magic_text},
      {at_limit, IoErrorKind::UnexpectedEof, "File corrupted. The file is smaller than it's footer bytes (len=50008)."},
      {over_limit, IoErrorKind::InvalidData,
       "Footer seems invalid as it suggests a footer len of 50001. File is corrupted, or the index was created with a "
       "different & old version of korvane."},
      {longer_than_file, IoErrorKind::UnexpectedEof,
       "File corrupted. The file is smaller than it's footer bytes (len=11)."},
      {sealed("abc", "{\"version\":"), IoErrorKind::UnexpectedEof, "EOF while parsing a value at line 1 column 11"},
      {sealed("abc", "nope"), IoErrorKind::InvalidData, "expected ident at line 1 column 2"},
      {sealed("abc", kBuildFooterJson + "x"), IoErrorKind::InvalidData, "trailing characters at line 1 column 86"},
      {sealed("abc", R"({"crc":1})"), IoErrorKind::InvalidData, "missing field `version` at line 1 column 9"},
  };
  for (const Row& row : rows) {
    Fixture fixture;
    auto body = fixture.open_raw(row.file);
    ASSERT_FALSE(body.has_value()) << row.text;
    ASSERT_EQ(body.error().kind, OpenReadError::Kind::IoError) << row.text;
    EXPECT_EQ(body.error().path, std::filesystem::path("f"));
    EXPECT_EQ(body.error().io_error->kind(), row.kind) << row.text;
    EXPECT_EQ(body.error().io_error->message(), row.text);
  }
}

TEST(FooterTest, FormatVersionsFourToSevenAreReadable) {
  // Includes 3 and 8, the nearest versions on either side of the readable range.
  for (uint32_t version : {3u, 4u, 5u, 6u, 7u, 8u}) {
    Fixture fixture;
    auto body = fixture.open_raw(sealed("abc", footer_json(version)));
    if (version >= 4 && version <= 7) {
      ASSERT_TRUE(body.has_value()) << version;
      EXPECT_EQ(read_all(*body), "abc");
      continue;
    }
    ASSERT_FALSE(body.has_value()) << version;
    ASSERT_EQ(body.error().kind, OpenReadError::Kind::IncompatibleIndex);
    EXPECT_EQ(body.error().incompatibility->library_version, korvane_version());
    // The error carries the version found in the footer as well as the library's own, so a message
    // can name both.
    EXPECT_EQ(body.error().incompatibility->index_version, (Version{0, 1, 2, version}));
  }
}

TEST(FooterTest, TheJsonMayTakeEveryRecordForm) {
  // All four texts below must parse to this one value. A record may be an object with its keys in
  // any order or an array with values in field order, the two may be mixed, and unknown keys are
  // skipped.
  const Footer expected{Version{1, 2, 3, 7}, 9};
  for (std::string_view json : {
           R"({"crc":9,"version":{"index_format_version":7,"patch":3,"minor":2,"major":1}})",
           R"({"version":{"major":1,"minor":2,"patch":3,"index_format_version":7,"extra":[]},"crc":9,"x":null})",
           R"([[1,2,3,7],9])",
           R"( [ {"major":1,"minor":2,"patch":3,"index_format_version":7} , 9 ] )",
       }) {
    auto footer = parse_footer_json(json);
    ASSERT_TRUE(footer.has_value()) << json << ": " << footer.error().to_text();
    EXPECT_EQ(*footer, expected);
  }
  // Refused are a repeated key, even with the same value, arrays that are too short or too long,
  // and a negative number for the unsigned crc.
  for (std::string_view json : {R"({"crc":9,"crc":9,"version":[1,2,3,7]})", R"([[1,2,3],9])", R"([[1,2,3,7]])",
                                R"({"crc":-1,"version":[1,2,3,7]})", R"([[1,2,3,7],9,10])"}) {
    EXPECT_FALSE(parse_footer_json(json).has_value()) << json;
  }
}

}  // namespace
}  // namespace korvane
