#!/usr/bin/env bash
# CPU per second of signal of kstsrc into fakesink against kst acquire writing raw samples, at
# the same load (16 channels x 1.28M samples/s by default, int16), alternating runs; prints each
# run and the medians with their ratio. A run keeps real time when its wall time stays within a
# media sample or two of the signal's duration plus the start-up.
#   BUILD_DIR  build folder (default: build)    DURATION  seconds of signal per run (default 10)
#   REPEATS    runs of each (default 3)          RATE, CHANNELS, FORMAT as kst acquire takes them
#   RAW        where kst acquire writes: "-" (standard output to /dev/null, the default) or a file
# Pin it to two cores on a shared machine: taskset -c 2,3 bash bench/gst/kstsrc_cpu.sh
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
DURATION="${DURATION:-10}"
REPEATS="${REPEATS:-3}"
RATE="${RATE:-1280000}"
CHANNELS="${CHANNELS:-1-16}"
FORMAT="${FORMAT:-int16}"
RAW="${RAW:--}"
case "$FORMAT" in
  int16) CAPS=S16LE ;; int32) CAPS=S32LE ;; float32) CAPS=F32LE ;; float64) CAPS=F64LE ;;
  *) echo "kstsrc_cpu.sh: FORMAT is int16, int32, float32 or float64" >&2; exit 2 ;;
esac
KST="$BUILD_DIR/bin/kst"
[ -x "$KST" ] && [ -f "$BUILD_DIR/gst-plugins/libgstkst.so" ] || { echo "kstsrc_cpu.sh: build first" >&2; exit 2; }

WORK="$(mktemp -d /tmp/kstsrc-bench-XXXXXX)"
trap 'rm -rf "$WORK"' EXIT
export KST_REGISTRY_DIR="$WORK/store" GST_PLUGIN_PATH="$BUILD_DIR/gst-plugins" GST_REGISTRY="$WORK/gst-registry.bin"
mkdir -p "$KST_REGISTRY_DIR"
"$KST" register -q "$BUILD_DIR/bin/kstcomponents.so"
"$KST" register -q "$BUILD_DIR/bin/kstmultiplechsynth.so"
gst-inspect-1.0 kstsrc >/dev/null # builds the plugin registry outside the measured runs

# Prints "user+system wall" seconds of a command.
measure() {
  /usr/bin/time -f "%U %S %e" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err" || {
    cat "$WORK/err" >&2
    exit 1
  }
  awk '{printf "%.3f %.3f\n", $1 + $2, $3}' "$WORK/time"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

out="$RAW"
echo "load: channels $CHANNELS x $RATE samples/s, $FORMAT, $DURATION s of signal per run, $REPEATS runs each"
: >"$WORK/gst.txt"
: >"$WORK/kst.txt"
for i in $(seq "$REPEATS"); do
  read -r cpu wall < <(measure gst-launch-1.0 -q kstsrc channels="$CHANNELS" rate="$RATE" duration="$DURATION" \
    ! "audio/x-raw,format=$CAPS" ! fakesink)
  echo "$cpu $wall" >>"$WORK/gst.txt"
  echo "  kstsrc ! fakesink        cpu $cpu s  wall $wall s"
  if [ "$out" = "-" ]; then
    read -r cpu wall < <(measure "$KST" acquire -q --channels "$CHANNELS" --rate "$RATE" --format "$FORMAT" \
      --duration "$DURATION" -o -)
  else
    rm -f "$out"
    read -r cpu wall < <(measure "$KST" acquire -q --channels "$CHANNELS" --rate "$RATE" --format "$FORMAT" \
      --duration "$DURATION" -o "$out")
    rm -f "$out"
  fi
  echo "$cpu $wall" >>"$WORK/kst.txt"
  echo "  kst acquire -o ${out}       cpu $cpu s  wall $wall s"
done
gst_cpu="$(cut -d' ' -f1 "$WORK/gst.txt" | median)"
kst_cpu="$(cut -d' ' -f1 "$WORK/kst.txt" | median)"
gst_wall="$(cut -d' ' -f2 "$WORK/gst.txt" | median)"
kst_wall="$(cut -d' ' -f2 "$WORK/kst.txt" | median)"
awk -v g="$gst_cpu" -v k="$kst_cpu" -v gw="$gst_wall" -v kw="$kst_wall" -v d="$DURATION" 'BEGIN {
  printf "median CPU per data-second: kstsrc %.3f s, kst acquire %.3f s, ratio %.2f (target at most 1.5)\n", g / d, k / d, g / k
  printf "median wall per data-second: kstsrc %.3f, kst acquire %.3f\n", gw / d, kw / d
}'
