#!/usr/bin/env bash
# The run command: builds the project and runs its main program.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

bash "$ROOT/scripts/build.sh"
exec "$BUILD_DIR/bin/kst-demo" "$@"
