// Per-channel queues drained frame by frame.
#include "interleaver.h"

#include <algorithm>
#include <cstring>

namespace kst::recording {

// Queues raw element bytes per channel and copies them out as frames holding one element of each
// channel in channel order. Push feeds a queue, TakeFrames drains what all channels can match, and
// TakeRest empties the queues at the end. Both advance a read offset and leave it to Compact to
// reclaim the memory.
Interleaver::Interleaver(std::vector<std::size_t> elementSizes) {
    m_channels.resize(elementSizes.size());
    for (std::size_t i = 0; i < elementSizes.size(); ++i) {
        m_channels[i].elementSize = elementSizes[i];
        m_frameBytes += elementSizes[i];
    }
}

void Interleaver::Push(std::size_t channel, const void* data, std::size_t count) {
    Channel& c = m_channels[channel];
    const auto* bytes = static_cast<const std::byte*>(data);
    c.pending.insert(c.pending.end(), bytes, bytes + count * c.elementSize);
}

std::size_t Interleaver::TakeFrames(std::vector<std::byte>& out) {
    std::size_t frames = SIZE_MAX;
    for (const Channel& c : m_channels)
        frames = std::min(frames, c.Available());
    // The slowest channel sets the count; SIZE_MAX survives only when there are no channels at
    // all.
    if (frames == 0 || frames == SIZE_MAX) return 0;
    const std::size_t start = out.size();
    out.resize(start + frames * m_frameBytes);
    // The pointer is taken after the resize, which may have moved the buffer.
    std::byte* p = out.data() + start;
    for (std::size_t f = 0; f < frames; ++f) {
        for (Channel& c : m_channels) {
            std::memcpy(p, c.pending.data() + c.offset, c.elementSize);
            p += c.elementSize;
            c.offset += c.elementSize;
        }
    }
    for (Channel& c : m_channels) {
        c.taken += frames;
        Compact(c);
    }
    return frames;
}

std::size_t Interleaver::TakeRest(std::vector<std::byte>& out, std::vector<std::uint8_t>& present) {
    std::size_t frames = 0;
    for (const Channel& c : m_channels)
        frames = std::max(frames, c.Available());
    const std::size_t start = out.size();
    out.resize(start + frames * m_frameBytes);
    std::byte* p = out.data() + start;
    for (std::size_t f = 0; f < frames; ++f) {
        for (Channel& c : m_channels) {
            const bool have = c.Available() > 0;
            if (have) {
                std::memcpy(p, c.pending.data() + c.offset, c.elementSize);
                c.offset += c.elementSize;
                ++c.taken;
            } else {
                std::memset(p, 0, c.elementSize);
            }
            // Flags run frame by frame: with two channels, entry 5 is frame 2 of channel 1.
            present.push_back(have ? 1 : 0);
            p += c.elementSize;
        }
    }
    for (Channel& c : m_channels)
        Compact(c);
    return frames;
}

// Erases only when more than half is consumed, so fewer bytes move than are dropped: with 100
// bytes pending, offset 60 moves 40, while offset 40 waits.
void Interleaver::Compact(Channel& c) {
    if (c.offset == c.pending.size()) {
        c.pending.clear();
        c.offset = 0;
    } else if (c.offset > c.pending.size() / 2) {
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(c.offset));
        c.offset = 0;
    }
}

} // namespace kst::recording
