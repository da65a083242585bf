/*
 * Checks the in-memory directory through its public calls. Written bytes pass from a write handle
 * into the stored file on flush or terminate, and reads see only what has been stored by then.
 * Clones and copies of a directory work on one shared set of files, while slices already handed
 * out keep their bytes after a delete or after the directory itself is gone.
 */
#include "engine/src/directory/ram_directory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvane {
namespace {

// Returns an owning copy, so the result can also be compared directly with what atomic_read
// returns.
std::vector<uint8_t> bytes_of(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Opens a new slice on each call, so it sees the state stored at that moment. The placeholder
// texts keep a missing or unreadable file apart from an empty one, which gives "".
std::string read_text(const Directory& directory, const std::filesystem::path& path) {
  auto slice = directory.open_read(path);
  EXPECT_TRUE(slice.has_value()) << path;
  if (!slice) return "<missing>";
  auto bytes = slice->read_bytes();
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->as_string_view()) : "<unreadable>";
}

// The visible content goes from "" after the first write to "abc" after the flush, stays "abc"
// while "def" is only buffered, and becomes "abcdef" on terminate.
TEST(RamDirectoryTest, AFileReadsAsItsLastFlush) {
  RamDirectory directory;
  auto handle = directory.open_write("a.idx");
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->write_all(bytes_of("abc")));
  EXPECT_EQ(read_text(directory, "a.idx"), "");
  ASSERT_TRUE(handle->flush());
  EXPECT_EQ(read_text(directory, "a.idx"), "abc");
  ASSERT_TRUE(handle->write_all(bytes_of("def")));
  EXPECT_EQ(read_text(directory, "a.idx"), "abc");
  ASSERT_TRUE(std::move(*handle).terminate());
  EXPECT_EQ(read_text(directory, "a.idx"), "abcdef");
}

TEST(RamDirectoryTest, AHandleDroppedWithoutTerminateLeavesTheLastFlush) {
  RamDirectory directory;
  {
    auto handle = directory.open_write("a.idx");
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->write_all(bytes_of("kept")));
    ASSERT_TRUE(handle->flush());
    // Never flushed, so these bytes are dropped together with the handle at the end of the scope.
    ASSERT_TRUE(handle->write_all(bytes_of(" lost")));
  }
  EXPECT_EQ(read_text(directory, "a.idx"), "kept");
}

TEST(RamDirectoryTest, OpenWriteOfAnExistingFileFailsAndKeepsIt) {
  RamDirectory directory;
  ASSERT_TRUE(directory.atomic_write("a.idx", bytes_of("old")));
  auto handle = directory.open_write("a.idx");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().kind, OpenWriteError::Kind::FileAlreadyExists);
  // The error has its own text, and wrapping it in KorvaneError gives a different one that names
  // the kind and quotes the path. Both are pinned exactly.
  EXPECT_EQ(handle.error().message(), "File already exists: 'a.idx'");
  EXPECT_EQ(KorvaneError(handle.error()).message(), "Failed to open file for write: 'FileAlreadyExists(\"a.idx\")'");
  EXPECT_EQ(read_text(directory, "a.idx"), "old");
}

TEST(RamDirectoryTest, AFileExistsFromOpenWriteOn) {
  RamDirectory directory;
  auto handle = directory.open_write("a.idx");
  ASSERT_TRUE(handle.has_value());
  // Compared with a bool because the result's own truth only tells whether the call succeeded.
  EXPECT_EQ(directory.exists("a.idx"), true);
  // Refused although the first handle is still open and has flushed nothing: opening alone claims
  // the name.
  EXPECT_FALSE(directory.open_write("a.idx").has_value());
}

TEST(RamDirectoryTest, MissingFilesGiveTheirErrors) {
  RamDirectory directory;
  // Shared by the three ways to read below, so a caller sees the same text whichever one it used.
  const std::string read_message = "Files does not exist: \"missing.bin\"";
  const std::string korvane_message = "Failed to open file for read: 'FileDoesNotExist(\"missing.bin\")'";

  auto slice = directory.open_read("missing.bin");
  ASSERT_FALSE(slice.has_value());
  EXPECT_EQ(slice.error().kind, OpenReadError::Kind::FileDoesNotExist);
  EXPECT_EQ(slice.error().message(), read_message);
  EXPECT_EQ(KorvaneError(slice.error()).message(), korvane_message);

  auto handle = directory.get_file_handle("missing.bin");
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().message(), read_message);

  auto content = directory.atomic_read("missing.bin");
  ASSERT_FALSE(content.has_value());
  EXPECT_EQ(content.error().message(), read_message);
  EXPECT_EQ(KorvaneError(content.error()).message(), korvane_message);

  // Deleting a missing file is an error, not a silent success, and the error names the path.
  auto deleted = directory.delete_file("missing.bin");
  ASSERT_FALSE(deleted.has_value());
  EXPECT_TRUE(deleted.error().is_file_does_not_exist());
  EXPECT_EQ(deleted.error().path, "missing.bin");

  EXPECT_EQ(directory.exists("missing.bin"), false);
}

TEST(RamDirectoryTest, DeleteRemovesTheFileButNotSlicesHandedOut) {
  RamDirectory directory;
  ASSERT_TRUE(directory.atomic_write("a.store", bytes_of("doc")));
  auto slice = directory.open_read("a.store");
  ASSERT_TRUE(slice.has_value());
  ASSERT_TRUE(directory.delete_file("a.store"));
  EXPECT_EQ(directory.exists("a.store"), false);
  // The slice holds on to the bytes themselves, so removing the name from the directory does not
  // touch them.
  EXPECT_EQ(slice->read_bytes()->as_string_view(), "doc");
}

TEST(RamDirectoryTest, AtomicWriteReplacesTheWholeContent) {
  RamDirectory directory;
  ASSERT_TRUE(directory.atomic_write(".managed.json", bytes_of("[\"a.idx\",\"b.idx\"]\n")));
  // Shorter than the first content, so any leftover bytes would show in the comparison.
  ASSERT_TRUE(directory.atomic_write(".managed.json", bytes_of("[]\n")));
  auto content = directory.atomic_read(".managed.json");
  ASSERT_TRUE(content.has_value());
  EXPECT_EQ(*content, bytes_of("[]\n"));
}

TEST(RamDirectoryTest, ReadsShareTheStoredBytes) {
  RamDirectory directory;
  ASSERT_TRUE(directory.atomic_write("a.pos", bytes_of("0123456789")));
  auto first = directory.open_read("a.pos");
  auto second = directory.open_read("a.pos");
  ASSERT_TRUE(first && second);
  // Equal addresses show that both reads look at one buffer rather than at equal copies.
  EXPECT_EQ(first->read_bytes()->data(), second->read_bytes()->data());

  auto handle = directory.get_file_handle("a.pos");
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ((*handle)->len(), 10u);
  // The range is half open: 2 to 5 covers the offsets 2, 3 and 4, which hold "234".
  auto middle = (*handle)->read_bytes(2, 5);
  ASSERT_TRUE(middle.has_value());
  EXPECT_EQ(middle->as_string_view(), "234");
  // A partial read points into the same buffer, 2 bytes past its start, and copies nothing.
  EXPECT_EQ(middle->data(), first->read_bytes()->data() + 2);
}

TEST(RamDirectoryTest, ClonesShareTheFiles) {
  RamDirectory directory;
  std::unique_ptr<Directory> clone = directory.box_clone();
  ASSERT_TRUE(clone->atomic_write("meta.json", bytes_of("{}")));
  EXPECT_EQ(read_text(directory, "meta.json"), "{}");
  // A plain copy shares the files just as box_clone does, so the delete made through it is seen by
  // the clone.
  RamDirectory copy = directory;
  ASSERT_TRUE(copy.delete_file("meta.json"));
  EXPECT_EQ(clone->exists("meta.json"), false);
}

TEST(RamDirectoryTest, FilesOutliveTheirWriterButNotTheLastClone) {
  // Declared outside the scope so that it outlives both the directory and the write handle.
  FileSlice slice;
  {
    RamDirectory directory;
    auto handle = directory.open_write("a.term");
    ASSERT_TRUE(handle.has_value());
    ASSERT_TRUE(handle->write_all(bytes_of("terms")));
    ASSERT_TRUE(std::move(*handle).terminate());
    slice = *directory.open_read("a.term");
  }
  EXPECT_EQ(slice.read_bytes()->as_string_view(), "terms");
}

TEST(RamDirectoryTest, DiagnosticAndSync) {
  RamDirectory directory;
  EXPECT_EQ(directory.diagnostic(), "RamDirectory");
  EXPECT_EQ(directory.box_clone()->diagnostic(), "RamDirectory");
  // Succeeds although nothing here is on disk, so callers need no special case for this directory.
  EXPECT_TRUE(directory.sync_directory());
}

}  // namespace
}  // namespace korvane
