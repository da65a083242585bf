#!/usr/bin/env bash
# Configures and builds one configuration: release (default) or sanitize.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
config="${1:-release}"
case "$config" in
  release) dir="$root/build/release"; flags=() ;;
  sanitize) dir="$root/build/sanitize"; flags=(-DKORVANE_SANITIZE=ON) ;;
  *) echo "usage: build.sh [release|sanitize]" >&2; exit 2 ;;
esac
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$dir" -G Ninja "${flags[@]}" >/dev/null
jobs="${KORVANE_BUILD_JOBS:-$(nproc)}"
cmake --build "$dir" -j "$jobs"
