#!/usr/bin/env bash
# Setup, build, then the JavaScript benchmark over the WordNet glosses.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" release
node "$root/addon/bench/bench.js"
node "$root/addon/bench/analysis_bench.js"
node "$root/addon/bench/aggregation_bench.js"
