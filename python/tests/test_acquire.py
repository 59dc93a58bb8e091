"""acquire() on the real filter and timer: values against the sine model, times against the
rate, blocks, prerolls and sequences against the settings, the GIL and Ctrl-C."""

import threading

import numpy as np
import pytest

from conftest import AMPLITUDE, FREQUENCY, python_script

FORMATS = ["int16", "int32", "float32", "float64"]
RAW_TYPES = {"int16": np.int16, "int32": np.int32, "float32": np.float32, "float64": np.float64}
# Volts per code of the integer formats at full scale 1; float formats carry fractions of full scale.
CODE_STEP = {"int16": 2.0**-15, "int32": 2.0**-31, "float32": 2.0**-23, "float64": 2.0**-50}


def sine(recording, channel):
    n = np.arange(len(recording[channel]))
    return AMPLITUDE * recording.full_scale_voltage[channel] * np.sin(2 * np.pi * FREQUENCY * n / recording.sample_rate)


def test_every_format_and_range_follows_the_sine_model(synth):
    # One channel per format, crossed with two input ranges.
    synth.channels = [1, 2, 3, 4, 5, 6, 7, 8]
    for i, fmt in enumerate(FORMATS):
        for k, volts in enumerate((10.0, 0.2)):
            channel = synth.channel(1 + 2 * i + k)
            channel.format = fmt
            channel.range = volts
    rec = synth.acquire(duration=0.2, raw=True)

    assert rec.channels == list(range(1, 9))
    assert rec.ended_by == "duration"
    for c in rec.channels:
        fmt = rec.formats[c]
        v = rec[c]
        assert v.dtype == np.float64
        assert len(v) >= 0.2 * synth.rate, c
        assert rec.raw[c].dtype == RAW_TYPES[fmt] and len(rec.raw[c]) == len(v)
        np.testing.assert_array_equal(v, rec.raw[c].astype(np.float64) * rec.scale_volt[c])
        tolerance = 3 * CODE_STEP[fmt] * rec.full_scale_voltage[c] + 1e-12
        assert np.max(np.abs(v - sine(rec, c))) <= tolerance, (c, fmt)
        loss = rec.loss[c]
        assert loss["produced"] == loss["delivered"] == len(v) and loss["lost"] == 0 and loss["gaps"] == 0


def test_times_follow_the_rate_from_the_first_sample(synth):
    synth.rate = 25600
    rec = synth.acquire(duration=0.1)
    for c in rec.channels:
        t = rec.time(c)
        np.testing.assert_allclose(t, np.arange(len(t)) / 25600.0, atol=1e-9)
    rows = rec.rows(1)
    data = rows[rows["sample_count"] > 0]
    # Each media sample begins where the last one ended, in reference times and in media times.
    np.testing.assert_array_equal(np.diff(data["reference_start"]), data["sample_count"][:-1] * 10_000_000 // 25600)
    np.testing.assert_allclose(data["media_start"][1:], data["media_stop"][:-1])
    assert rec.start_time.tzinfo is not None
    assert abs(rec.start_reference_time - int(data["reference_start"][0])) == 0
    assert rec.settings["sample_rate"] == 25600 and rec.signal["frequency"] == FREQUENCY


def test_blocks_and_prerolls_follow_the_settings(synth):
    synth.samples_per_block = 400
    synth.block_count = 5
    synth.channel(1).preroll = 30
    rec = synth.acquire(blocks=3)

    assert rec.ended_by == "blocks"
    assert synth.block_count == 5  # the run's block count is the user's again
    for c, preroll in ((1, 30), (2, 0)):
        blocks = rec.blocks(c)
        assert [stop - start for start, stop in blocks] == [400 + 2 * preroll] * 3, c
        rows = rec.rows(c)
        assert sorted(set(rows["block_index"][rows["sample_count"] > 0])) == [0, 1, 2]
        assert rows["preroll"].any() == (preroll > 0)
        assert len(rec.sequences(c)) == 1
    assert rec.settings["prerolls"] == {"Channel1": 30, "Channel2": 0}


def test_sequences_count_up_from_the_sequence_index(synth):
    synth.samples_per_block = 200
    synth.block_count = 2
    synth.sequence_index = 7
    rec = synth.acquire(sequences=3)

    assert rec.ended_by == "sequences"
    assert synth.sequence_index == 7
    for c in rec.channels:
        rows = rec.rows(c)
        assert sorted(set(rows["sequence_index"])) == [7, 8, 9]
        assert len(rec.sequences(c)) == 3
        assert len(rec.blocks(c)) == 6
        assert len(rec[c]) == 6 * 200


def test_a_sequence_of_finite_blocks_ends_by_itself(synth):
    synth.samples_per_block = 300
    synth.block_count = 2
    rec = synth.acquire()
    assert rec.ended_by == "sequence end"
    assert [len(rec[c]) for c in rec.channels] == [600, 600]


def test_the_gil_is_released_while_acquiring(synth):
    done = threading.Event()
    result = {}

    def acquire():
        result["rec"] = synth.acquire(duration=0.3)
        done.set()

    worker = threading.Thread(target=acquire)
    worker.start()
    spins = 0
    while not done.is_set():
        spins += 1
    worker.join()
    # Python code ran on this thread all along: a held GIL would have stopped it for 0.3 s.
    assert spins > 10000
    assert len(result["rec"][1]) >= 3000


def test_ctrl_c_stops_cleanly(store):
    # In a process of its own, so that the signal reaches only it.
    code = r"""
import os, signal, threading, kst
s = kst.Synthesizer()
s.channels = [1]
s.rate = 1000
def interrupt():
    threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
interrupt()
rec = s.acquire()                # no stop condition: Ctrl-C ends it and returns the data
print("returned", rec.ended_by, len(rec[1]) > 0, rec.loss[1]["lost"])
interrupt()
try:
    s.acquire(duration=3600)     # with one: it stops cleanly and the interrupt goes on
except KeyboardInterrupt:
    print("interrupted")
rec = s.acquire(duration=0.05)   # and the synthesizer is free again
print("again", rec.ended_by)
with s.stream() as stream:       # a stream stops cleanly too, and the interrupt goes on
    next(stream)
    interrupt()
    try:
        for m in stream:
            pass
    except KeyboardInterrupt:
        print("stream interrupted", stream.running, stream.stats()["channels"][1]["lost"])
"""
    done = python_script(code)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:4] == ["returned interrupt True 0", "interrupted", "again duration",
                                           "stream interrupted False 0"]
