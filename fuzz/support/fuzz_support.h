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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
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

// The lines of `text` (parts between '\n' bytes), each once, as they are read
// until `max_lines` are in.
inline std::set<std::string> distinct_lines(std::string_view text, size_t max_lines) {
  std::set<std::string> lines;
  for (size_t start = 0; start <= text.size() && lines.size() < max_lines;) {
    const size_t end = std::min(text.find('\n', start), text.size());
    lines.emplace(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// An input of the byte `first` followed by `lines` joined by '\n': what
// distinct_lines reads back.
inline std::string lines_input(char first, const std::set<std::string>& lines) {
  std::string input(1, first);
  for (const std::string& line : lines) input += line + "\n";
  if (!lines.empty()) input.pop_back();
  return input;
}

}  // namespace korvane::fuzz

#define FUZZ_CHECK(condition)                                          \
  do {                                                                 \
    if (!(condition)) ::korvane::fuzz::fail(#condition, __FILE__, __LINE__); \
  } while (0)
