"""Recording: the channels of one acquisition in volts with their time axis and stamps."""

import datetime as _datetime
import json as _json

import numpy as _np

# Reference times count 100-ns units since 1601-01-01 UTC.
_EPOCH_1601 = _datetime.datetime(1601, 1, 1, tzinfo=_datetime.timezone.utc)
_UNITS_PER_SECOND = 10_000_000

_TABLE_DTYPE = _np.dtype([
    ("channel", _np.int32),
    ("first_sample", _np.uint64),
    ("sample_count", _np.uint32),
    ("reference_start", _np.int64),
    ("reference_stop", _np.int64),
    ("media_start", _np.float64),
    ("media_stop", _np.float64),
    ("block_index", _np.uint32),
    ("sequence_index", _np.int32),
    ("discontinuity", _np.bool_),
    ("preroll", _np.bool_),
    ("start_of_block", _np.bool_),
    ("end_of_block", _np.bool_),
    ("start_of_sequence", _np.bool_),
    ("end_of_sequence", _np.bool_),
    ("overrange", _np.bool_),
    ("scale_norm", _np.float64),
    ("scale_volt", _np.float64),
])


def reference_time_to_datetime(reference_time):
    """A reference time (100-ns units since 1601-01-01 UTC) as an aware UTC datetime."""
    return _EPOCH_1601 + _datetime.timedelta(microseconds=int(reference_time) // 10)


class Recording:
    """The channels of one acquisition: values in volts, time axis, stamps and settings.

    Returned by :meth:`kst.Synthesizer.acquire` and :func:`kst.read` alike. Channels are named
    by their numbers (1 to 16); ``recording[3]`` is channel 3 in volts.

    Attributes:
        channels: the channel numbers, ascending.
        sample_rate: samples per second and channel.
        volts: ``{number: float64 array}``, the values in volts.
        raw: ``{number: array}``, the native codes in the pin's format (int16, int32, float32 or
            float64), or ``None`` for a channel whose codes were not kept (``acquire(raw=False)``,
            CSV files, which store volts).
        formats: ``{number: "int16" | "int32" | "float32" | "float64"}``.
        full_scale_voltage: ``{number: volts}``, each channel's input range.
        scale_volt: ``{number: volts per code}``.
        media_samples: a numpy structured array with one row per media sample and channel
            (``channel``, ``first_sample``, ``sample_count``, ``reference_start``,
            ``reference_stop``, ``media_start``, ``media_stop``, ``block_index``,
            ``sequence_index``, the flags ``discontinuity``, ``preroll``, ``start_of_block``,
            ``end_of_block``, ``start_of_sequence``, ``end_of_sequence``, ``overrange``, and
            ``scale_norm``, ``scale_volt``).
        start_reference_time: the first sample's reference time (100-ns units since
            1601-01-01 UTC); ``start_time`` is the same as a UTC datetime.
        settings: the filter's settings during the run as recorded (a dict; prerolls and
            signal values included).
        signal: ``{"frequency", "amplitude", "signal_to_noise_ratio"}`` of the synthesizer.
        loss: for an acquisition, ``{number: {"produced", "delivered", "lost", "gaps",
            "unflagged_gaps", "missed_ticks", ...}}`` as ``kst acquire`` accounts for it;
            ``None`` for a recording read from a file.
        complete: the recording was closed properly (``False`` for a file cut short).
        ended_by: how an acquisition ended ("duration", "blocks", "sequences",
            "sequence end", "interrupt", "not closed"); ``None`` for a file.
        errors: errors the synthesizer reported during the acquisition.
        notices: things a reader noticed that do not make the file unreadable.
        path: the file it was read from, or ``None``.
    """

    def __init__(self, data, path=None):
        self.path = path
        infos = data["channels"]
        self.channels = [c["number"] for c in infos]
        self.names = {c["number"]: c["name"] for c in infos}
        self.sample_rate = float(data["sample_rate"])
        self.formats = {c["number"]: c["format"] for c in infos}
        self.full_scale_voltage = {c["number"]: c["full_scale_voltage"] for c in infos}
        self.scale_volt = {c["number"]: c["scale_volt"] for c in infos}
        self.volts = dict(zip(self.channels, data["volts"]))
        self.raw = dict(zip(self.channels, data["raw"]))
        self._file_times = dict(zip(self.channels, data["times"]))
        columns = data["media_samples"]
        n = len(columns["channel"])
        table = _np.empty(n, dtype=_TABLE_DTYPE)
        for name in _TABLE_DTYPE.names:
            table[name] = columns[name]
        self.media_samples = table
        text = data.get("filter_settings") or ""
        try:
            self.settings = _json.loads(text) if text else {}
        except ValueError:
            self.settings = {}
        self.signal = {
            "frequency": data["signal_frequency"],
            "amplitude": data["signal_amplitude"],
            "signal_to_noise_ratio": data["signal_to_noise_ratio"],
        }
        self.complete = bool(data["complete"])
        self.notices = list(data.get("notices", []))
        self.loss = data.get("loss")
        self.ended_by = data.get("ended_by")
        self.errors = list(data.get("errors", []))
        timed = table[(table["sample_count"] > 0) & (table["reference_start"] != 0)]
        if len(timed):
            self.start_reference_time = int(timed["reference_start"].min())
        else:
            self.start_reference_time = int(data["utc_start_time"])
        self._times = {}

    @property
    def start_time(self):
        """The first sample's time as an aware UTC datetime."""
        return reference_time_to_datetime(self.start_reference_time)

    def _channel(self, channel):
        if isinstance(channel, str) and channel.startswith("Channel") and channel[7:].isdigit():
            channel = int(channel[7:])
        if channel not in self.volts:
            raise KeyError(f"channel {channel!r} is not in this recording (channels {self.channels})")
        return channel

    def __getitem__(self, channel):
        return self.volts[self._channel(channel)]

    def __contains__(self, channel):
        try:
            self._channel(channel)
        except KeyError:
            return False
        return True

    def __len__(self):
        return len(self.channels)

    def __iter__(self):
        return iter(self.channels)

    def rows(self, channel):
        """The media-sample rows of one channel, in the order of its samples."""
        channel = self._channel(channel)
        rows = self.media_samples[self.media_samples["channel"] == channel]
        return rows[_np.argsort(rows["first_sample"], kind="stable")]

    def time(self, channel):
        """Seconds from the recording's first sample to each sample of the channel (float64).

        Taken from the media samples' reference times, so the gaps between blocks and
        sequences show; where a file holds no stamps, sample index / rate.
        """
        channel = self._channel(channel)
        if channel in self._times:
            return self._times[channel]
        count = len(self.volts[channel])
        rows = self.rows(channel)
        rows = rows[(rows["sample_count"] > 0) & (rows["reference_start"] != 0)]
        if len(rows):
            counts = rows["sample_count"].astype(_np.int64)
            starts = rows["first_sample"].astype(_np.int64)
            within = _np.arange(int(counts.sum()), dtype=_np.int64) - _np.repeat(_np.cumsum(counts) - counts, counts)
            where = _np.repeat(starts, counts) + within
            keep = where < count
            offsets = (rows["reference_start"] - self.start_reference_time).astype(_np.float64) / _UNITS_PER_SECOND
            times = _np.full(count, _np.nan)
            times[where[keep]] = (_np.repeat(offsets, counts) + within / self.sample_rate)[keep]
        elif self._file_times.get(channel) is not None:
            times = _np.asarray(self._file_times[channel], dtype=_np.float64)
            times = times - times[0] if len(times) else times
        else:
            times = _np.arange(count, dtype=_np.float64) / self.sample_rate
        self._times[channel] = times
        return times

    def _spans(self, channel, start_flag, end_flag):
        rows = self.rows(channel)
        spans, start = [], None
        for row in rows:
            if row[start_flag]:
                start = int(row["first_sample"])
            if row[end_flag] and start is not None:
                spans.append((start, int(row["first_sample"]) + int(row["sample_count"])))
                start = None
        if start is not None:
            spans.append((start, len(self.volts[self._channel(channel)])))
        return spans

    def blocks(self, channel):
        """(start, stop) sample indices of each block of the channel, prerolls included.

        A block runs from its media sample with the start-of-block flag to the one with the
        end-of-block flag; a block still open at the end runs to the last sample.
        """
        return self._spans(channel, "start_of_block", "end_of_block")

    def sequences(self, channel):
        """(start, stop) sample indices of each acquisition sequence of the channel."""
        return self._spans(channel, "start_of_sequence", "end_of_sequence")

    def discontinuities(self, channel):
        """Sample indices where a media sample flagged as a discontinuity begins."""
        rows = self.rows(channel)
        return rows["first_sample"][rows["discontinuity"]].astype(_np.int64)

    def overrange(self, channel):
        """(start, stop) sample indices of the media samples flagged overrange."""
        rows = self.rows(channel)
        rows = rows[rows["overrange"]]
        return [(int(r["first_sample"]), int(r["first_sample"]) + int(r["sample_count"])) for r in rows]

    def to_xarray(self):
        """The recording as an xarray object (needs the optional package xarray).

        Channels of equal length and times give one DataArray with dimensions
        ``("channel", "time")``; otherwise a Dataset with one variable per channel, each on
        its own time dimension. Values are volts; attributes carry the rate and start time.
        """
        try:
            import xarray
        except ImportError as e:
            raise ImportError("Recording.to_xarray needs the package xarray (apt install python3-xarray)") from e
        attrs = {
            "sample_rate": self.sample_rate,
            "start_time": self.start_time.isoformat(),
            "units": "V",
        }
        lengths = {len(self.volts[c]) for c in self.channels}
        if self.channels and len(lengths) == 1:
            first = self.time(self.channels[0])
            if all(_np.array_equal(self.time(c), first, equal_nan=True) for c in self.channels):
                values = _np.stack([self.volts[c] for c in self.channels])
                return xarray.DataArray(values, dims=("channel", "time"),
                                        coords={"channel": self.channels, "time": first},
                                        name="volts", attrs=attrs)
        variables = {}
        for c in self.channels:
            dim = f"time_{self.names[c]}"
            variables[self.names[c]] = xarray.DataArray(self.volts[c], dims=(dim,),
                                                        coords={dim: self.time(c)}, attrs={"units": "V"})
        return xarray.Dataset(variables, attrs=attrs)

    def __repr__(self):
        counts = ", ".join(f"{c}: {len(self.volts[c])}" for c in self.channels)
        where = f" from {self.path}" if self.path else ""
        return f"<kst.Recording{where} at {self.sample_rate:g} samples/s, samples per channel {{{counts}}}>"
