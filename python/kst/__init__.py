"""kst: the Kairon Multiple Channel Synthesizer from Python.

Drives the synthesizer filter in-process through COM, with the same graph and recording sink
as ``kst acquire``, and hands the data over as numpy arrays in volts with their time axis:

    import kst
    synth = kst.Synthesizer()          # the filter registered with `kst register`
    synth.rate = 51200
    synth.channels = [1, 2, 3, 4]
    rec = synth.acquire(duration=1.0)  # a kst.Recording
    rec[1], rec.time(1)                # channel 1 in volts, seconds from the first sample

    with synth.stream(duration=10) as s:   # data as it arrives
        for m in s:
            print(m.channel, m.time, m.volts.max())

    rec = kst.read("run.h5")           # any recording kst acquire writes: .h5, .wav, .csv, raw

Names:
    Synthesizer   the filter: properties for its settings, acquire(), stream(), inspect()
    Recording     channels in volts, raw codes, time axis, block/sequence bounds, stamps
    Stream        iterator of MediaSample (or Block) objects, with a bounded queue
    read(path)    a Recording from a file
    KstError      a failed call, with the COM result code in .hresult
    KstValueError a value the filter refuses (also a ValueError)
    RecordingError a file that cannot be read
"""

import os as _os

from ._errors import KstError, KstValueError, RecordingError
from . import _kst

_kst._set_error_types(KstError, KstValueError, RecordingError)

from ._recording import Recording, reference_time_to_datetime  # noqa: E402
from ._stream import Block, Stream  # noqa: E402
from ._synthesizer import Channel, Synthesizer  # noqa: E402

MediaSample = _kst.MediaSample


def read(path):
    """Reads a recording written by ``kst acquire`` and returns a :class:`Recording`.

    ``path`` is the data file (``.h5``/``.hdf5``, ``.wav``/``.rf64``, ``.csv``, ``.raw``/``.bin``)
    or the description ``NAME.kst.json`` beside WAV, CSV and raw files; the values come back in
    volts (and as their native codes in ``Recording.raw``, except for CSV, which stores volts),
    with the recorded settings in ``Recording.settings``. A missing file raises
    FileNotFoundError; a truncated, corrupt or foreign one :class:`RecordingError`.
    """
    path = _os.fspath(path)
    if not _os.path.exists(path):
        raise FileNotFoundError(2, "No such recording", path)
    return Recording(_kst.read(path), path=path)


__all__ = [
    "Block", "Channel", "KstError", "KstValueError", "MediaSample", "Recording", "RecordingError", "Stream",
    "Synthesizer", "read", "reference_time_to_datetime",
]
