/*
 * Checks the one-shot handoff between a future and its sender. `create` gives both ends as a pair,
 * and `wait` and `send` are called on rvalues, so a test uses up an end when it calls it. The
 * cases cover a sent value, a sent error, a sender destroyed without sending, a future dropped
 * first and a future that starts out failed. The text given to `create` comes back in the answer
 * when the sender goes away unsent, so tests that do send pass a filler.
 */
#include "common/src/future_result.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace korvane {
namespace {

TEST(FutureResultTest, WaitReturnsTheSentValue) {
  auto [future, sender] = FutureResult<int>::create("lost");
  // The closure owns the sender, and it must be `mutable` because a const capture could not be
  // moved from to call `send`.
  std::thread worker([sender = std::move(sender)]() mutable { std::move(sender).send(42); });
  Result<int> answer = std::move(future).wait();
  worker.join();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, 42);
}

TEST(FutureResultTest, WaitReturnsTheSentError) {
  auto [future, sender] = FutureResult<int>::create("lost");
  std::move(sender).send(make_error(KorvaneError::invalid_argument("bad opstamp")));
  Result<int> answer = std::move(future).wait();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), KorvaneError::Kind::InvalidArgument);
  EXPECT_EQ(answer.error().message(), "An invalid argument was passed: 'bad opstamp'");
}

TEST(FutureResultTest, ReleasedSenderGivesSystemErrorWithTheFailureText) {
  auto [future, sender] = FutureResult<void>::create("One of the callback panicked.");
  { auto released = std::move(sender); }
  // The inner block has already destroyed the sender, so this wait must return on the same thread
  // instead of blocking for good.
  Result<void> answer = std::move(future).wait();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), KorvaneError::Kind::SystemError);
  EXPECT_EQ(answer.error().message(), "System error.'One of the callback panicked.'");
}

TEST(FutureResultTest, SenderReleasedOnAnotherThreadWakesTheWaiter) {
  auto [future, sender] = FutureResult<void>::create("Merge operation failed.");
  // Nothing is sent here. The sender dies with the closure once the sleep is over, which gives the
  // main thread time to be waiting by then.
  std::thread worker([sender = std::move(sender)] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  Result<void> answer = std::move(future).wait();
  worker.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "System error.'Merge operation failed.'");
}

TEST(FutureResultTest, WaitBlocksUntilTheAnswerArrives) {
  auto [future, sender] = FutureResult<void>::create("lost");
  // Taken before the thread starts, so the whole 50 ms sleep falls inside the measured span
  // however the threads are scheduled.
  auto started = std::chrono::steady_clock::now();
  std::thread worker([sender = std::move(sender)]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The empty braces make a successful `Result<void>`, which the `has_value` check below relies
    // on.
    std::move(sender).send({});
  });
  Result<void> answer = std::move(future).wait();
  worker.join();
  EXPECT_TRUE(answer.has_value());
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
}

TEST(FutureResultTest, FailedBeforeStartReturnsItsError) {
  auto future = FutureResult<uint64_t>::from_error(KorvaneError::system_error("Segment updater killed"));
  Result<uint64_t> answer = std::move(future).wait();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message(), "System error.'Segment updater killed'");
}

TEST(FutureResultTest, SendingIntoADroppedCompletionIsIgnored) {
  auto [future, sender] = FutureResult<int>::create("lost");
  { auto dropped = std::move(future); }
  // Returning normally is the whole check, as there is no future left to ask.
  std::move(sender).send(7);
}

TEST(FutureResultTest, CarriesMoveOnlyValues) {
  auto [future, sender] = FutureResult<std::unique_ptr<int>>::create("lost");
  // A `unique_ptr` cannot be copied, so this builds only if the value is moved all the way from
  // `send` to `wait`.
  std::move(sender).send(std::make_unique<int>(5));
  Result<std::unique_ptr<int>> answer = std::move(future).wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(**answer, 5);
}

}  // namespace
}  // namespace korvane
