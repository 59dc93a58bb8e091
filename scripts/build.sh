#!/usr/bin/env bash
# Configures (once) and builds the project incrementally.
#   BUILD_DIR  build folder (default: build)
#   SANITIZE   empty, "address,undefined" or "thread"
#   BUILD_TYPE CMake build type (default: RelWithDebInfo)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
SANITIZE="${SANITIZE:-}"
BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
WERROR="${WERROR:-OFF}"

bash "$ROOT/scripts/setup.sh"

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
