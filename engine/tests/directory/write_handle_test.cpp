/*
 * Checks when a WriteHandle passes its buffered bytes to the raw writer below it, and in which
 * order it writes, flushes and terminates. RecordingWriter turns each raw call into a line of text
 * in a RawWriterLog, so a test compares whole call sequences. FailingWriter shows at which call a
 * raw error reaches the user of the handle.
 */
#include "engine/src/directory/write_handle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

// Records every call a write handle makes on its raw writer, as text.
struct RawWriterLog {
  std::vector<std::string> calls;
  std::vector<uint8_t> bytes;
};

// The log is held by reference because the handle owns the writer, and the tests read the log
// after both may be gone.
class RecordingWriter final : public TerminatingWrite {
 public:
  explicit RecordingWriter(RawWriterLog& log) : log_(log) {}
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    log_.calls.push_back("write " + std::to_string(bytes.size()));
    log_.bytes.insert(log_.bytes.end(), bytes.begin(), bytes.end());
    return {};
  }
  IoResult<void> flush() override {
    log_.calls.push_back("flush");
    return {};
  }
  IoResult<void> terminate_ref() override {
    log_.calls.push_back("terminate");
    return {};
  }

 private:
  RawWriterLog& log_;
};

// Fails every write with an I/O error.
class FailingWriter final : public TerminatingWrite {
 public:
  IoResult<void> write_all(std::span<const uint8_t>) override { return make_error(IoError::from_os(28)); }
  IoResult<void> flush() override { return {}; }
  IoResult<void> terminate_ref() override { return {}; }
};

std::vector<uint8_t> bytes_of(size_t n, uint8_t value = 7) { return std::vector<uint8_t>(n, value); }

using Calls = std::vector<std::string>;

TEST(WriteHandleTest, SmallWritesStayInTheBufferUntilFlush) {
  RawWriterLog log;
  WriteHandle handle(std::make_unique<RecordingWriter>(log));
  ASSERT_TRUE(handle.write_all(bytes_of(100)));
  // 100 + 8092 = 8192 fills the buffer exactly, and a full buffer is still not sent until
  // something needs the room.
  ASSERT_TRUE(handle.write_all(bytes_of(8092)));
  EXPECT_EQ(log.calls, Calls{});
  ASSERT_TRUE(handle.flush());
  EXPECT_EQ(log.calls, (Calls{"write 8192", "flush"}));
}

TEST(WriteHandleTest, AWriteThatDoesNotFitSendsTheBufferFirst) {
  RawWriterLog log;
  WriteHandle handle(std::make_unique<RecordingWriter>(log));
  ASSERT_TRUE(handle.write_all(bytes_of(8000, 1)));
  // 8000 + 200 = 8200 exceeds 8192, so the 8000 waiting bytes go out alone. The new write is not
  // split to fill the 192 free bytes.
  ASSERT_TRUE(handle.write_all(bytes_of(200, 2)));
  EXPECT_EQ(log.calls, Calls{"write 8000"});
  ASSERT_TRUE(handle.flush());
  EXPECT_EQ(log.calls, (Calls{"write 8000", "write 200", "flush"}));
  // The last byte of the first write and the first byte of the second prove that the order
  // survived buffering.
  EXPECT_EQ(log.bytes[7999], 1);
  EXPECT_EQ(log.bytes[8000], 2);
}

TEST(WriteHandleTest, AWriteAsLargeAsTheBufferGoesStraightThrough) {
  RawWriterLog log;
  WriteHandle handle(std::make_unique<RecordingWriter>(log));
  ASSERT_TRUE(handle.write_all(bytes_of(10)));
  // The 10 buffered bytes must go first, or the large write that bypasses the buffer would
  // overtake them.
  ASSERT_TRUE(handle.write_all(bytes_of(WriteHandle::kBufferCapacity)));
  EXPECT_EQ(log.calls, (Calls{"write 10", "write 8192"}));
}

TEST(WriteHandleTest, TerminateFlushesThenFinishesTheRawWriter) {
  RawWriterLog log;
  WriteHandle handle(std::make_unique<RecordingWriter>(log));
  ASSERT_TRUE(handle.write_all(bytes_of(3)));
  ASSERT_TRUE(std::move(handle).terminate());
  EXPECT_EQ(log.calls, (Calls{"write 3", "flush", "terminate"}));
}

TEST(WriteHandleTest, DroppingWithoutTerminateHandsOverTheBytesButNeverFinishes) {
  RawWriterLog log;
  {
    WriteHandle handle(std::make_unique<RecordingWriter>(log));
    ASSERT_TRUE(handle.write_all(bytes_of(5)));
  }
  EXPECT_EQ(log.calls, Calls{"write 5"});
}

TEST(WriteHandleTest, MovedHandleWritesOnce) {
  RawWriterLog log;
  {
    WriteHandle first(std::make_unique<RecordingWriter>(log));
    ASSERT_TRUE(first.write_all(bytes_of(4)));
    // The move takes the 4 buffered bytes along and leaves the source nothing to send when it is
    // destroyed, so the log shows one write of 4 + 2 = 6 bytes.
    WriteHandle second(std::move(first));
    ASSERT_TRUE(second.write_all(bytes_of(2)));
  }
  EXPECT_EQ(log.calls, Calls{"write 6"});
}

TEST(WriteHandleTest, IntoInnerHandsOverTheBufferWithoutFlushing) {
  RawWriterLog log;
  WriteHandle handle(std::make_unique<RecordingWriter>(log));
  ASSERT_TRUE(handle.write_all(bytes_of(9)));
  // Taking the raw writer out has to send the buffer first, which can fail, hence the result to
  // check.
  auto inner = std::move(handle).into_inner();
  ASSERT_TRUE(inner.has_value());
  EXPECT_EQ(log.calls, Calls{"write 9"});
  ASSERT_TRUE(terminate(std::move(*inner)));
  EXPECT_EQ(log.calls, (Calls{"write 9", "terminate"}));
}

TEST(WriteHandleTest, RawWriterErrorsReachTheCaller) {
  WriteHandle handle(std::make_unique<FailingWriter>());
  // This succeeds because the byte is only buffered; the error appears when flush sends it.
  ASSERT_TRUE(handle.write_all(bytes_of(1)));
  auto flushed = handle.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().raw_os_error(), 28);
  auto big = handle.write_all(bytes_of(WriteHandle::kBufferCapacity));
  ASSERT_FALSE(big.has_value());
  // FailingWriter's own flush and terminate_ref succeed, so an error here stems from a write.
  auto terminated = std::move(handle).terminate();
  EXPECT_FALSE(terminated.has_value());
}

}  // namespace
}  // namespace korvane
