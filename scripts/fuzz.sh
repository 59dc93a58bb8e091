#!/usr/bin/env bash
# The full fuzzing run (CI runs only the short form: ctest -L fuzz in a clang build).
# Configures (once) a clang build with AddressSanitizer, UndefinedBehaviorSanitizer and fuzzer
# coverage of every layer, builds the fuzz targets and runs each one on its seeds and on what
# earlier runs found, with the findings kept; then reports per target the executions, the
# executions per second, the crashes (with timeouts beyond 1 s, out-of-memory and leaks) and
# the slowest input of its corpus. The figure to reach: 10 million executions per target, no
# finding, no input slower than 1 s.
#
#   scripts/fuzz.sh [-n RUNS | -t SECONDS] [-j WORKERS] [TARGET...]
#     -n RUNS     executions per target (default 10000000)
#     -t SECONDS  fuzzing time per target instead
#     -j WORKERS  fuzzing processes per target, run in libFuzzer's fork mode (default: half
#                 the processors)
#     TARGET      registry_file, settings_stream, media_type, recording (default: all four)
#   BUILD_DIR     build folder (default: build-fuzz); JOBS: build processes (default: all)
#   KST_FUZZ_HDF5=1  the recording target starts from the HDF5 seeds too (fuzz/corpus/recording_hdf5),
#                 with inputs up to 256 KiB (each HDF5 input is read in a child process)
#
# Work folders: BUILD_DIR/fuzz/full/TARGET/corpus (grows from run to run) and .../findings
# (the inputs of every crash: copy them into fuzz/corpus/NAME/ as regression seeds, where CI
# replays them). Only findings of this run are counted. The exit status is 1 when any target
# had a finding.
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
    awk 'NR > 1 && !/^#/ { exit } NR > 1' "${BASH_SOURCE[0]}"
    exit 2
    ;;
  esac
done
shift $((OPTIND - 1))
TARGETS=("$@")
[ ${#TARGETS[@]} -gt 0 ] || TARGETS=(registry_file settings_stream media_type recording)

# Longest input per target: a store file, a settings stream, a media type with 64 KiB of format,
# the files of a small recording (an HDF5 file of the writer is about 100 KiB).
max_len() {
  case "$1" in
  registry_file) echo 4096 ;;
  settings_stream) echo 1024 ;;
  media_type) echo 66000 ;;
  recording) [ "${KST_FUZZ_HDF5:-0}" = 1 ] && echo 262144 || echo 16384 ;;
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
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target kst_fuzzers

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# A run slower than this is a finding; the slowest inputs are timed with a longer limit.
TIMEOUT=1
summary=()
found=0
for target in "${TARGETS[@]}"; do
  binary="$BUILD_DIR/bin/${target}_fuzzer"
  seeds="$ROOT/fuzz/corpus/$(corpus_name "$target")"
  work="$BUILD_DIR/fuzz/full/$target"
  mkdir -p "$work/corpus" "$work/findings"
  limit=(-runs="$RUNS")
  [ -z "$SECONDS_PER_TARGET" ] || limit=(-max_total_time="$SECONDS_PER_TARGET")
  options="$ASAN_OPTIONS"
  extra=()
  [ "$target" != recording ] || [ "${KST_FUZZ_HDF5:-0}" != 1 ] || extra=("$ROOT/fuzz/corpus/recording_hdf5")
  echo "== $target: ${limit[*]} on $WORKERS process(es), log $work/fuzz.log"
  touch "$work/started"
  start=$(date +%s)
  # Fork mode keeps going after a finding; every finding is written to findings/.
  (cd "$work" && ASAN_OPTIONS="$options" "$binary" -fork="$WORKERS" -ignore_crashes=1 -ignore_timeouts=1 \
    -ignore_ooms=1 "${limit[@]}" -max_len="$(max_len "$target")" -timeout="$TIMEOUT" -rss_limit_mb=2048 \
    -artifact_prefix="$work/findings/" "$work/corpus" "$seeds" "${extra[@]}" >"$work/fuzz.log" 2>&1) || true
  elapsed=$(($(date +%s) - start))
  executions=$(grep -o '^#[0-9]*' "$work/fuzz.log" | tail -1 | tr -d '#')
  executions=${executions:-0}
  rate=$((executions / (elapsed > 0 ? elapsed : 1)))
  new_findings() { find "$work/findings" -maxdepth 1 -type f -newer "$work/started" \( "$@" \) | wc -l; }
  crashes=$(new_findings -name 'crash-*')
  others=$(new_findings -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' -o -name 'slow-unit-*')
  [ $((crashes + others)) -eq 0 ] || found=1

  # The slowest input of the corpus and the seeds: every file once, each one timed by the target.
  slowest=$(find "$work/corpus" "$seeds" "${extra[@]}" -type f -print0 |
    ASAN_OPTIONS="$options" xargs -0 -r -n 256 "$binary" -timeout=25 -rss_limit_mb=2048 2>&1 |
    sed -n 's/^Executed \(.*\) in \([0-9]*\) ms$/\2 \1/p' | sort -n | tail -1 || true)
  summary+=("$(printf '%-16s %10s executions in %6s s (%6s/s)   crashes %3s   timeouts/oom/leaks %3s   slowest %s' \
    "$target" "$executions" "$elapsed" "$rate" "$crashes" "$others" \
    "${slowest:+${slowest%% *} ms (${slowest#* })}")")
  echo "${summary[-1]}"
done

echo
echo "== fuzzing summary (findings in $BUILD_DIR/fuzz/full/TARGET/findings)"
printf '%s\n' "${summary[@]}"
exit "$found"
