#pragma once

// Shared by every fuzz target.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//     auto parsed = parse_thing(as_text(data, size));
//     if (parsed) FUZZ_CHECK(parse_thing(write_thing(*parsed)) == parsed);
//     return 0;
//   }
//   std::vector<std::string> korvane::fuzz::seeds() { return {write_thing(sample())}; }
//
// A broken property aborts, so libFuzzer keeps the input that broke it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::fuzz {

// Inputs this target's corpus starts from, made by our own writers. Optional:
// a target defines it when it has any. With KORVANE_FUZZ_SEED_DIR set, the
// target writes them there as files and exits instead of fuzzing.
__attribute__((weak)) std::vector<std::string> seeds();

[[noreturn]] void fail(const char* condition, const char* file, int line);

inline std::string_view as_text(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}
inline std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}
// The parts of an input separated by 0x00 bytes; an input without one is a
// single part.
inline std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\0', start);
    parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace korvane::fuzz

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) ::korvane::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
