"""read() of every recording kst acquire writes, against what acquire() returns for the same
settings and noise seed (both runs give the same values bit for bit), and of files that are not
right."""

import numpy as np
import pytest

import kst
from conftest import AMPLITUDE, FREQUENCY, run_kst

# kst acquire outputs: name, whether its values are native codes (CSV stores volts).
OUTPUTS = ["run.h5", "wav.wav", "table.csv", "plain.raw"]
# What read() is given for each: the data file, or the description of per-channel WAV files.
READ_PATHS = {"run.h5": "run.h5", "wav.wav": "wav.wav.kst.json", "table.csv": "table.csv", "plain.raw": "plain.raw"}
NOISY = -50.0  # dB: noise that shows in every code
COMMON = ["acquire", "-q", "--channels", "1,2", "--rate", "10k", "--media-sample-length", "0.01",
          "--samples-per-block", "500", "--blocks", "4",
          "--signal-frequency", FREQUENCY, "--signal-amplitude", AMPLITUDE, "--snr", NOISY]
SIGNAL_KEY = r"HKLM\SOFTWARE\Kairon\KstMultipleChSynth"


@pytest.fixture
def seeded(synth):
    """The noise seed in the store, where kst acquire and the synthesizer's board read it."""
    done = run_kst("reg", "add", SIGNAL_KEY, "/v", "NoiseSeed", "/d", "1234", "/f")
    assert done.returncode == 0, done.stderr
    synth.snr = NOISY
    yield synth
    run_kst("reg", "delete", SIGNAL_KEY, "/v", "NoiseSeed", "/f")


@pytest.fixture
def recorded(seeded, tmp_path):
    """kst acquire's outputs of 0.2 s of channels 1 (int16, 5 V) and 2 (float32) with a preroll."""
    synth = seeded
    synth.channel(1).format = "int16"
    synth.channel(1).range = 5
    synth.channel(2).format = "float32"
    synth.channel(1).preroll = 20
    synth.samples_per_block = 500
    synth.block_count = 4
    args = COMMON + ["--format", "1:int16", "--format", "2:float32", "--range", "1:5", "--preroll", "1:20"]
    for name in OUTPUTS:
        args += ["-o", tmp_path / name]
    done = run_kst(*args)
    assert done.returncode == 0, done.stderr
    return tmp_path


def test_every_format_reads_back_as_acquire_gives_it(seeded, recorded):
    synth = seeded
    reference = synth.acquire(raw=True)  # one sequence of 4 blocks, as the files hold
    assert reference.ended_by == "sequence end"
    for name in OUTPUTS:
        path = recorded / READ_PATHS[name]
        codes = not name.endswith(".csv")
        rec = kst.read(path)
        assert rec.complete, path
        assert rec.channels == [1, 2] and rec.sample_rate == 10000, path
        assert rec.formats == {1: "int16", 2: "float32"}, path
        assert rec.full_scale_voltage[1] == 5, path
        assert rec.settings["prerolls"] == {"Channel1": 20, "Channel2": 0}, path
        # Both runs describe themselves alike: settings, signal per channel, the seed.
        assert rec.settings == reference.settings, path
        assert rec.settings["signal"]["noise_seed"] == 1234
        assert rec.loss is None and rec.ended_by is None
        for c in (1, 2):
            assert len(rec[c]) == len(reference[c]) == 4 * 500 + (8 * 20 if c == 1 else 0), (path, c)
            if codes:
                np.testing.assert_array_equal(rec.raw[c], reference.raw[c], err_msg=str(path))
                np.testing.assert_array_equal(rec[c], reference[c], err_msg=str(path))
            else:
                assert rec.raw[c] is None
                np.testing.assert_allclose(rec[c], reference[c], rtol=1e-6, atol=1e-9, err_msg=str(path))
            assert [b[1] - b[0] for b in rec.blocks(c)] == [b[1] - b[0] for b in reference.blocks(c)], path
            np.testing.assert_allclose(np.diff(rec.time(c)), np.diff(reference.time(c)), atol=1e-9)



def test_an_interleaved_wav_reads_back_as_acquire_gives_it(seeded, tmp_path):
    synth = seeded
    # Channels of one format share one multi-channel file.
    done = run_kst(*COMMON, "--format", "int32", "-o", tmp_path / "both.wav")
    assert done.returncode == 0, done.stderr
    synth.set_format("int32")
    synth.samples_per_block = 500
    synth.block_count = 4
    reference = synth.acquire(raw=True)
    rec = kst.read(tmp_path / "both.wav")
    for c in (1, 2):
        np.testing.assert_array_equal(rec.raw[c], reference.raw[c])
        np.testing.assert_array_equal(rec[c], reference[c])


# Files that are not what they claim: each read raises RecordingError naming the file.
def _truncated(path, source):
    data = source.read_bytes()
    path.write_bytes(data[: len(data) // 3])


def _garbage(path, source):
    path.write_bytes(b"\x89HDF\r\n\x1a\n" + bytes(range(256)) * 8)


def _bad_description(path, source):
    path.write_text("{ not json")


@pytest.mark.parametrize("name, make", [
    ("cut.h5", _truncated),
    ("noise.h5", _garbage),
    ("bad.kst.json", _bad_description),
    ("cut.wav", _truncated),
])
def test_a_corrupt_file_is_a_recording_error(recorded, name, make):
    source = recorded / ("run.h5" if name.endswith(".h5") else "wav_Channel1.wav")
    path = recorded / name
    make(path, source)
    with pytest.raises(kst.RecordingError) as caught:
        kst.read(path)
    assert name in str(caught.value)
    assert isinstance(caught.value, kst.KstError)


def test_a_missing_file_is_file_not_found(tmp_path):
    with pytest.raises(FileNotFoundError):
        kst.read(tmp_path / "none.h5")


def test_to_xarray_when_xarray_is_installed(recorded):
    rec = kst.read(recorded / "run.h5")
    try:
        import xarray  # noqa: F401
    except ImportError:
        with pytest.raises(ImportError, match="xarray"):
            rec.to_xarray()
        return
    data = rec.to_xarray()
    # Channels of different lengths (a preroll on one) give one variable each on its own time axis.
    np.testing.assert_array_equal(data["Channel1"].values, rec[1])
    np.testing.assert_array_equal(data["Channel2"].coords["time_Channel2"].values, rec.time(2))
    assert data.attrs["sample_rate"] == 10000
