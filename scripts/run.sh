#!/usr/bin/env bash
# The run command: builds the project, registers its modules (components and synthesizer) in
# the user's settings store, records 5 s of all 16 channels at the filter's defaults into an
# HDF5 file and prints the summary, then verifies the recording and plots it beside it.
#   BUILD_DIR         build folder (default: build)
#   KST_RUN_DIR       where the recording and its plot go (default: $BUILD_DIR/recordings)
#   KST_RUN_DURATION  seconds to record (default: 5)
# Further arguments go to `kst acquire` (for example --channels 1-4 --format float32).
# The exit code is the first that failed: the build, the registration, the recording, the
# verification or the plot.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/build.sh"

KST="$BUILD_DIR/bin/kst"
# Registering again replaces the earlier registration: the store ends up the same.
"$KST" register -q "$BUILD_DIR/bin/kstcomponents.so"
"$KST" register -q "$BUILD_DIR/bin/kstmultiplechsynth.so"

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
"$KST" verify "$RECORDING" --duration "$DURATION" || status=$?

echo "== kst plot"
"$KST" plot "$RECORDING" -o "$PLOT" >/dev/null
echo "Recording: $RECORDING"
echo "Plot:      $PLOT"
exit "$status"
