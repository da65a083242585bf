#include "common/src/channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using namespace std::chrono_literals;

// Sender p sent p * per_sender + i for i in order: every value was taken by
// exactly one receiver, and each receiver took each sender's values in
// sending order.
void expect_each_value_once_in_sending_order(const std::vector<std::vector<int>>& taken, int senders,
                                             int per_sender) {
  std::multiset<int> all;
  for (const std::vector<int>& values : taken) {
    std::vector<int> last_of_sender(senders, -1);
    for (int value : values) {
      EXPECT_GT(value, last_of_sender[value / per_sender]);
      last_of_sender[value / per_sender] = value;
      all.insert(value);
    }
  }
  ASSERT_EQ(all.size(), static_cast<size_t>(senders * per_sender));
  int expected = 0;
  for (int value : all) EXPECT_EQ(value, expected++);
}

TEST(ChannelTest, ValuesArriveInOrderAndTheEndFollowsTheLastSender) {
  auto [sender, receiver] = bounded_channel<int>(10);
  Sender<int> second = sender;
  ASSERT_TRUE(sender.send(1).has_value());
  ASSERT_TRUE(second.send(2).has_value());
  ASSERT_TRUE(sender.send(3).has_value());
  sender.release();
  EXPECT_EQ(receiver.recv(), std::optional<int>(1));
  // A sender is still alive: no end yet, just nothing queued.
  EXPECT_EQ(receiver.recv(), std::optional<int>(2));
  EXPECT_EQ(receiver.recv(), std::optional<int>(3));
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Empty);
  EXPECT_EQ(receiver.recv_timeout(1ms).error(), RecvTimeoutError::Timeout);
  ASSERT_TRUE(second.send(4).has_value());
  { Sender<int> last = std::move(second); }
  // Queued values drain before the end shows.
  EXPECT_EQ(receiver.recv(), std::optional<int>(4));
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::Disconnected);
  EXPECT_EQ(receiver.recv_timeout(1s).error(), RecvTimeoutError::Disconnected);
}

TEST(ChannelTest, BoundedChannelMakesSendersWait) {
  auto [sender, receiver] = bounded_channel<int>(3);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(sender.try_send(i).has_value());
  auto full = sender.try_send(3);
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().kind, TrySendError<int>::Kind::Full);
  EXPECT_EQ(full.error().value, 3);

  std::atomic<bool> sent{false};
  std::thread producer([&, sender = std::move(sender)]() mutable {
    ASSERT_TRUE(sender.send(3).has_value());
    sent = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent.load());
  EXPECT_EQ(receiver.len(), 3u);
  EXPECT_EQ(receiver.recv(), std::optional<int>(0));
  producer.join();
  EXPECT_TRUE(sent.load());
  for (int expected : {1, 2, 3}) EXPECT_EQ(receiver.recv(), std::optional<int>(expected));
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(ChannelTest, UnboundedChannelNeverWaits) {
  auto [sender, receiver] = unbounded_channel<int>();
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(sender.try_send(i).has_value());
  EXPECT_EQ(receiver.len(), 100000u);
}

TEST(ChannelTest, ValuesKeepTheirOrderWhileTheQueueWrapsAndGrows) {
  auto [sender, receiver] = unbounded_channel<std::unique_ptr<int>>();
  int next_sent = 0;
  int next_received = 0;
  // Taking fewer than are sent moves the queue's start on, so that it grows
  // while wrapped around.
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 11 * (round + 1); ++i) ASSERT_TRUE(sender.send(std::make_unique<int>(next_sent++)).has_value());
    for (int i = 0; i < 7 * (round + 1); ++i) {
      std::optional<std::unique_ptr<int>> value = receiver.recv();
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(**value, next_received++);
    }
  }
  sender.release();
  while (std::optional<std::unique_ptr<int>> value = receiver.recv()) EXPECT_EQ(**value, next_received++);
  EXPECT_EQ(next_received, next_sent);
}

TEST(ChannelTest, SendsFailOnceEveryReceiverIsGone) {
  auto [sender, receiver] = bounded_channel<std::shared_ptr<int>>(1);
  auto queued = std::make_shared<int>(1);
  ASSERT_TRUE(sender.send(queued).has_value());
  Receiver<std::shared_ptr<int>> other = receiver;

  // A sender waiting on the full channel wakes with its value when the last
  // receiver goes.
  std::optional<int> returned;
  std::thread producer([&, &sender = sender] {
    auto result = sender.send(std::make_shared<int>(2));
    if (!result) returned = *result.error().value;
  });
  std::this_thread::sleep_for(20ms);
  receiver.release();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(returned.has_value());
  { Receiver<std::shared_ptr<int>> last = std::move(other); }
  producer.join();
  EXPECT_EQ(returned, std::optional<int>(2));
  // Queued values were dropped with the last receiver.
  EXPECT_EQ(queued.use_count(), 1);

  auto refused = sender.try_send(std::make_shared<int>(3));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, TrySendError<std::shared_ptr<int>>::Kind::Disconnected);
  EXPECT_FALSE(sender.send(std::make_shared<int>(4)).has_value());
}

struct Message {
  std::unique_ptr<Sender<Message>> sender;
};

TEST(ChannelTest, QueuedValueHoldingASenderOfItsOwnChannelIsDroppedWithoutDeadlock) {
  auto [sender, receiver] = unbounded_channel<Message>();
  ASSERT_TRUE(sender.send(Message{std::make_unique<Sender<Message>>(sender)}).has_value());
  ASSERT_TRUE(sender.send(Message{std::make_unique<Sender<Message>>(sender)}).has_value());
  sender.release();
  // The queued senders keep the stream open: the first one received still
  // sees the second one queued.
  std::optional<Message> first = receiver.recv();
  ASSERT_TRUE(first.has_value());
  first.reset();
  EXPECT_EQ(receiver.len(), 1u);
  // Dropping the last receiver drops the last sender, which locks the channel.
  receiver.release();
}

TEST(ChannelTest, EveryValueReachesExactlyOneOfManyReceivers) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 5000;
  constexpr int kConsumers = 3;
  auto [sender, receiver] = bounded_channel<int>(16);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([p, sender = sender]() mutable {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send(p * kPerProducer + i).has_value());
    });
  }
  sender.release();
  std::vector<std::vector<int>> received(kConsumers);
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&received, c, receiver = receiver]() mutable {
      while (std::optional<int> value = receiver.recv()) received[c].push_back(*value);
    });
  }
  receiver.release();
  for (std::thread& thread : threads) thread.join();

  expect_each_value_once_in_sending_order(received, kProducers, kPerProducer);
}

// Each value is sent only once the one before has been received, so every
// receiver is asleep at each send: one of them must be woken each time.
TEST(ChannelTest, ASleepingReceiverIsWokenForEachValue) {
  constexpr int kValues = 300;
  auto [sender, receiver] = bounded_channel<int>(8);
  std::atomic<int> received{0};
  std::vector<std::thread> consumers;
  consumers.emplace_back([&received, receiver = receiver]() mutable {
    while (receiver.recv()) ++received;
  });
  Receiver<int> sleeper = receiver;
  sleeper.sleep_at_once();
  consumers.emplace_back([&received, sleeper = std::move(sleeper)]() mutable {
    while (sleeper.recv()) ++received;
  });
  consumers.emplace_back([&received, receiver = receiver]() mutable {
    for (;;) {
      auto value = receiver.recv_timeout(std::chrono::seconds(30));
      if (!value && value.error() == RecvTimeoutError::Disconnected) return;
      if (value) ++received;
    }
  });
  receiver.release();
  int lost = -1;
  for (int i = 0; i < kValues && lost < 0; ++i) {
    ASSERT_TRUE(sender.send(i).has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.load() <= i && lost < 0) {
      if (std::chrono::steady_clock::now() > deadline) lost = i;
      std::this_thread::yield();
    }
  }
  sender.release();
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(lost, -1) << "a value was left in the queue while every receiver slept";
  EXPECT_EQ(received.load(), kValues);
}

// A receiver that sleeps without watching, beside one that watches: each
// value sent into an empty queue still wakes one of them, and the end wakes
// both.
TEST(ChannelTest, AReceiverThatSleepsAtOnceIsWokenForEachValueAndTheEnd) {
  constexpr int kValues = 200;
  auto [sender, receiver] = bounded_channel<int>(4);
  std::atomic<int> received{0};
  std::atomic<int> ended{0};
  std::vector<std::thread> consumers;
  for (bool sleeps_at_once : {true, false}) {
    Receiver<int> own = receiver;
    if (sleeps_at_once) own.sleep_at_once();
    consumers.emplace_back([&received, &ended, own = std::move(own)]() mutable {
      while (own.recv()) ++received;
      ++ended;
    });
  }
  receiver.release();
  for (int i = 0; i < kValues; ++i) {
    ASSERT_TRUE(sender.send(i).has_value());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (received.load() <= i) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "value " << i << " waited while both slept";
      // Past the watch, so that both are asleep at the next value.
      if (i % 8 == 0) std::this_thread::sleep_for(2 * channel_detail::kReceiverSpin);
      std::this_thread::yield();
    }
  }
  sender.release();
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(received.load(), kValues);
  EXPECT_EQ(ended.load(), 2);
}

// Receivers that often find the queue empty: every value must still reach
// one of them, whichever way they wait, and none may sleep through a value.
TEST(ChannelTest, ReceiversWaitingInEveryWayAreWokenForEveryValue) {
  constexpr int kValues = 3000;
  auto [sender, receiver] = bounded_channel<int>(4);
  std::vector<std::vector<int>> received(3);
  std::vector<std::thread> consumers;
  consumers.emplace_back([&received, receiver = receiver]() mutable {
    while (std::optional<int> value = receiver.recv()) received[0].push_back(*value);
  });
  // A watch longer than the gaps below: this one is mostly watching.
  Receiver<int> watcher = receiver;
  watcher.watch_for(1ms);
  consumers.emplace_back([&received, watcher = std::move(watcher)]() mutable {
    while (std::optional<int> value = watcher.recv()) received[1].push_back(*value);
  });
  consumers.emplace_back([&received, receiver = receiver]() mutable {
    for (;;) {
      auto value = receiver.recv_timeout(std::chrono::microseconds(50));
      if (value) {
        received[2].push_back(*value);
      } else if (value.error() == RecvTimeoutError::Disconnected) {
        return;
      }
    }
  });
  receiver.release();
  for (int i = 0; i < kValues; ++i) {
    ASSERT_TRUE(sender.send(i).has_value());
    if (i % 64 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  sender.release();
  for (std::thread& consumer : consumers) consumer.join();
  std::multiset<int> all;
  for (const std::vector<int>& values : received) {
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    all.insert(values.begin(), values.end());
  }
  ASSERT_EQ(all.size(), size_t{kValues});
  int expected = 0;
  for (int value : all) EXPECT_EQ(value, expected++);
}

// Receivers watch for a while before they sleep, and only a few watch at
// once. Values sent with gaps around that while must each still be taken
// at once, by receivers of the default watch and of a longer one alike,
// whether they find the receivers watching, going to sleep or asleep.
TEST(ChannelTest, NoValueWaitsWhileReceiversMoveFromWatchingToSleep) {
  const auto spin = channel_detail::kReceiverSpin;
  const auto long_watch = spin * 4;
  const std::vector<std::chrono::microseconds> gaps = {0us,          spin / 2,  spin - 5us,           spin,
                                                       spin + 5us,   spin * 2,  long_watch - 5us,     long_watch,
                                                       long_watch + 5us, long_watch * 2};
  constexpr int kReceivers = channel_detail::kMaxSpinningReceivers + 2;
  auto [sender, receiver] = bounded_channel<int>(64);
  std::atomic<int> received{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kReceivers; ++c) {
    Receiver<int> own = receiver;
    if (c % 2 == 1) own.watch_for(long_watch);
    consumers.emplace_back([&received, own = std::move(own)]() mutable {
      while (own.recv()) ++received;
    });
  }
  receiver.release();
  int sent = 0;
  int lost = -1;
  for (int round = 0; round < 20 && lost < 0; ++round) {
    for (std::chrono::microseconds gap : gaps) {
      std::this_thread::sleep_for(gap);
      ASSERT_TRUE(sender.send(sent++).has_value());
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (received.load() < sent && lost < 0) {
        if (std::chrono::steady_clock::now() > deadline) lost = sent - 1;
        std::this_thread::yield();
      }
      if (lost >= 0) break;
    }
  }
  sender.release();
  for (std::thread& consumer : consumers) consumer.join();
  EXPECT_EQ(lost, -1) << "a value stayed queued while receivers watched or slept";
  EXPECT_EQ(received.load(), sent);
}

// A receiver that takes a value and does not come back must not leave the
// rest of a burst queued: whoever takes values while more wait wakes the
// next sleeper.
TEST(ChannelTest, ABurstReachesReceiversThatEachTakeOneAndStay) {
  constexpr int kReceivers = 6;
  auto [sender, receiver] = bounded_channel<int>(16);
  std::atomic<int> received{0};
  std::atomic<bool> finish{false};
  std::vector<std::thread> consumers;
  for (int c = 0; c < kReceivers; ++c) {
    consumers.emplace_back([&received, &finish, receiver = receiver]() mutable {
      if (receiver.recv()) ++received;
      while (!finish.load()) std::this_thread::sleep_for(1ms);
    });
  }
  receiver.release();
  // Every receiver asleep before the burst.
  std::this_thread::sleep_for(channel_detail::kReceiverSpin * 4 + 20ms);
  for (int i = 0; i < kReceivers; ++i) ASSERT_TRUE(sender.send(i).has_value());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (received.load() < kReceivers && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(received.load(), kReceivers);
  // Receivers still waiting see the end.
  sender.release();
  finish = true;
  for (std::thread& consumer : consumers) consumer.join();
}

// The end of the stream reaches receivers whichever way they wait when the
// last sender goes: watching, about to sleep or asleep.
TEST(ChannelTest, TheEndReachesWatchingAndSleepingReceivers) {
  const auto spin = channel_detail::kReceiverSpin;
  constexpr int kReceivers = channel_detail::kMaxSpinningReceivers + 2;
  for (std::chrono::microseconds delay : {0us, spin / 2, spin, spin * 3}) {
    auto [sender, receiver] = bounded_channel<int>(4);
    std::atomic<int> ended{0};
    std::vector<std::thread> consumers;
    for (int c = 0; c < kReceivers; ++c) {
      Receiver<int> own = receiver;
      if (c % 2 == 1) own.watch_for(spin * 4);
      consumers.emplace_back([&ended, own = std::move(own)]() mutable {
        if (!own.recv().has_value()) ++ended;
      });
    }
    receiver.release();
    std::this_thread::sleep_for(delay);
    sender.release();
    for (std::thread& consumer : consumers) consumer.join();
    EXPECT_EQ(ended.load(), kReceivers) << delay.count() << "us";
  }
}

// Many senders, pausing now and then for less or more than any watch, and
// receivers of every watch: each value is taken, none waits in the queue
// while every receiver sleeps, and each sender's values keep their order.
TEST(ChannelTest, ManySendersAndReceiversOfEveryWatchLoseNoValue) {
  constexpr int kSenders = 4;
  constexpr int kPerSender = 2000;
  const std::vector<std::chrono::microseconds> watches = {0us, channel_detail::kReceiverSpin, 1000us};
  const std::vector<std::chrono::microseconds> pauses = {0us, 20us, 300us, 1500us};
  auto [sender, receiver] = bounded_channel<int>(8);
  std::atomic<int> sent{0};
  std::atomic<int> received{0};
  std::atomic<bool> lost{false};
  std::vector<std::vector<int>> taken(2 * watches.size());
  std::vector<std::thread> threads;
  for (size_t c = 0; c < taken.size(); ++c) {
    Receiver<int> own = receiver;
    own.watch_for(watches[c % watches.size()]);
    threads.emplace_back([&received, &values = taken[c], own = std::move(own)]() mutable {
      while (std::optional<int> value = own.recv()) {
        values.push_back(*value);
        ++received;
      }
    });
  }
  receiver.release();
  for (int p = 0; p < kSenders; ++p) {
    threads.emplace_back([&, p, sender = sender]() mutable {
      for (int i = 0; i < kPerSender && !lost.load(); ++i) {
        ASSERT_TRUE(sender.send(p * kPerSender + i).has_value());
        const int now_sent = ++sent;
        if (i % 16 != 15) continue;
        std::this_thread::sleep_for(pauses[(i / 16 + p) % pauses.size()]);
        // Everything sent so far is taken soon, whoever sent it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (received.load() < now_sent && !lost.load()) {
          if (std::chrono::steady_clock::now() > deadline) lost = true;
          std::this_thread::yield();
        }
      }
    });
  }
  sender.release();
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(lost.load()) << "a value stayed queued while every receiver slept";
  expect_each_value_once_in_sending_order(taken, kSenders, kPerSender);
}

// A receiver waiting long for a value watches no longer than its watch and
// then sleeps: its thread spends a small part of the wait on a core.
TEST(ChannelTest, AReceiverStopsWatchingWhenNoValueComes) {
  constexpr auto kWait = 300ms;
  for (std::chrono::microseconds watch : {0us, channel_detail::kReceiverSpin, 2000us}) {
    auto [sender, receiver] = bounded_channel<int>(4);
    receiver.watch_for(watch);
    std::chrono::nanoseconds on_core{0};
    std::thread consumer([&on_core, receiver = std::move(receiver)]() mutable {
      timespec start{};
      timespec end{};
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
      EXPECT_EQ(receiver.recv(), std::optional<int>(7));
      clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
      on_core = std::chrono::seconds(end.tv_sec - start.tv_sec) + std::chrono::nanoseconds(end.tv_nsec - start.tv_nsec);
    });
    std::this_thread::sleep_for(kWait);
    ASSERT_TRUE(sender.send(7).has_value());
    consumer.join();
    EXPECT_LT(on_core, kWait / 3) << watch.count() << "us watch";
  }
}

TEST(ChannelTest, ZeroCapacityIsRefused) {
  EXPECT_DEATH(bounded_channel<int>(0), "assertion failed: capacity > 0");
}

}  // namespace
}  // namespace korvane
