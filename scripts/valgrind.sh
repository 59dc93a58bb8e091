#!/usr/bin/env bash
# Runs a subset of the test programs under valgrind's memcheck on the plain build: the platform
# runtime, the platform and the maker's base classes, the board, the engine, the channel pins,
# the synthesizer filter, its property pages, the module through COM, the COM conformance
# suite over both server modules and a session with allocations failing one at a time. Any memory error or any definitely or indirectly lost block
# fails the run (possibly lost and reachable blocks are not errors).
#
#   bash scripts/valgrind.sh [PROGRAM...]
#
#   PROGRAM     run only these programs of the subset (default: all of them)
#   BUILD_DIR   the build (default: build, as scripts/test.sh makes it); a sanitizer build is
#               refused, since valgrind cannot run its programs
#   JOBS        programs run at the same time (default 2)
#   VALGRIND_LOG_DIR  where each program's gtest output (.out) and valgrind log (.vg) go
#               (default: a temporary folder, kept when a program fails)
#
# Left out: the multimedia timer's real-time suite (module_tests' RealTimerAcquisition), which
# waits on the wall clock and would miss its pace under valgrind's slowdown; every other timer
# test runs on the manual clock. The stress, host and tmux suites are not in the subset.
# Each program gets a settings store of its own in a fresh KST_REGISTRY_DIR.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
JOBS="${JOBS:-2}"

# Program, gtest filter ("*" for every test) and the environment it runs with, if any.
SUBSET=(
  # Left out: a stress of creation against unloading whose unloading thread spins; memcheck
  # runs one thread at a time and may give that thread the processor for minutes.
  "platform_runtime_tests -*ConcurrentCreationAndUnloading*"
  "platform_baseclasses_tests *"
  "kst_baseclasses_tests *"
  "kai_common_tests *"
  "daq_shared_tests *"
  "source_filter_board_tests *"
  "source_filter_channel_tests *"
  "synthfilter_tests *"
  "source_filter_proppage_tests *"
  "source_filter_proppage_synth_tests *"
  "kstcomponents_tests *"
  "module_tests -*RealTimerAcquisition*"
  "reliability_com_tests *"
  "reliability_settings_tests *"
  # A session with each 389th allocation failing in turn, not each 97th: a quarter of the runs.
  "reliability_alloc_tests * KST_ALLOC_STRIDE=389"
)

if ! command -v valgrind >/dev/null; then
  echo "valgrind: not installed (bash scripts/setup.sh installs it)" >&2
  exit 2
fi
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && grep -q '^KST_SANITIZE:STRING=.\+' "$BUILD_DIR/CMakeCache.txt"; then
  echo "valgrind: $BUILD_DIR is a sanitizer build; give the plain build (BUILD_DIR=build)" >&2
  exit 2
fi

chosen=()
if [ $# -gt 0 ]; then
  for want in "$@"; do
    found=""
    for entry in "${SUBSET[@]}"; do
      if [ "${entry%% *}" = "$want" ]; then chosen+=("$entry"); found=1; fi
    done
    if [ -z "$found" ]; then
      echo "valgrind: $want is not in the subset (${SUBSET[*]%% *})" >&2
      exit 2
    fi
  done
else
  chosen=("${SUBSET[@]}")
fi

targets=()
for entry in "${chosen[@]}"; do targets+=("${entry%% *}"); done
echo "== building ${targets[*]} in $BUILD_DIR"
build_log="$(mktemp)"
if ! bash "$ROOT/scripts/build.sh" "${targets[@]}" >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  rm -f "$build_log"
  echo "valgrind: the build failed" >&2
  exit 2
fi
rm -f "$build_log"

LOG_DIR="${VALGRIND_LOG_DIR:-}"
own_log=""
if [ -z "$LOG_DIR" ]; then
  LOG_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kst-valgrind.XXXXXX")"
  own_log=1
fi
mkdir -p "$LOG_DIR"

# --soname-synonyms=somalloc=nouserintercepts: programs that replace the global allocation
# functions to make allocations fail (source_filter_board_tests) keep their own operator new
# and delete, built on malloc and free, which memcheck still tracks; otherwise memcheck would
# take their operator new but not their delete, report every delete as a mismatched free and
# defeat the injected failures. Programs without such replacements are not affected.
# shellcheck disable=SC2054 # the commas belong to the option values
VALGRIND=(
  valgrind --tool=memcheck --leak-check=full --errors-for-leak-kinds=definite,indirect
  --show-leak-kinds=definite,indirect --error-exitcode=1 --num-callers=40 --track-origins=yes
  --soname-synonyms=somalloc=nouserintercepts
)

run_one() {
  local program filter store status start
  local -a fields
  read -r -a fields <<<"$1"
  program="${fields[0]}"
  filter="${fields[1]}"
  store="$(mktemp -d "$LOG_DIR/registry-$program.XXXXXX")"
  start=$(date +%s)
  status=0
  (cd "$BUILD_DIR/bin" && env KST_REGISTRY_DIR="$store" "${fields[@]:2}" "${VALGRIND[@]}" \
    --log-file="$LOG_DIR/$program.vg" "./$program" --gtest_filter="$filter" >"$LOG_DIR/$program.out" 2>&1) ||
    status=$?
  rm -rf "$store"
  local took=$(($(date +%s) - start))
  local errors tests definite indirect
  errors=$(sed -n -E 's/.*ERROR SUMMARY: ([0-9]+) errors.*/\1/p' "$LOG_DIR/$program.vg" | tail -n 1)
  definite=$(sed -n -E 's/.*definitely lost: ([0-9,]+) bytes.*/\1/p' "$LOG_DIR/$program.vg" | tail -n 1)
  indirect=$(sed -n -E 's/.*indirectly lost: ([0-9,]+) bytes.*/\1/p' "$LOG_DIR/$program.vg" | tail -n 1)
  tests=$(sed -n -E 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' "$LOG_DIR/$program.out" | tail -n 1)
  printf '%-36s %s  %4s s  %5s tests  %s errors  lost: %s definite, %s indirect bytes\n' "$program" \
    "$([ "$status" -eq 0 ] && echo "ok  " || echo "FAIL")" "$took" "${tests:-?}" "${errors:-?}" "${definite:-0}" \
    "${indirect:-0}"
  return "$status"
}

echo "== memcheck, $JOBS at a time; logs in $LOG_DIR"
start=$(date +%s)
failed=()
declare -A running=()
next=0
while [ "$next" -lt "${#chosen[@]}" ] || [ "${#running[@]}" -gt 0 ]; do
  while [ "$next" -lt "${#chosen[@]}" ] && [ "${#running[@]}" -lt "$JOBS" ]; do
    entry="${chosen[$next]}"
    run_one "$entry" &
    running[$!]="${entry%% *}"
    next=$((next + 1))
  done
  done_pid=""
  status=0
  wait -n -p done_pid "${!running[@]}" || status=$?
  if [ "$status" -ne 0 ]; then failed+=("${running[$done_pid]}"); fi
  unset "running[$done_pid]"
done

for program in "${failed[@]}"; do
  echo "== $program: $LOG_DIR/$program.vg"
  grep -E '^==[0-9]+== [A-Z].*(Invalid|uninitialised|Mismatched|overlap|lost in loss record|Syscall|fishy)' \
    "$LOG_DIR/$program.vg" | head -n 20 || true
  grep -E '^\[  FAILED  \]' "$LOG_DIR/$program.out" | head -n 20 || true
done
echo "== memcheck finished in $(($(date +%s) - start)) s"
if [ "${#failed[@]}" -gt 0 ]; then
  echo "valgrind: ${#failed[@]} program(s) failed: ${failed[*]}" >&2
  exit 1
fi
if [ -n "$own_log" ]; then rm -rf "$LOG_DIR"; fi
