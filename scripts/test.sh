#!/usr/bin/env bash
# The test command: sets up, builds and runs every test. Quiet: one line for the build (its
# log in BUILD_DIR/build.log, printed when it fails), the tests' progress, each failure with
# its output, and ctest's closing summary.
#   BUILD_DIR, SANITIZE, BUILD_TYPE as for build.sh; CTEST_ARGS extra ctest arguments
#   (for example "-L threaded"); KST_VERBOSE=1 prints the whole build and every test's line.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

if [ "${KST_VERBOSE:-}" = 1 ]; then
  bash "$ROOT/scripts/build.sh"
else
  BUILD_LOG="$BUILD_DIR/build.log" bash "$ROOT/scripts/build.sh"
fi

# Tests use a settings store of their own, never the user's.
export KST_REGISTRY_DIR="$BUILD_DIR/test-registry"
rm -rf "$KST_REGISTRY_DIR"
mkdir -p "$KST_REGISTRY_DIR"

JOBS="$(nproc)"
if [ "${KST_VERBOSE:-}" = 1 ]; then
  # shellcheck disable=SC2086
  ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
  exit
fi
tty=0
if [ -t 1 ]; then tty=1; fi
# Passing tests and their start lines become a progress count (in place on a terminal, every
# tenth otherwise); everything else (failures with their output, the summary) is printed, with
# ctest's padding of the names cut short.
# shellcheck disable=SC2086
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-} 2>&1 | awk -v tty="$tty" '
  function clear() { if (shown) { printf "\r\033[K"; shown = 0 } }
  /^ +Start +[0-9]+: / { next }
  match($0, /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$/) {
    split($1, at, "/"); done = at[1]; total = at[2]
    if (tty) { printf "\r  tests: %d/%d passed so far", done, total; shown = 1; fflush() }
    else if (int(done * 10 / total) > int(last * 10 / total) || done == total) {
      printf "  tests: %d/%d\n", done, total; fflush()
    }
    last = done
    next
  }
  { clear(); gsub(/ \.\.\.\.+/, " ..."); print; fflush() }
  END { clear() }'
