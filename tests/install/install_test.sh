#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the prefix elsewhere (the programs must find
# their libraries relative to themselves) and runs the installed programs and the SDK there.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/kst-install.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

cmake --install "$KST_BUILD_DIR" --prefix "$WORK/staged" >"$WORK/install.log" || {
  cat "$WORK/install.log" >&2
  exit 1
}
mv "$WORK/staged" "$WORK/moved"
mkdir "$WORK/scratch"
bash "$HERE/check_installed.sh" "$WORK/moved" "$WORK/scratch"
