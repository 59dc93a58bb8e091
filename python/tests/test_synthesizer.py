"""The synthesizer's settings through the package: saved and loaded streams, what inspect()
reports, and the signal values in the settings store."""

import kst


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


def test_signal_values_go_to_the_store_kst_acquire_reads(synth, tmp_path):
    synth.signal_frequency = 250
    synth.signal_amplitude = -0.25
    assert (synth.signal_frequency, synth.signal_amplitude) == (250, -0.25)
    rec = synth.acquire(duration=0.05)
    assert rec.signal == {"frequency": 250, "amplitude": -0.25, "signal_to_noise_ratio": synth.snr}


def test_help_documents_the_public_names():
    for name in kst.__all__:
        assert getattr(kst, name).__doc__, name
    for name in ("acquire", "stream", "inspect", "load_settings", "rate", "channels"):
        assert getattr(kst.Synthesizer, name).__doc__, name
