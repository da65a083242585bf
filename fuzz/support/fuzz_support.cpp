/*
 * Reports a broken property and aborts, and lets a fuzz binary double as a seed writer that exits
 * before any input runs.
 */
#include "fuzz/support/fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace korvane::fuzz {

void fail(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken: %s at %s:%d\n", condition, file, line);
  std::abort();
}

}  // namespace korvane::fuzz

// libFuzzer calls this once before any input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* dir = std::getenv("KORVANE_FUZZ_SEED_DIR");
  if (dir == nullptr) return 0;
  int written = 0;
  // A weak function that no one defines has a null address, so a target without seeds skips the
  // loop and still exits with 0.
  if (&korvane::fuzz::seeds != nullptr) {
    for (const std::string& seed : korvane::fuzz::seeds()) {
      std::string path = std::string(dir) + "/seed-" + std::to_string(written++);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(seed.data(), static_cast<std::streamsize>(seed.size()));
      if (!out) {
        std::fprintf(stderr, "cannot write seed %s\n", path.c_str());
        std::exit(1);
      }
    }
  }
  std::exit(0);
}
