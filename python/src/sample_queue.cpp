// The bounded queue of stream().
#include "sample_queue.h"

#include <cstring>
#include <new>

namespace kst::python {

// A capacity of 0 is raised to 1. With 0 the test for room could never succeed, and a blocking
// Push would wait until Close or Unbound.
SampleQueue::SampleQueue(const std::vector<kst::cli::SessionChannel>& channels, std::size_t capacity, bool dropWhenFull,
                         bool keepRaw)
    : m_channels(channels), m_nextSample(channels.size(), 0), m_capacity(capacity > 0 ? capacity : 1),
      m_dropWhenFull(dropWhenFull), m_keepRaw(keepRaw), m_dropped(channels.size()) {}

kst::cli::SampleTap SampleQueue::Tap() {
    // The tap holds a plain pointer to this queue, so the queue must outlive whatever calls it.
    return [this](std::size_t k, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) {
        Push(k, info, samples);
    };
}

void SampleQueue::Push(std::size_t k, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) {
    if (k >= m_channels.size()) return;
    const std::uint64_t first = m_nextSample[k];
    // Advanced before anything can be dropped, so a loss shows as a gap. With three media samples
    // of 100 and the second dropped, the entries start at 0 and 200.
    m_nextSample[k] += samples.count;
    {
        std::unique_lock lock(m_lock);
        if (!m_dropWhenFull) {
            // Entries still being made count as taken room: with a capacity of 4, three entries
            // and one reservation make the next Push wait. Close and Unbound also end the wait.
            m_room.wait(lock, [this] { return m_closed || m_unbounded || m_entries.size() + m_reserved < m_capacity; });
        }
        const bool full = !m_unbounded && m_entries.size() + m_reserved >= m_capacity;
        if (m_closed || full) {
            DropCounts& d = m_dropped[k];
            ++d.mediaSamples;
            d.samples += samples.count;
            if (m_closed) {
                ++d.mediaSamplesAfterClose;
                d.samplesAfterClose += samples.count;
            }
            return;
        }
        ++m_reserved; // the room is this entry's while it is made
    }
    // The copy and the conversion outside the lock; only this pin's thread adds for channel k,
    // so its entries stay in order.
    QueuedSample entry;
    entry.channel = k;
    entry.firstSample = first;
    entry.info = info;
    // Running out of memory costs this media sample, not the run: the exception stays here, the
    // reservation is given back and the loss is counted.
    try {
        GrowingBuffer volts;
        if (samples.count > 0) {
            void* to = volts.Extend(samples.count * sizeof(double));
            if (to == nullptr) throw std::bad_alloc();
            CodesToVolts(samples.format, samples.data, samples.count, m_channels[k].scaleVolt,
                         static_cast<double*>(to));
        }
        entry.volts = volts.Take(kst::recording::SampleFormat::Float64);
        if (m_keepRaw) {
            GrowingBuffer raw;
            if (samples.count > 0) {
                void* to = raw.Extend(samples.Bytes());
                if (to == nullptr) throw std::bad_alloc();
                std::memcpy(to, samples.data, samples.Bytes());
            }
            entry.raw = raw.Take(samples.format);
        }
    } catch (const std::bad_alloc&) {
        std::lock_guard lock(m_lock);
        --m_reserved;
        ++m_dropped[k].mediaSamples;
        m_dropped[k].samples += samples.count;
        return;
    }
    std::lock_guard lock(m_lock);
    --m_reserved;
    // Close may have come while the copy was made without the lock. It cleared only the entries it
    // found, so this one must be discarded and counted here.
    if (m_closed) {
        DropCounts& d = m_dropped[k];
        ++d.mediaSamples;
        d.samples += samples.count;
        ++d.mediaSamplesAfterClose;
        d.samplesAfterClose += samples.count;
        return;
    }
    m_entries.push_back(std::move(entry));
}

// Never waits: an empty queue gives nullopt, which does not say whether more will come.
std::optional<QueuedSample> SampleQueue::Pop() {
    std::optional<QueuedSample> entry;
    {
        std::lock_guard lock(m_lock);
        if (m_entries.empty()) return std::nullopt;
        entry.emplace(std::move(m_entries.front()));
        m_entries.pop_front();
    }
    // Wakes all waiters, since several channels' threads may be blocked; each tests for room again
    // under the lock.
    m_room.notify_all();
    return entry;
}

std::size_t SampleQueue::Size() const {
    std::lock_guard lock(m_lock);
    return m_entries.size();
}

void SampleQueue::Close() {
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        // Entries nobody fetched count as dropped after the close. They are then cleared, so a
        // second Close does not count them again.
        for (const QueuedSample& e : m_entries) {
            DropCounts& d = m_dropped[e.channel];
            ++d.mediaSamples;
            d.samples += e.volts.count;
            ++d.mediaSamplesAfterClose;
            d.samplesAfterClose += e.volts.count;
        }
        m_entries.clear();
    }
    m_room.notify_all();
}

void SampleQueue::Unbound() {
    {
        std::lock_guard lock(m_lock);
        // Lifts the capacity for good: waiting pushes go in, and later ones neither wait nor drop
        // for lack of room.
        m_unbounded = true;
    }
    m_room.notify_all();
}

std::vector<DropCounts> SampleQueue::Dropped() const {
    // Copied under the lock, so the counts of all channels belong to the same moment.
    std::lock_guard lock(m_lock);
    return m_dropped;
}

} // namespace kst::python
