"""Errors: a filter that is not registered, values the filter refuses or that are of the
wrong type, settings that cannot change while a stream runs, foreign settings files."""

import os

import pytest

import kst
from conftest import BIN_DIR, run_kst

REGDB_E_CLASSNOTREG = 0x80040154
VFW_E_WRONG_STATE = 0x80040227


# What the store lacks: nothing, or the components module the pins need (the synthesizer alone).
@pytest.mark.parametrize("registered, missing", [([], "kstmultiplechsynth"), (["kstmultiplechsynth.so"], "kstcomponents")])
def test_a_module_that_is_not_registered(store, tmp_path, registered, missing):
    env = dict(os.environ, KST_REGISTRY_DIR=str(tmp_path))
    for module in registered:
        assert run_kst("register", BIN_DIR / module, env=env).returncode == 0
    try:
        with pytest.raises(kst.KstError) as caught:
            kst.Synthesizer(settings_store=tmp_path)
    finally:
        os.environ["KST_REGISTRY_DIR"] = str(store)
    assert caught.value.hresult == REGDB_E_CLASSNOTREG
    assert "kst register" in str(caught.value) and missing in str(caught.value)


# (what to do, the exception, words its message must contain). KstValueError: the filter refused
# the value (it carries the filter's result code); ValueError/TypeError: checked before.
BAD_VALUES = [
    (lambda s: setattr(s, "rate", 0), kst.KstValueError, "rate"),
    (lambda s: setattr(s, "rate", 20e6), kst.KstValueError, "rate"),
    (lambda s: setattr(s, "rate", "fast"), TypeError, "rate"),
    (lambda s: setattr(s, "media_sample_length", 5), kst.KstValueError, "media_sample_length"),
    (lambda s: setattr(s, "samples_per_block", -1), ValueError, "samples_per_block"),
    (lambda s: setattr(s, "block_count", 1.5), TypeError, "block_count"),
    (lambda s: setattr(s, "amplitude_monitor", 1), TypeError, "amplitude_monitor"),
    (lambda s: setattr(s, "channels", []), ValueError, "channels"),
    (lambda s: setattr(s, "channels", [0, 1]), ValueError, "channels"),
    (lambda s: setattr(s, "channels", 3), TypeError, "channels"),
    (lambda s: s.channel(17), ValueError, "channel"),
    (lambda s: setattr(s.channel(1), "format", "int8"), ValueError, "format"),
    (lambda s: setattr(s.channel(1), "range", 7), kst.KstValueError, "range"),
    (lambda s: setattr(s.channel(1), "preroll", -1), ValueError, "preroll"),
    (lambda s: setattr(s, "signal_frequency", 0), ValueError, "signal_frequency"),
    (lambda s: setattr(s, "signal_amplitude", 1.5), ValueError, "signal_amplitude"),
    (lambda s: setattr(s, "seed", -1), ValueError, "seed"),
    (lambda s: setattr(s.channel(2), "waveform", "noise"), ValueError, "waveform"),
    (lambda s: s.acquire(duration=0), ValueError, "duration"),
    (lambda s: s.acquire(duration=1, blocks=2), ValueError, "at most one"),
    (lambda s: s.acquire(blocks=2), ValueError, "samples_per_block"),
    (lambda s: s.acquire(raw="yes"), TypeError, "raw"),
    (lambda s: s.stream(queue_size=0), ValueError, "queue_size"),
    (lambda s: s.stream(on_overflow="wait"), ValueError, "on_overflow"),
]


@pytest.mark.parametrize("case", range(len(BAD_VALUES)))
def test_bad_values_name_what_is_wrong_and_change_nothing(synth, case):
    action, error, words = BAD_VALUES[case]
    before = synth.settings()
    with pytest.raises(error) as caught:
        action(synth)
    assert words in str(caught.value)
    if isinstance(caught.value, kst.KstError):
        assert caught.value.hresult >= 0x80000000  # a failure code of the filter
    assert synth.settings() == before


def test_settings_do_not_change_while_a_stream_runs(synth):
    with synth.stream(duration=30) as stream:
        next(stream)
        with pytest.raises(kst.KstError) as caught:
            synth.rate = 20000
        assert caught.value.hresult == VFW_E_WRONG_STATE
        with pytest.raises(kst.KstError):
            synth.acquire(duration=0.1)
    synth.rate = 20000
    assert synth.rate == 20000


def test_a_file_that_is_not_a_settings_stream(synth, tmp_path):
    path = tmp_path / "wrong.settings"
    path.write_bytes(b"not the synthesizer's settings")
    with pytest.raises(kst.KstValueError) as caught:
        synth.load_settings(path)
    assert str(path) in str(caught.value)
