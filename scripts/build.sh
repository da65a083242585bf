#!/usr/bin/env bash
# Configures and builds one configuration: release (default), sanitize (the
# C++ tests under ASan and UBSan) or fuzz (the libFuzzer targets, with clang).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
targets=()
case "$config" in
  release) dir="$root/build/release"; flags=() ;;
  # With clang: its UndefinedBehaviorSanitizer catches faults g++'s misses,
  # and the tests then run once under clang too.
  sanitize) dir="$root/build/sanitize"; flags=(-DKORVANE_SANITIZE=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  fuzz)
    dir="$root/build/fuzz"
    flags=(-DKORVANE_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
    targets=(--target fuzz_targets)
    ;;
  *) echo "usage: build.sh [release|sanitize|fuzz]" >&2; exit 2 ;;
esac
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
jobs="${KORVANE_BUILD_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs" "${targets[@]}"
