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
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" \
    -DKST_SANITIZE="$SANITIZE" -DKST_WERROR="$WERROR" >/dev/null
fi
cmake --build "$BUILD_DIR" -- -k 0 "$@"
