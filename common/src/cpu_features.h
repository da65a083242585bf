#pragma once

namespace korvane {

// Whether the processor and the OS support AVX2. Asked once, on first use,
// and cached for the life of the process; safe from any thread.
bool cpu_has_avx2();

}  // namespace korvane
