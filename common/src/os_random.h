#pragma once

#include <cstdint>
#include <span>

namespace korvane {

// Fills `out` from the operating system's cryptographic random source.
// Never fails: when the kernel source is unavailable it falls back to
// std::random_device. Safe to call from any thread.
void fill_os_random(std::span<uint8_t> out);

}  // namespace korvane
