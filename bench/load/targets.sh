#!/usr/bin/env bash
# Runs kst-load at the loads the real-time targets name and prints one verdict per target;
# every run's JSON stays in OUT. Takes about 40 minutes (QUICK=1: about 8, with shorter runs
# that do not prove the 60 s and 10 min targets).
#   BUILD_DIR  build folder with bin/kst-load (default: build)
#   OUT        folder for the JSON files (default: a new folder under /tmp)
#   REPEATS    runs per top-load format; the CPU figures are their medians (default 3)
# Pin it to two cores on a shared machine: taskset -c 2,3 bash bench/load/targets.sh. When
# ffmpeg is installed, the top load's CPU is also compared with ffmpeg generating the same
# signal (bench/load/ffmpeg_reference.sh).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
LOAD="$BUILD_DIR/bin/kst-load"
OUT="${OUT:-$(mktemp -d /tmp/kst-targets-XXXXXX)}"
REPEATS="${REPEATS:-3}"
if [ "${QUICK:-0}" = 1 ]; then
  TOP=15; DEFAULT=15; TIMER=60; SWEEP=10; REPEATS=1
else
  TOP=60; DEFAULT=60; TIMER=600; SWEEP=30
fi
[ -x "$LOAD" ] || { echo "targets.sh: $LOAD not built" >&2; exit 2; }
command -v jq >/dev/null || { echo "targets.sh: jq is needed" >&2; exit 2; }
mkdir -p "$OUT"

run() { # name, kst-load options...
  local name="$1"; shift
  "$LOAD" --json "$@" > "$OUT/$name.json"
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
field() { jq -r "$2" "$OUT/$1.json"; }
verdict() { # condition (awk expression), text
  if awk "BEGIN {exit !($1)}"; then echo "  pass  $2"; else echo "  FAIL  $2"; fi
}

echo "results in $OUT (load average $(cut -d' ' -f1-3 /proc/loadavg))"

# Top load: 16 x 10.24M samples/s, media sample 0.1 s, each format on all channels.
for f in int16 int32 float32 float64; do
  for i in $(seq "$REPEATS"); do
    run "top-$f-$i" --rate 10.24M --format "$f" --duration "$TOP" --warmup 3
  done
done
# Default settings: 12800 samples/s, 16 channels, 0.1 s.
for i in $(seq "$REPEATS"); do run "default-$i" --duration "$DEFAULT" --warmup 2; done
# Timer: 10 ms period.
run timer --media-sample-length 10ms --duration "$TIMER" --warmup 2
# Media sample lengths at 1.28M samples/s x 16.
LENGTHS="1ms 2ms 5ms 10ms 20ms 50ms 100ms 200ms 500ms 1s 2s"
for len in $LENGTHS; do
  run "sweep-$len" --rate 1.28M --media-sample-length "$len" --duration "$SWEEP" --warmup 2
done

echo
echo "top load (16 x 10.24M, 0.1 s, ${TOP} s per run, median of $REPEATS):"
printf "  %-8s %10s %10s %7s %7s %9s %9s\n" format cpu/data-s floor ratio missed steady/des growthMiB
top_int32=0
for f in int16 int32 float32 float64; do
  files=$(seq "$REPEATS" | sed "s/^/top-$f-/")
  cpu=$(for n in $files; do field "$n" .cpu.cpu_per_data_s; done | median)
  floor=$(for n in $files; do field "$n" .cpu.floor_per_data_s; done | median)
  ratio=$(for n in $files; do field "$n" .cpu.ratio; done | median)
  missed=$(for n in $files; do field "$n" '[.realtime.missed_ticks_wall_clock, (.realtime.missed_ticks_probe // 0)] | max'; done | sort -g | tail -1)
  steady=$(for n in $files; do field "$n" .memory.steady_ratio; done | sort -g | tail -1)
  growth=$(for n in $files; do field "$n" '.memory.growth_bytes / 1048576'; done | sort -g | tail -1)
  printf "  %-8s %10.4f %10.4f %6.2fx %7s %9.3f %9.3f\n" "$f" "$cpu" "$floor" "$ratio" "$missed" "$steady" "$growth"
  verdict "$missed == 0" "$f: zero missed ticks"
  verdict "$ratio <= 2.5" "$f: cpu per data-second at most 2.5x the memset floor (median ratio $ratio)"
  verdict "$steady <= 1.25" "$f: steady resident at most 1.25x the design's bytes ($steady)"
  verdict "$growth <= 1" "$f: no growth over the window (at most 1 MiB: $growth)"
  [ "$f" = int32 ] && top_int32=$cpu
done

top_int16=$(for n in $(seq "$REPEATS" | sed "s/^/top-int16-/"); do field "$n" .cpu.cpu_per_data_s; done | median)
if command -v ffmpeg >/dev/null; then
  echo
  ffmpeg_cpu=$(for i in $(seq "$REPEATS"); do
    SECONDS_OF_DATA=10 bash "$ROOT/bench/load/ffmpeg_reference.sh" | tee -a "$OUT/ffmpeg.txt" | awk '{print $5}'
  done | median)
  factor=$(awk "BEGIN {print $ffmpeg_cpu / $top_int16}")
  echo "ffmpeg generating the top load (int16, median of $REPEATS): cpu per data-second $ffmpeg_cpu, ${factor}x the filter's ($top_int16)"
  verdict "$factor >= 8" "top load at least 8x lower cpu than ffmpeg"
fi

echo
default=$(for i in $(seq "$REPEATS"); do field "default-$i" .cpu.cpu_per_data_s; done | median)
share=$(awk "BEGIN {print 100 * $default / $top_int32}")
echo "default settings (16 x 12800, 0.1 s, int32): cpu per data-second $default, ${share} % of the top load's (int32)"
verdict "$share <= 2" "default settings at most 2 % of the top load"

echo
jitter=$(field timer .times.tick_jitter.p99_ms)
ticks=$(field timer .realtime.ticks_total)
expected=$(field timer .realtime.ticks_expected)
echo "timer (10 ms, ${TIMER} s): p99 jitter $jitter ms, max $(field timer .times.tick_jitter.max_ms) ms; ticks $ticks against elapsed / period $expected"
verdict "$jitter <= 1" "p99 period jitter at most 1 ms"
verdict "($ticks - $expected) <= 1 && ($expected - $ticks) <= 1" "ticks = elapsed / period within 1"

echo
echo "media sample lengths at 16 x 1.28M (${SWEEP} s each):"
printf "  %-6s %8s %8s %10s %12s %12s\n" length missed probe cpu/data-s "latency p99" "lag (blocks)"
for len in $LENGTHS; do
  n="sweep-$len"
  printf "  %-6s %8s %8s %10.4f %10.3f ms %12.3f\n" "$len" "$(field "$n" .realtime.missed_ticks_wall_clock)" \
    "$(field "$n" .realtime.missed_ticks_probe)" "$(field "$n" .cpu.cpu_per_data_s)" \
    "$(field "$n" .times.tick_to_last_receive.p99_ms)" "$(field "$n" .realtime.max_lag_blocks)"
  verdict "$(field "$n" '[.realtime.missed_ticks_wall_clock, (.realtime.missed_ticks_probe // 0)] | max') == 0" \
    "$len: real time (no missed tick)"
done
