"""stream(): a consumer that falls behind gets back-pressure or counted drops, never a silent
loss; leaving the with block stops the acquisition."""

import numpy as np
import pytest

from conftest import wait_until


def received(stream, channel):
    return stream.stats()["channels"][channel]["media_samples"]


def test_a_consumer_that_falls_behind(synth):
    # For each policy: the consumer reads nothing until the sink has received more than the
    # queue holds, then everything. Every value the sink received is either handed over or
    # counted as dropped, per channel.
    for policy in ("drop", "block"):
        with synth.stream(duration=0.4, queue_size=3, on_overflow=policy) as stream:
            if policy == "drop":
                wait_until(lambda: received(stream, 1) > 10, "media samples beyond the queue")
            else:
                wait_until(lambda: stream.stats()["queued"] == 3, "a full queue")
                assert received(stream, 1) + received(stream, 2) <= 3 + 2  # the pins wait
            got = {1: 0, 2: 0}
            values = {1: [], 2: []}
            for m in stream:
                got[m.channel] += len(m)
                values[m.channel].append((m.first_sample, m.volts))
            stats = stream.stats()
        assert not stream.running and stats["ended_by"] == "duration", policy
        for c in (1, 2):
            s = stats["channels"][c]
            assert got[c] + s["dropped_samples"] == s["delivered"] == s["produced"], (policy, c)
            assert s["lost"] == 0 and s["unflagged_gaps"] == 0
            if policy == "drop":
                assert s["dropped_media_samples"] > 0
            else:
                assert s["dropped_samples"] == 0
                # Handed over in order and without holes.
                firsts = [f for f, _ in values[c]]
                lengths = [len(v) for _, v in values[c]]
                assert firsts == list(np.cumsum([0] + lengths[:-1]))


def test_leaving_the_with_block_stops_the_acquisition(synth):
    with synth.stream() as stream:  # no stop condition: it would run until Ctrl-C
        first = next(stream)
        assert first.channel in (1, 2) and first.start_of_block and first.time == 0.0
    stats = stream.stats()
    assert not stream.running and stats["ended_by"] == "closed"
    assert list(stream) == []
    # What arrived after the close is counted, not lost silently.
    for c in (1, 2):
        s = stats["channels"][c]
        assert s["lost"] == 0
    # The filter is free again.
    assert len(synth.acquire(duration=0.05)[1]) >= 500


def test_an_exception_in_the_with_block_stops_the_acquisition(synth):
    with pytest.raises(RuntimeError, match="consumer failed"):
        with synth.stream(duration=30) as stream:
            next(stream)
            raise RuntimeError("consumer failed")
    assert not stream.running


def test_blocks_come_whole(synth):
    synth.samples_per_block = 250
    synth.block_count = 3
    synth.channel(2).preroll = 10
    with synth.stream(by="block", raw=True) as stream:
        blocks = list(stream)
    for c, size in ((1, 250), (2, 270)):
        mine = [b for b in blocks if b.channel == c]
        assert [b.block_index for b in mine] == [0, 1, 2]
        assert all(len(b) == size and len(b.raw) == size for b in mine)
    assert stream.stats()["ended_by"] == "sequence end"
