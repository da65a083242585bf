#include "common/src/thread_name.h"

#include <pthread.h>
#include <sched.h>

namespace korvane {
namespace {

// The longest thread name Linux keeps: 16 bytes with the terminating zero.
constexpr size_t kOsThreadNameMaxBytes = 15;

thread_local std::string thread_name_record;
thread_local bool marked_as_batch_work = false;

}  // namespace

void set_current_thread_name(std::string_view name) {
  thread_name_record.assign(name);
  std::string os_name(name.substr(0, kOsThreadNameMaxBytes));
  // Only fails for names over the limit, which the cut rules out.
  pthread_setname_np(pthread_self(), os_name.c_str());
}

std::string current_thread_name() { return thread_name_record; }

bool mark_current_thread_as_batch_work() {
#if defined(SCHED_BATCH)
  sched_param param{};
  param.sched_priority = 0;
  // The nice value stays; only wake-up preemption is given up.
  marked_as_batch_work = pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
  return marked_as_batch_work;
#else
  return false;
#endif
}

bool end_current_thread_batch_work() {
  if (!marked_as_batch_work) return true;
  sched_param param{};
  param.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_OTHER, &param) != 0) return false;
  marked_as_batch_work = false;
  return true;
}

}  // namespace korvane
