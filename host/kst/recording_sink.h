// The recording sink: a filter on the platform's base classes with one input pin per recorded
// channel. Each pin reads what a media sample carries (its reference times and flags, and the
// maker's sample properties: block and sequence boundaries, media times, overrange, scale
// factors) and hands the values with their stamps to every writer of the run. Nothing is
// dropped silently: every pin counts what it received and what each writer took, and follows
// its stamps (StreamAccount) to count what the filter produced but never arrived.
//
// Threads: a pin's Receive runs on the delivery thread of the upstream pin (one output queue
// per channel). Lock model: m_lock guards the counts, the writers' failures and the pins'
// formats; it is never held while a writer, the tap or the wake-up callback is called (the
// writers serialise themselves). The writers and the callbacks are set before the graph runs
// and not changed while it runs.
#pragma once

#include "recording_writer.h"

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <platform/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kst::cli {

// Sees every media sample a pin received, after the writers: its channel (position in the
// sink's pins), the stamps and the values.
using SampleTap = std::function<void(std::size_t channel, const kst::recording::MediaSampleInfo& info,
                                     kst::recording::SampleSpan samples)>;
// Runs on the pin's thread when a media sample arrived, before the writers see it: its channel,
// stamps, number of values and arrival time on the timer clock (timeGetTime). A slow sink is
// made here (kst acquire --sink-delay).
using ReceiveHook = std::function<void(std::size_t channel, const kst::recording::MediaSampleInfo& info,
                                       std::uint64_t samples, DWORD arrivalMs)>;

// What one pin's stamps say about loss. Within a block the media times of consecutive media
// samples join (each start is the previous stop); a block starts at media time -preroll/rate
// with a discontinuity flag. Anything else is a gap: media samples that left the filter but
// never arrived. A gap is flagged when the media sample after it carries the discontinuity flag.
struct StreamLoss {
    std::uint64_t lostSamples = 0;    // samples the gaps leave out (whole lost blocks included)
    std::uint64_t gaps = 0;           // places where the stamps do not join
    std::uint64_t unflaggedGaps = 0;  // of them, without the discontinuity flag after the gap
    std::uint64_t lostBlocks = 0;     // block indices skipped within a sequence
    std::uint64_t unclosedBlocks = 0; // blocks that began before the last one ended
    std::uint64_t overlapSamples = 0; // samples whose stamps repeat times already received
    // The board's timer against the data: periods of the timer clock between the first and the
    // last data arrival of each sequence, and the board blocks the stamps of that data cover.
    std::uint64_t ticksDue = 0;
    std::uint64_t ticksCovered = 0;

    // Timer periods for which the board delivered no data to this pin.
    std::uint64_t MissedTicks() const { return ticksDue > ticksCovered ? ticksDue - ticksCovered : 0; }
};

// What the account needs to know of the run: the rate, the pin's preroll, the data samples
// per block (0: continuous), the board's samples per timer tick and the timer period.
struct StreamShape {
    double sampleRate = 0.0;
    std::uint32_t preroll = 0;
    std::uint64_t samplesPerBlock = 0;
    std::uint64_t samplesPerTick = 0;
    std::uint32_t tickPeriodMs = 0;
};

// Follows the stamps of one pin's media samples in the order they arrived; see StreamLoss.
// Not locked: the sink calls it under its own lock.
class StreamAccount {
public:
    void SetShape(const StreamShape& shape) { m_shape = shape; }
    // One media sample of `samples` values that arrived at `arrivalMs` on the timer clock.
    void Add(const kst::recording::MediaSampleInfo& info, std::uint64_t samples, DWORD arrivalMs);
    // The totals so far, the open sequence included.
    StreamLoss Totals() const;

private:
    // Whole samples between two media times (rounded: the stamps are sums of 1/rate).
    std::int64_t SamplesBetween(double from, double to) const;
    void CloseSequence();
    // The board periods due and covered in the current sequence.
    void SequenceTicks(std::uint64_t& due, std::uint64_t& covered) const;

    StreamShape m_shape;
    StreamLoss m_loss;
    bool m_any = false;
    kst::recording::MediaSampleInfo m_last;
    bool m_inBlock = false;           // a block began and has not ended
    std::uint64_t m_blockSamples = 0; // received in the open block
    bool m_sequenceData = false;      // the open sequence has data
    DWORD m_firstArrival = 0, m_lastArrival = 0;
    std::int64_t m_firstStart = 0, m_lastStop = 0; // reference times of the sequence's data
};

// What one pin received and what the writers took of it.
struct PinCounts {
    std::uint64_t mediaSamples = 0; // received, empty ones (block and sequence ends) included
    std::uint64_t samples = 0;      // values received
    std::uint64_t prerollSamples = 0;
    std::vector<std::uint64_t> writtenMediaSamples; // per writer
    std::vector<std::uint64_t> writtenSamples;      // per writer
    std::uint64_t blocksStarted = 0;
    std::uint64_t blocksEnded = 0;
    std::uint64_t sequencesStarted = 0;
    std::uint64_t sequencesEnded = 0;
    std::uint64_t discontinuities = 0;
    std::uint64_t overrange = 0;          // media samples flagged overrange
    std::uint64_t withoutProperties = 0;  // media samples without the maker's sample properties
    std::uint64_t partialValues = 0;      // media samples whose length is no whole number of values
    std::int64_t firstReferenceStart = 0; // of the first media sample with valid times
    std::int64_t lastReferenceStop = 0;
    bool anyTimes = false;
    std::uint64_t refusedMediaSamples = 0; // arrived while the sink did not take them (stopped, flushing)
    std::uint64_t refusedSamples = 0;
    // Arrived after the pin had received all the run asked for (SetEndAfter): not recorded, not
    // produced for the recording, taken at once so that the filter's stop gets through.
    std::uint64_t pastEndMediaSamples = 0;
    std::uint64_t pastEndSamples = 0;
    StreamLoss loss;

    // What the filter produced for this pin: what arrived (refused or taken) and the gaps.
    std::uint64_t Produced() const { return samples + refusedSamples + loss.lostSamples; }
    // Received and taken by every writer (all received when there is no writer).
    std::uint64_t Delivered() const;
    // Received but not written by some writer.
    std::uint64_t NotWritten() const { return samples - Delivered(); }
    // Everything produced and not delivered: produced = delivered + Lost().
    std::uint64_t Lost() const { return NotWritten() + refusedSamples + loss.lostSamples; }
};

struct SinkSnapshot {
    std::vector<PinCounts> pins;
    // The first failure of each writer (empty: none).
    std::vector<std::string> writerFailures;

    bool AnyWriterFailed() const;
    // The smallest and the largest count of all pins.
    std::uint64_t MinOf(std::uint64_t PinCounts::*count) const;
    std::uint64_t MaxOf(std::uint64_t PinCounts::*count) const;
};

class CRecordingSinkFilter;

class CRecordingInputPin final : public CBaseInputPin {
public:
    CRecordingInputPin(CRecordingSinkFilter* pFilter, std::size_t channel, HRESULT* phr, LPCWSTR pName);

    // Mono audio or double-rate wave types in one of the four sample formats.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;

    // The format of the connection (set once connected).
    std::optional<kst::recording::SampleFormat> Format() const;

private:
    CRecordingSinkFilter* const m_pSink;
    const std::size_t m_channel;
};

class CRecordingSinkFilter final : public CBaseFilter {
public:
    // A sink with one pin per name ("Channel1", ...), with one reference for the caller.
    static CRecordingSinkFilter* Create(const std::vector<std::u16string>& pinNames);
    ~CRecordingSinkFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CRecordingInputPin* Pin(std::size_t n);

    // Set before the graph runs: the writers (not owned; they outlive the run), the tap and the
    // callback that each received sample calls (on the pin's thread).
    void SetWriters(std::vector<kst::recording::RecordingWriter*> writers);
    void SetTap(SampleTap tap) { m_tap = std::move(tap); }
    void SetOnSample(std::function<void()> onSample) { m_onSample = std::move(onSample); }
    void SetReceiveHook(ReceiveHook hook) { m_receiveHook = std::move(hook); }
    // The run's shape for each pin's loss account (one entry per pin).
    void SetStreamShapes(const std::vector<StreamShape>& shapes);
    // Each pin records media samples until it has received `samples` values (0: no end); media
    // samples with data after that are taken at once without the receive hook, the writers, the
    // tap or the loss account (PinCounts::pastEndSamples), so that a slow output neither
    // lengthens the recording nor holds the filter's stop request behind a backlog. Empty ones
    // (block and sequence ends) are still recorded, their times moved to the end of the recorded
    // data, so that the recording closes where its data ends. Set before the graph runs.
    void SetEndAfter(std::uint64_t samples) { m_endAfter = samples; }

    SinkSnapshot Snapshot() const;

private:
    friend class CRecordingInputPin;
    explicit CRecordingSinkFilter(const std::vector<std::u16string>& pinNames);

    // Writes one media sample of a pin to every healthy writer and counts it.
    void Record(std::size_t channel, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples,
                std::uint64_t prerollValues, bool hadProperties, bool partial, DWORD arrivalMs);
    // A media sample the pin's base refused (not streaming, flushing): counted, never written.
    void Refused(std::size_t channel, std::uint64_t samples);
    // True when a media sample of `samples` values comes after the pin's end (SetEndAfter): it is
    // counted and goes no further. An empty one past the end gets the times of the end instead.
    bool PastEnd(std::size_t channel, kst::recording::MediaSampleInfo& info, std::uint64_t samples);

    CCritSec m_csFilter;
    std::vector<std::unique_ptr<CRecordingInputPin>> m_pins;
    std::vector<kst::recording::RecordingWriter*> m_writers;
    std::unique_ptr<std::atomic<bool>[]> m_writerFailed; // per writer, read without m_lock
    SampleTap m_tap;
    std::function<void()> m_onSample;
    ReceiveHook m_receiveHook;
    std::uint64_t m_endAfter = 0;

    mutable std::mutex m_lock;
    std::vector<PinCounts> m_counts;                                    // guarded by m_lock
    std::vector<StreamAccount> m_accounts;                              // guarded by m_lock
    std::vector<kst::recording::MediaSampleInfo> m_lastRecorded;        // guarded by m_lock
    std::vector<std::string> m_writerFailures;                          // guarded by m_lock
    std::vector<std::optional<kst::recording::SampleFormat>> m_formats; // guarded by m_lock
};

} // namespace kst::cli
