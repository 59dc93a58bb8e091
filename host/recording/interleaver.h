// Turns per-channel streams of fixed-size elements into frames of one element per channel,
// for the formats that interleave (multi-channel WAV, CSV, raw).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::recording {

class Interleaver {
public:
    explicit Interleaver(std::vector<std::size_t> elementSizes);

    std::size_t Channels() const { return m_channels.size(); }
    std::size_t FrameBytes() const { return m_frameBytes; }
    void Push(std::size_t channel, const void* data, std::size_t count);
    // Appends every whole frame that all channels have delivered to `out`; returns how many.
    std::size_t TakeFrames(std::vector<std::byte>& out);
    // Appends the frames left at the end, zero bytes standing in for channels that ran short;
    // `present` gets one entry per element (1 = a delivered element). Returns the frame count.
    std::size_t TakeRest(std::vector<std::byte>& out, std::vector<std::uint8_t>& present);
    // Elements of a channel that have gone out in frames so far.
    std::uint64_t Taken(std::size_t channel) const { return m_channels[channel].taken; }

private:
    struct Channel {
        std::size_t elementSize = 0;
        std::vector<std::byte> pending;
        std::size_t offset = 0; // bytes of `pending` already taken
        std::uint64_t taken = 0;
        std::size_t Available() const { return (pending.size() - offset) / elementSize; }
    };
    void Compact(Channel& c);

    std::vector<Channel> m_channels;
    std::size_t m_frameBytes = 0;
};

} // namespace kst::recording
