// The recording sink: a filter on the platform's base classes with one input pin per recorded
// channel. Each pin reads what a media sample carries (its reference times and flags, and the
// maker's sample properties: block and sequence boundaries, media times, overrange, scale
// factors) and hands the values with their stamps to every writer of the run. Nothing is
// dropped silently: every pin counts what it received and what each writer took.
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

    SinkSnapshot Snapshot() const;

private:
    friend class CRecordingInputPin;
    explicit CRecordingSinkFilter(const std::vector<std::u16string>& pinNames);

    // Writes one media sample of a pin to every healthy writer and counts it.
    void Record(std::size_t channel, const kst::recording::MediaSampleInfo& info, kst::recording::SampleSpan samples,
                std::uint64_t prerollValues, bool hadProperties, bool partial);

    CCritSec m_csFilter;
    std::vector<std::unique_ptr<CRecordingInputPin>> m_pins;
    std::vector<kst::recording::RecordingWriter*> m_writers;
    std::unique_ptr<std::atomic<bool>[]> m_writerFailed; // per writer, read without m_lock
    SampleTap m_tap;
    std::function<void()> m_onSample;

    mutable std::mutex m_lock;
    std::vector<PinCounts> m_counts;                                    // guarded by m_lock
    std::vector<std::string> m_writerFailures;                          // guarded by m_lock
    std::vector<std::optional<kst::recording::SampleFormat>> m_formats; // guarded by m_lock
};

} // namespace kst::cli
