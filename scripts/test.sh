#!/usr/bin/env bash
# Setup, build, then every C++ and JavaScript test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" release
ctest --test-dir "$root/build/release" --output-on-failure -j "$(nproc)" --timeout 600
node --test "$root"/addon/tests/
