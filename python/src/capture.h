// What acquire() keeps of a run: per channel the values in volts (and, on request, the native
// codes) in buffers that become the numpy arrays without another copy, and the stamps of every
// media sample. Also the buffer type the package hands to numpy.
//
// Threads: the tap of channel k runs only on that pin's delivery thread and touches only
// channel k's store, so the stores need no lock; the controlling thread reads them after the
// graph has stopped (the graph's stop joins the delivery threads).
#pragma once

#include "acquisition_session.h"
#include "recording_sink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kst::python {

// Samples of one format in memory that numpy may adopt: `owner` keeps `data` alive.
struct SampleBuffer {
    kst::recording::SampleFormat format = kst::recording::SampleFormat::Float64;
    std::shared_ptr<void> owner;
    void* data = nullptr;
    std::size_t count = 0;
};

// A buffer that grows by realloc (which moves large blocks by remapping pages, not copying).
class GrowingBuffer {
public:
    GrowingBuffer() = default;
    ~GrowingBuffer();
    GrowingBuffer(const GrowingBuffer&) = delete;
    GrowingBuffer& operator=(const GrowingBuffer&) = delete;
    GrowingBuffer(GrowingBuffer&& other) noexcept;

    // Room for `bytes` more; returns where they go, or nullptr when memory ran out.
    void* Extend(std::size_t bytes);
    // Takes back the last `bytes` that Extend gave.
    void Retract(std::size_t bytes) { m_size -= std::min(bytes, m_size); }
    void Reserve(std::size_t bytes);
    std::size_t Size() const { return m_size; }
    // Hands the bytes over as a buffer of `format` (the buffer is empty afterwards).
    SampleBuffer Take(kst::recording::SampleFormat format);

private:
    bool Grow(std::size_t atLeast);

    void* m_data = nullptr;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

// Converts `count` native values of `format` at `codes` into volts at `volts` (code x scaleVolt).
void CodesToVolts(kst::recording::SampleFormat format, const void* codes, std::size_t count, double scaleVolt,
                  double* volts);

// The stores of acquire().
class Capture {
public:
    // One store per channel of the session, in its order; `expectedSamples` per channel is
    // reserved up front (0: grow as data comes).
    Capture(const std::vector<kst::cli::SessionChannel>& channels, bool keepRaw, std::uint64_t expectedSamples);

    // The sink's tap: stores what channel k received.
    kst::cli::SampleTap Tap();

    struct Channel {
        kst::cli::SessionChannel info;
        GrowingBuffer volts; // float64
        GrowingBuffer raw;   // native codes, when kept
        std::uint64_t samples = 0;
        std::vector<kst::recording::MediaSampleRecord> mediaSamples;
        std::uint64_t notStored = 0; // samples left out because memory ran out
    };
    // After the graph stopped.
    std::vector<Channel>& Channels() { return m_channels; }
    bool KeepsRaw() const { return m_keepRaw; }

private:
    void Store(std::size_t k, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) noexcept;

    std::vector<Channel> m_channels;
    const bool m_keepRaw;
};

} // namespace kst::python
