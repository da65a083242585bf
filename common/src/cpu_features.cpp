#include "common/src/cpu_features.h"

namespace korvane {

bool cpu_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  // libgcc's check covers the OS saving the YMM registers as well.
  static const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has_avx2;
#else
  return false;
#endif
}

}  // namespace korvane
