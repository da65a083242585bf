#!/usr/bin/env bash
# Builds the fuzz configuration, then for every target (or those named):
# replays its regressions under fuzz/regressions/<target>/, seeds its corpus
# from our own writers and fuzzes it for KORVANE_FUZZ_SECONDS (15), running
# KORVANE_FUZZ_JOBS targets at once. Fails when any target fails.
#
#   bash scripts/fuzz.sh                       # every target
#   KORVANE_FUZZ_SECONDS=300 bash scripts/fuzz.sh json_fuzz
#
# Corpora stay in build/fuzz/corpus/<target>; a failing input is written to
# build/fuzz/artifacts/<target>/. Minimise one with
#   build/fuzz/fuzz/<target> -minimize_crash=1 -runs=10000 <input>
# and keep it under fuzz/regressions/<target>/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" fuzz >/dev/null

bin="$root/build/fuzz/fuzz"
seconds="${KORVANE_FUZZ_SECONDS:-15}"
jobs="${KORVANE_FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}"
if [ $# -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets < <(find "$bin" -maxdepth 1 -type f -name '*_fuzz' -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "fuzz: no targets in $bin" >&2; exit 1; }

run_target() {
  local target="$1" root="$2" bin="$3" seconds="$4"
  local exe="$bin/$target" log="$root/build/fuzz/logs/$target.log"
  local corpus="$root/build/fuzz/corpus/$target" artifacts="$root/build/fuzz/artifacts/$target/"
  local regressions="$root/fuzz/regressions/$target"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  : >"$log"
  [ -x "$exe" ] || { echo "FAIL $target: no such target" >&2; return 1; }
  export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  if [ -d "$regressions" ] && [ -n "$(ls -A "$regressions")" ]; then
    if ! "$exe" -rss_limit_mb=2048 "$regressions"/* >>"$log" 2>&1; then
      echo "FAIL $target: a regression input fails again (log: $log)" >&2
      tail -n 40 "$log" >&2
      return 1
    fi
  fi
  if ! KORVANE_FUZZ_SEED_DIR="$corpus" "$exe" >>"$log" 2>&1; then
    echo "FAIL $target: writing seeds (log: $log)" >&2
    tail -n 40 "$log" >&2
    return 1
  fi
  local seeds=("$corpus")
  [ -d "$regressions" ] && seeds+=("$regressions")
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "${seeds[@]}" >>"$log" 2>&1; then
    echo "FAIL $target: see $log; failing input in $artifacts" >&2
    tail -n 60 "$log" >&2
    return 1
  fi
  echo "ok   $target ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo '?') runs)"
}
export -f run_target

printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$@"' _ {} "$root" "$bin" "$seconds"
