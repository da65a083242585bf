#include "common/src/write_buffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "common/testing/failing_write.h"

namespace korvane {
namespace {

// A sink that records the length of every write it is handed.
class RecordingWrite final : public Write {
 public:
  IoResult<void> write_all(std::span<const uint8_t> bytes) override {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    runs_.push_back(bytes.size());
    return {};
  }
  IoResult<void> flush() override { return {}; }

  std::vector<uint8_t> bytes_;
  std::vector<size_t> runs_;
};

TEST(WriteBufferTest, PassesBytesOnInOrderAndInRuns) {
  struct Case {
    std::vector<size_t> appends;
    std::vector<size_t> runs;  // what the sink sees, write_out included
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{0, 3}, {3}},
      {{4, 4}, {8}},              // exactly full: held until the next append
      {{4, 4, 1}, {8, 1}},
      {{5, 5}, {5, 5}},           // does not fit: the run goes first
      {{3, 8}, {3, 8}},           // a write as large as the buffer goes straight on
      {{20}, {20}},
      {{2, 20, 2}, {2, 20, 2}},
  };
  for (const Case& c : cases) {
    RecordingWrite sink;
    WriteBuffer buffer(sink, 8);
    std::vector<uint8_t> expected;
    for (size_t len : c.appends) {
      std::vector<uint8_t> bytes(len);
      std::iota(bytes.begin(), bytes.end(), static_cast<uint8_t>(expected.size()));
      expected.insert(expected.end(), bytes.begin(), bytes.end());
      ASSERT_TRUE(buffer.write(bytes));
    }
    ASSERT_TRUE(buffer.write_out());
    EXPECT_EQ(sink.bytes_, expected);
    EXPECT_EQ(sink.runs_, c.runs);
  }
}

TEST(WriteBufferTest, BytesEncodedInPlaceKeepTheirOrder) {
  RecordingWrite sink;
  WriteBuffer buffer(sink, 8);
  const std::vector<uint8_t> head = {1, 2, 3};
  ASSERT_TRUE(buffer.write(head));
  // Room for 5 fits after the 3 buffered bytes; only 2 of them are kept.
  ASSERT_TRUE(buffer.reserve(5));
  buffer.room()[0] = 4;
  buffer.room()[1] = 5;
  buffer.commit(2);
  EXPECT_TRUE(sink.runs_.empty());
  // Room for 6 does not fit after 5: the run goes out first.
  ASSERT_TRUE(buffer.reserve(6));
  EXPECT_EQ(sink.runs_, (std::vector<size_t>{5}));
  for (uint8_t i = 0; i < 6; ++i) buffer.room()[i] = static_cast<uint8_t>(6 + i);
  buffer.commit(6);
  ASSERT_TRUE(buffer.write(head));
  ASSERT_TRUE(buffer.write_out());
  EXPECT_EQ(sink.bytes_, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 1, 2, 3}));
  EXPECT_EQ(sink.runs_, (std::vector<size_t>{5, 6, 3}));
}

TEST(WriteBufferTest, ReportsSinkErrors) {
  test_support::FailingWrite sink(10);
  WriteBuffer buffer(sink, 8);
  const std::vector<uint8_t> bytes(6, 1);
  ASSERT_TRUE(buffer.write(bytes));
  ASSERT_TRUE(buffer.write(bytes));  // the first 6 bytes reach the sink
  EXPECT_FALSE(buffer.write_out());
}

}  // namespace
}  // namespace korvane
