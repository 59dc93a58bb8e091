#!/usr/bin/python3
"""CPU per second of data: kst.Synthesizer.acquire() against `kst acquire` to raw output.

Runs each in a process of its own, alternately, at the same settings (by default 16 channels at
1.28 MS/s in int16 for 5 s of signal), and prints for each run the CPU time (user + system) per
second of signal received, the wall time, and what the loss account says (lost samples and
missed timer ticks summed over the channels: a run that keeps real time misses none beyond the
board's occasional one).
`kst acquire` writes raw frames to /dev/null, so neither side pays for a disk; acquire() keeps
every value in memory as float64 (16 x 1.28 MS/s is 164 MB per second of signal).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_acquire_bench.py [--repeat 3] [--duration 5]

The modules must be registered in the settings store the environment names (kst register).
"""

import argparse
import json
import os
import pathlib
import resource
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]

PYTHON_RUN = r"""
import json, resource, sys, time, kst
rate, channels, fmt, duration = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
synth = kst.Synthesizer()
synth.channels = range(1, channels + 1)
synth.rate = rate
synth.set_format(fmt)
before = resource.getrusage(resource.RUSAGE_SELF)
start = time.monotonic()
rec = synth.acquire(duration=duration)
wall = time.monotonic() - start
after = resource.getrusage(resource.RUSAGE_SELF)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
signal = max(len(rec[c]) for c in rec.channels) / rate
print(json.dumps({"cpu_in_acquire": cpu, "wall": wall, "signal": signal,
                  "lost": sum(l["lost"] for l in rec.loss.values()),
                  "missed_ticks": sum(l["missed_ticks"] for l in rec.loss.values())}))
"""


def child_cpu(run):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = run()
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    if done.returncode != 0:
        sys.exit(f"run failed ({done.returncode}): {done.stderr.strip()}")
    return cpu, wall, done.stdout


def run_kst(kst, rate, channels, fmt, duration):
    args = [str(kst), "acquire", "-q", "--json", "--rate", str(rate), "--channels", f"1-{channels}",
            "--format", fmt, "--duration", str(duration), "-o", "/dev/null", "--output-format", "raw"]
    cpu, wall, out = child_cpu(lambda: subprocess.run(args, capture_output=True, text=True))
    summary = json.loads(out)
    loss = summary["data_loss"]  # summed over the channels
    return {"cpu": cpu, "wall": wall, "signal": summary["signal_time"], "lost": loss["lost"],
            "missed_ticks": loss["missed_ticks"]}


def run_python(rate, channels, fmt, duration):
    args = [sys.executable, "-c", PYTHON_RUN, str(rate), str(channels), fmt, str(duration)]
    cpu, wall, out = child_cpu(lambda: subprocess.run(args, capture_output=True, text=True))
    result = json.loads(out)
    result["cpu"] = cpu
    result["process_wall"] = wall
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--rate", type=float, default=1.28e6)
    parser.add_argument("--channels", type=int, default=16)
    parser.add_argument("--format", default="int16")
    parser.add_argument("--duration", type=float, default=5.0)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--kst", default=os.environ.get("KST", ROOT / "build" / "bin" / "kst"))
    args = parser.parse_args()

    rows = []
    for i in range(args.repeat):
        k = run_kst(args.kst, args.rate, args.channels, args.format, args.duration)
        p = run_python(args.rate, args.channels, args.format, args.duration)
        rows.append((k, p))
        print(f"run {i + 1}: kst acquire {k['cpu'] / k['signal']:.3f} CPU-s per data-s (wall {k['wall']:.2f} s, "
              f"lost {k['lost']}, missed ticks {k['missed_ticks']}); "
              f"acquire() {p['cpu'] / p['signal']:.3f} CPU-s per data-s for the whole process, "
              f"{p['cpu_in_acquire'] / p['signal']:.3f} in acquire() (wall {p['wall']:.2f} s, lost {p['lost']}, "
              f"missed ticks {p['missed_ticks']})", flush=True)
    kst_best = min(k["cpu"] / k["signal"] for k, _ in rows)
    py_best = min(p["cpu"] / p["signal"] for _, p in rows)
    py_in = min(p["cpu_in_acquire"] / p["signal"] for _, p in rows)
    print(f"best of {args.repeat}: kst acquire {kst_best:.3f}, acquire() {py_best:.3f} (in acquire() {py_in:.3f}) "
          f"CPU-s per data-s; ratio {py_best / kst_best:.2f} (target at most 1.5)")


if __name__ == "__main__":
    main()
