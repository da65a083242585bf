// A thread the system refuses to start is an error of the call that needed
// it. The test binary stands in for pthread_create (outside the sanitizer
// builds, whose runtimes stand in for it themselves) to refuse on demand.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "common/testing/temp_dir.h"
#include "engine/src/directory/file_watcher.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KORVANE_SANITIZER_THREADS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KORVANE_SANITIZER_THREADS 1
#endif

namespace {
std::atomic<bool> refuse_threads{false};
}  // namespace

#ifndef KORVANE_SANITIZER_THREADS
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  if (refuse_threads.load()) return EAGAIN;
  return real(thread, attr, start, arg);
}
#endif

namespace korvane {
namespace {

TEST(ThreadStartFailureTest, AWatcherWhoseThreadCannotStartIsAnErrorAndTheNextWatchStartsIt) {
#ifdef KORVANE_SANITIZER_THREADS
  GTEST_SKIP() << "the sanitizer runtime owns pthread_create";
#endif
  test_support::TempDir dir;
  const std::filesystem::path meta = dir.path() / "meta.json";
  std::ofstream(meta) << "{}\n";
  FileWatcher watcher(meta);
  std::atomic<int> calls{0};

  refuse_threads = true;
  Result<WatchHandle> refused = watcher.watch([&] { ++calls; });
  refuse_threads = false;
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "System error.'Failed to spawn meta file watcher thread: Resource temporarily unavailable (os error 11)'");

  Result<WatchHandle> handle = watcher.watch([&] { ++calls; });
  ASSERT_TRUE(handle.has_value()) << handle.error().message();
  for (int waited = 0; waited < 300 && calls.load() == 0; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace korvane
