#!/usr/bin/env bash
# Soak run: a release build records all 16 channels at the filter's defaults for a long time
# while the process is sampled from /proc, and the figures of a steady run are checked.
#
#   bash scripts/soak.sh [--duration S] [--warmup S] [--interval S] [--format F] [--keep]
#
#   --duration S  seconds of signal to record (default 600; env SOAK_DURATION)
#   --warmup S    the first S seconds after kst started are warm-up: the figures of memory,
#                 descriptors and threads are taken after it (default 30; env SOAK_WARMUP)
#   --interval S  seconds between two samples of the process (default 2; env SOAK_INTERVAL)
#   --format F    the recording's format: hdf5 (default), raw, wav, csv (env SOAK_FORMAT)
#   --keep        keep the temporary folder (recording, progress, samples; env SOAK_KEEP=1)
#   BUILD_DIR     the release build folder (default: build-release); a folder configured with
#                 another build type is refused
#
# The modules are registered in a private settings store in the temporary folder, so the
# user's store is never touched and the signal values are the defaults. `kst acquire` records
# to a file there (HDF5 unless --format says otherwise). Figures checked (exit code 1 when one
# is missed, 2 for bad usage or a failed build or registration):
#   - resident memory (VmRSS) grows by at most 1 MiB from the first sample after the warm-up to
#     the largest one after it;
#   - open file descriptors and threads keep the value of the first sample after the warm-up;
#   - every channel received and wrote rate x duration samples, within one block (media sample);
#   - zero dropped ticks, no sample lost and no gap in the sample times, as kst acquire's loss
#     account reports them ("data_loss" of its JSON summary); and the real-time lag (wall clock
#     since activation minus signal received, from the progress lines) is the same at the end
#     as at the start, within half a block;
#   - the run ended by its duration with exit code 0, no error from the synthesizer, and one
#     discontinuity per channel (the start of the stream).
#
# An HDF5 recording holds one chunk per channel and a bounded metadata cache, all on the
# writer's own thread; its resident memory still steps up by about 1 MiB twice in the first
# three minutes at the defaults and is flat after six, so a short run judges memory better
# with --format raw, whose writer holds a fixed buffer. The build keeps WERROR off: GCC 12
# at -O3 reports false -Wrestrict warnings on string concatenations in several files.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

DURATION="${SOAK_DURATION:-600}"
WARMUP="${SOAK_WARMUP:-30}"
INTERVAL="${SOAK_INTERVAL:-2}"
KEEP="${SOAK_KEEP:-0}"
FORMAT="${SOAK_FORMAT:-hdf5}"
usage() { sed -n '2,14p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; }
while [ $# -gt 0 ]; do
  case "$1" in
  --duration) DURATION="${2:?--duration needs seconds}"; shift 2 ;;
  --warmup) WARMUP="${2:?--warmup needs seconds}"; shift 2 ;;
  --interval) INTERVAL="${2:?--interval needs seconds}"; shift 2 ;;
  --format) FORMAT="${2:?--format needs hdf5, raw, wav or csv}"; shift 2 ;;
  --keep) KEEP=1; shift ;;
  -h | --help) usage; exit 0 ;;
  *) echo "soak: unknown option $1" >&2; usage; exit 2 ;;
  esac
done
case "$FORMAT" in
hdf5) EXTENSION=h5 ;;
raw | wav | csv) EXTENSION="$FORMAT" ;;
*) echo "soak: --format takes hdf5, raw, wav or csv, not '$FORMAT'" >&2; exit 2 ;;
esac
for v in DURATION WARMUP INTERVAL; do
  if ! [[ "${!v}" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
    echo "soak: ${v,,} must be a number of seconds, not '${!v}'" >&2
    exit 2
  fi
done
if awk -v d="$DURATION" -v w="$WARMUP" -v i="$INTERVAL" 'BEGIN { exit !(i <= 0 || d <= w + 2 * i) }'; then
  echo "soak: the duration must exceed the warm-up by at least two intervals (and the interval be above 0)" >&2
  exit 2
fi

export BUILD_DIR="${BUILD_DIR:-$ROOT/build-release}"
if [ -f "$BUILD_DIR/CMakeCache.txt" ] && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD_DIR/CMakeCache.txt"; then
  echo "soak: $BUILD_DIR is not a Release build; choose another BUILD_DIR" >&2
  exit 2
fi
echo "== release build in $BUILD_DIR"
# Warnings are the test builds' concern; GCC's -O3 gives false -Wrestrict reports in string
# concatenations that would stop a -Werror release build.
build_log="$(mktemp)"
if ! BUILD_TYPE=Release SANITIZE="" WERROR=OFF bash "$ROOT/scripts/build.sh" kst kstcomponents kstmultiplechsynth \
  >"$build_log" 2>&1; then
  tail -n 30 "$build_log" >&2
  rm -f "$build_log"
  echo "soak: the build failed" >&2
  exit 2
fi
rm -f "$build_log"
KST="$BUILD_DIR/bin/kst"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/kst-soak.XXXXXX")"
pid=""
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  if [ "$KEEP" = 1 ]; then echo "soak: kept $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT

export KST_REGISTRY_DIR="$WORK/registry"
mkdir -p "$KST_REGISTRY_DIR"
"$KST" register -q "$BUILD_DIR/bin/kstcomponents.so" || exit 2
"$KST" register -q "$BUILD_DIR/bin/kstmultiplechsynth.so" || exit 2

RECORDING="$WORK/soak.$EXTENSION"
SUMMARY="$WORK/summary.json"
PROGRESS="$WORK/progress.log"
SAMPLES="$WORK/proc.tsv"
echo "== kst acquire: ${DURATION} s of channels 1-16 at the defaults into $RECORDING"
echo "   warm-up ${WARMUP} s, /proc sampled every ${INTERVAL} s"

# -v: a progress line every second (it carries the real-time lag); --json: the summary.
start="$EPOCHREALTIME"
"$KST" acquire --channels 1-16 --duration "$DURATION" -o "$RECORDING" --json -v >"$SUMMARY" 2>"$PROGRESS" &
pid=$!

# Samples while the recording runs: seconds since start, VmRSS (KiB), descriptors, threads.
# Only samples taken before the duration has passed count: after it the run shuts down.
printf 't\trss_kib\tfds\tthreads\n' >"$SAMPLES"
k=0
while kill -0 "$pid" 2>/dev/null; do
  now="$EPOCHREALTIME"
  t=$(awk -v a="$start" -v b="$now" 'BEGIN { printf "%.3f", b - a }')
  if awk -v t="$t" -v d="$DURATION" 'BEGIN { exit !(t > d) }'; then break; fi
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
  fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l || true)
  if [ -n "$rss" ] && [ -n "$threads" ]; then printf '%s\t%s\t%s\t%s\n' "$t" "$rss" "$fds" "$threads" >>"$SAMPLES"; fi
  k=$((k + 1))
  # The next sample on the grid of the start, whatever this one took.
  wait_s=$(awk -v a="$start" -v k="$k" -v i="$INTERVAL" -v n="$EPOCHREALTIME" \
    'BEGIN { w = a + k * i - n; printf "%.3f", (w > 0 ? w : 0) }')
  sleep "$wait_s"
done
rc=0
wait "$pid" || rc=$?
pid=""

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok:   $*"; }

echo "== figures"
# The summary without blanks: numbers and the keys around them are easy to pick out. Keys are
# in alphabetical order, so the run's own values come before those of its "settings".
if [ ! -s "$SUMMARY" ]; then
  fail "kst acquire printed no summary (exit code $rc); its messages:"
  tail -n 20 "$PROGRESS" | sed 's/^/  /'
  exit 1
fi
compact=$(tr -d ' \n' <"$SUMMARY")
values() { grep -o -E "\"$1\":\[?[-0-9.e+]+" <<<"${2:-$compact}" | sed -E 's/.*:\[?//' || true; }
range_of() { awk 'NR == 1 { lo = hi = $1 } { if ($1 < lo) lo = $1; if ($1 > hi) hi = $1 } END { print lo + 0, hi + 0 }'; }
ended_by=$(grep -o -E '"ended_by":"[^"]*"' <<<"$compact" | sed -E 's/.*:"(.*)"/\1/' || true)
if [ "$rc" -eq 0 ] && [ "$ended_by" = duration ]; then
  pass "kst acquire ended by its duration, exit code 0"
else
  fail "kst acquire exit code $rc, ended by '$ended_by'"
  grep -v '^elapsed ' "$PROGRESS" | tail -n 20 | sed 's/^/  /'
fi
if grep -q '"errors":\[\]' <<<"$compact"; then
  pass "no error reported by the synthesizer"
else
  fail "the synthesizer reported errors: $(grep -o -E '"errors":\[[^]]*\]' <<<"$compact")"
fi

# Samples per channel: "samples" (received) and "samples_written" (one entry per output) of
# the channel records.
rate=$(values sample_rate | head -n 1)
length=$(values media_sample_length | head -n 1)
block=$(awk -v r="$rate" -v l="$length" 'BEGIN { printf "%d", r * l + 0.5 }')
expected=$(awk -v r="$rate" -v d="$DURATION" 'BEGIN { printf "%.0f", r * d }')
# The channel records: from the top level's "channels" (whose records begin with "blocks") to
# the first "}]," after it.
records="${compact#*\"channels\":\[\{\"blocks\"}"
records="{\"blocks\"${records%%\}\],\"*}"
count=$(values samples "$records" | wc -l)
read -r received_min received_max < <(values samples "$records" | range_of)
read -r written_min written_max < <(values samples_written "$records" | range_of)
discont=$(values discontinuities "$records" | sort -u | tr '\n' ' ')
echo "     rate $rate samples/s, block $block samples (${length} s), $count channels, expected $expected samples each"
echo "     received $received_min..$received_max, written $written_min..$written_max per channel"
if [ "$count" -ne 16 ]; then fail "$count channels recorded, not 16"; fi
if awk -v lo="$written_min" -v hi="$written_max" -v rlo="$received_min" -v rhi="$received_max" \
  -v e="$expected" -v b="$block" \
  'BEGIN { exit !(lo >= e - b && hi <= e + b && rlo == lo && rhi == hi) }'; then
  pass "samples written per channel = rate x duration within one block ($((written_max - expected)) over)"
else
  fail "samples per channel: received $received_min..$received_max, written $written_min..$written_max;" \
    "expected $expected +- $block"
fi
if [ "$discont" = "1 " ]; then
  pass "one discontinuity per channel (the start of the stream)"
else
  fail "discontinuities per channel: $discont(expected 1 each)"
fi

# Dropped ticks: kst's loss account of the stamps (timer periods between the first and last
# arrival against the board blocks the stamps cover, the largest of any pin; samples lost on
# the way; gaps in the sample times).
loss=$(grep -o -E '\],"data_loss":\{[^}]*\}' <<<"$compact" | head -n 1 || true)
missed=$(values missed_ticks "$loss")
lost=$(values lost "$loss")
gaps=$(values gaps "$loss")
produced=$(values produced "$loss")
if [ -z "$loss" ] || [ -z "$missed" ] || [ -z "$lost" ] || [ -z "$gaps" ]; then
  fail "the summary has no data-loss account (\"data_loss\" with \"missed_ticks\", \"lost\", \"gaps\")"
else
  echo "     data loss: $produced samples produced, $lost lost, $gaps gaps, $missed missed ticks"
  if [ "$missed" -eq 0 ] && [ "$lost" -eq 0 ] && [ "$gaps" -eq 0 ]; then
    pass "zero dropped ticks, no sample lost, no gap in the sample times"
  else
    fail "data loss: $missed missed ticks, $lost samples lost, $gaps gaps"
  fi
fi

# The same from the real-time lag of the progress lines (wall clock since activation minus the
# signal received): each tick the worker misses leaves every later block one block late. The
# least lag of the first and of the last ten lines leaves out how close to a block's arrival a
# line was printed.
block_s=$(awk -v l="$length" 'BEGIN { printf "%g", l }')
read -r lines lag_start lag_end lag_max < <(awk '/^elapsed / {
    for (i = 1; i < NF; ++i) if ($i == "lag") lag[n++] = $(i + 1)
  } END {
    if (n == 0) { print 0, 0, 0, 0; exit }
    k = n < 10 ? n : 10; a = lag[0]; b = lag[n - 1]; hi = lag[0]
    for (i = 0; i < k; ++i) if (lag[i] < a) a = lag[i]
    for (i = n - k; i < n; ++i) if (lag[i] < b) b = lag[i]
    for (i = 0; i < n; ++i) if (lag[i] > hi) hi = lag[i]
    print n, a, b, hi
  }' "$PROGRESS")
late=$(awk -v a="$lag_start" -v b="$lag_end" -v l="$block_s" 'BEGIN { d = int((b - a) / l + 0.5); print (d > 0 ? d : 0) }')
echo "     real-time lag over $lines progress lines: $lag_start s at the start, $lag_end s at the end" \
  "(least of ten lines each), $lag_max s most"
if [ "$lines" -eq 0 ]; then
  fail "no progress line: the real-time lag is unknown"
elif [ "$late" -eq 0 ]; then
  pass "the real-time lag kept its value: no block fell behind the wall clock"
else
  fail "the real-time lag grew by about $late blocks ($lag_start s to $lag_end s, block $block_s s)"
fi

# The process, after the warm-up.
read -r n0 rss0 rss_max rss_last fds0 fds_lo fds_hi thr0 thr_lo thr_hi < <(awk -F'\t' -v w="$WARMUP" '
  NR > 1 && $1 >= w {
    if (n == 0) { r0 = rmax = $2; f0 = flo = fhi = $3; t0 = tlo = thi = $4 }
    if ($2 > rmax) rmax = $2; if ($3 < flo) flo = $3; if ($3 > fhi) fhi = $3
    if ($4 < tlo) tlo = $4; if ($4 > thi) thi = $4
    rlast = $2; ++n
  } END { if (n == 0) print 0, 0, 0, 0, 0, 0, 0, 0, 0, 0
          else print n, r0, rmax, rlast, f0, flo, fhi, t0, tlo, thi }' "$SAMPLES")
before=$(awk -F'\t' -v w="$WARMUP" 'NR > 1 && $1 < w { r = $2 } END { print r + 0 }' "$SAMPLES")
echo "     /proc: $n0 samples after the warm-up; VmRSS $before KiB at its end, then $rss0 KiB first," \
  "$rss_max KiB most, $rss_last KiB last"
echo "     descriptors $fds_lo..$fds_hi, threads $thr_lo..$thr_hi after the warm-up"
if [ "$n0" -lt 2 ]; then
  fail "fewer than two samples of the process after the warm-up"
else
  growth=$((rss_max - rss0))
  if [ "$growth" -le 1024 ]; then
    pass "memory growth after the warm-up $growth KiB (at most 1024)"
  else
    fail "memory grew by $growth KiB after the warm-up (more than 1024)"
  fi
  if [ "$fds_lo" -eq "$fds0" ] && [ "$fds_hi" -eq "$fds0" ]; then
    pass "open file descriptors constant after the warm-up ($fds0)"
  else
    fail "open file descriptors varied after the warm-up: $fds_lo..$fds_hi (first $fds0)"
  fi
  if [ "$thr_lo" -eq "$thr0" ] && [ "$thr_hi" -eq "$thr0" ]; then
    pass "threads constant after the warm-up ($thr0)"
  else
    fail "threads varied after the warm-up: $thr_lo..$thr_hi (first $thr0)"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "== soak: $failures figure(s) missed"
  KEEP=1
  exit 1
fi
echo "== soak: every figure met"
