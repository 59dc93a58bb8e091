// Joins the channels' media samples into GStreamer buffers. The recording sink hands every
// channel's media samples over on that channel's delivery thread; the n-th media sample of
// each channel covers the same samples, so the n-th of all channels make the n-th chunk: one
// buffer of every channel's values, interleaved (one copy, straight into the buffer) or one
// plane per channel, with the stamps and flags of the media samples.
//
// Lock model: m_lock guards every member below it; the channels' threads copy into a chunk's
// buffer under it (the copy is short against a media sample's duration), and the streaming
// thread takes finished chunks under it. Nothing outside the assembler is called with m_lock
// held except the GStreamer buffer functions.
//
// Back-pressure only while the stream flows (SetFlowing(true): the streaming thread is taking
// chunks): a channel thread whose chunk lies more than the bound ahead of the streaming thread
// waits, and the filter's worker then waits for free media samples, as behind any slow sink.
// Otherwise (paused, or before the graph runs) a channel thread never waits: the oldest
// finished chunks lose their data instead, their block and sequence ends are kept, and the next
// chunk taken is flagged as a discontinuity. The channel threads must not wait then: the graph's
// own state changes wait for the filter's worker, which waits for them. Close() releases every
// waiting thread for good.
#pragma once

#include "recording.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kst::gst {

// One chunk: a buffer of every channel's values (null for a chunk of empty media samples: a
// block or sequence end without data) and what its media samples say.
struct Chunk {
    GstBuffer* buffer = nullptr; // owned; frames x channels values
    std::uint64_t frames = 0;
    std::int64_t referenceStart = 0; // 100-ns units, wall clock
    std::int64_t referenceStop = 0;
    bool timesValid = false;
    bool discontinuity = false; // any channel's media sample
    bool preroll = false;
    bool endOfBlock = false;
    bool endOfSequence = false;
    std::uint32_t blockIndex = 0;
    std::int32_t sequenceIndex = -1;
    std::vector<int> overrange; // positions of the channels whose media sample is flagged overrange

    Chunk() = default;
    Chunk(Chunk&& other) noexcept;
    Chunk& operator=(Chunk&& other) noexcept;
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk();
};

class ChunkAssembler {
public:
    // What a Take found.
    enum class Result { Chunk, Woken, Unlocked, Failed };

    // `channels` values of `format` per frame at `rate`; interleaved or one plane per channel;
    // at most `maxPending` chunks wait for the streaming thread.
    void Configure(std::size_t channels, kst::recording::SampleFormat format, int rate, bool interleaved,
                   std::size_t maxPending);

    // A channel's media sample (on its delivery thread). A media sample of another format, or
    // whose length differs from the other channels' for the same chunk, fails the assembler.
    void Add(std::size_t channel, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples);

    // Waits for the next finished chunk, a Wake() (a notification to look at), an Unlock() or a
    // failure; with Result::Chunk the chunk is moved to `chunk`.
    Result Take(Chunk& chunk);
    // Wakes a Take once (any thread).
    void Wake();
    // Whether the streaming thread takes chunks (see the top); not flowing after Configure.
    void SetFlowing(bool flowing);
    // Makes Take return Result::Unlocked until UnlockStop() (the element's unlock/unlock_stop);
    // the stream stops flowing too.
    void Unlock();
    void UnlockStop();
    // Releases every waiting thread for good and drops what is pending; Add then drops its
    // media samples. Called before the graph stops, so no delivery thread stays blocked here.
    void Close();
    // Empties the assembler for a new run (graph stopped, no channel thread inside).
    void Reset();
    // The reason of a failure (empty while none).
    std::string Failure() const;

private:
    struct Pending {
        Chunk chunk;
        GstMapInfo map{};
        bool mapped = false;
        std::size_t contributed = 0;
    };
    void Fail(const std::string& reason);                                                          // with m_lock held
    static void Unmap(Pending& pending);                                                           // with m_lock held
    void CopyIn(Pending& pending, std::size_t channel, const kst::recording::SampleSpan& samples); // with m_lock held
    // Not flowing: the oldest finished chunks give up their data until chunk `index` lies within
    // the bound (or the oldest is unfinished). With m_lock held.
    void DropOldest(std::uint64_t index);

    mutable std::mutex m_lock;
    std::condition_variable m_added; // a chunk finished, a wake, an unlock, a close or a failure
    std::condition_variable m_taken; // a chunk was taken, or the assembler closed
    std::size_t m_channels = 0;      // guarded by m_lock
    kst::recording::SampleFormat m_format = kst::recording::SampleFormat::Int16; // guarded by m_lock
    GstAudioInfo m_info{};                                                       // guarded by m_lock
    bool m_interleaved = true;                                                   // guarded by m_lock
    std::size_t m_maxPending = 4;                                                // guarded by m_lock
    std::deque<Pending> m_pending;     // guarded by m_lock; chunk m_first + i at position i
    std::uint64_t m_first = 0;         // guarded by m_lock; index of the oldest chunk not taken
    std::vector<std::uint64_t> m_next; // guarded by m_lock; per channel, the index of its next media sample
    std::deque<Chunk> m_ends;          // guarded by m_lock; block and sequence ends of dropped chunks
    bool m_dropped = false;            // guarded by m_lock; data was dropped since the last chunk taken
    bool m_flowing = false;            // guarded by m_lock
    bool m_woken = false;              // guarded by m_lock
    bool m_unlocked = false;           // guarded by m_lock
    bool m_closed = false;             // guarded by m_lock
    std::string m_failure;             // guarded by m_lock
};

} // namespace kst::gst
