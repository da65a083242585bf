#!/usr/bin/env bash
# Indexing throughput on 1 and 8 threads over the WordNet glosses of
# Debian's wordnet-base (installed here when missing), in a release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The build packages and the corpus.
bash "$root/scripts/setup.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "${KORVANE_BUILD_JOBS:-$(nproc)}" --target engine_bench
"$dir/engine/engine_bench" --benchmark_filter=BM_IndexWordnetGlosses
