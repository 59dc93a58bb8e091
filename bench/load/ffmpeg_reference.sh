#!/usr/bin/env bash
# The reference generator of the top load's CPU target: ffmpeg generating the board's default
# signal (a sine of rate x 0.5 / 2.56 Hz at amplitude 0.5, plus white noise of amplitude
# 10^(-70/20) drawn independently per channel) on 16 channels at 10.24M samples/s, in blocks of
# 0.1 s, stored as 16-bit integers and thrown away. Prints the CPU seconds (user + system) per
# data-second. Nothing here is part of the project's setup: ffmpeg must already be installed.
#   SECONDS_OF_DATA  data-seconds to generate (default 10)
#   RATE             samples per second and channel (default 10240000)
#   CODEC            output sample codec (default pcm_s16le; pcm_f64le for the Float64 load)
set -euo pipefail
command -v ffmpeg >/dev/null || { echo "ffmpeg_reference.sh: ffmpeg is not installed" >&2; exit 2; }
DATA="${SECONDS_OF_DATA:-10}"
RATE="${RATE:-10240000}"
CODEC="${CODEC:-pcm_s16le}"
CHANNELS=16
BLOCK=$((RATE / 10))
FREQ=$(awk "BEGIN {printf \"%.0f\", $RATE * 0.5 / 2.56}")
NOISE=$(awk "BEGIN {printf \"%.9f\", 10 ^ (-70 / 20)}")

graph="sine=frequency=$FREQ:sample_rate=$RATE:samples_per_frame=$BLOCK,aformat=sample_fmts=dbl,volume=0.5,asplit=$CHANNELS"
for c in $(seq 0 $((CHANNELS - 1))); do graph+="[s$c]"; done
for c in $(seq 0 $((CHANNELS - 1))); do
  graph+=";anoisesrc=sample_rate=$RATE:amplitude=$NOISE:color=white:seed=$((c + 1)):nb_samples=$BLOCK[n$c]"
  graph+=";[s$c][n$c]amix=inputs=2:normalize=0[c$c]"
done
graph+=";"
for c in $(seq 0 $((CHANNELS - 1))); do graph+="[c$c]"; done
graph+="join=inputs=$CHANNELS:channel_layout=hexadecagonal[out]"

times=$( { /usr/bin/time -f "%U %S" ffmpeg -nostdin -hide_banner -loglevel error -filter_complex "$graph" \
  -map "[out]" -t "$DATA" -c:a "$CODEC" -f null - ; } 2>&1 | tail -1)
awk -v t="$times" -v d="$DATA" 'BEGIN {split(t, a, " "); printf "ffmpeg cpu per data-second %.4f (user %.2f s, system %.2f s over %s data-s)\n", (a[1] + a[2]) / d, a[1], a[2], d}'
