"""The synthesizer's settings through the package: saved and loaded streams, what inspect()
reports, and the signal values in the settings store."""

import numpy as np

import kst
from conftest import AMPLITUDE, FREQUENCY, run_kst


def test_settings_saved_and_loaded_carry_the_channels_and_formats(synth, tmp_path):
    synth.rate = 25600
    synth.channels = [2, 5]
    synth.channel(5).format = "float64"
    synth.channel(2).range = 1
    path = tmp_path / "bench.settings"
    synth.save_settings(path)

    other = kst.Synthesizer()
    assert other.channels == list(range(1, 17))
    other.load_settings(path)
    assert other.rate == 25600
    assert other.channels == [2, 5]
    assert other.formats == {2: "int32", 5: "float64"}
    assert other.ranges[2] == 1
    rec = other.acquire(duration=0.05)
    assert rec.channels == [2, 5] and rec.formats[5] == "float64"


def test_inspect_reports_what_kst_inspect_does(synth):
    synth.rate = 51200
    synth.channels = [3]
    report = synth.inspect()
    assert report["settings"]["sample_rate"] == 51200
    enabled = [c["channel"] for c in report["settings"]["channels"] if c["enabled"]]
    assert enabled == [3]
    assert report["signal"]["frequency"]["value"] == synth.signal_frequency
    assert {"clsid", "pins", "interfaces", "registration"} <= report.keys()


def test_signal_values_hold_for_the_objects_runs_and_leave_the_store_alone(synth):
    synth.signal_frequency = 250
    synth.signal_amplitude = -0.25
    assert (synth.signal_frequency, synth.signal_amplitude) == (250, -0.25)
    rec = synth.acquire(duration=0.05)
    assert rec.signal == {"frequency": 250, "amplitude": -0.25, "signal_to_noise_ratio": synth.snr}
    # Another synthesizer of the process, and the store file, keep the store's values.
    other = kst.Synthesizer()
    assert other.signal_frequency == other.rate * 0.5 / 2.56
    assert "250" not in run_kst("reg", "query", r"HKLM\SOFTWARE\Kairon\KstMultipleChSynth", "/s").stdout


def test_a_seed_repeats_the_noise_and_a_channel_takes_its_own_signal(synth):
    synth.snr = -70  # the board's default noise: within about 1 % of full scale
    synth.seed = 7
    synth.channel(2).signal_frequency = 250
    synth.channel(2).waveform = "square"
    first = synth.acquire(duration=0.05, raw=True)
    again = synth.acquire(duration=0.05, raw=True)
    synth.seed = 8
    other = synth.acquire(duration=0.05, raw=True)
    for c in (1, 2):
        n = min(len(first.raw[c]), len(again.raw[c]), len(other.raw[c]))
        np.testing.assert_array_equal(first.raw[c][:n], again.raw[c][:n])
        assert not np.array_equal(first.raw[c][:n], other.raw[c][:n])
    i = np.arange(len(first[1]))
    scale = AMPLITUDE * first.full_scale_voltage[1]
    np.testing.assert_allclose(first[1], scale * np.sin(2 * np.pi * FREQUENCY * i / first.sample_rate),
                               atol=0.012 * first.full_scale_voltage[1])
    position = (np.arange(len(first[2])) * 250 / first.sample_rate) % 1.0
    np.testing.assert_array_equal(np.sign(first[2]), np.where(position < 0.5, 1.0, -1.0))


def test_help_documents_the_public_names():
    for name in kst.__all__:
        assert getattr(kst, name).__doc__, name
    for name in ("acquire", "stream", "inspect", "load_settings", "rate", "channels"):
        assert getattr(kst.Synthesizer, name).__doc__, name
