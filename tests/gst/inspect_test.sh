#!/usr/bin/env bash
# gst-inspect-1.0 finds kstsrc on GST_PLUGIN_PATH and lists every one of its properties with
# its range and default.
set -euo pipefail
out="$(gst-inspect-1.0 kstsrc)"
status=0
for property in channels rate media-sample-length buffer-length input-range preroll samples-per-block \
  block-count sequence-index overrange-threshold amplitude-interval signal-frequency signal-amplitude \
  signal-to-noise-ratio duration noise-seed channel-signals num-buffers; do
  if ! grep -Eq "^  ${property} *:" <<<"$out"; then
    echo "gst-inspect-1.0 kstsrc does not list the property ${property}" >&2
    status=1
  fi
done
for expected in 'Range: 1 - 10240000 Default: 12800' 'String. Default: "1-16"' 'format: { (string)S16LE, (string)S32LE, (string)F32LE, (string)F64LE }'; do
  if ! grep -Fq "$expected" <<<"$out"; then
    echo "gst-inspect-1.0 kstsrc does not show: $expected" >&2
    status=1
  fi
done
exit $status
