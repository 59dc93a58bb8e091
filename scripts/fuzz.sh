#!/usr/bin/env bash
# The full fuzzing run (CI runs only the short form: ctest -L fuzz in a clang build).
# Configures (once) a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzer
# coverage of every layer, builds the fuzz targets and runs each one on its seeds and on what
# earlier runs found, with the findings kept; then reports per target the executions, the
# crashes (with timeouts, out-of-memory and leaks) and the slowest input of its corpus.
#
#   scripts/fuzz.sh [-n RUNS | -t SECONDS] [-j WORKERS] [TARGET...]
#     -n RUNS     executions per target (default 10000000)
#     -t SECONDS  fuzzing time per target instead
#     -j WORKERS  fuzzing processes per target (default: half the processors)
#     TARGET      registry_file, settings_stream, media_type (default: all three)
#   BUILD_DIR     build folder (default: build-fuzz)
#
# Work folders: BUILD_DIR/fuzz/full/TARGET/corpus (grows from run to run) and .../findings
# (the inputs of every crash: copy them into fuzz/corpus/NAME/ as regression seeds). The exit
# status is 1 when any target had a finding.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build-fuzz}"

RUNS=10000000
SECONDS_PER_TARGET=""
WORKERS=$(($(nproc) / 2 > 0 ? $(nproc) / 2 : 1))
while getopts "n:t:j:h" option; do
  case "$option" in
  n) RUNS="$OPTARG" ;;
  t) SECONDS_PER_TARGET="$OPTARG" ;;
  j) WORKERS="$OPTARG" ;;
  *)
    sed -n '2,21p' "${BASH_SOURCE[0]}"
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(registry_file settings_stream media_type)

# Longest input per target: a store file, a settings stream, a media type with 64 KiB of format.
max_len() {
  case "$1" in
  registry_file) echo 4096 ;;
  settings_stream) echo 1024 ;;
  media_type) echo 66000 ;;
  *)
    echo "unknown fuzz target: $1" >&2
    exit 2
    ;;
  esac
}
corpus_name() { [ "$1" = registry_file ] && echo registry || echo "$1"; }
for target in "${TARGETS[@]}"; do max_len "$target" >/dev/null; done

bash "$ROOT/scripts/setup.sh"
if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
  CXX=clang++ cmake -S "$ROOT" -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKST_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
fi
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kst_fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

summary=()
found=0
for target in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/bin/${target}_fuzzer"
  seeds="$ROOT/fuzz/corpus/$(corpus_name "$target")"
  work="$BUILD_DIR/fuzz/full/$target"
  mkdir -p "$work/corpus" "$work/findings"
  limit=(-runs="$RUNS")
  [ -z "$SECONDS_PER_TARGET" ] || limit=(-max_total_time="$SECONDS_PER_TARGET")
  echo "== $target: ${limit[*]} on $WORKERS process(es), log $work/fuzz.log"
  start=$(date +%s)
  # Fork mode keeps going after a finding; every finding is written to findings/.
  (cd "$work" && "$binary" -fork="$WORKERS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 "${limit[@]}" \
    -max_len="$(max_len "$target")" -timeout=25 -rss_limit_mb=2048 -artifact_prefix="$work/findings/" \
    "$work/corpus" "$seeds" >"$work/fuzz.log" 2>&1) || true
  elapsed=$(($(date +%s) - start))
  executions=$(grep -o '^#[0-9]*' "$work/fuzz.log" | tail -1 | tr -d '#')
  crashes=$(find "$work/findings" -maxdepth 1 -type f -name 'crash-*' | wc -l)
  others=$(find "$work/findings" -maxdepth 1 -type f \( -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) | wc -l)
  [ $((crashes + others)) -eq 0 ] || found=1

  # The slowest input of the corpus: every file once, each one timed by the target.
  slowest=$(find "$work/corpus" -type f -print0 | xargs -0 -r -n 256 "$binary" -timeout=25 -rss_limit_mb=2048 2>&1 |
    sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | sort -n | tail -1 || true)
  summary+=("$(printf '%-16s %12s executions in %6s s   crashes %3s   timeouts/oom/leaks %3s   slowest %s' \
    "$target" "${executions:-0}" "$elapsed" "$crashes" "$others" "${slowest:+${slowest%% *} ms (${slowest#* })}")")
done

echo
echo "== fuzzing summary (findings in $BUILD_DIR/fuzz/full/TARGET/findings)"
printf '%s\n' "${summary[@]}"
exit "$found"
