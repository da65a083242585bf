/*
 * Fills a buffer from getrandom, looping because a call may deliver fewer bytes than asked, and
 * completes any remainder from std::random_device.
 */
#include "common/src/os_random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

namespace korvane {

void fill_os_random(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got > 0) {
      // An interrupted call (EINTR) is simply retried; other errors go to the fallback, which
      // keeps the bytes already filled.
      filled += static_cast<size_t>(got);
    } else if (got < 0 && errno != EINTR) {
      break;
    }
  }
  if (filled == out.size()) return;
  std::random_device device;
  for (; filled < out.size(); ++filled) out[filled] = static_cast<uint8_t>(device());
}

}  // namespace korvane
