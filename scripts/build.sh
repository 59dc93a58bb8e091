#!/usr/bin/env bash
# Configures (once) and builds the project incrementally.
#   BUILD_DIR  build folder (default: build)
#   SANITIZE   empty, "address,undefined" or "thread"
#   BUILD_TYPE CMake build type (default: RelWithDebInfo)
#   BUILD_LOG  when set, the build's output goes to this file and one progress line is shown
#              (rewritten in place on a terminal); the log is printed only when the build fails
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
SANITIZE="${SANITIZE:-}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
WERROR="${WERROR:-OFF}"

bash "$ROOT/scripts/setup.sh"

build() {
  if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    # Makefiles, not Ninja: Ninja loses header dependencies of sources in folders whose
    # names contain spaces ("source filter/..."), so edits to headers would not rebuild them.
    cmake -S "$ROOT" -B "$BUILD_DIR" -G "Unix Makefiles" -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
      -DKST_SANITIZE="$SANITIZE" -DKST_WERROR="$WERROR" >/dev/null
  fi
  JOBS="${JOBS:-$(nproc)}"
  if [ $# -gt 0 ]; then
    cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@"
  else
    cmake --build "$BUILD_DIR" -j "$JOBS"
  fi
}

if [ -z "${BUILD_LOG:-}" ]; then
  build "$@"
  exit 0
fi

# Quiet: the output into the log, the progress of make's "[ 42%]" prefixes on one line.
mkdir -p "$(dirname "$BUILD_LOG")"
start=$(date +%s)
tty=0
if [ -t 1 ]; then tty=1; fi
status=0
build "$@" 2>&1 | awk -v logfile="$BUILD_LOG" -v tty="$tty" '
  BEGIN { printf "" > logfile }
  { print > logfile; fflush(logfile) }
  tty && match($0, /^\[ *[0-9]+%\]/) {
    percent = substr($0, RSTART + 1, RLENGTH - 2); gsub(/ /, "", percent)
    printf "\r== build: %s%%", percent; fflush()
  }' || status=$?
if [ "$tty" -eq 1 ]; then printf '\r\033[K'; fi
took=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  echo "== build: FAILED after $took s; the build's output without its progress lines:"
  grep -v -E '^\[ *[0-9]+%\] (Building|Linking|Built target|Generating)' "$BUILD_LOG" || true
  echo "== build: FAILED (the full log: $BUILD_LOG)"
  exit "$status"
fi
echo "== build: done in $took s (log: $BUILD_LOG)"
