#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "common/src/io_error.h"
#include "common/src/result.h"

namespace korvane {

// Names the calling thread. The full name goes into the thread's own record;
// the operating system gets its first 15 bytes, which is what debuggers and
// /proc show.
void set_current_thread_name(std::string_view name);

// The full name given to the calling thread by set_current_thread_name or
// spawn_named_thread; empty for a thread never named that way.
std::string current_thread_name();

// Tells the scheduler that the calling thread does throughput work that
// nobody waits on from moment to moment (indexing, compressing): woken, it
// then no longer takes the core of the thread that woke it, which would lose
// tens of microseconds at every hand-off. A hint: false where the system
// refused it, and nothing else changes then.
bool mark_current_thread_as_batch_work();
// Gives the calling thread back the normal policy, if it was marked. False
// when the system refused: the thread must then end rather than serve other
// work.
bool end_current_thread_batch_work();

// Starts a thread that takes `name` and then runs `body`. When the system
// cannot start a thread, its error is returned and `body` is released
// without running.
template <class Body>
IoResult<std::thread> spawn_named_thread(std::string name, Body&& body) {
  try {
    return std::thread([name = std::move(name), body = std::forward<Body>(body)]() mutable {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& error) {
    return make_error(IoError::from_os(error.code().value()));
  }
}

}  // namespace korvane
