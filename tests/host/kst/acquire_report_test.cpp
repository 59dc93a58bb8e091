// The progress line's completion: the signal a run with an end receives in all, and the share
// done with the time left at the run's pace.
#include "acquire_report.h"

#include <gtest/gtest.h>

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

} // namespace
