#pragma once

namespace korvane {

// Cache hints for the line holding `p`, which need not be valid memory (nor
// is it dereferenced here): a prefetch never faults. Written as inline
// assembly because GCC drops a __builtin_prefetch inside a condition once
// it has inlined it, as code without effect, and the hot loops then stall on
// every miss they were meant to hide.
inline void prefetch_read(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetcht0 (%0)" : : "r"(p));
#else
  __builtin_prefetch(p);
#endif
}

// The same for a line about to be written: asks for it in exclusive state.
// CPUs without the instruction take it as a no-op.
inline void prefetch_write(const void* p) {
#if defined(__x86_64__)
  asm volatile("prefetchw (%0)" : : "r"(p));
#else
  __builtin_prefetch(p, 1);
#endif
}

}  // namespace korvane
