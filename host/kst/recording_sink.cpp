// The recording sink's pins: media types, the stamps of each received sample, and the
// hand-over to the writers.
#include "recording_sink.h"

#include <baseclasses/comptr.h>
#include <baseclasses/mediatype.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstmediatypes.h>
#include <platform/mmtimer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::cli {

namespace {

using kst::recording::MediaSampleInfo;
using kst::recording::RecordingError;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

// {7B4E2A10-3C55-4E1B-9A2D-6F10C4B8E5A1}: the sink is made in-process, never registered.
const CLSID CLSID_KstRecordingSink = {0x7B4E2A10, 0x3C55, 0x4E1B, {0x9A, 0x2D, 0x6F, 0x10, 0xC4, 0xB8, 0xE5, 0xA1}};

// Copies the bytes because a format block is a plain byte buffer, and a WORD at an arbitrary
// offset in it need not be aligned.
WORD ReadWord(const BYTE* p) {
    WORD w = 0;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// The sample format a proposed type describes: a one-channel wave format (standard audio) or
// the double-rate wave record, in one of the four formats.
std::optional<SampleFormat> FormatOfType(const CMediaType* pmt) {
    if (pmt == nullptr || pmt->Format() == nullptr) return std::nullopt;
    WORD tag = 0, channels = 0, bits = 0;
    // 16 bytes reach just past the bits-per-sample field at offset 14, so a wave format without
    // the trailing size field is accepted too.
    if (*pmt->Type() == MEDIATYPE_Audio && *pmt->FormatType() == FORMAT_WaveFormatEx && pmt->FormatLength() >= 16) {
        tag = ReadWord(pmt->Format());
        channels = ReadWord(pmt->Format() + 2);
        bits = ReadWord(pmt->Format() + 14);
    } else if (*pmt->Type() == MEDIATYPE_KstDoubleRateWave && pmt->FormatLength() >= sizeof(KstWaveFormatDbl)) {
        tag = ReadWord(pmt->Format() + offsetof(KstWaveFormatDbl, wFormatTag));
        channels = ReadWord(pmt->Format() + offsetof(KstWaveFormatDbl, nChannels));
        bits = ReadWord(pmt->Format() + offsetof(KstWaveFormatDbl, wBitsPerSample));
    } else {
        return std::nullopt;
    }
    if (channels != 1) return std::nullopt;
    // Tag and width must match as a pair: 16-bit integer passes, while 16-bit float or 24-bit
    // integer falls through to no format, and the pin then refuses the type.
    if (tag == WAVE_FORMAT_KST_INTEGER && bits == 16) return SampleFormat::Int16;
    if (tag == WAVE_FORMAT_KST_INTEGER && bits == 32) return SampleFormat::Int32;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) return SampleFormat::Float32;
    if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 64) return SampleFormat::Float64;
    return std::nullopt;
}

} // namespace

// ---- StreamAccount ------------------------------------------------------------------------------

std::int64_t StreamAccount::SamplesBetween(double from, double to) const {
    // The negated comparison also catches a NaN rate. Without a usable rate, stamps yield no
    // sample distance, hence no lost or overlapping samples.
    if (!(m_shape.sampleRate > 0.0)) return 0;
    // The sign matters to Add: positive is a hole, negative an overlap. At 10000 samples per
    // second, from 0.0100 to 0.0125 gives 25.
    return std::llround((to - from) * m_shape.sampleRate);
}

// Compares each media sample with the one before it (m_last), so calls must come in arrival order.
// It settles the sequence, then the block or the join within it, then the arrival data, and only
// at the end replaces m_last.
void StreamAccount::Add(const MediaSampleInfo& info, std::uint64_t samples, DWORD arrivalMs) {
    // A block's full length includes the preroll twice: 100 data samples with a preroll of 8 make
    // 116. In continuous mode it is 0, so an unclosed block adds no estimated samples.
    const std::uint64_t blockLength =
        m_shape.samplesPerBlock > 0 ? m_shape.samplesPerBlock + 2ull * m_shape.preroll : 0;
    // Counts one place where the stamps break, even when the number of lost samples is 0. Whether
    // it is flagged depends on the media sample now being added, the first one after the gap.
    const auto gap = [&](std::uint64_t lost) {
        ++m_loss.gaps;
        if (!info.discontinuity) ++m_loss.unflaggedGaps;
        m_loss.lostSamples += lost;
    };
    // Covers a sequence whose end never arrived; otherwise the pause between two sequences would
    // count as ticks due. After a proper end this adds nothing, because m_sequenceData is already
    // false.
    if (info.startOfSequence) CloseSequence();

    if (info.startOfBlock) {
        std::uint64_t lost = 0;
        bool broken = false;
        if (m_inBlock) {
            // The last block's end never arrived.
            ++m_loss.unclosedBlocks;
            broken = true;
            // With a full length of 116 and 40 samples received, 76 are lost. A block that already
            // reached its full length loses only its end mark.
            if (blockLength > m_blockSamples) lost += blockLength - m_blockSamples;
        }
        // Indices are compared only within one sequence. Going from block 4 to block 7 skips 2
        // blocks, which at 116 samples each adds 232 lost samples.
        if (m_any && !info.startOfSequence && info.sequenceIndex == m_last.sequenceIndex &&
            info.blockIndex > m_last.blockIndex + 1) {
            const std::uint64_t skipped = info.blockIndex - m_last.blockIndex - 1;
            m_loss.lostBlocks += skipped;
            broken = true;
            lost += skipped * blockLength;
        }
        // An unclosed block and skipped blocks before the same start form a single gap: 76 and 232
        // lost samples are reported as one gap of 308.
        if (broken) gap(lost);
        m_inBlock = true;
        m_blockSamples = 0;
    } else {
        // Joins the previous media sample of the block; without an open block, the block's
        // first media sample went missing and this one should start where a block starts.
        const double expected =
            m_inBlock ? m_last.mediaStop
                      : -static_cast<double>(m_shape.preroll) / (m_shape.sampleRate > 0.0 ? m_shape.sampleRate : 1.0);
        // With a preroll of 8 at 1000 samples per second, a block starts at -0.008. If its first
        // media sample is missing and the next one starts at 0.002, d is 10.
        const std::int64_t d = SamplesBetween(expected, info.mediaStart);
        // The missing block start is a gap in itself, so it is counted even when d is zero or
        // negative. The block is then opened so that the following media samples join normally.
        if (!m_inBlock) {
            gap(d > 0 ? static_cast<std::uint64_t>(d) : 0);
            m_inBlock = true;
            m_blockSamples = 0;
        } else if (d > 0) {
            gap(static_cast<std::uint64_t>(d));
        } else if (d < 0) {
            // Repeated times are kept apart from gaps: they neither raise the gap count nor offset
            // lost samples.
            m_loss.overlapSamples += static_cast<std::uint64_t>(-d);
        }
    }
    // Added after a block start has reset the count, so the media sample that opens a block is
    // included in it.
    m_blockSamples += samples;
    if (info.endOfBlock) m_inBlock = false;

    // Empty media samples leave the arrival and reference times alone, so a late, empty sequence
    // end does not stretch the time in which data was due.
    if (samples > 0) {
        if (!m_sequenceData) {
            m_firstArrival = arrivalMs;
            m_firstStart = info.referenceStart;
        }
        m_sequenceData = true;
        m_lastArrival = arrivalMs;
        m_lastStop = info.referenceStop;
    }
    // Stored for empty media samples as well, so their stop time is where the next one in the
    // block is expected to start.
    m_last = info;
    m_any = true;
    // Comes last so that the data of the closing media sample still counts towards its own
    // sequence.
    if (info.endOfSequence) CloseSequence();
}

// Works out the open sequence's ticks without changing anything, so Totals can call it at any
// time. Both results stay 0 when there is no data yet or the shape lacks a rate or tick values.
void StreamAccount::SequenceTicks(std::uint64_t& due, std::uint64_t& covered) const {
    due = covered = 0;
    if (!m_sequenceData || m_shape.tickPeriodMs == 0 || m_shape.samplesPerTick == 0 || !(m_shape.sampleRate > 0.0))
        return;
    // The first data arrived after the first tick; every period after it is one more tick.
    const DWORD elapsed = m_lastArrival - m_firstArrival; // wraps like the timer clock
    // With a 10 ms period and arrivals at 1000 and 1098, 98 / 10 rounds to 10, plus the first tick
    // makes 11 due. Rounding absorbs jitter below half a period.
    due = 1 + static_cast<std::uint64_t>(std::llround(static_cast<double>(elapsed) / m_shape.tickPeriodMs));
    // Reference times are in units of 100 ns. A span of 1000000 is 0.1 s, which at 10000 samples
    // per second is 1000 samples; with 100 samples per tick, 10 ticks are covered.
    const double span = static_cast<double>(m_lastStop - m_firstStart) * m_shape.sampleRate / 10000000.0;
    // A negative span is raised to 0 before the conversion, which would otherwise turn it into a
    // huge unsigned count.
    covered = static_cast<std::uint64_t>(
        std::max<long long>(std::llround(span / static_cast<double>(m_shape.samplesPerTick)), 0));
}

// Moves the open sequence's ticks into the totals. Clearing m_sequenceData makes a second call add
// nothing and lets the next data set new first times.
void StreamAccount::CloseSequence() {
    std::uint64_t due = 0, covered = 0;
    SequenceTicks(due, covered);
    m_loss.ticksDue += due;
    m_loss.ticksCovered += covered;
    m_sequenceData = false;
}

StreamLoss StreamAccount::Totals() const {
    // Works on a copy: adding the open sequence to m_loss itself would count it again when the
    // sequence closes.
    StreamLoss totals = m_loss;
    std::uint64_t due = 0, covered = 0;
    SequenceTicks(due, covered);
    totals.ticksDue += due;
    totals.ticksCovered += covered;
    return totals;
}

// The writer that took the least decides. With 1000 values received and writers at 1000 and 600,
// 600 are delivered and NotWritten gives 400.
std::uint64_t PinCounts::Delivered() const {
    if (writtenSamples.empty()) return samples;
    return *std::min_element(writtenSamples.begin(), writtenSamples.end());
}

bool SinkSnapshot::AnyWriterFailed() const {
    return std::any_of(writerFailures.begin(), writerFailures.end(), [](const std::string& f) { return !f.empty(); });
}

// The member pointer picks the count to compare, as in MinOf(&PinCounts::samples). Without pins
// the answer is 0, and front() is not touched.
std::uint64_t SinkSnapshot::MinOf(std::uint64_t PinCounts::*count) const {
    if (pins.empty()) return 0;
    std::uint64_t m = pins.front().*count;
    for (const PinCounts& p : pins)
        m = std::min(m, p.*count);
    return m;
}

std::uint64_t SinkSnapshot::MaxOf(std::uint64_t PinCounts::*count) const {
    std::uint64_t m = 0;
    for (const PinCounts& p : pins)
        m = std::max(m, p.*count);
    return m;
}

// ---- CRecordingInputPin ------------------------------------------------------------------------

CRecordingInputPin::CRecordingInputPin(CRecordingSinkFilter* pFilter, std::size_t channel, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(u"kst recording pin", pFilter, &pFilter->m_csFilter, phr, pName), m_pSink(pFilter),
      m_channel(channel) {}

// S_FALSE turns a type down without reporting an error, so the connecting side can go on to
// propose another.
HRESULT CRecordingInputPin::CheckMediaType(const CMediaType* pmt) { return FormatOfType(pmt) ? S_OK : S_FALSE; }

HRESULT CRecordingInputPin::SetMediaType(const CMediaType* pmt) {
    const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    // The format is stored only once the base class has taken the type, so a failed call leaves
    // the earlier one in place.
    if (SUCCEEDED(hr)) {
        std::lock_guard lock(m_pSink->m_lock);
        m_pSink->m_formats[m_channel] = FormatOfType(pmt);
    }
    return hr;
}

std::optional<SampleFormat> CRecordingInputPin::Format() const {
    std::lock_guard lock(m_pSink->m_lock);
    return m_pSink->m_formats[m_channel];
}

// Runs on the upstream delivery thread: lets the base class accept the media sample, gathers its
// stamps into one record, and passes that through PastEnd, the hook and Record in this order.
HRESULT CRecordingInputPin::Receive(IMediaSample* pSample) {
    // Taken first, so that waiting for locks, the hook or slow writers does not distort the tick
    // account.
    const DWORD arrivalMs = timeGetTime();
    const std::optional<SampleFormat> format = Format();
    // The format is needed before the base call because refused samples are counted in values too.
    // The 1 only keeps the divisions valid when there is no format.
    const std::size_t bytes = format ? kst::recording::BytesPerSample(*format) : 1;
    // The base class checks the streaming state and fills m_SampleProps, which the flags and times
    // below are read from.
    const HRESULT hr = CBaseInputPin::Receive(pSample);
    // Anything but S_OK counts as refused, including the success code S_FALSE, and goes back to
    // the upstream pin unchanged.
    if (hr != S_OK) {
        if (pSample != nullptr && format) {
            const LONG lRefused = pSample->GetActualDataLength();
            m_pSink->Refused(m_channel, lRefused > 0 ? static_cast<std::size_t>(lRefused) / bytes : 0);
        }
        return hr;
    }
    if (!format) return VFW_E_NOT_CONNECTED;

    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    const LONG lActual = pSample->GetActualDataLength();
    // Only whole values count: 10 bytes of a 4-byte format give 2 values, and the 2 bytes left
    // over only mark the media sample as partial.
    const std::size_t count = lActual > 0 && pData != nullptr ? static_cast<std::size_t>(lActual) / bytes : 0;
    const bool partial = lActual > 0 && static_cast<std::size_t>(lActual) % bytes != 0;

    MediaSampleInfo info;
    const DWORD dwFlags = m_SampleProps.dwSampleFlags;
    if ((dwFlags & AM_SAMPLE_TIMEVALID) != 0) {
        info.referenceStart = m_SampleProps.tStart;
        // Without a valid stop time the media sample gets zero length at its start time.
        info.referenceStop = (dwFlags & AM_SAMPLE_STOPVALID) != 0 ? m_SampleProps.tStop : m_SampleProps.tStart;
    }
    info.discontinuity = (dwFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    info.preroll = (dwFlags & AM_SAMPLE_PREROLL) != 0;

    CComPtr<IKaiSampleProperties> props;
    // The maker's interface is optional. Without it, the block, sequence and scale fields keep
    // their defaults, and the media sample is still recorded but counted under withoutProperties.
    const bool hadProperties =
        SUCCEEDED(pSample->QueryInterface(IID_IKaiSampleProperties, reinterpret_cast<void**>(&props))) && props;
    if (hadProperties) {
        // One variable serves several getters. It is read only after a call that succeeded, so a
        // failed getter does not pass on the value of the one before.
        BOOL b = FALSE;
        if (SUCCEEDED(props->GetOverrange(&b))) info.overrange = b != FALSE;
        // Both times are reset together, since a failed call may have set just one of them.
        if (FAILED(props->GetMediaTimes(&info.mediaStart, &info.mediaStop, nullptr)))
            info.mediaStart = info.mediaStop = 0.0;
        if (SUCCEEDED(props->IsStartOfBlock(&b))) info.startOfBlock = b != FALSE;
        if (SUCCEEDED(props->IsEndOfBlock(&b))) info.endOfBlock = b != FALSE;
        if (SUCCEEDED(props->IsStartOfSequence(&b))) info.startOfSequence = b != FALSE;
        if (SUCCEEDED(props->IsEndOfSequence(&b))) info.endOfSequence = b != FALSE;
        LONG l = 0;
        if (SUCCEEDED(props->GetBlockIndex(&l))) info.blockIndex = static_cast<std::uint32_t>(l);
        if (SUCCEEDED(props->GetSequenceIndex(&l))) info.sequenceIndex = l;
        double d = 0.0;
        if (SUCCEEDED(props->GetScaleNorm(&d))) info.scaleNorm = d;
        if (SUCCEEDED(props->GetScaleVolt(&d))) info.scaleVolt = d;
    }
    // Checked before the hook so that a backlog past the end is not slowed by its delay. PastEnd
    // may also rewrite the times in info, so the hook and the writers must come after it. S_OK
    // keeps the upstream pin delivering.
    if (m_pSink->PastEnd(m_channel, info, count)) return S_OK;
    if (m_pSink->m_receiveHook) m_pSink->m_receiveHook(m_channel, info, count, arrivalMs);
    // The preroll flag covers a whole media sample, so either all of its values count as preroll
    // or none.
    m_pSink->Record(m_channel, info, SampleSpan(*format, pData, count), info.preroll ? count : 0, hadProperties,
                    partial, arrivalMs);
    return S_OK;
}

// ---- CRecordingSinkFilter ----------------------------------------------------------------------

CRecordingSinkFilter::CRecordingSinkFilter(const std::vector<std::u16string>& pinNames)
    : CBaseFilter(u"kst recording sink", nullptr, &m_csFilter, CLSID_KstRecordingSink), m_counts(pinNames.size()),
      m_accounts(pinNames.size()), m_lastRecorded(pinNames.size()), m_formats(pinNames.size()) {
    // The per-pin vectors are already sized from pinNames, so each pin's channel is a valid index
    // into all of them.
    for (std::size_t i = 0; i < pinNames.size(); ++i) {
        HRESULT hr = S_OK;
        m_pins.push_back(std::make_unique<CRecordingInputPin>(this, i, &hr, pinNames[i].c_str()));
    }
}

CRecordingSinkFilter::~CRecordingSinkFilter() = default;

CRecordingSinkFilter* CRecordingSinkFilter::Create(const std::vector<std::u16string>& pinNames) {
    auto* pFilter = new CRecordingSinkFilter(pinNames);
    // A new object holds no reference yet; this one belongs to the caller, whose release ends it.
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

int CRecordingSinkFilter::GetPinCount() { return static_cast<int>(m_pins.size()); }

// A negative index must be caught before the conversion, which would turn it into a huge value.
// Pin checks the upper bound.
CBasePin* CRecordingSinkFilter::GetPin(int n) { return n >= 0 ? Pin(static_cast<std::size_t>(n)) : nullptr; }

CRecordingInputPin* CRecordingSinkFilter::Pin(std::size_t n) { return n < m_pins.size() ? m_pins[n].get() : nullptr; }

void CRecordingSinkFilter::SetWriters(std::vector<kst::recording::RecordingWriter*> writers) {
    m_writers = std::move(writers);
    // The new flags all start as false, so each call makes every writer healthy again.
    m_writerFailed = std::make_unique<std::atomic<bool>[]>(m_writers.size());
    std::lock_guard lock(m_lock);
    m_writerFailures.assign(m_writers.size(), std::string());
    // Record indexes these vectors by writer, so they must match m_writers in length. Setting
    // writers again also clears their earlier counts.
    for (PinCounts& c : m_counts) {
        c.writtenMediaSamples.assign(m_writers.size(), 0);
        c.writtenSamples.assign(m_writers.size(), 0);
    }
}

void CRecordingSinkFilter::SetStreamShapes(const std::vector<StreamShape>& shapes) {
    std::lock_guard lock(m_lock);
    // Surplus shapes are ignored, and a pin without one keeps the default shape, whose rate of 0
    // disables the sample and tick accounts.
    for (std::size_t i = 0; i < shapes.size() && i < m_accounts.size(); ++i)
        m_accounts[i].SetShape(shapes[i]);
}

void CRecordingSinkFilter::Refused(std::size_t channel, std::uint64_t samples) {
    {
        std::lock_guard lock(m_lock);
        ++m_counts[channel].refusedMediaSamples;
        m_counts[channel].refusedSamples += samples;
    }
    // Called after the inner scope has released m_lock, so the callback may take a Snapshot; the
    // mutex is not recursive and would deadlock otherwise.
    if (m_onSample) m_onSample();
}

bool CRecordingSinkFilter::PastEnd(std::size_t channel, MediaSampleInfo& info, std::uint64_t samples) {
    {
        std::lock_guard lock(m_lock);
        PinCounts& c = m_counts[channel];
        // Tests what was recorded before this media sample, so the one that crosses the limit is
        // kept whole. With a limit of 1000 and media samples of 300, the fourth brings the count
        // to 1200 and the fifth is past the end.
        if (m_endAfter == 0 || c.samples < m_endAfter) return false;
        // An empty media sample is moved to the last recorded stop and still recorded. Several in
        // a row all land on the same time, since each one's stop becomes the next one's reference.
        if (samples == 0) {
            const MediaSampleInfo& last = m_lastRecorded[channel];
            info.referenceStart = info.referenceStop = last.referenceStop;
            info.mediaStart = info.mediaStop = last.mediaStop;
            return false;
        }
        ++c.pastEndMediaSamples;
        c.pastEndSamples += samples;
    }
    if (m_onSample) m_onSample();
    return true;
}

void CRecordingSinkFilter::Record(std::size_t channel, const MediaSampleInfo& info, SampleSpan samples,
                                  std::uint64_t prerollValues, bool hadProperties, bool partial, DWORD arrivalMs) {
    // Notes which writers took this media sample, so that the counts can be updated later in one
    // locked step without holding the lock during slow writes.
    std::vector<char> wrote(m_writers.size(), 0);
    for (std::size_t i = 0; i < m_writers.size(); ++i) {
        // A writer that failed on one pin is skipped for all pins from then on. The flag is atomic
        // because the pins' threads read it here without the lock.
        if (m_writerFailed[i].load()) continue;
        std::string failure;
        try {
            m_writers[i]->Write(channel, info, samples);
            wrote[i] = 1;
            continue;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        m_writerFailed[i].store(true);
        std::lock_guard lock(m_lock);
        // Two pins can fail in the same writer at the same time, both having passed the flag
        // check; the first text stored is kept.
        if (m_writerFailures[i].empty()) m_writerFailures[i] = failure;
    }
    // The tap gets the media sample even if every writer failed. The counts are updated
    // afterwards, so a Snapshot taken inside the tap does not include it yet.
    if (m_tap) m_tap(channel, info, samples);
    {
        std::lock_guard lock(m_lock);
        PinCounts& c = m_counts[channel];
        ++c.mediaSamples;
        c.samples += samples.count;
        c.prerollSamples += prerollValues;
        for (std::size_t i = 0; i < wrote.size(); ++i) {
            // Only writers that took the whole media sample are credited, which is what makes
            // Delivered fall behind after a failure.
            if (wrote[i] == 0) continue;
            ++c.writtenMediaSamples[i];
            c.writtenSamples[i] += samples.count;
        }
        c.blocksStarted += info.startOfBlock ? 1 : 0;
        c.blocksEnded += info.endOfBlock ? 1 : 0;
        c.sequencesStarted += info.startOfSequence ? 1 : 0;
        c.sequencesEnded += info.endOfSequence ? 1 : 0;
        c.discontinuities += info.discontinuity ? 1 : 0;
        c.overrange += info.overrange ? 1 : 0;
        c.withoutProperties += hadProperties ? 0 : 1;
        c.partialValues += partial ? 1 : 0;
        // A pair of zeros is treated as having no times. A media sample from 0 to 100000 still
        // counts because its stop is not zero, and its start of 0 is kept as the first.
        if (info.referenceStart != 0 || info.referenceStop != 0) {
            if (!c.anyTimes) c.firstReferenceStart = info.referenceStart;
            c.lastReferenceStop = info.referenceStop;
            c.anyTimes = true;
        }
        // Updated under the same lock as the counts, so a snapshot does not show samples whose
        // loss account is still behind.
        m_accounts[channel].Add(info, samples.count, arrivalMs);
        m_lastRecorded[channel] = info;
    }
    if (m_onSample) m_onSample();
}

// Copies everything under one lock, so counts, failures and losses belong to the same moment and
// the caller can read them while the graph runs.
SinkSnapshot CRecordingSinkFilter::Snapshot() const {
    std::lock_guard lock(m_lock);
    SinkSnapshot snapshot{m_counts, m_writerFailures};
    // The loss field in m_counts is not kept up to date; it is filled in here from each account,
    // with the open sequence's ticks included.
    for (std::size_t i = 0; i < snapshot.pins.size(); ++i)
        snapshot.pins[i].loss = m_accounts[i].Totals();
    return snapshot;
}

} // namespace kst::cli
