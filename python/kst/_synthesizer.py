"""Synthesizer: the Kairon Multiple Channel Synthesizer filter, configured and run in-process."""

import json as _json
import math as _math
import numbers as _numbers
import os as _os

from . import _kst
from ._recording import Recording
from ._stream import Stream

_FORMATS = ("int16", "int32", "float32", "float64")
_WAVEFORMS = _kst.WAVEFORMS  # the board's waveform names


def _real(name, value):
    if isinstance(value, bool) or not isinstance(value, _numbers.Real):
        raise TypeError(f"{name}: expected a number, not {type(value).__name__}")
    return float(value)


def _whole(name, value, low=None, high=None):
    if isinstance(value, bool) or not isinstance(value, _numbers.Integral):
        raise TypeError(f"{name}: expected a whole number, not {type(value).__name__}")
    value = int(value)
    if (low is not None and value < low) or (high is not None and value > high):
        raise ValueError(f"{name}: {value} is out of range ({low} to {high})")
    return value


def _setting(name, doc, check):
    def get(self):
        return self._filter.get(name)

    def set(self, value):
        self._filter.set(name, check(name, value))

    return property(get, set, doc=doc)


def _finite(name, value, low=None, high=None, above=None):
    value = _real(name, value)
    if not _math.isfinite(value):
        raise ValueError(f"{name}: {value} is not a finite number")
    if (low is not None and value < low) or (high is not None and value > high):
        raise ValueError(f"{name}: {value:g} is out of range ({low:g} to {high:g})")
    if above is not None and not value > above:
        raise ValueError(f"{name}: must be above {above:g}, not {value:g}")
    return value


# The run's signal values: (key, how a value is checked). None leaves the value to the store
# (board-wide) or to the board-wide value (per channel).
_SIGNAL_CHECKS = {
    "frequency": lambda n, v: _finite(n, v, above=0.0),
    "amplitude": lambda n, v: _finite(n, v, -1.0, 1.0),
    "noise_level": lambda n, v: _finite(n, v, -400.0, 400.0),
    "phase": lambda n, v: _finite(n, v),
    "waveform": lambda n, v: _waveform(n, v),
}


def _waveform(name, value):
    if not isinstance(value, str):
        raise TypeError(f"{name}: expected one of {', '.join(_WAVEFORMS)}, not {type(value).__name__}")
    if value.strip().lower() not in _WAVEFORMS:
        raise ValueError(f"{name}: {value!r} is not one of {', '.join(_WAVEFORMS)}")
    return value.strip().lower()


def _signal_value(key, name, doc, stored=None):
    """A signal value of the synthesizer (stored=the key of signal_settings) or of a channel."""

    def get(self):
        value = self._signal.get(key)
        if value is None and stored is not None:
            return _kst.signal_settings(self._rate())[stored]
        return value

    def set(self, value):
        self._signal[key] = None if value is None else _SIGNAL_CHECKS[key](name, value)

    return property(get, set, doc=doc)


class Channel:
    """The settings of one channel of a :class:`Synthesizer` (``synth.channel(3)``).

    The signal values (``signal_frequency``, ``signal_amplitude``, ``snr``, ``signal_phase``,
    ``waveform``) are this channel's own for the synthesizer's acquisitions; ``None`` (the
    default) takes the board-wide value.
    """

    def __init__(self, synth, number):
        self._synth = synth
        self.number = number
        self._signal = synth._channel_signals.setdefault(number, {})

    signal_frequency = _signal_value("frequency", "signal_frequency", "This channel's frequency in Hz, or None.")
    signal_amplitude = _signal_value("amplitude", "signal_amplitude",
                                     "This channel's amplitude as a fraction of full scale (-1 to 1), or None.")
    snr = _signal_value("noise_level", "snr", "This channel's signal-to-noise value in dB (-400 to 400), or None.")
    signal_phase = _signal_value("phase", "signal_phase", "This channel's phase in degrees, or None.")
    waveform = _signal_value("waveform", "waveform",
                             "This channel's waveform (sine, square, triangle, sawtooth, constant), or None.")

    @property
    def enabled(self):
        """Whether acquisitions record this channel (see :attr:`Synthesizer.channels`)."""
        return self._synth._filter.get_enabled(self.number)

    @enabled.setter
    def enabled(self, on):
        if not isinstance(on, bool):
            raise TypeError(f"enabled: expected True or False, not {type(on).__name__}")
        self._synth._filter.set_enabled(self.number, on)

    @property
    def format(self):
        """The pin's sample format: "int16", "int32", "float32" or "float64"."""
        return self._synth._filter.get_format(self.number)

    @format.setter
    def format(self, name):
        if not isinstance(name, str):
            raise TypeError(f"format: expected one of {', '.join(_FORMATS)}, not {type(name).__name__}")
        if name not in _FORMATS:
            raise ValueError(f"format: {name!r} is not one of {', '.join(_FORMATS)}")
        self._synth._filter.set_format(self.number, name)

    @property
    def range(self):
        """The input range as its full-scale voltage (31.62278, 10, 5, 3.162278, 1, 0.3162278, 0.1, 0.2)."""
        return self._synth._filter.get_range(self.number)

    @range.setter
    def range(self, volts):
        self._synth._filter.set_range(self.number, _real("range", volts))

    @property
    def preroll(self):
        """Samples the pin delivers before and after each block (0 or more)."""
        return self._synth._filter.get_preroll(self.number)

    @preroll.setter
    def preroll(self, samples):
        samples = _whole("preroll", samples, 0, 2**32 - 1)
        self._synth._filter.set_preroll(self.number, samples)
        self._synth._prerolls[self.number] = samples

    def __repr__(self):
        return (f"<kst.Channel {self.number}: {'enabled' if self.enabled else 'disabled'}, {self.format}, "
                f"{self.range:g} V, preroll {self.preroll}>")


class Synthesizer:
    """The Kairon Multiple Channel Synthesizer, created through COM in this process.

    ``Synthesizer()`` finds the filter registered in the settings store (``settings_store``
    names another store folder; it sets ``KST_REGISTRY_DIR`` for the whole process) and opens
    it. It registers nothing: when the filter or its components are not registered this raises
    a :class:`KstError` naming the missing module and the ``kst register`` line to run.

    Properties read and write the filter through its control interfaces at once: a value it
    refuses raises :class:`KstValueError` (a ValueError with the filter's ``hresult``), a value
    of the wrong type TypeError.

    The signal values (``signal_frequency``, ``signal_amplitude``, ``snr``, ``signal_phase``,
    ``waveform``, ``seed`` and each channel's own) hold for this object's acquisitions only, as
    ``kst acquire --signal-frequency ...`` holds its values for its run: they go into the
    process's own layer over the settings store for the run and never into the store file.
    Values left at None are the store's (``kst reg``), read by the board at every start. With a
    ``seed`` the noise repeats bit for bit from run to run.

    By default every channel is recorded; set :attr:`channels` to record fewer. Per-channel
    settings: ``synth.channel(n).format = "int16"``, ``.range = 5``, ``.preroll = 100``, or
    :meth:`set_format`, :meth:`set_range`, :meth:`set_preroll` for several at once.
    """

    def __init__(self, settings_store=None):
        if settings_store is not None:
            _os.environ["KST_REGISTRY_DIR"] = _os.fspath(settings_store)
        self._filter = _kst._Filter()
        self._prerolls = {}
        self._signal = {}
        self._channel_signals = {}
        self.channels = range(1, self.channel_count + 1)

    # -- the filter's settings ------------------------------------------------------------------

    rate = _setting("rate", "Samples per second and channel: whole rates from 1 to 10.24M.", _real)
    media_sample_length = _setting(
        "media_sample_length", "Seconds of data per media sample (0.001 to 2; 0.1 by default).", _real)
    buffer_length = _setting("buffer_length", "The filter's buffer length in seconds (above 0).", _real)
    samples_per_block = _setting(
        "samples_per_block", "Data samples per block; 0 acquires continuously without blocks.",
        lambda n, v: _whole(n, v, 0, 2**64 - 1))
    block_count = _setting(
        "block_count", "Blocks per sequence (1 or more; 0 for endless).",
        lambda n, v: _whole(n, v, -2**31, 2**31 - 1))
    sequence_index = _setting(
        "sequence_index", "Index of the next sequence (-1 for none); repeated sequences count up.",
        lambda n, v: _whole(n, v, -2**31, 2**31 - 1))
    overrange_threshold = _setting(
        "overrange_threshold", "Percent of full scale beyond which a media sample is flagged overrange "
        "(100.000000001 or more switches detection off).", _real)

    def _check_bool(name, value):
        if not isinstance(value, bool):
            raise TypeError(f"{name}: expected True or False, not {type(value).__name__}")
        return value

    amplitude_monitor = _setting("amplitude_monitor", "Whether the filter announces signal amplitudes.",
                                 _check_bool)
    amplitude_interval = _setting("amplitude_interval", "Seconds between announced signal amplitudes (0 or more).",
                                  _real)
    del _check_bool

    signal_frequency = _signal_value("frequency", "signal_frequency",
                                     "The signal's frequency in Hz (above 0); None: the store's.", "frequency")
    signal_amplitude = _signal_value("amplitude", "signal_amplitude",
                                     "The signal's amplitude as a fraction of full scale (-1 to 1); None: the store's.",
                                     "amplitude")
    snr = _signal_value("noise_level", "snr",
                        "The board's signal-to-noise value in dB (-400 to 400): the noise is 10^(snr/20) of full "
                        "scale, so -400 is no noise; None: the store's.", "signal_to_noise_ratio")
    signal_phase = _signal_value("phase", "signal_phase", "The signal's phase in degrees; None: the store's.")
    waveform = _signal_value("waveform", "waveform",
                             "The waveform: sine, square, triangle, sawtooth or constant; None: the store's.")

    @property
    def seed(self):
        """The noise seed (0 to 4294967295) that makes runs repeat bit for bit; None: the store's."""
        return self._signal.get("seed")

    @seed.setter
    def seed(self, value):
        self._signal["seed"] = None if value is None else _whole("seed", value, 0, 2**32 - 1)

    def _rate(self):
        return self.rate

    def _run_signal(self):
        signal = dict(self._signal)
        signal["channels"] = {n: dict(v) for n, v in self._channel_signals.items() if any(x is not None for x in v.values())}
        return signal

    @property
    def channel_count(self):
        """How many channels the synthesizer has (16)."""
        return self._filter.channel_count()

    @property
    def channels(self):
        """The channel numbers acquisitions record (ascending); set it to any iterable of them."""
        return [n for n in range(1, self.channel_count + 1) if self._filter.get_enabled(n)]

    @channels.setter
    def channels(self, numbers):
        if isinstance(numbers, (int, str)) or not hasattr(numbers, "__iter__"):
            raise TypeError("channels: expected an iterable of channel numbers, e.g. [1, 2, 3] or range(1, 5)")
        wanted = set()
        for n in numbers:
            wanted.add(_whole("channels", n, 1, self.channel_count))
        if not wanted:
            raise ValueError("channels: give at least one channel")
        for n in range(1, self.channel_count + 1):
            self._filter.set_enabled(n, n in wanted)

    def channel(self, number):
        """The settings of channel ``number`` (1 to 16) as a :class:`Channel`."""
        return Channel(self, _whole("channel", number, 1, self.channel_count))

    def _targets(self, channels):
        if channels is None:
            return self.channels
        if isinstance(channels, int):
            channels = [channels]
        return [_whole("channels", n, 1, self.channel_count) for n in channels]

    def set_format(self, format, channels=None):
        """Sets the sample format of the channels given (all recorded ones by default)."""
        for n in self._targets(channels):
            self.channel(n).format = format

    def set_range(self, volts, channels=None):
        """Sets the input range (full-scale volts) of the channels given (all recorded ones by default)."""
        for n in self._targets(channels):
            self.channel(n).range = volts

    def set_preroll(self, samples, channels=None):
        """Sets the preroll in samples of the channels given (all recorded ones by default)."""
        for n in self._targets(channels):
            self.channel(n).preroll = samples

    @property
    def formats(self):
        """``{number: format}`` of the recorded channels."""
        return {n: self._filter.get_format(n) for n in self.channels}

    @property
    def ranges(self):
        """``{number: full-scale volts}`` of the recorded channels."""
        return {n: self._filter.get_range(n) for n in self.channels}

    @property
    def prerolls(self):
        """``{number: samples}`` of the recorded channels."""
        return {n: self._filter.get_preroll(n) for n in self.channels}

    def settings(self):
        """The filter's settings as its control interfaces report them (a dict)."""
        return _json.loads(self._filter.settings_json())

    def load_settings(self, path):
        """Loads a settings stream saved by :meth:`save_settings`, ``kst acquire --save-settings``
        or the property pages; a file that is not one raises :class:`KstValueError`."""
        self._filter.load_settings(_os.fspath(path))
        self._prerolls = {}

    def save_settings(self, path):
        """Saves the filter's settings stream to ``path``, replacing the file in one step."""
        self._filter.save_settings(_os.fspath(path))

    def inspect(self):
        """What ``kst inspect --json`` reports of the filter with these settings, as a dict
        (its ``signal`` section with the signal values this object's acquisitions use)."""
        return _json.loads(self._filter.inspect_json(self._run_signal()))

    # -- acquisitions ------------------------------------------------------------------------------

    def _run_channels(self):
        return [(n, self._prerolls.get(n)) for n in self.channels]

    @staticmethod
    def _stop(duration, blocks, sequences):
        given = [name for name, v in (("duration", duration), ("blocks", blocks), ("sequences", sequences))
                 if v is not None]
        if len(given) > 1:
            raise ValueError(f"give at most one of duration, blocks and sequences (got {', '.join(given)})")
        if duration is not None:
            duration = _real("duration", duration)
            if not duration > 0:
                raise ValueError(f"duration: must be above 0 seconds, not {duration:g}")
        if blocks is not None:
            blocks = _whole("blocks", blocks, 1, 2**31 - 1)
        if sequences is not None:
            sequences = _whole("sequences", sequences, 1, 2**63 - 1)
        return duration, blocks, sequences

    def acquire(self, duration=None, blocks=None, sequences=None, raw=False):
        """Acquires the recorded channels and returns a :class:`Recording`.

        Stops after ``duration`` seconds of signal (with a stop at once, so each channel has at
        least that much, up to a media sample more), after ``blocks`` blocks (one sequence of
        that many; needs ``samples_per_block`` above 0), or after ``sequences`` sequences of
        ``block_count`` blocks each. With none of them it runs until a sequence of a finite
        number of blocks ends by itself, or until Ctrl-C, which then ends it cleanly and
        returns what arrived; with one of them Ctrl-C stops cleanly and raises
        KeyboardInterrupt. ``raw=True`` also keeps the native codes (``Recording.raw``).

        The GIL is released while the acquisition runs. A failure of the board or the graph
        raises :class:`KstError`.
        """
        duration, blocks, sequences = self._stop(duration, blocks, sequences)
        if not isinstance(raw, bool):
            raise TypeError(f"raw: expected True or False, not {type(raw).__name__}")
        data = self._filter.acquire(self._run_channels(), duration, blocks, sequences, self._run_signal(), raw)
        return Recording(data)

    def stream(self, duration=None, blocks=None, sequences=None, raw=False, by="media_sample", queue_size=64,
               on_overflow="block"):
        """Starts an acquisition and returns a :class:`Stream` of its data as it arrives.

        The stop conditions are those of :meth:`acquire`. ``by="block"`` gathers each channel's
        media samples into :class:`Block` objects. ``queue_size`` bounds the media samples
        waiting for the consumer; when it is full ``on_overflow="block"`` holds the filter back
        and ``"drop"`` leaves new media samples out, counted in ``Stream.dropped``. Use it as a
        context manager (``with synth.stream(duration=1) as s: for m in s: ...``): leaving the
        block stops the acquisition.
        """
        duration, blocks, sequences = self._stop(duration, blocks, sequences)
        if not isinstance(raw, bool):
            raise TypeError(f"raw: expected True or False, not {type(raw).__name__}")
        if by not in ("media_sample", "block"):
            raise ValueError(f"by: expected 'media_sample' or 'block', not {by!r}")
        if on_overflow not in ("block", "drop"):
            raise ValueError(f"on_overflow: expected 'block' or 'drop', not {on_overflow!r}")
        queue_size = _whole("queue_size", queue_size, 1, 2**31 - 1)
        if by == "block" and self.samples_per_block == 0:
            raise ValueError("by='block': the acquisition is continuous and has no blocks; "
                             "set samples_per_block above 0")
        engine = self._filter.stream(self._run_channels(), duration, blocks, sequences, self._run_signal(), raw,
                                     queue_size, on_overflow == "drop")
        return Stream(engine, by)

    def __repr__(self):
        return (f"<kst.Synthesizer {self.rate:g} samples/s, channels {self.channels}, "
                f"media samples of {self.media_sample_length:g} s>")


__all__ = ["Channel", "Synthesizer"]
