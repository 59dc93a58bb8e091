// acquire()'s stores and the buffers numpy adopts.
#include "capture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kst::python {

using kst::recording::SampleFormat;

GrowingBuffer::~GrowingBuffer() { std::free(m_data); }

// The source has to end up null and empty: both destructors call free, so a pointer left in
// `other` would be freed twice.
GrowingBuffer::GrowingBuffer(GrowingBuffer&& other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_size = other.m_capacity = 0;
}

// Asks for the largest of the need, one and a half times the present capacity, and 64 KiB. A full
// 65536-byte buffer that needs 70000 bytes grows to 98304, so small appends seldom reach realloc.
bool GrowingBuffer::Grow(std::size_t atLeast) {
    std::size_t capacity = std::max<std::size_t>({atLeast, m_capacity + m_capacity / 2, 64 * 1024});
    void* p = std::realloc(m_data, capacity);
    // When the generous size is refused, the bare need is tried once. A failed realloc leaves the
    // old block valid, so on false the data and the capacity stand as they were.
    if (p == nullptr && capacity > atLeast) {
        capacity = atLeast;
        p = std::realloc(m_data, capacity);
    }
    if (p == nullptr) return false;
    m_data = p;
    m_capacity = capacity;
    return true;
}

void GrowingBuffer::Reserve(std::size_t bytes) {
    if (bytes > m_capacity) Grow(bytes);
}

void* GrowingBuffer::Extend(std::size_t bytes) {
    if (m_size + bytes > m_capacity && !Grow(m_size + bytes)) return nullptr;
    // Computed after Grow, since realloc may have moved the block; for the same reason the pointer
    // holds only until the buffer next reallocates.
    void* at = static_cast<char*>(m_data) + m_size;
    m_size += bytes;
    return at;
}

SampleBuffer GrowingBuffer::Take(SampleFormat format) {
    SampleBuffer b;
    b.format = format;
    // An empty buffer skips the shrink, because realloc with size zero may free the block. If the
    // shrink fails, the larger block is simply kept.
    if (m_size > 0 && m_size < m_capacity) {
        // Give back what the growth reserved beyond the data.
        if (void* p = std::realloc(m_data, m_size)) m_data = p;
    }
    b.count = m_size / kst::recording::BytesPerSample(format);
    b.data = m_data;
    b.owner = std::shared_ptr<void>(m_data, [](void* p) { std::free(p); });
    m_data = nullptr;
    m_size = m_capacity = 0;
    return b;
}

// Float formats are multiplied by the scale just like integer codes: a code of 1000 at 0.0005 V
// gives 0.5 V. `volts` must have room for `count` doubles.
void CodesToVolts(SampleFormat format, const void* codes, std::size_t count, double scaleVolt, double* volts) {
    auto convert = [&](const auto* values) {
        for (std::size_t i = 0; i < count; ++i)
            volts[i] = static_cast<double>(values[i]) * scaleVolt;
    };
    switch (format) {
    case SampleFormat::Int16:
        convert(static_cast<const std::int16_t*>(codes));
        break;
    case SampleFormat::Int32:
        convert(static_cast<const std::int32_t*>(codes));
        break;
    case SampleFormat::Float32:
        convert(static_cast<const float*>(codes));
        break;
    case SampleFormat::Float64:
        convert(static_cast<const double*>(codes));
        break;
    }
}

Capture::Capture(const std::vector<kst::cli::SessionChannel>& channels, bool keepRaw, std::uint64_t expectedSamples)
    : m_keepRaw(keepRaw) {
    m_channels.resize(channels.size());
    for (std::size_t k = 0; k < channels.size(); ++k) {
        Channel& c = m_channels[k];
        c.info = channels[k];
        if (expectedSamples > 0) {
            // A refused reservation is not reported: the buffer stays empty and Extend tries again
            // when data comes.
            c.volts.Reserve(expectedSamples * sizeof(double));
            if (keepRaw) c.raw.Reserve(expectedSamples * kst::recording::BytesPerSample(c.info.format));
        }
    }
}

kst::cli::SampleTap Capture::Tap() {
    return [this](std::size_t k, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples) {
        Store(k, info, samples);
    };
}

void Capture::Store(std::size_t k, const kst::recording::MediaSampleInfo& info,
                    kst::recording::SampleSpan samples) noexcept {
    if (k >= m_channels.size()) return;
    Channel& c = m_channels[k];
    try {
        void* volts = samples.count > 0 ? c.volts.Extend(samples.count * sizeof(double)) : nullptr;
        void* raw = m_keepRaw && samples.count > 0 ? c.raw.Extend(samples.Bytes()) : nullptr;
        // Both stores take the values or neither does. If 100 values got their 800 bytes of volts
        // but no room for the codes, those 800 bytes are taken back.
        if (samples.count > 0 && (volts == nullptr || (m_keepRaw && raw == nullptr))) {
            // Out of memory: the values are left out and counted; the volts and codes stay aligned.
            if (volts != nullptr) c.volts.Retract(samples.count * sizeof(double));
            if (raw != nullptr) c.raw.Retract(samples.Bytes());
            c.notStored += samples.count;
            return;
        }
        kst::recording::MediaSampleRecord row;
        row.channel = static_cast<std::uint32_t>(k);
        // Counts stored values only, so it indexes the arrays: after 1000 stored and 500 left out,
        // the next row starts at 1000.
        row.firstSample = c.samples;
        row.sampleCount = static_cast<std::uint32_t>(samples.count);
        row.info = info;
        c.mediaSamples.push_back(row);
        if (samples.count == 0) return;
        // The channel's own scale: the one the recordings store, whatever a sample says.
        CodesToVolts(samples.format, samples.data, samples.count, c.info.scaleVolt, static_cast<double*>(volts));
        if (raw != nullptr) std::memcpy(raw, samples.data, samples.Bytes());
        c.samples += samples.count;
    } catch (const std::bad_alloc&) {
        c.notStored += samples.count;
    }
}

} // namespace kst::python
