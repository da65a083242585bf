#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "common/src/channel.h"

namespace korvane {
namespace {

// About the size of a queued document.
struct Payload {
  std::array<uint64_t, 16> words{};
};

// Stands for the work a receiver does per value.
void work_for(std::chrono::nanoseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
  }
}

// One sender hands values one at a time to receivers that take them one at
// a time and work a while on each. The CPU column is the sender's: what
// handing a value over costs it, wake-ups included. Arguments: receivers, work per value in ns.
void BM_ChannelHandOff(benchmark::State& state) {
  const size_t receivers = static_cast<size_t>(state.range(0));
  const std::chrono::nanoseconds work(state.range(1));
  constexpr int64_t kValues = 100'000;
  for (auto _ : state) {
    auto [sender, receiver] = bounded_channel<Payload>(10'000);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < receivers; ++i) {
      threads.emplace_back([receiver = receiver, work]() mutable {
        while (std::optional<Payload> payload = receiver.recv()) {
          benchmark::DoNotOptimize(*payload);
          work_for(work);
        }
      });
    }
    receiver.release();
    for (int64_t i = 0; i < kValues; ++i) {
      Payload payload;
      payload.words[0] = static_cast<uint64_t>(i);
      (void)sender.send(payload);
    }
    sender.release();
    for (std::thread& thread : threads) thread.join();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ChannelHandOff)
    ->ArgNames({"receivers", "work_ns"})
    ->Args({1, 4000})
    ->Args({8, 2000})
    ->Args({8, 4000})
    ->Args({8, 8000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace korvane
