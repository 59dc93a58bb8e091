// The Python package's run: configuration, start, the watch over the stop condition, stop.
#include "run.h"

#include "com_text.h"

#include <kairon/kstdaq.h>

#include <algorithm>
#include <limits>

namespace kst::python {

namespace {

using Clock = std::chrono::steady_clock;
using kst::cli::PinCounts;

// Runs of this process: the layer of run values over the store is the process's.
std::mutex g_runLock;

} // namespace

RunSignalScope::RunSignalScope(const kst::cli::RunSignal& signal) : m_only(g_runLock, std::try_to_lock) {
    if (!m_only.owns_lock()) {
        throw kst::cli::FilterError("another acquisition of this process is running; one runs at a time",
                                    VFW_E_WRONG_STATE);
    }
    try {
        kst::cli::ApplyRunSignal(m_values, signal);
    } catch (const std::runtime_error& e) {
        throw kst::cli::FilterError(e.what());
    }
}

namespace {

kst::cli::AcquireConfig ConfigFor(const kst::cli::SynthesizerFilter& synth) {
    // Everything else is set on the filter as the user changes it; the media sample length is set
    // again because the board's timer period follows its setter (see AcquisitionSession).
    kst::cli::AcquireConfig config;
    double length = 0.0;
    kst::cli::Check(synth.Sampling()->GetMediaSampleLenTime(&length), "cannot read the media sample length");
    config.mediaSampleLength = length;
    return config;
}

} // namespace

Run::Run(kst::cli::SynthesizerFilter& synth, const std::vector<kst::cli::ChannelSettings>& channels,
         const StopRequest& stop, const kst::cli::RunSignal& signal)
    : m_synth(synth), m_signal(signal), m_session(synth), m_stop(stop) {
    if (channels.empty()) throw RunArgumentError("channels: no channel to acquire; enable one or more");
    m_session.Configure(ConfigFor(synth), channels);
    const kst::cli::FilterSettings& settings = m_session.Settings();
    m_blockCount = settings.blockCount;
    m_sequenceIndex = settings.sequenceIndex;
    if ((m_stop.blocks || m_stop.sequences) && settings.samplesPerBlock == 0) {
        throw RunArgumentError(std::string(m_stop.blocks ? "blocks" : "sequences") +
                               ": the acquisition is continuous and has no blocks; set samples_per_block above 0");
    }
    if (m_stop.blocks && (*m_stop.blocks == 0 || *m_stop.blocks > std::numeric_limits<std::int32_t>::max()))
        throw RunArgumentError("blocks: must be 1 to 2147483647");
    if (m_stop.sequences && *m_stop.sequences == 0) throw RunArgumentError("sequences: must be 1 or more");
    if (m_stop.sequences && m_blockCount <= 0) {
        throw RunArgumentError("sequences: a sequence of endless blocks (block_count 0) never ends by itself; set "
                               "block_count to 1 or more");
    }
    if (m_stop.duration && !(*m_stop.duration > 0.0)) throw RunArgumentError("duration: must be above 0 seconds");
    m_session.BuildGraph();
}

Run::~Run() {
    End();
    // The user's block count and sequence index, as the run found them.
    if (m_blockCountChanged) m_synth.Trigger()->SetBlockCount(m_blockCount);
    if (m_sequencesStarted > 1) m_synth.Trigger()->SetSequenceIndex(m_sequenceIndex);
}

void Run::Begin() {
    m_session.Start([this] { Wake(); });
    StartSequence();
}

void Run::StartSequence() {
    if (m_stop.blocks) {
        const auto blocks = static_cast<std::int32_t>(*m_stop.blocks);
        kst::cli::Check(m_synth.Trigger()->SetBlockCount(blocks),
                        "cannot set the block count to " + std::to_string(blocks));
        m_blockCountChanged = true;
    }
    std::int64_t index = m_sequenceIndex;
    if (index >= 0) {
        index = std::min<std::int64_t>(index + static_cast<std::int64_t>(m_sequencesStarted),
                                       std::numeric_limits<std::int32_t>::max());
    }
    m_session.StartSequence(static_cast<std::int32_t>(index));
    ++m_sequencesStarted;
}

void Run::RequestStop() {
    if (m_stopRequested) return;
    m_stopRequested = true;
    const HRESULT hr = m_session.RequestStop();
    if (FAILED(hr) && m_failure.empty()) {
        m_failure = "the stop request failed: " + kst::cli::CallFailure(hr);
        m_failureResult = hr;
    }
    // A stop at once ends within a media sample and the trailing preroll; much longer means the
    // synthesizer does not close its sequence.
    const kst::cli::FilterSettings& settings = m_session.Settings();
    double preroll = 0.0;
    for (const kst::cli::SessionChannel& c : m_session.Channels())
        preroll = std::max(preroll, static_cast<double>(c.preroll));
    const double seconds =
        5.0 + 3.0 * (settings.mediaSampleLength + (settings.sampleRate > 0.0 ? preroll / settings.sampleRate : 0.0));
    m_stopWindow = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    m_stopDeadline = Clock::now() + m_stopWindow;
    m_arrivedAtStop = Arrived(m_session.Snapshot());
}

std::uint64_t Run::Arrived(const kst::cli::SinkSnapshot& sink) {
    std::uint64_t n = 0;
    for (const PinCounts& p : sink.pins)
        n += p.mediaSamples + p.refusedMediaSamples;
    return n;
}

bool Run::MoreSequences() const { return m_stop.sequences && m_sequencesStarted < *m_stop.sequences; }

void Run::Interrupt() {
    m_interrupted = true;
    if (m_stopRequested) {
        m_forced = true;
    } else {
        RequestStop();
    }
}

void Run::Cancel() {
    if (m_stopRequested) {
        m_forced = true;
    } else {
        m_cancelled = true;
        RequestStop();
    }
}

bool Run::Look() {
    if (m_forced) return true;
    const kst::cli::SinkSnapshot sink = m_session.Snapshot();
    if (m_session.Events().boardErrors > 0 && !m_boardFailed) {
        m_boardFailed = true;
        RequestStop();
    }
    if (sink.MinOf(&PinCounts::sequencesEnded) >= m_sequencesStarted) {
        // Every pin has closed the current sequence.
        if (m_stopRequested) return true;
        if (MoreSequences()) {
            try {
                StartSequence();
                return false;
            } catch (const kst::cli::FilterError& e) {
                m_failure = e.what();
                m_failureResult = e.Result();
                m_boardFailed = true;
                return true;
            }
        }
        if (m_stop.blocks || m_stop.sequences) {
            m_conditionReached = true;
        } else {
            m_sequenceEnded = true;
        }
        return true;
    }
    if (m_stopRequested) {
        if (m_session.StopState() == KSTSTOPSTATE_BEFORE_DATA) return true;
        // A slow consumer still working through what was delivered before the stop is no
        // sequence left open: the window starts again with every media sample that arrives.
        const std::uint64_t arrived = Arrived(sink);
        if (arrived != m_arrivedAtStop) {
            m_arrivedAtStop = arrived;
            m_stopDeadline = Clock::now() + m_stopWindow;
        }
        if (Clock::now() > m_stopDeadline) {
            m_notClosed = true;
            return true;
        }
        return false;
    }
    const double rate = m_session.Settings().sampleRate;
    if (m_stop.duration && rate > 0.0 &&
        static_cast<double>(sink.MaxOf(&PinCounts::samples)) / rate >= *m_stop.duration) {
        m_conditionReached = true;
        RequestStop();
    }
    return false;
}

void Run::WaitForNews(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_wakeLock);
    m_wakeUp.wait_for(lock, timeout, [this] { return m_woken; });
    m_woken = false;
}

void Run::Wake() {
    {
        std::lock_guard lock(m_wakeLock);
        m_woken = true;
    }
    m_wakeUp.notify_one();
}

void Run::End() {
    const HRESULT hr = m_session.Stop();
    if (FAILED(hr) && m_failure.empty()) {
        m_failure = "stopping the graph failed: " + kst::cli::CallFailure(hr);
        m_failureResult = hr;
    }
}

std::string Run::EndedBy() const {
    if (m_boardFailed) return "board failure";
    if (m_conditionReached) return m_stop.duration ? "duration" : m_stop.blocks ? "blocks" : "sequences";
    if (m_interrupted) return "interrupt";
    if (m_cancelled) return "closed";
    if (m_notClosed) return "not closed";
    if (m_sequenceEnded) return "sequence end";
    return "not closed";
}

} // namespace kst::python
