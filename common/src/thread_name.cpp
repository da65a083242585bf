#include "common/src/thread_name.h"

#include <pthread.h>

namespace korvane {
namespace {

// The longest thread name Linux keeps: 16 bytes with the terminating zero.
constexpr size_t kOsThreadNameMaxBytes = 15;

thread_local std::string thread_name_record;

}  // namespace

void set_current_thread_name(std::string_view name) {
  thread_name_record.assign(name);
  std::string os_name(name.substr(0, kOsThreadNameMaxBytes));
  // Only fails for names over the limit, which the cut rules out.
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return thread_name_record; }

}  // namespace korvane
