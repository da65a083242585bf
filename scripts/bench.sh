#!/usr/bin/env bash
# Setup, build, the engine's own figures for the work the JavaScript benchmark
# measures, then the JavaScript benchmark over the WordNet glosses beside them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" release
dir="$root/build/release"
# SQLite FTS5, the yardstick, through the benchmark's own dependency; built
# against the headers of the node that runs it.
if [ ! -d "$root/addon/bench/node_modules/better-sqlite3" ]; then
  (cd "$root/addon/bench" && npm_config_nodedir="$(dirname "$(dirname "$(command -v node)")")" \
    npm install --no-audit --no-fund --loglevel=error) || echo "korvane bench: better-sqlite3 not installed; FTS5 figures skipped" >&2
fi
cmake --build "$dir" -j "${KORVANE_BUILD_JOBS:-$(nproc)}" --target engine_bench
engine_json="$(mktemp --suffix=.json)"
calls_json="$(mktemp --suffix=.json)"
trap 'rm -f "$engine_json" "$calls_json"' EXIT
"$dir/engine/engine_bench" --benchmark_filter='BM_IndexingThroughDocument|BM_GlossesWindow' \
  --benchmark_format=json --benchmark_out="$engine_json" --benchmark_out_format=json >/dev/null
# Single calls, repeated: the JavaScript side keeps its fastest round of each.
"$dir/engine/engine_bench" --benchmark_filter='BM_TermTopN|BM_StoreGetCached' --benchmark_repetitions=7 \
  --benchmark_format=json --benchmark_out="$calls_json" --benchmark_out_format=json >/dev/null
KORVANE_ENGINE_BENCH_JSON="$engine_json:$calls_json" node "$root/addon/bench/bench.js"
node "$root/addon/bench/analysis_bench.js"
node "$root/addon/bench/aggregation_bench.js"
node "$root/addon/bench/query_parser_bench.js"
