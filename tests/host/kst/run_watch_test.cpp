// The watch over a run, as kst acquire and the Python package share it, driven by the counts a
// sink would report: when the next sequence is due, when the stop is requested and when the
// run ends, and the causes it keeps. The session is configured over the real synthesizer but
// never started, so that every look sees only the counts the test gives (the stop request
// itself reads the session's sink, which stays empty); the stop window runs on the test's clock.
#include "run_watch.h"

#include "cli_run.h"

#include "temp_registry.h"

#include <gtest/gtest.h>

#include <kairon/kstdaq.h>

#include <optional>
#include <vector>

namespace {

using namespace kst::cli;
using Next = RunWatch::Next;

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

class RunWatchOf : public ::testing::Test {
protected:
    // Registered for this suite itself: another suite of the program unregisters every module.
    static void SetUpTestSuite() {
        for (const char* module : {KST_COMPONENTS_MODULE, KST_SYNTH_MODULE})
            EXPECT_EQ(0, kst_cli_test::Kst({"register", "-q", module}).code) << module;
    }
    void SetUp() override {
        m_synth.emplace();
        m_synth->Open();
        m_session.emplace(*m_synth);
        AcquireConfig config;
        config.sampleRate = 1000.0;
        config.samplesPerBlock = 100;
        m_session->Configure(config, {{1}, {2}});
        m_session->BuildGraph();
    }
    void TearDown() override {
        m_session.reset();
        m_synth.reset();
    }

    RunWatch Watch(const RunWatch::Condition& condition, double sinkDelay = 0.0) {
        return RunWatch(
            *m_session, condition, sinkDelay, [this](HRESULT hr) { m_stopResults.push_back(hr); },
            [this] { return m_now; });
    }
    // Moves the watch's clock on.
    void After(double seconds) {
        m_now += std::chrono::duration_cast<RunWatch::Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // Both pins with these counts.
    static SinkSnapshot Sink(std::uint64_t samples, std::uint64_t blocksEnded, std::uint64_t sequencesEnded) {
        PinCounts p;
        p.samples = samples;
        p.mediaSamples = samples / 100;
        p.blocksEnded = blocksEnded;
        p.sequencesEnded = sequencesEnded;
        SinkSnapshot s;
        s.pins = {p, p};
        return s;
    }

    std::optional<SynthesizerFilter> m_synth;
    std::optional<AcquisitionSession> m_session;
    std::vector<HRESULT> m_stopResults;
    RunWatch::Clock::time_point m_now{};
    const EventCounts m_quiet;
    static constexpr int kNoStop = 1;
};

// Further sequences start as each one closes until the count is reached; a run of blocks goes
// on over sequences until every pin has ended its blocks, or (the package's) in one sequence.
TEST_F(RunWatchOf, StartsFurtherSequencesUntilTheCondition) {
    RunWatch sequences = Watch({StopCondition::Sequences, 0.0, 2});
    EXPECT_EQ(7, sequences.NextSequenceIndex(7));
    sequences.SequenceStarted();
    EXPECT_EQ(Next::Wait, sequences.Look(Sink(50, 0, 0), m_quiet, kNoStop));
    EXPECT_EQ(Next::StartSequence, sequences.Look(Sink(100, 1, 1), m_quiet, kNoStop));
    EXPECT_EQ(8, sequences.NextSequenceIndex(7));
    EXPECT_EQ(-1, sequences.NextSequenceIndex(-1));
    sequences.SequenceStarted();
    EXPECT_EQ(Next::Wait, sequences.Look(Sink(150, 1, 1), m_quiet, kNoStop));
    EXPECT_EQ(Next::End, sequences.Look(Sink(200, 2, 2), m_quiet, kNoStop));
    EXPECT_EQ((EndCauses{EndCause::ConditionReached}), sequences.Causes());
    EXPECT_EQ("sequences", EndedBy(sequences.End()));
    EXPECT_FALSE(sequences.StopRequested());

    for (const bool overSequences : {true, false}) {
        SCOPED_TRACE(overSequences);
        RunWatch blocks = Watch({StopCondition::Blocks, 0.0, 3, overSequences});
        blocks.SequenceStarted();
        EXPECT_EQ(overSequences ? Next::StartSequence : Next::End, blocks.Look(Sink(100, 1, 1), m_quiet, kNoStop));
        EXPECT_EQ(!overSequences, blocks.Causes().Has(EndCause::ConditionReached));
    }

    RunWatch untilInterrupt = Watch({});
    untilInterrupt.SequenceStarted();
    EXPECT_EQ(Next::End, untilInterrupt.Look(Sink(100, 1, 1), m_quiet, kNoStop));
    EXPECT_EQ("sequence end", EndedBy(untilInterrupt.End()));
}

// The duration is reached on the channel with the most signal: the stop is requested once and
// the run ends when the sequence closes, or at once when the filter stopped before any data.
TEST_F(RunWatchOf, DurationRequestsTheStopAndWaitsForTheClose) {
    for (const int stopState : {kNoStop, int{KSTSTOPSTATE_BEFORE_DATA}}) {
        SCOPED_TRACE(stopState);
        RunWatch watch = Watch({StopCondition::Duration, 0.5});
        watch.SequenceStarted();
        EXPECT_EQ(Next::Wait, watch.Look(Sink(499, 0, 0), m_quiet, kNoStop));
        EXPECT_FALSE(watch.StopRequested());
        SinkSnapshot reached = Sink(400, 0, 0);
        reached.pins[1].samples = 500;
        EXPECT_EQ(Next::Wait, watch.Look(reached, m_quiet, kNoStop));
        EXPECT_TRUE(watch.StopRequested());
        EXPECT_EQ(stopState == kNoStop ? Next::Wait : Next::End, watch.Look(Sink(520, 0, 0), m_quiet, stopState));
        EXPECT_EQ(Next::End, watch.Look(Sink(540, 0, 1), m_quiet, stopState));
        EXPECT_EQ((EndCauses{EndCause::ConditionReached}), watch.Causes());
    }
}

// A first interrupt requests the stop, a second while stopping ends the run at once; the
// consumer's cancel is the same without counting as an interrupt.
TEST_F(RunWatchOf, InterruptsAndCancelStopThenEndAtOnce) {
    RunWatch interrupted = Watch({StopCondition::Duration, 10.0});
    interrupted.SequenceStarted();
    interrupted.Interrupt();
    EXPECT_TRUE(interrupted.StopRequested());
    EXPECT_EQ(Next::Wait, interrupted.Look(Sink(100, 0, 0), m_quiet, kNoStop));
    interrupted.Interrupt();
    EXPECT_EQ(Next::End, interrupted.Look(Sink(100, 0, 0), m_quiet, kNoStop));
    EXPECT_EQ((EndCauses{EndCause::Interrupted, EndCause::Forced}), interrupted.Causes());
    EXPECT_EQ("interrupt", EndedBy(interrupted.End()));

    RunWatch cancelled = Watch({});
    cancelled.SequenceStarted();
    cancelled.Cancel();
    EXPECT_EQ(Next::End, cancelled.Look(Sink(100, 0, 1), m_quiet, kNoStop));
    EXPECT_EQ((EndCauses{EndCause::Cancelled}), cancelled.Causes());
    EXPECT_EQ("closed", EndedBy(cancelled.End()));
    cancelled.Cancel();
    EXPECT_TRUE(cancelled.Causes().Has(EndCause::Forced));
}

// A failing output requests the stop unless the run is already stopping; a board failure
// always counts, once; a sequence that did not start is a board failure.
TEST_F(RunWatchOf, FailuresRequestTheStopAndNameTheEnd) {
    RunWatch output = Watch({});
    output.SequenceStarted();
    EXPECT_EQ(Next::Wait, output.Look(Sink(100, 0, 0), m_quiet, kNoStop, true));
    EXPECT_TRUE(output.StopRequested());
    EXPECT_EQ("output failure", EndedBy(output.End()));

    RunWatch late = Watch({});
    late.SequenceStarted();
    late.Interrupt();
    EventCounts board;
    board.boardErrors = 1;
    EXPECT_EQ(Next::Wait, late.Look(Sink(100, 0, 0), board, kNoStop, true));
    EXPECT_EQ((EndCauses{EndCause::Interrupted, EndCause::BoardFailed}), late.Causes());
    EXPECT_EQ("board failure", EndedBy(late.End()));

    RunWatch refused = Watch({StopCondition::Sequences, 0.0, 2});
    refused.SequenceStarted();
    ASSERT_EQ(Next::StartSequence, refused.Look(Sink(100, 1, 1), m_quiet, kNoStop));
    refused.SequenceFailed();
    EXPECT_EQ("board failure", EndedBy(refused.End()));
}

// A stop that does not close the sequence ends the run after the stop window: 5 s and three
// times a media sample (0.1 s here), the sink's delay and the preroll. Every media sample that
// still arrives starts the window again, so a slow sink is not taken for an open sequence.
TEST_F(RunWatchOf, StopWindowStartsAgainWithEveryArrival) {
    for (const double sinkDelay : {0.0, 1.0}) {
        SCOPED_TRACE(sinkDelay);
        const double window = 5.0 + 3.0 * (0.1 + sinkDelay);
        const SinkSnapshot before = Sink(100, 0, 0);
        SinkSnapshot later = before;
        later.pins[0].refusedMediaSamples = 1;

        // Interrupted, and looked at once: the window runs from here.
        const auto stopping = [&] {
            RunWatch watch = Watch({}, sinkDelay);
            watch.SequenceStarted();
            watch.Interrupt();
            EXPECT_EQ(Next::Wait, watch.Look(before, m_quiet, kNoStop));
            return watch;
        };
        RunWatch quiet = stopping();
        After(window - 0.01);
        EXPECT_EQ(Next::Wait, quiet.Look(before, m_quiet, kNoStop));
        After(0.02);
        EXPECT_EQ(Next::End, quiet.Look(before, m_quiet, kNoStop));
        EXPECT_EQ((EndCauses{EndCause::Interrupted, EndCause::NotClosed}), quiet.Causes());
        EXPECT_EQ("interrupt", EndedBy(quiet.End()));

        RunWatch slow = stopping();
        After(window - 0.05);
        EXPECT_EQ(Next::Wait, slow.Look(later, m_quiet, kNoStop));
        After(window - 0.05);
        EXPECT_EQ(Next::Wait, slow.Look(later, m_quiet, kNoStop));
        After(0.1);
        EXPECT_EQ(Next::End, slow.Look(later, m_quiet, kNoStop));
        EXPECT_TRUE(slow.Causes().Has(EndCause::NotClosed));
    }
}

} // namespace
