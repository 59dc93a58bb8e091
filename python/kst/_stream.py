"""Stream: media samples or whole blocks as an acquisition delivers them."""

import numpy as _np


class Block:
    """One block of one channel, assembled from its media samples by ``stream(by="block")``.

    Attributes: ``channel`` (number), ``volts`` (float64 array, prerolls included), ``raw``
    (native codes or ``None``), ``first_sample`` (index of its first value in the channel's
    stream), ``time`` (seconds from the stream's first media sample), ``block_index``,
    ``sequence_index``, ``overrange`` (any media sample of it was flagged), ``discontinuity``
    (its first media sample was flagged) and ``media_samples`` (the :class:`MediaSample`
    objects it was made of).
    """

    def __init__(self, samples):
        first = samples[0]
        self.channel = first.channel
        self.media_samples = samples
        self.volts = _np.concatenate([s.volts for s in samples]) if samples else _np.empty(0)
        raws = [s.raw for s in samples]
        self.raw = _np.concatenate(raws) if all(r is not None for r in raws) else None
        self.first_sample = first.first_sample
        self.time = first.time
        self.block_index = first.block_index
        self.sequence_index = first.sequence_index
        self.overrange = any(s.overrange for s in samples)
        self.discontinuity = first.discontinuity

    def __len__(self):
        return len(self.volts)

    def __repr__(self):
        return (f"<kst.Block Channel{self.channel} block {self.block_index} of sequence {self.sequence_index}, "
                f"{len(self.volts)} values at {self.time:g} s>")


class Stream:
    """An acquisition that hands over its data as it arrives.

    Made by :meth:`kst.Synthesizer.stream`; iterate over it for :class:`MediaSample` objects
    (or :class:`Block` objects with ``by="block"``) of all channels in the order they arrive.
    Use it as a context manager: leaving the ``with`` block, by its end, ``break`` or an
    exception, stops the acquisition and the graph. Iteration ends when the stop condition is
    reached (or the sequence ends by itself); Ctrl-C stops the acquisition cleanly and raises
    KeyboardInterrupt.

    The queue between the filter and the consumer holds ``queue_size`` media samples. When it
    is full, ``on_overflow="block"`` makes the filter wait (back-pressure: the board then skips
    timer ticks, counted as ``missed_ticks``), and ``on_overflow="drop"`` leaves the new media
    sample out and counts it in :attr:`dropped`. Nothing is lost without a count.
    """

    def __init__(self, engine, by):
        self._engine = engine
        self._by = by
        self._pending = {}
        self._ready = []

    def __iter__(self):
        return self

    def __next__(self):
        if self._by == "media_sample":
            return self._engine.next()
        while not self._ready:
            try:
                sample = self._engine.next()
            except StopIteration:
                # Blocks still open when the stream ended come out as they are.
                for samples in self._pending.values():
                    if samples:
                        self._ready.append(Block(samples))
                self._pending.clear()
                if not self._ready:
                    raise
                break
            samples = self._pending.setdefault(sample.channel, [])
            if sample.start_of_block and samples:
                self._ready.append(Block(samples))
                samples = self._pending[sample.channel] = []
            samples.append(sample)
            if sample.end_of_block:
                self._ready.append(Block(samples))
                self._pending[sample.channel] = []
        return self._ready.pop(0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        """Stops the acquisition and the graph; what was still queued is counted as dropped."""
        self._engine.close()

    @property
    def running(self):
        """True until the acquisition has ended and its graph stopped."""
        return self._engine.running

    def stats(self):
        """Per channel the loss account and what the queue left out, and the run's state.

        ``{"channels": {number: {"produced", "delivered", "lost", "gaps", "unflagged_gaps",
        "missed_ticks", "media_samples", "blocks", "sequences", "discontinuities", "overrange",
        "dropped_media_samples", "dropped_samples", "dropped_after_close"}}, "queued",
        "running", "ended_by", "errors"}``. ``dropped_*`` count what the queue left out
        (``on_overflow="drop"``, and whatever arrived or was still queued after close()).
        """
        return self._engine.stats()

    @property
    def dropped(self):
        """``{number: samples}`` the queue left out because the consumer fell behind or closed."""
        return {n: c["dropped_samples"] for n, c in self.stats()["channels"].items()}
