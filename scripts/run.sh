#!/usr/bin/env bash
# The run command: builds the project, registers its modules (components and synthesizer) in
# the user's settings store, records 5 s of all 16 channels at the filter's defaults into an
# HDF5 file and prints the summary, then verifies the recording and plots it beside it. Quiet:
# one line for the build (its log in BUILD_DIR/build.log, printed when it fails), the
# recording's summary, the verification's summary and the two paths.
#   BUILD_DIR         build folder (default: build)
#   KST_RUN_DIR       where the recording and its plot go (default: $BUILD_DIR/recordings)
#   KST_RUN_DURATION  seconds to record (default: 5)
#   KST_VERBOSE=1     the whole build and the whole verification report
# Further arguments go to `kst acquire` (for example --channels 1-4 --format float32).
# The exit code is the first that failed: the build, the registration, the recording, the
# verification or the plot.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

if [ "${KST_VERBOSE:-}" = 1 ]; then
  bash "$ROOT/scripts/build.sh"
else
  BUILD_LOG="$BUILD_DIR/build.log" bash "$ROOT/scripts/build.sh"
fi

KST="$BUILD_DIR/bin/kst"
# Without a module: the two beside kst. Registering again replaces the earlier registration.
"$KST" register -q

RUN_DIR="${KST_RUN_DIR:-$BUILD_DIR/recordings}"
DURATION="${KST_RUN_DURATION:-5}"
mkdir -p "$RUN_DIR"
NAME="run-$(date +%Y%m%d-%H%M%S)"
RECORDING="$RUN_DIR/$NAME.h5"
PLOT="$RUN_DIR/$NAME.png"

echo "== kst acquire: ${DURATION} s of every channel into $RECORDING"
"$KST" acquire --duration "$DURATION" -o "$RECORDING" "$@"

echo "== kst verify $RECORDING"
status=0
summary=--summary
if [ "${KST_VERBOSE:-}" = 1 ]; then summary=; fi
"$KST" verify "$RECORDING" --duration "$DURATION" $summary || status=$?

echo "== kst plot"
"$KST" plot "$RECORDING" -o "$PLOT" >/dev/null
echo "Recording: $RECORDING"
echo "Plot:      $PLOT"
exit "$status"
