#!/usr/bin/env bash
# Peak memory of kst verify and kst plot against the length of the recording: records a raw
# recording of all 16 channels (multi-GB at the top rate), then verifies and plots it under
# /usr/bin/time and prints the recording's size and each command's peak resident size.
#   bash bench/analysis/memory.sh [--duration S] [--rate R] [--format F] [--folder DIR] [--keep]
#                                 [--compare KST]
#     --duration  seconds recorded (default 12: about 3.9 GB of int16 at 10.24M samples/s)
#     --rate      sample rate (default 10.24M); --format int16|int32|float32|float64 (int16)
#     --folder    where the recording goes (default a new folder in /tmp); mind the free space
#     --keep      keep the recording (it is deleted at the end otherwise)
#     --compare   another kst program to run verify and plot with too (an older build)
#   BUILD_DIR     the build whose bin/kst is measured (default build)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
KST="$BUILD_DIR/bin/kst"
DURATION=12 RATE=10.24M FORMAT=int16 FOLDER="" KEEP=0 COMPARE=""
while [ $# -gt 0 ]; do
  case "$1" in
  --duration) DURATION="$2"; shift 2 ;;
  --rate) RATE="$2"; shift 2 ;;
  --format) FORMAT="$2"; shift 2 ;;
  --folder) FOLDER="$2"; shift 2 ;;
  --keep) KEEP=1; shift ;;
  --compare) COMPARE="$2"; shift 2 ;;
  *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ -x "$KST" ] || { echo "no $KST: build first (bash scripts/build.sh)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }
[ -n "$FOLDER" ] || FOLDER="$(mktemp -d /tmp/kst-analysis-memory-XXXXXX)"
mkdir -p "$FOLDER"
STORE="$(mktemp -d /tmp/kst-analysis-memory-store-XXXXXX)"
cleanup() {
  rm -rf "$STORE"
  [ "$KEEP" = 1 ] || { rm -f "$FOLDER"/run.raw "$FOLDER"/run.raw.* "$FOLDER"/plot*.png; rmdir "$FOLDER" 2>/dev/null || true; }
}
trap cleanup EXIT
export KST_REGISTRY_DIR="$STORE"
"$KST" register -q

echo "== recording $DURATION s of 16 channels at $RATE samples/s, $FORMAT, into $FOLDER"
"$KST" acquire --rate "$RATE" --format "$FORMAT" --duration "$DURATION" -o "$FOLDER/run.raw" >/dev/null || true
size=$(stat -c %s "$FOLDER/run.raw")
echo "recording: $size bytes ($((size / 1048576)) MiB)"

# Peak resident size in MiB, wall time and exit code of one command.
measure() {
  local label="$1"
  shift
  local out
  out="$( (/usr/bin/time -f 'figures %M %e %x' "$@" 2>&1 >/dev/null || true) | grep '^figures' | tail -1)"
  read -r _ kib seconds code <<<"$out"
  printf '%-40s peak %6d MiB   %6s s   exit %s\n' "$label" $((kib / 1024)) "$seconds" "$code"
}
for program in "$KST" $COMPARE; do
  measure "$program verify" "$program" verify --summary "$FOLDER/run.raw"
  measure "$program plot" "$program" plot "$FOLDER/run.raw" -o "$FOLDER/plot.png"
done
