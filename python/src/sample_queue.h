// The bounded queue between the sink's pins and a stream() consumer. Each media sample a pin
// receives becomes one entry (its stamps, the values in volts, the native codes on request).
// When the queue is full the pin's delivery thread either waits for room (back-pressure: the
// filter's worker then waits for free buffers and the board's timer ticks that pass give no
// data, which the loss account shows as missed ticks) or leaves the entry out and counts it
// (dropped). Nothing goes missing without a count.
//
// Lock model: m_lock guards the entries, the counts and the mode; m_room is waited on by
// delivery threads for room and signalled by Pop, Close and Unbound. Nothing is called out
// under m_lock. The per-channel sample counters are touched by their pin's thread only.
#pragma once

#include "capture.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace kst::python {

struct QueuedSample {
    std::size_t channel = 0;       // position in the session's channels
    std::uint64_t firstSample = 0; // index of its first value in the channel's stream
    kst::recording::MediaSampleInfo info;
    SampleBuffer volts;              // float64
    std::optional<SampleBuffer> raw; // native codes, when kept
};

// Per channel: what the queue left out.
struct DropCounts {
    std::uint64_t mediaSamples = 0;
    std::uint64_t samples = 0;
    // Of them, those that arrived after the consumer closed the stream.
    std::uint64_t mediaSamplesAfterClose = 0;
    std::uint64_t samplesAfterClose = 0;
};

class SampleQueue {
public:
    // `capacity` entries at most (1 or more); `dropWhenFull` leaves entries out instead of waiting.
    SampleQueue(const std::vector<kst::cli::SessionChannel>& channels, std::size_t capacity, bool dropWhenFull,
                bool keepRaw);

    kst::cli::SampleTap Tap();

    // The oldest entry, if any (never waits: the caller waits on the run's news).
    std::optional<QueuedSample> Pop();
    std::size_t Size() const;
    // The consumer is done: waiting pins are released and whatever arrives later is counted and
    // left out.
    void Close();
    // The run is ending: nothing waits any more and entries are taken beyond the capacity, so
    // that the graph's stop can join the delivery threads while the consumer is not reading.
    void Unbound();

    std::vector<DropCounts> Dropped() const;

private:
    void Push(std::size_t k, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples);

    std::vector<kst::cli::SessionChannel> m_channels;
    std::vector<std::uint64_t> m_nextSample; // per channel, its pin's thread only
    const std::size_t m_capacity;
    const bool m_dropWhenFull;
    const bool m_keepRaw;

    mutable std::mutex m_lock;
    std::condition_variable m_room;
    std::deque<QueuedSample> m_entries; // guarded by m_lock
    std::vector<DropCounts> m_dropped;  // guarded by m_lock
    std::size_t m_reserved = 0;         // entries being made outside the lock; guarded by m_lock
    bool m_closed = false;              // guarded by m_lock
    bool m_unbounded = false;           // guarded by m_lock
};

} // namespace kst::python
