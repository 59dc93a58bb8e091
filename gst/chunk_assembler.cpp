// The channels' media samples joined into buffers.
#include "chunk_assembler.h"

#include <cstring>
#include <utility>

namespace kst::gst {

using kst::recording::BytesPerSample;
using kst::recording::MediaSampleInfo;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

namespace {

// The sample bytes are copied into the buffer without swapping, so the formats named here are the
// little-endian ones. A new SampleFormat needs a case here, or it ends up as UNKNOWN.
GstAudioFormat AudioFormatOf(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16:
        return GST_AUDIO_FORMAT_S16LE;
    case SampleFormat::Int32:
        return GST_AUDIO_FORMAT_S32LE;
    case SampleFormat::Float32:
        return GST_AUDIO_FORMAT_F32LE;
    case SampleFormat::Float64:
        return GST_AUDIO_FORMAT_F64LE;
    }
    return GST_AUDIO_FORMAT_UNKNOWN;
}

// Writes `count` values of `Bytes` bytes each to every `stride`-th place of `out`.
template <std::size_t Bytes>
void Scatter(std::byte* out, std::size_t stride, const std::byte* in, std::size_t count) {
    // The size is a template argument so that each memcpy has a constant length; memcpy also puts
    // no alignment demand on either pointer.
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(out + i * stride, in + i * Bytes, Bytes);
}

} // namespace

// The member initializers set buffer to null first, so the assignment finds no old buffer to
// release.
Chunk::Chunk(Chunk&& other) noexcept { *this = std::move(other); }

Chunk& Chunk::operator=(Chunk&& other) noexcept {
    if (this != &other) {
        if (buffer != nullptr) gst_buffer_unref(buffer);
        // Taking the pointer out of the source leaves one owner for the reference, so the source's
        // destructor releases nothing.
        buffer = std::exchange(other.buffer, nullptr);
        frames = other.frames;
        referenceStart = other.referenceStart;
        referenceStop = other.referenceStop;
        timesValid = other.timesValid;
        discontinuity = other.discontinuity;
        preroll = other.preroll;
        endOfBlock = other.endOfBlock;
        endOfSequence = other.endOfSequence;
        blockIndex = other.blockIndex;
        sequenceIndex = other.sequenceIndex;
        overrange = std::move(other.overrange);
    }
    return *this;
}

Chunk::~Chunk() {
    if (buffer != nullptr) gst_buffer_unref(buffer);
}

void ChunkAssembler::Configure(std::size_t channels, SampleFormat format, int rate, bool interleaved,
                               std::size_t maxPending) {
    std::lock_guard lock(m_lock);
    m_channels = channels;
    m_format = format;
    m_interleaved = interleaved;
    // A bound of 0 would make the wait in Add impossible to satisfy while the stream flows, so at
    // least one chunk is allowed.
    m_maxPending = maxPending > 0 ? maxPending : 1;
    gst_audio_info_init(&m_info);
    std::vector<GstAudioChannelPosition> positions(channels, GST_AUDIO_CHANNEL_POSITION_NONE);
    if (channels == 1) positions[0] = GST_AUDIO_CHANNEL_POSITION_MONO;
    gst_audio_info_set_format(&m_info, AudioFormatOf(format), rate, static_cast<gint>(channels), positions.data());
    // Set after gst_audio_info_set_format, which fills the structure anew with the interleaved
    // layout.
    m_info.layout = interleaved ? GST_AUDIO_LAYOUT_INTERLEAVED : GST_AUDIO_LAYOUT_NON_INTERLEAVED;
    m_next.assign(channels, m_first);
    m_flowing = false;
}

void ChunkAssembler::Add(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples) {
    std::unique_lock lock(m_lock);
    if (m_closed || !m_failure.empty() || channel >= m_channels) return;
    // Empty media samples are exempt from the format check, since they carry only flags.
    if (samples.count > 0 && samples.format != m_format) {
        Fail("channel " + std::to_string(channel + 1) + " delivers " +
             std::string(kst::recording::FormatName(samples.format)) + " samples, not the negotiated " +
             std::string(kst::recording::FormatName(m_format)));
        return;
    }
    // The index is claimed before any waiting, so a channel's n-th media sample belongs to chunk n
    // however long its thread is held here.
    const std::uint64_t index = m_next[channel]++;
    // Back-pressure while the stream flows: wait until the streaming thread has taken enough.
    m_taken.wait(lock, [&] { return m_closed || !m_failure.empty() || !m_flowing || index < m_first + m_maxPending; });
    // The wait gives up the lock, so Close or a failure may have come in between; the pending
    // chunks may be gone.
    if (m_closed || !m_failure.empty()) return;
    if (!m_flowing) DropOldest(index);
    while (m_pending.size() <= index - m_first)
        m_pending.emplace_back();
    Pending& p = m_pending[index - m_first];
    Chunk& c = p.chunk;
    // The first channel to arrive fixes the chunk's length, stamps and indexes and allocates the
    // buffer for all channels; later ones must match its length.
    if (p.contributed == 0) {
        c.frames = samples.count;
        c.referenceStart = info.referenceStart;
        c.referenceStop = info.referenceStop;
        c.timesValid = info.referenceStart != 0 || info.referenceStop != 0;
        c.blockIndex = info.blockIndex;
        c.sequenceIndex = info.sequenceIndex;
        c.preroll = info.preroll;
        if (samples.count > 0) {
            // For example, 480 frames of 2 channels at 4 bytes take 3840 bytes, in either layout.
            const gsize bytes = samples.count * m_channels * BytesPerSample(m_format);
            c.buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
            if (c.buffer == nullptr) {
                Fail("no memory for a buffer of " + std::to_string(bytes) + " bytes");
                return;
            }
            if (!m_interleaved)
                gst_buffer_add_audio_meta(c.buffer, &m_info, static_cast<gsize>(samples.count), nullptr);
            // The mapping stays open across the Add calls of all channels and is closed by the
            // last one, before Take can hand the chunk out.
            p.mapped = gst_buffer_map(c.buffer, &p.map, GST_MAP_WRITE) != FALSE;
            if (!p.mapped) {
                Fail("cannot map a buffer of " + std::to_string(bytes) + " bytes");
                return;
            }
        }
    } else if (samples.count != c.frames) {
        Fail("channel " + std::to_string(channel + 1) + " delivers " + std::to_string(samples.count) +
             " samples where the first channel delivers " + std::to_string(c.frames) +
             "; the channels must share one preroll");
        return;
    }
    if (samples.count > 0) CopyIn(p, channel, samples);
    // Unlike the stamps, these flags are collected from all channels: one flagged media sample
    // marks the whole chunk.
    c.discontinuity = c.discontinuity || info.discontinuity;
    c.endOfBlock = c.endOfBlock || info.endOfBlock;
    c.endOfSequence = c.endOfSequence || info.endOfSequence;
    if (info.overrange) c.overrange.push_back(static_cast<int>(channel));
    if (++p.contributed == m_channels) {
        Unmap(p);
        // Take looks only at the front chunk, so finishing a later one need not wake it; Take
        // checks the front again before it waits.
        if (index == m_first) m_added.notify_all();
    }
}

void ChunkAssembler::CopyIn(Pending& p, std::size_t channel, const SampleSpan& samples) {
    const std::size_t bytes = BytesPerSample(m_format);
    auto* out = reinterpret_cast<std::byte*>(p.map.data);
    const auto* in = static_cast<const std::byte*>(samples.data);
    if (!m_interleaved) {
        // Planes lie one after another without gaps, matching the audio meta added without
        // explicit offsets. With 100 two-byte samples, position 2 starts at byte 400.
        std::memcpy(out + channel * samples.count * bytes, in, samples.count * bytes);
        return;
    }
    // Four channels of 2 bytes give a stride of 8, so position 2 fills bytes 4, 12, 20 and so on.
    const std::size_t stride = m_channels * bytes;
    out += channel * bytes;
    switch (bytes) {
    case 2:
        Scatter<2>(out, stride, in, samples.count);
        break;
    case 4:
        Scatter<4>(out, stride, in, samples.count);
        break;
    default:
        Scatter<8>(out, stride, in, samples.count);
        break;
    }
}

void ChunkAssembler::DropOldest(std::uint64_t index) {
    // Stops at an unfinished front chunk because other channels still have to write into its
    // mapped buffer; the queue can then grow past the bound. With a bound of 4 and m_first 0,
    // index 4 drops chunk 0 only.
    while (index >= m_first + m_maxPending && !m_pending.empty() && m_pending.front().contributed == m_channels) {
        Chunk c = std::move(m_pending.front().chunk);
        m_pending.pop_front();
        ++m_first;
        m_dropped = true;
        if (c.endOfBlock || c.endOfSequence) {
            if (c.buffer != nullptr) gst_buffer_unref(c.buffer);
            // Cleared so that the destructor of whoever receives this end marker does not release
            // the buffer a second time.
            c.buffer = nullptr;
            c.frames = 0;
            m_ends.push_back(std::move(c));
        }
    }
}

void ChunkAssembler::SetFlowing(bool flowing) {
    std::lock_guard lock(m_lock);
    m_flowing = flowing;
    // Threads waiting in Add wake, see that the stream no longer flows and go on to DropOldest
    // instead.
    if (!flowing) m_taken.notify_all();
}

void ChunkAssembler::Unmap(Pending& p) {
    if (p.mapped) gst_buffer_unmap(p.chunk.buffer, &p.map);
    p.mapped = false;
}

void ChunkAssembler::Fail(const std::string& reason) {
    // Keeps the first reason, as later failures are often consequences. The failure lasts until
    // Reset, and both conditions are signalled because Take and Add wait on different ones.
    if (m_failure.empty()) m_failure = reason;
    m_added.notify_all();
    m_taken.notify_all();
}

// Checks in a fixed order: failure, unlock or close, saved ends, finished chunks, then a wake. A
// stop therefore wins over data still queued, and a wake is reported only once no finished chunk
// is left.
ChunkAssembler::Result ChunkAssembler::Take(Chunk& chunk) {
    std::unique_lock lock(m_lock);
    for (;;) {
        if (!m_failure.empty()) return Result::Failed;
        if (m_unlocked || m_closed) return Result::Unlocked;
        // Saved ends come from chunks older than any still pending, so handing them out first
        // keeps the stream's order.
        if (!m_ends.empty()) {
            chunk = std::move(m_ends.front());
            m_ends.pop_front();
            return Result::Chunk;
        }
        if (!m_pending.empty() && m_pending.front().contributed == m_channels) {
            chunk = std::move(m_pending.front().chunk);
            m_pending.pop_front();
            ++m_first;
            // A chunk without a buffer leaves the flag set, so the mark lands on the first real
            // data after the gap.
            if (m_dropped && chunk.buffer != nullptr) {
                chunk.discontinuity = true;
                m_dropped = false;
            }
            m_taken.notify_all();
            return Result::Chunk;
        }
        if (m_woken) {
            m_woken = false;
            return Result::Woken;
        }
        m_added.wait(lock);
    }
}

void ChunkAssembler::Wake() {
    std::lock_guard lock(m_lock);
    // The flag is remembered, so a Wake that arrives before Take waits is not lost; several before
    // the next look count as one.
    m_woken = true;
    m_added.notify_all();
}

void ChunkAssembler::Unlock() {
    std::lock_guard lock(m_lock);
    m_unlocked = true;
    m_flowing = false;
    m_added.notify_all();
    m_taken.notify_all();
}

void ChunkAssembler::UnlockStop() {
    // Does not set the stream flowing again; that takes a separate SetFlowing(true).
    std::lock_guard lock(m_lock);
    m_unlocked = false;
}

void ChunkAssembler::Close() {
    std::lock_guard lock(m_lock);
    m_closed = true;
    // Buffers must be unmapped before clear() releases them through the Chunk destructor.
    for (Pending& p : m_pending)
        Unmap(p);
    m_pending.clear();
    m_ends.clear();
    m_added.notify_all();
    m_taken.notify_all();
}

void ChunkAssembler::Reset() {
    std::lock_guard lock(m_lock);
    for (Pending& p : m_pending)
        Unmap(p);
    m_pending.clear();
    m_ends.clear();
    m_dropped = false;
    m_flowing = false;
    // m_first and m_next restart together, because their difference is a chunk's position in
    // m_pending. The configured format stays, and so does m_unlocked, which only UnlockStop
    // clears.
    m_first = 0;
    m_next.assign(m_channels, 0);
    m_woken = false;
    m_closed = false;
    m_failure.clear();
}

std::string ChunkAssembler::Failure() const {
    std::lock_guard lock(m_lock);
    // Returns a copy made under the lock, as a channel thread may set the text at any time.
    return m_failure;
}

} // namespace kst::gst
