#!/usr/bin/env bash
# The test command: sets up, builds and runs every test.
#   BUILD_DIR, SANITIZE, BUILD_TYPE as for build.sh; CTEST_ARGS extra ctest arguments
#   (for example "-L threaded").
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/build.sh"

# Tests use a settings store of their own, never the user's.
export KST_REGISTRY_DIR="$BUILD_DIR/test-registry"
rm -rf "$KST_REGISTRY_DIR"
mkdir -p "$KST_REGISTRY_DIR"

JOBS="$(nproc)"
# shellcheck disable=SC2086
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" ${CTEST_ARGS:-}
