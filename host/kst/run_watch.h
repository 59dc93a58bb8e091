// The watch over one acquisition as every front end keeps it (`kst acquire`, the Python
// package): after each look at the sink it says whether to wait, to start the next sequence or
// to end; it requests the sequence stop when the stop condition is reached, an output or the
// board fails or the user interrupts, allows the stop a window to close the sequence, and keeps
// why the run ended (run_end.h).
//
// Threads: the controlling thread makes every call (it drives the session).
#pragma once

#include "acquire_options.h"
#include "acquisition_session.h"
#include "run_end.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace kst::cli {

class RunWatch {
public:
    struct Condition {
        StopCondition stop = StopCondition::Interrupt;
        double duration = 0.0;   // seconds of signal on the channel that has the most
        std::uint64_t count = 0; // blocks or sequences
        // Blocks: further sequences follow until every pin has ended that many blocks (each
        // sequence holds the blocks still wanted, or fewer); false: one sequence holds them all.
        bool blocksOverSequences = true;
    };

    // The clock the stop window is measured by.
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // `sinkDelay` is the time a sink pin waits per media sample, which the stop window allows
    // for; `stopFailed` hears the result of a sequence stop request the filter refused; `now`
    // reads the clock (the steady clock when empty).
    RunWatch(AcquisitionSession& session, const Condition& condition, double sinkDelay,
             std::function<void(HRESULT)> stopFailed, Now now = {});

    enum class Next { Wait, StartSequence, End };
    // One look at the run: what the sink received, the filter's notifications and stop state,
    // and whether an output failed. Requests the stop when it is due.
    Next Look(const SinkSnapshot& sink, const EventCounts& events, int stopState, bool outputFailed = false);
    // An interrupt (Ctrl-C, SIGTERM, the caller's): the first requests the stop, one while
    // stopping ends the run at once.
    void Interrupt();
    // The consumer no longer wants data: the stop is requested as for an interrupt, and a run
    // that is already stopping ends at once.
    void Cancel();
    // The front end started a sequence (after StartSequence), or failed to (the run ends as by a
    // board failure).
    void SequenceStarted() { ++m_sequencesStarted; }
    void SequenceFailed() { m_causes.Add(EndCause::BoardFailed); }

    // The index the next sequence is stamped with, the run's first being `first` (-1: none).
    std::int32_t NextSequenceIndex(std::int32_t first) const;
    std::uint64_t SequencesStarted() const { return m_sequencesStarted; }
    bool StopRequested() const { return m_stopRequested; }
    const EndCauses& Causes() const { return m_causes; }
    RunEnd End(int signal = 0) const {
        return {m_causes, m_condition.stop, m_condition.duration, m_condition.count, signal};
    }

private:
    void RequestStop();
    bool MoreSequences(const SinkSnapshot& sink) const;
    static std::uint64_t Arrived(const SinkSnapshot& sink);

    AcquisitionSession& m_session;
    const Condition m_condition;
    const double m_sinkDelay;
    const std::function<void(HRESULT)> m_stopFailed;
    const Now m_now;
    EndCauses m_causes;
    std::uint64_t m_sequencesStarted = 0;
    bool m_stopRequested = false;
    Clock::duration m_stopWindow{};
    Clock::time_point m_stopDeadline;
    std::uint64_t m_arrivedAtStop = 0; // media samples arrived when the window last started
};

} // namespace kst::cli
