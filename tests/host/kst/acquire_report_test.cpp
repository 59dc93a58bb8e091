// The progress line's completion: the signal a run with an end receives in all, and the share
// done with the time left at the run's pace; the summary of a finished run from its facts: how
// it ended, its exit code, its warnings and the table rows.
#include "acquire_report.h"

#include <gtest/gtest.h>

#include <csignal>

namespace {

using namespace kst::cli;

// Each end condition; runs without an end (Ctrl-C, endless blocks, no rate) have no goal.
TEST(ProgressCompletion, SignalGoalOfEachEndCondition) {
    const struct {
        StopCondition stop;
        double duration;
        std::uint64_t count, samplesPerBlock;
        std::int32_t blockCount;
        double rate, goal;
    } kCases[] = {
        {StopCondition::Duration, 2.5, 0, 0, 0, 12800.0, 2.5},
        {StopCondition::Blocks, 0.0, 3, 6400, 0, 12800.0, 1.5},
        {StopCondition::Sequences, 0.0, 2, 1280, 5, 12800.0, 1.0},
        {StopCondition::Sequences, 0.0, 2, 1280, 0, 12800.0, 0.0},
        {StopCondition::Interrupt, 10.0, 4, 1280, 5, 12800.0, 0.0},
        {StopCondition::Blocks, 0.0, 3, 6400, 0, 0.0, 0.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.goal);
        EXPECT_DOUBLE_EQ(c.goal, SignalGoal(c.stop, c.duration, c.count, c.samplesPerBlock, c.blockCount, c.rate));
    }
}

// The time left follows the pace so far (a run behind real time takes longer than its signal);
// the share is capped at 100 % when a run overshoots; long waits in minutes and hours.
TEST(ProgressCompletion, ShareAndTimeLeftAtTheRunsPace) {
    const struct {
        double elapsed, signal, goal;
        const char* text;
    } kCases[] = {
        {0.5, 0.0, 5.0, ""},
        {1.0, 1.0, 0.0, ""},
        {1.0, 1.0, 5.0, "20% done, 4 s left"},
        {2.0, 1.0, 5.0, "20% done, 8 s left"},
        {5.1, 5.05, 5.0, "100% done, 0 s left"},
        {10.0, 10.0, 1000.0, "1% done, 16 min 30 s left"},
        {10.0, 10.0, 10000.0, "0% done, 2 h 46 min left"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        AcquisitionStatus s;
        s.elapsed = c.elapsed;
        s.signalTime = c.signal;
        EXPECT_EQ(c.text, CompletionText(s, c.goal));
    }
}

// Each way a run ends, with the exit code it gives: an interrupt before the stop condition
// is a run cut short (3), one after it is complete; a stop that did not close fails unless
// an interrupt asked for it; a failure already shown fails whatever ended the run.
TEST(RunSummaryOf, EndAndExitCodeFollowTheCauses) {
    using C = EndCause;
    const struct {
        EndCauses causes;
        StopCondition stop;
        int signal;
        bool failureShown;
        const char *endedBy, *endText;
        int exitCode;
    } kCases[] = {
        {{C::OutputFailed}, StopCondition::Duration, 0, true, "output failure", "stopped because an output failed", 1},
        {{C::OutputFailed, C::BoardFailed},
         StopCondition::Interrupt,
         0,
         true,
         "output failure",
         "stopped because an output failed",
         1},
        {{C::BoardFailed}, StopCondition::Blocks, 0, false, "board failure", "stopped because the board failed", 1},
        {{C::ConditionReached}, StopCondition::Duration, 0, false, "duration", "stopped after 2.5 s of signal", 0},
        {{C::ConditionReached}, StopCondition::Blocks, 0, false, "blocks", "stopped after 3 blocks", 0},
        {{C::ConditionReached}, StopCondition::Sequences, 0, false, "sequences", "stopped after 3 sequences", 0},
        {{C::ConditionReached}, StopCondition::Duration, 0, true, "duration", "stopped after 2.5 s of signal", 1},
        {{C::Interrupted, C::ConditionReached},
         StopCondition::Duration,
         SIGINT,
         false,
         "duration",
         "stopped after 2.5 s of signal",
         0},
        {{C::Interrupted},
         StopCondition::Duration,
         SIGTERM,
         false,
         "interrupt",
         "stopped by SIGTERM, before the run was complete",
         3},
        {{C::Interrupted},
         StopCondition::Sequences,
         SIGINT,
         false,
         "interrupt",
         "stopped by SIGINT (Ctrl-C), before the run was complete",
         3},
        {{C::Interrupted}, StopCondition::Interrupt, SIGINT, false, "interrupt", "stopped by SIGINT (Ctrl-C)", 0},
        {{C::Interrupted, C::Forced, C::NotClosed},
         StopCondition::Interrupt,
         SIGTERM,
         false,
         "interrupt",
         "stopped by SIGTERM",
         0},
        {{C::SequenceEnded}, StopCondition::Interrupt, 0, false, "sequence end", "the sequence ended by itself", 0},
        {{C::NotClosed},
         StopCondition::Duration,
         0,
         false,
         "not closed",
         "the synthesizer did not close its sequence",
         1},
        {{}, StopCondition::Interrupt, 0, false, "not closed", "the synthesizer did not close its sequence", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.endText);
        RunFacts facts;
        facts.end = {c.causes, c.stop, 2.5, 3, c.signal};
        facts.failureShown = c.failureShown;
        const RunSummary s = Summarize(facts);
        EXPECT_EQ(c.endedBy, s.endedBy);
        EXPECT_EQ(c.endedBy, EndedBy(facts.end));
        EXPECT_EQ(c.endText, s.endText);
        EXPECT_EQ(c.exitCode, s.exitCode);
        EXPECT_EQ(c.exitCode, SummaryJson(s)["exit_code"]);
    }
    EXPECT_EQ("closed", EndedBy({{EndCause::Cancelled}, StopCondition::Interrupt}));
    EXPECT_EQ("interrupt", EndedBy({{EndCause::Interrupted, EndCause::Cancelled}, StopCondition::Interrupt}));
}

ChannelSummary Channel(int number, std::uint64_t samples) {
    ChannelSummary c;
    c.number = number;
    c.format = "int32";
    c.inputRange = 10.0;
    c.counts.mediaSamples = samples / 100;
    c.counts.samples = samples;
    return c;
}

// The warnings, stop first, then each channel's data loss, then each channel's malformed media
// samples; only gaps without the discontinuity flag fail the run.
TEST(RunSummaryOf, WarningsInOrderAndOnlyUnflaggedGapsFail) {
    RunFacts facts;
    facts.end = {{EndCause::Interrupted, EndCause::Forced, EndCause::NotClosed}, StopCondition::Interrupt};
    facts.channels = {Channel(1, 1000), Channel(2, 1000)};
    PinCounts& one = facts.channels[0].counts;
    one.loss.gaps = 2;
    one.loss.lostSamples = 40;
    one.pastEndSamples = 7;
    one.withoutProperties = 1;
    PinCounts& two = facts.channels[1].counts;
    two.refusedMediaSamples = 2;
    two.refusedSamples = 200;
    two.loss.overlapSamples = 5;
    two.partialValues = 3;
    const std::vector<std::string> kWarnings = {
        "the synthesizer did not close its sequence in time; the graph was stopped, and media samples still on "
        "their way were not received",
        "stopped at once by a second signal; media samples still on their way were not received and the last "
        "block may be open",
        "Channel1: 2 flagged gaps in the sample times, 40 samples missing",
        "Channel1: 7 samples arrived after the duration was reached and were not recorded (the outputs were "
        "behind the data)",
        "Channel2: 2 media samples arrived after the sink had stopped and were not written (200 samples)",
        "Channel2: 5 samples carry times already received",
        "Channel1: 1 media samples without sample properties were written with default stamps",
        "Channel2: 3 media samples ended in a partial value, which was left out",
    };
    RunSummary s = Summarize(facts);
    EXPECT_EQ(kWarnings, s.warnings);
    EXPECT_EQ(0, s.exitCode);

    facts.channels[1].counts.loss.unflaggedGaps = 1;
    facts.channels[1].counts.loss.gaps = 1;
    s = Summarize(facts);
    EXPECT_EQ(1, s.exitCode);
    EXPECT_EQ("Channel2: 1 gaps in the sample times without the discontinuity flag (0 samples missing in all)",
              s.warnings[4]);
}

// Neighbouring channels that received the same share a row of the table; a channel apart in
// number or in counts begins a row of its own. The facts reach the text as given.
TEST(RunSummaryOf, TextJoinsNeighbouringChannelsThatAgree) {
    RunFacts facts;
    facts.end = {{EndCause::ConditionReached}, StopCondition::Blocks, 0.0, 2};
    facts.last.signalTime = 1.0;
    facts.last.elapsed = 1.25;
    facts.last.sampleRate = 12800.0;
    facts.channels = {Channel(1, 12800), Channel(2, 12800), Channel(3, 12800), Channel(5, 12800), Channel(6, 6400)};
    facts.savedSettings = "saved.json";
    facts.plot = "run.png";
    const std::string text = SummaryText(Summarize(facts));
    EXPECT_EQ(0u, text.find("Recorded 1.000 s of 5 channels at 12800 samples/s; stopped after 2 blocks.\n")) << text;
    EXPECT_NE(std::string::npos,
              text.find("\n  1-3       int32    10               0            128      12800          0\n"
                        "  5         int32    10               0            128      12800          0\n"
                        "  6         int32    10               0             64       6400          0\n"))
        << text;
    EXPECT_NE(std::string::npos,
              text.find("\n  1-3          12800      12800          0          0          0             0\n"
                        "  5            12800      12800          0          0          0             0\n"))
        << text;
    EXPECT_NE(std::string::npos, text.find("\n  received 57600 samples in 576 media samples; no output was given"))
        << text;
    EXPECT_NE(std::string::npos, text.find("\n  settings saved to saved.json\n  plot written to run.png\n")) << text;
}

} // namespace
