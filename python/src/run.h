// One acquisition of the Python package from start to end: the session configured for the
// channels asked, started, watched for its stop condition (a duration of signal, a number of
// blocks or of sequences, or the end of a sequence that ends by itself) and for an interrupt,
// further sequences started as the last one closes, and stopped. No Python here: the caller
// releases the GIL around it and checks for signals between looks.
//
// Threads: the controlling thread makes every call. The session's wake-up (after each media
// sample and notification) runs on the filter's threads and only sets a flag under m_wakeLock.
#pragma once

#include "acquisition_session.h"
#include "run_watch.h"
#include "signal_settings.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kst::python {

// When a run ends; at most one of the three is set.
struct StopRequest {
    std::optional<double> duration;         // seconds of signal on the channel that has the most
    std::optional<std::uint64_t> blocks;    // blocks of one sequence (the block count is set for the run)
    std::optional<std::uint64_t> sequences; // sequences of the filter's block count each
};

// The signal values of a run in force: from construction to destruction the process's layer over
// the store holds them. One at a time in a process: a second one throws kst::cli::FilterError
// (VFW_E_WRONG_STATE).
class RunSignalScope {
public:
    explicit RunSignalScope(const kst::cli::RunSignal& signal);

private:
    std::unique_lock<std::mutex> m_only;
    kst::cli::RunStoreValues m_values;
};

// A value of the caller's that does not fit the filter's settings (a ValueError in Python).
class RunArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Run {
public:
    // Configures the session for `channels` (ascending, each with the preroll to set if any) and
    // builds the graph. Throws RunArgumentError for a stop condition the settings cannot reach,
    // kst::cli::SettingRefused and kst::cli::FilterError from the session.
    // The signal values hold from here to the end of the run (RunSignalScope).
    Run(kst::cli::SynthesizerFilter& synth, const std::vector<kst::cli::ChannelSettings>& channels,
        const StopRequest& stop, const kst::cli::RunSignal& signal);
    // Stops the graph if it still runs and puts the block count and sequence index back.
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    kst::cli::AcquisitionSession& Session() { return m_session; }

    // Runs the graph and activates the first sequence. Throws kst::cli::FilterError.
    void Begin();
    // Looks at the run once: requests the stop when the condition is reached or the board failed,
    // starts the next sequence when one is due. True when nothing more is to come (the graph may
    // still run: End stops it).
    bool Look();
    // Waits until a media sample or a notification arrives, or `timeout` passes.
    void WaitForNews(std::chrono::milliseconds timeout);
    // Called on an interrupt (Ctrl-C): the first one requests the stop, a second one ends the
    // run at once (Look answers true).
    void Interrupt();
    // The consumer no longer wants data: the stop is requested as for an interrupt, and a run
    // that is already stopping ends at once.
    void Cancel();
    // Stops the graph: every media sample delivered has arrived when it returns. Idempotent.
    void End();

    // How the run ended, for the caller: "duration", "blocks", "sequences", "sequence end",
    // "interrupt", "closed" (by the consumer), "board failure", "not closed" (the filter did not
    // close its sequence in time).
    std::string EndedBy() const;
    bool Interrupted() const { return m_watch.Causes().Has(kst::cli::EndCause::Interrupted); }
    bool BoardFailed() const { return m_watch.Causes().Has(kst::cli::EndCause::BoardFailed); }
    bool ConditionReached() const { return m_watch.Causes().Has(kst::cli::EndCause::ConditionReached); }
    // A failure of the controlling calls (a refused sequence start), "" for none.
    const std::string& Failure() const { return m_failure; }
    HRESULT FailureResult() const { return m_failureResult; }

private:
    void StartSequence();
    void Wake();

    kst::cli::SynthesizerFilter& m_synth;
    RunSignalScope m_signal; // read by the board at each start; outlives the session
    kst::cli::AcquisitionSession m_session;
    StopRequest m_stop;
    kst::cli::RunWatch m_watch;        // the stop condition, the stop and why the run ended
    std::int32_t m_blockCount = 0;     // as the user had it, put back at the end
    std::int32_t m_sequenceIndex = -1; // as the user had it
    bool m_blockCountChanged = false;
    std::string m_failure;
    HRESULT m_failureResult = S_OK;

    std::mutex m_wakeLock;
    std::condition_variable m_wakeUp;
    bool m_woken = false; // guarded by m_wakeLock
};

} // namespace kst::python
