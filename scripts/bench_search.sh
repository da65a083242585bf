#!/usr/bin/env bash
# Term, boolean and phrase search over the WordNet glosses of Debian's wordnet-base
# (installed here when missing): top-10 latency, documents scored per second
# and counting, in a release build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# The build packages and the corpus.
bash "$root/scripts/setup.sh"
dir="$root/build/release"
cmake -S "$root" -B "$dir" -G Ninja >/dev/null
cmake --build "$dir" -j "${KORVANE_BUILD_JOBS:-$(nproc)}" --target engine_bench
"$dir/engine/engine_bench" --benchmark_filter='BM_(Term(Top10|ScorerScoreAll|Count)|TwoTermTop10)' --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true
