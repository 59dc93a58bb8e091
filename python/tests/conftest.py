"""Fixtures of the package's tests: a settings store of their own with both modules registered,
and a synthesizer with a clean signal (no noise) so that values can be checked against the model."""

import os
import pathlib
import subprocess
import sys
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BIN_DIR = pathlib.Path(os.environ.get("KST_BIN_DIR", ROOT / "build" / "bin"))
KST = BIN_DIR / "kst"

# The signal of the tests: a sine whose noise is 400 dB below it, so values follow the model.
FREQUENCY = 100.0
AMPLITUDE = 0.5
QUIET = -400.0


def run_kst(*args, env=None):
    """Runs the kst program; returns the completed process (its output as text)."""
    return subprocess.run([str(KST), *map(str, args)], capture_output=True, text=True, env=env, timeout=120)


@pytest.fixture(scope="session")
def store(tmp_path_factory):
    """A settings store folder with the components and the synthesizer registered."""
    folder = tmp_path_factory.mktemp("store")
    os.environ["KST_REGISTRY_DIR"] = str(folder)
    done = run_kst("register")
    assert done.returncode == 0, done.stderr
    return folder


@pytest.fixture
def synth(store):
    """A synthesizer of two channels at 10 kHz in media samples of 10 ms, with the quiet sine."""
    import kst

    s = kst.Synthesizer()
    s.channels = [1, 2]
    s.rate = 10000
    s.media_sample_length = 0.01
    s.signal_frequency = FREQUENCY
    s.signal_amplitude = AMPLITUDE
    s.snr = QUIET
    return s


def wait_until(condition, what, timeout=30.0):
    """Polls `condition` until it holds; fails naming `what` when it never does."""
    end = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > end:
            pytest.fail(f"timed out waiting for {what}")
        time.sleep(0.005)


def python_script(code, env=None, timeout=120):
    """Runs `code` in a fresh interpreter with the package on its path."""
    full = dict(os.environ if env is None else env)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=full, timeout=timeout)
