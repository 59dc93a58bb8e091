// The Python package's run: configuration, start, the watch over the stop condition, stop.
#include "run.h"

#include "com_text.h"

#include <limits>

namespace kst::python {

namespace {

// Runs of this process: the layer of run values over the store is the process's.
std::mutex g_runLock;

} // namespace

// Tries the lock without waiting, so a second run fails at once instead of blocking until the
// first ends. m_only is declared before m_values and therefore released after it: the values are
// gone before another run can take the lock.
RunSignalScope::RunSignalScope(const kst::cli::RunSignal& signal) : m_only(g_runLock, std::try_to_lock) {
    if (!m_only.owns_lock()) {
        throw kst::cli::FilterError("another acquisition of this process is running; one runs at a time",
                                    VFW_E_WRONG_STATE);
    }
    // A throw from here destroys the members already built, which releases the lock, so a failed
    // attempt does not keep later runs out.
    try {
        kst::cli::ApplyRunSignal(m_values, signal);
    } catch (const std::runtime_error& e) {
        throw kst::cli::FilterError(e.what());
    }
}

namespace {

// The run's stop request as the watch's condition; a run of blocks is one sequence of them.
kst::cli::RunWatch::Condition ConditionOf(const StopRequest& stop) {
    using kst::cli::StopCondition;
    // The first field set wins, in this order. A request for 5 blocks becomes {Blocks, 0.0, 5,
    // false}; an empty request gives the default condition.
    if (stop.duration) return {StopCondition::Duration, *stop.duration};
    if (stop.blocks) return {StopCondition::Blocks, 0.0, *stop.blocks, false};
    if (stop.sequences) return {StopCondition::Sequences, 0.0, *stop.sequences};
    return {};
}

kst::cli::AcquireConfig ConfigFor(const kst::cli::SynthesizerFilter& synth) {
    // Everything else is set on the filter as the user changes it; the media sample length is set
    // again because the board's timer period follows its setter (see AcquisitionSession).
    kst::cli::AcquireConfig config;
    // The length written to the configuration is the one the filter reports now, so setting it
    // again keeps the user's value.
    double length = 0.0;
    kst::cli::Check(synth.Sampling()->GetMediaSampleLenTime(&length), "cannot read the media sample length");
    config.mediaSampleLength = length;
    return config;
}

} // namespace

// The members are built in the order of their declaration: the signal values before the session,
// and the session before the watch that refers to it. The body then configures the session, checks
// the stop request against the resulting settings and builds the graph. If it throws, ~Run does
// not run, but nothing needs putting back, since the block count is changed only in StartSequence.
Run::Run(kst::cli::SynthesizerFilter& synth, const std::vector<kst::cli::ChannelSettings>& channels,
         const StopRequest& stop, const kst::cli::RunSignal& signal)
    : m_synth(synth), m_signal(signal), m_session(synth), m_stop(stop),
      m_watch(m_session, ConditionOf(stop), 0.0, [this](HRESULT hr) {
          // Keeps the first failure, which is the one the caller gets to see.
          if (!m_failure.empty()) return;
          m_failure = "the stop request failed: " + kst::cli::CallFailure(hr);
          m_failureResult = hr;
      }) {
    if (channels.empty()) throw RunArgumentError("channels: no channel to acquire; enable one or more");
    m_session.Configure(ConfigFor(synth), channels);
    const kst::cli::FilterSettings& settings = m_session.Settings();
    m_blockCount = settings.blockCount;
    m_sequenceIndex = settings.sequenceIndex;
    if ((m_stop.blocks || m_stop.sequences) && settings.samplesPerBlock == 0) {
        throw RunArgumentError(std::string(m_stop.blocks ? "blocks" : "sequences") +
                               ": the acquisition is continuous and has no blocks; set samples_per_block above 0");
    }
    // The upper limit is that of int32, to which StartSequence casts the count; 2147483648 would
    // not fit.
    if (m_stop.blocks && (*m_stop.blocks == 0 || *m_stop.blocks > std::numeric_limits<std::int32_t>::max()))
        throw RunArgumentError("blocks: must be 1 to 2147483647");
    if (m_stop.sequences && *m_stop.sequences == 0) throw RunArgumentError("sequences: must be 1 or more");
    if (m_stop.sequences && m_blockCount <= 0) {
        throw RunArgumentError("sequences: a sequence of endless blocks (block_count 0) never ends by itself; set "
                               "block_count to 1 or more");
    }
    // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false.
    if (m_stop.duration && !(*m_stop.duration > 0.0)) throw RunArgumentError("duration: must be above 0 seconds");
    m_session.BuildGraph();
}

Run::~Run() {
    // The graph is stopped first, so the settings are not changed under a running sequence. The
    // results of the setters below are dropped, as a destructor has no caller to report to.
    End();
    // The user's block count and sequence index, as the run found them.
    if (m_blockCountChanged) m_synth.Trigger()->SetBlockCount(m_blockCount);
    if (m_watch.SequencesStarted() > 1) m_synth.Trigger()->SetSequenceIndex(m_sequenceIndex);
}

// The wake-up is handed over before the first sequence starts, so news from that sequence can
// already end a wait.
void Run::Begin() {
    m_session.Start([this] { Wake(); });
    StartSequence();
}

void Run::StartSequence() {
    if (m_stop.blocks) {
        const auto blocks = static_cast<std::int32_t>(*m_stop.blocks);
        kst::cli::Check(m_synth.Trigger()->SetBlockCount(blocks),
                        "cannot set the block count to " + std::to_string(blocks));
        // Set only once the count has been accepted, so the destructor restores nothing that was
        // not changed.
        m_blockCountChanged = true;
    }
    m_session.StartSequence(m_watch.NextSequenceIndex(m_sequenceIndex));
    // Counted after the session has started the sequence; if that throws, the watch's count stays
    // as it was.
    m_watch.SequenceStarted();
}

void Run::Interrupt() { m_watch.Interrupt(); }

void Run::Cancel() { m_watch.Cancel(); }

bool Run::Look() {
    const kst::cli::RunWatch::Next next = m_watch.Look(m_session.Snapshot(), m_session.Events(), m_session.StopState());
    if (next != kst::cli::RunWatch::Next::StartSequence) return next == kst::cli::RunWatch::Next::End;
    // A sequence that cannot start ends the run instead of throwing out of Look: the failure is
    // stored for Failure() and FailureResult(), and the watch is told.
    try {
        StartSequence();
        return false;
    } catch (const kst::cli::FilterError& e) {
        m_failure = e.what();
        m_failureResult = e.Result();
        m_watch.SequenceFailed();
        return true;
    }
}

void Run::WaitForNews(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_wakeLock);
    // The flag remembers a wake-up that came before the wait, which then returns at once. Several
    // wake-ups between two waits merge into one, so the caller must look at the whole state, not
    // count returns.
    m_wakeUp.wait_for(lock, timeout, [this] { return m_woken; });
    m_woken = false;
}

void Run::Wake() {
    {
        // Set under the lock so that the change cannot fall between the waiter's test of the flag
        // and its sleep, where the notification would be lost.
        std::lock_guard lock(m_wakeLock);
        m_woken = true;
    }
    m_wakeUp.notify_one();
}

void Run::End() {
    const HRESULT hr = m_session.Stop();
    // An earlier failure is kept, since it explains the end of the run better than a failing stop.
    if (FAILED(hr) && m_failure.empty()) {
        m_failure = "stopping the graph failed: " + kst::cli::CallFailure(hr);
        m_failureResult = hr;
    }
}

std::string Run::EndedBy() const { return kst::cli::EndedBy(m_watch.End()); }

} // namespace kst::python
