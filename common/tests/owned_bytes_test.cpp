/*
 * Checks views over shared bytes (OwnedBytes) and ranges over a file handle (FileSlice) whose
 * reads yield such views. The sources hold 1, 2, 3 and so on, so a byte's value reveals its
 * offset. Running out of bytes during a sequential read returns an error, while asking for a range
 * outside the view ends the process, which is why those cases are death tests.
 */
#include "common/src/owned_bytes.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <vector>

#include "common/src/file_slice.h"

namespace korvane {
namespace {

// Index i holds i + 1, so a byte read at offset 4 must be 5.
std::vector<uint8_t> iota_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), 1);
  return bytes;
}

TEST(OwnedBytesTest, DiagnosticShowsAtMostTenBytes) {
  EXPECT_EQ(OwnedBytes(std::vector<uint8_t>{1, 2, 3}).diagnostic(), "OwnedBytes([1, 2, 3], len=3)");
  EXPECT_EQ(OwnedBytes(iota_bytes(20)).diagnostic(), "OwnedBytes([1, 2, 3, 4, 5, 6, 7, 8, 9, 10], len=20)");
  EXPECT_EQ(OwnedBytes::empty().diagnostic(), "OwnedBytes([], len=0)");
}

TEST(OwnedBytesTest, SplitAtBothEnds) {
  OwnedBytes bytes(iota_bytes(5));
  // Every cut is made on a fresh copy of the handle, so bytes stays five long for the next one.
  // Cutting at 0 or at the full length is allowed and leaves one side empty.
  auto [all, none] = OwnedBytes(bytes).split(5);
  EXPECT_EQ(all.len(), 5u);
  EXPECT_TRUE(none.is_empty());
  auto [left, right] = OwnedBytes(bytes).split(0);
  EXPECT_TRUE(left.is_empty());
  EXPECT_EQ(right.len(), 5u);
  // rsplit counts from the end: 2 of 5 bytes go to the tail, which therefore starts with 4.
  auto [head, tail] = OwnedBytes(bytes).rsplit(2);
  EXPECT_EQ(head.len(), 3u);
  EXPECT_EQ(tail[0], 4);
  EXPECT_EQ(tail[1], 5);
}

TEST(OwnedBytesTest, SlicesShareTheOwner) {
  OwnedBytes bytes(iota_bytes(8));
  OwnedBytes slice = bytes.slice(2, 6);
  // Equal addresses show that slicing moves a window over the same memory and copies no bytes.
  EXPECT_EQ(slice.data(), bytes.data() + 2);
  EXPECT_EQ(slice.owner(), bytes.owner());
  EXPECT_EQ(slice.len(), 4u);
  // The view outlives the original handle.
  OwnedBytes kept = [] { return OwnedBytes(iota_bytes(4)).slice(1, 3); }();
  EXPECT_EQ(kept[0], 2);
  EXPECT_EQ(kept[1], 3);
}

// Each call consumes from the front: 1 and 2, then 3, then 4 and 5, then 6. With nothing left, the
// last read reports failure instead of ending the process.
TEST(OwnedBytesTest, AdvanceAndSequentialReads) {
  OwnedBytes bytes(iota_bytes(6));
  auto head = bytes.advance(2);
  EXPECT_EQ(head.size(), 2u);
  EXPECT_EQ(head[1], 2);
  EXPECT_EQ(bytes.advance_one(), 3);
  uint8_t buffer[2];
  ASSERT_TRUE(bytes.read_exact(buffer).has_value());
  EXPECT_EQ(buffer[0], 4);
  EXPECT_EQ(bytes.read_u8_exact().value(), 6);
  EXPECT_FALSE(bytes.read_u8_exact().has_value());
}

// A failed read_exact still has effects: the three available bytes are copied to the buffer and
// the view is drained, so a caller cannot simply retry with a smaller buffer.
TEST(OwnedBytesTest, ReadExactPastTheEndFails) {
  OwnedBytes bytes(std::vector<uint8_t>{7, 8, 9});
  uint8_t buffer[4] = {0, 0, 0, 0};
  auto result = bytes.read_exact(buffer);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), IoErrorKind::UnexpectedEof);
  EXPECT_EQ(result.error().message(), "failed to fill whole buffer");
  EXPECT_TRUE(bytes.is_empty());
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[2], 9);
}

TEST(OwnedBytesDeathTest, CutsOutsideTheViewAreFaults) {
  OwnedBytes bytes(iota_bytes(3));
  EXPECT_DEATH(OwnedBytes(bytes).split(4), "mid > len");
  EXPECT_DEATH(bytes.advance(4), "mid > len");
}

TEST(FileSliceTest, SlicingAndReading) {
  FileSlice slice = FileSlice::from_bytes(iota_bytes(10));
  EXPECT_TRUE(slice.slice(2, 2).is_empty());
  EXPECT_EQ(slice.slice(0, 10).len(), 10u);
  // The argument is the length of the back part: 10 bytes become 6 and 4, and the back begins at
  // offset 6, which holds 7.
  auto [front, back] = slice.split_from_end(4);
  EXPECT_EQ(front.len(), 6u);
  EXPECT_EQ(back.len(), 4u);
  EXPECT_EQ(back.read_bytes().value()[0], 7);
  EXPECT_EQ(slice.read_bytes_slice(0, 10).value().len(), 10u);
  EXPECT_TRUE(slice.read_bytes_slice(10, 10).value().is_empty());
  // Inner ranges are relative to the outer slice, but start() and end() are relative to the
  // underlying bytes: 3 + 1 = 4 and 3 + 4 = 7.
  FileSlice nested = slice.slice(3, 9).slice(1, 4);
  EXPECT_EQ(nested.start(), 4u);
  EXPECT_EQ(nested.end(), 7u);
  EXPECT_EQ(nested.read_bytes().value()[0], 5);
  // The async form returns a callable, and the second pair of parentheses performs the read.
  EXPECT_EQ(slice.read_bytes_slice_async(2, 4)().value()[1], 4);
}

TEST(FileHandleTest, DeferredReadKeepsItsHandleAlive) {
  auto handle = std::make_shared<const OwnedBytesHandle>(OwnedBytes(iota_bytes(5)));
  std::weak_ptr<const FileHandle> watched = handle;
  auto read = handle->read_bytes_async(1, 3);
  handle.reset();
  EXPECT_FALSE(watched.expired());
  OwnedBytes bytes = read().value();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), (std::vector<uint8_t>{2, 3}));
  // Running the read does not release the handle; destroying the callable does. The bytes already
  // read are still alive here, so they do not keep the handle alive either.
  read = nullptr;
  EXPECT_TRUE(watched.expired());
}

TEST(FileSliceTest, EmptySliceAndDiagnostic) {
  FileSlice empty = FileSlice::empty();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_TRUE(empty.read_bytes().value().is_empty());
  FileSlice slice = FileSlice::from_bytes({1, 2, 3}).slice(1, 3);
  // The diagnostic shows the whole underlying source and then the range, not just the two selected
  // bytes.
  EXPECT_EQ(slice.diagnostic(), "FileSlice(OwnedBytes([1, 2, 3], len=3), 1..3)");
}

TEST(FileSliceDeathTest, RangesOutsideTheSliceAreFaults) {
  FileSlice slice = FileSlice::from_bytes(iota_bytes(10));
  EXPECT_DEATH(slice.read_bytes_slice(0, 11), "end of requested range exceeds the fileslice length \\(11 > 10\\)");
  // Both bounds are too large here, and the message shows that the start is checked first.
  EXPECT_DEATH(slice.slice(11, 11), "assertion failed: start <= orig_range.end");
  EXPECT_DEATH(slice.slice(5, 4), "assertion failed: end >= start");
  EXPECT_DEATH(slice.slice(2, 11), "assertion failed: end <= orig_range.end");
  // The range is checked when the read is requested; the returned callable is never invoked here.
  EXPECT_DEATH(slice.read_bytes_slice_async(0, 11), "`to` exceeds the fileslice length");
}

}  // namespace
}  // namespace korvane
