// The watch over a run and the names of its ends.
#include "run_watch.h"

#include <kairon/kstdaq.h>

#include <algorithm>
#include <limits>

namespace kst::cli {

// Keeps a run going until a reason to end it appears, then gives the sequence a limited time to
// close and names the reason. The front end passes sink counts and filter state to Look and acts
// on the answer; Look, Interrupt and Cancel share RequestStop, which acts once and opens the stop
// window. SequenceStarted must be called before Look is next called, since Look takes a sequence
// as closed by comparing the pins' ended sequences with that count. Causes add up, and EndedBy
// names the first in its own order.
std::string EndedBy(const RunEnd& end) {
    const EndCauses& c = end.causes;
    if (c.Has(EndCause::OutputFailed)) return "output failure";
    if (c.Has(EndCause::BoardFailed)) return "board failure";
    if (c.Has(EndCause::ConditionReached)) {
        return end.stop == StopCondition::Duration ? "duration"
               : end.stop == StopCondition::Blocks ? "blocks"
                                                   : "sequences";
    }
    if (c.Has(EndCause::Interrupted)) return "interrupt";
    if (c.Has(EndCause::Cancelled)) return "closed";
    if (c.Has(EndCause::SequenceEnded)) return "sequence end";
    // NotClosed is added after a stop was requested, so a cause tested above normally names the
    // run first. An empty set also ends up here.
    return "not closed";
}

RunWatch::RunWatch(AcquisitionSession& session, const Condition& condition, double sinkDelay,
                   std::function<void(HRESULT)> stopFailed, Now now)
    : m_session(session), m_condition(condition), m_sinkDelay(sinkDelay), m_stopFailed(std::move(stopFailed)),
      m_now(now ? std::move(now) : Now([] { return Clock::now(); })) {}

std::int32_t RunWatch::NextSequenceIndex(std::int32_t first) const {
    if (first < 0) return first;
    // Added in 64 bits and capped, so the index cannot wrap to a negative one: first 2147483647
    // with 3 sequences started stays 2147483647.
    return static_cast<std::int32_t>(std::min<std::int64_t>(first + static_cast<std::int64_t>(m_sequencesStarted),
                                                            std::numeric_limits<std::int32_t>::max()));
}

void RunWatch::Interrupt() {
    m_causes.Add(EndCause::Interrupted);
    if (m_stopRequested) {
        m_causes.Add(EndCause::Forced);
    } else {
        RequestStop();
    }
}

void RunWatch::Cancel() {
    if (m_stopRequested) {
        // A late Cancel adds no Cancelled, so the run keeps the name of the cause that began the
        // stop.
        m_causes.Add(EndCause::Forced);
    } else {
        m_causes.Add(EndCause::Cancelled);
        RequestStop();
    }
}

void RunWatch::RequestStop() {
    if (m_stopRequested) return;
    // Set before the session is asked and kept if it refuses: the request is not repeated, and the
    // window below still bounds the wait.
    m_stopRequested = true;
    const HRESULT hr = m_session.RequestStop();
    if (FAILED(hr) && m_stopFailed) m_stopFailed(hr);
    // A stop at once ends within a media sample and the trailing preroll; much longer means
    // the synthesizer does not close its sequence.
    const FilterSettings& settings = m_session.Settings();
    double preroll = 0.0;
    for (const SessionChannel& c : m_session.Channels())
        preroll = std::max(preroll, static_cast<double>(c.preroll));
    // With media samples of 0.1 s, no sink delay and a preroll of 1000 samples at 10000 Hz this
    // gives 5 + 3 * (0.1 + 0.1) = 5.6 s. Without a rate the preroll term drops out.
    const double seconds = 5.0 + 3.0 * (settings.mediaSampleLength + m_sinkDelay +
                                        (settings.sampleRate > 0.0 ? preroll / settings.sampleRate : 0.0));
    m_stopWindow = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    m_stopDeadline = m_now() + m_stopWindow;
    m_arrivedAtStop = Arrived(m_session.Snapshot());
}

std::uint64_t RunWatch::Arrived(const SinkSnapshot& sink) {
    std::uint64_t n = 0;
    for (const PinCounts& p : sink.pins)
        n += p.mediaSamples + p.refusedMediaSamples;
    return n;
}

bool RunWatch::MoreSequences(const SinkSnapshot& sink) const {
    if (m_condition.stop == StopCondition::Sequences) return m_sequencesStarted < m_condition.count;
    if (m_condition.stop == StopCondition::Blocks && m_condition.blocksOverSequences)
        return sink.MinOf(&PinCounts::blocksEnded) < m_condition.count;
    return false;
}

RunWatch::Next RunWatch::Look(const SinkSnapshot& sink, const EventCounts& events, int stopState, bool outputFailed) {
    if (m_causes.Has(EndCause::Forced)) return Next::End;
    if (outputFailed && !m_stopRequested) {
        m_causes.Add(EndCause::OutputFailed);
        RequestStop();
    }
    if (events.boardErrors > 0 && !m_causes.Has(EndCause::BoardFailed)) {
        m_causes.Add(EndCause::BoardFailed);
        RequestStop();
    }
    // The slowest pin decides. This comes before the stop window, so a sequence that closed in
    // time is not reported as NotClosed.
    if (sink.MinOf(&PinCounts::sequencesEnded) >= m_sequencesStarted) {
        // Every pin has closed the current sequence.
        if (m_stopRequested) return Next::End;
        if (MoreSequences(sink)) return Next::StartSequence;
        m_causes.Add(m_condition.stop == StopCondition::Blocks || m_condition.stop == StopCondition::Sequences
                         ? EndCause::ConditionReached
                         : EndCause::SequenceEnded);
        return Next::End;
    }
    if (m_stopRequested) {
        if (stopState == KSTSTOPSTATE_BEFORE_DATA) return Next::End; // nothing more comes
        // A slow sink still working through what was delivered before the stop is no sequence
        // left open: the window starts again with every media sample that arrives.
        const std::uint64_t arrived = Arrived(sink);
        if (arrived != m_arrivedAtStop) {
            m_arrivedAtStop = arrived;
            m_stopDeadline = m_now() + m_stopWindow;
        }
        if (m_now() > m_stopDeadline) {
            m_causes.Add(EndCause::NotClosed);
            return Next::End;
        }
        return Next::Wait;
    }
    const double rate = m_session.Settings().sampleRate;
    // At 48000 Hz a duration of 2 s is reached at 96000 samples. The run still waits here; a later
    // look ends it once the pins have closed.
    if (m_condition.stop == StopCondition::Duration && rate > 0.0 &&
        static_cast<double>(sink.MaxOf(&PinCounts::samples)) / rate >= m_condition.duration) {
        m_causes.Add(EndCause::ConditionReached);
        RequestStop();
    }
    return Next::Wait;
}

} // namespace kst::cli
