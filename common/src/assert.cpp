/*
 * Reports a broken invariant on stderr and aborts, running no destructors.
 */
#include "common/src/assert.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

void fatal_fault(const char* text) {
  std::fprintf(stderr, "korvane fatal fault: %s\n", text);
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvane
