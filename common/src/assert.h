#pragma once

namespace korvane {

// Ends the process with `text`. Only for invariants that no file content or
// caller input can reach.
[[noreturn]] void fatal_fault(const char* text);

}  // namespace korvane

// Guards an internal invariant; the text names the broken condition.
#define KV_ASSERT(cond, text)                 \
  do {                                        \
    if (!(cond)) [[unlikely]]                 \
      ::korvane::fatal_fault(text);           \
  } while (0)
