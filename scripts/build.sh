#!/usr/bin/env bash
# Configures and builds one configuration: release (default), sanitize (the
# C++ tests under ASan and UBSan), tsan (the C++ tests under ThreadSanitizer)
# or fuzz (the libFuzzer targets, with clang).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
targets=()
case "$config" in
  release) dir="$root/build/release"; flags=() ;;
  # With clang: its UndefinedBehaviorSanitizer catches faults g++'s misses,
  # and the tests then run once under clang too.
  sanitize) dir="$root/build/sanitize"; flags=(-DKORVANE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  # The tests of the pieces that run threads: the common kit, the arenas,
  # the writer, the readers (collector), the store and the postings writers.
  tsan)
    dir="$root/build/tsan"
    flags=(-DKORVANE_TSAN=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    targets=(--target common_tests stacker_tests engine_indexer_tests engine_collector_tests engine_store_tests
      engine_directory_tests engine_postings_tests engine_termdict_tests)
    ;;
  fuzz)
    dir="$root/build/fuzz"
    flags=(-DKORVANE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    targets=(--target fuzz_targets)
    ;;
  *) echo "usage: build.sh [release|sanitize|tsan|fuzz]" >&2; exit 2 ;;
esac
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
jobs="${KORVANE_BUILD_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs" "${targets[@]}"
