// State-cycle stress: the synthesizer with 16 pins streaming into counting sinks while the
// graph is stopped, paused and run, sequences are activated and stop requests arrive, in a
// seeded random walk and in fixed orders. Each call must give the result CCycler::Apply expects
// in the filter's state, within the watchdog's limit; nothing may be delivered while the filter
// is stopped; no timer may outlive a stop; and at the end every thread has ended and every
// object is gone.
//
// KST_STRESS_CYCLES sets the number of random-walk transitions (default 1000), KST_STRESS_SEED
// the walk's seed (default below); a failure names the seed and the transition.
#include "stress_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>

#include <array>
#include <cstdint>
#include <random>
#include <sstream>

namespace {

using namespace stress;
using kst_test::HresultText;

enum class Step {
    GraphStop,
    GraphPause,
    GraphRun,
    Activate,
    StartSequence,
    StopRequest,
    Reconfigure, // only while stopped
    AwaitData,   // only while a continuous sequence runs: every pin receives more samples
    Dwell,       // the timer clock advances a few periods
};

const char* Name(Step step) {
    switch (step) {
    case Step::GraphStop:
        return "graph Stop";
    case Step::GraphPause:
        return "graph Pause";
    case Step::GraphRun:
        return "graph Run";
    case Step::Activate:
        return "Activate";
    case Step::StartSequence:
        return "StartSequence";
    case Step::StopRequest:
        return "IKstSequence2::Stop";
    case Step::Reconfigure:
        return "block settings";
    case Step::AwaitData:
        return "waiting for data";
    case Step::Dwell:
        return "a few timer periods";
    }
    return "?";
}

// Block structures a stopped filter is switched between: continuous, a sequence of three
// blocks of two media samples, endless blocks of three media samples, one block of one.
const SynthSettings kSettings[] = {{0, 1}, {20, 3}, {30, 0}, {10, 1}};

// Stop times that reach every branch of the stop decision: at once, within the current block,
// after the current block, and beyond the end of the sequence.
const double kStopTimes[] = {0.0, 0.005, 0.015, 0.05, 1000.0};

// Drives the rig through transitions, checking each result against the filter's state.
class CCycler {
public:
    CCycler(CSynthRig& rig, CWatchdog& dog, CClockDriver& clock) : m_rig(rig), m_dog(dog), m_clock(clock) {}

    // Applies one step; a mismatch is a non-fatal failure that names the context.
    void Apply(Step step, std::size_t iParam, const std::string& context) {
        const std::string what = context + ": " + Name(step) + " (filter " + StateName() + ")";
        if (m_state == State_Stopped) {
            // Nothing may arrive between a stop and the next pause.
            EXPECT_EQ(m_cCallsAtStop, m_rig.sink->Calls()) << what << ": a sample arrived while stopped";
        }
        CWatch watch(m_dog, what);
        HRESULT hr = S_OK;
        HRESULT expected = S_OK;
        switch (step) {
        case Step::GraphStop:
            hr = m_rig.control->Stop();
            m_state = State_Stopped;
            m_cCallsAtStop = m_rig.sink->Calls();
            // The board's timer ends with the worker: once the timers are idle, none is left.
            MmTimerTestWaitIdle();
            EXPECT_EQ(0u, MmTimerTestLiveThreads()) << what << ": a timer outlived the stop";
            break;
        case Step::GraphPause:
            hr = m_rig.control->Pause();
            m_state = State_Paused;
            break;
        case Step::GraphRun:
            hr = m_rig.control->Run();
            m_state = State_Running;
            break;
        case Step::Activate:
            hr = m_rig.trigger->Activate(0.0);
            expected = m_state == State_Stopped ? E_FAIL : S_OK;
            break;
        case Step::StartSequence:
            hr = m_rig.sequence->StartSequence(static_cast<INT>(iParam), 0.0);
            expected = m_state == State_Stopped ? E_FAIL : S_OK;
            break;
        case Step::StopRequest:
            hr = m_rig.sequence->Stop(kStopTimes[iParam % std::size(kStopTimes)]);
            break;
        case Step::Reconfigure:
            m_rig.Configure(kSettings[iParam % std::size(kSettings)]);
            break;
        case Step::AwaitData:
            for (int i = 0; i < CSynthRig::kPins; ++i) {
                kst_test::CCapturePin* pPin = m_rig.sink->Pin(i);
                EXPECT_TRUE(pPin->WaitForCalls(pPin->Calls() + 2)) << what << ": pin " << i << " received nothing";
            }
            break;
        case Step::Dwell:
            EXPECT_TRUE(m_clock.WaitForSteps(1 + iParam % 4)) << what << ": the clock stood still";
            break;
        }
        EXPECT_EQ(HresultText(expected), HresultText(hr)) << what;
    }

    FILTER_STATE State() const { return m_state; }

private:
    std::string StateName() const {
        return m_state == State_Stopped ? "stopped" : m_state == State_Paused ? "paused" : "running";
    }

    CSynthRig& m_rig;
    CWatchdog& m_dog;
    CClockDriver& m_clock;
    FILTER_STATE m_state = State_Stopped;
    std::size_t m_cCallsAtStop = 0;
};

class StateCycleStress : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_dog = std::make_unique<CWatchdog>();
        m_clock = std::make_unique<CClockDriver>(kTickMs);
        m_cThreadsAtStart = ThreadCount();
        m_rig.Build(kSettings[0]);
    }
    void TearDown() override {
        {
            CWatch watch(*m_dog, "tearing the graph down");
            m_rig.TearDown();
        }
        EXPECT_TRUE(WaitForThreadCount(m_cThreadsAtStart))
            << ThreadCount() << " threads are left of the " << m_cThreadsAtStart << " at the start";
        m_clock.reset();
        m_dog.reset();
        StressTest::TearDown();
    }

    CSynthRig m_rig;
    std::unique_ptr<CWatchdog> m_dog;
    std::unique_ptr<CClockDriver> m_clock;
    std::size_t m_cThreadsAtStart = 0;
};

// A seeded walk over the transitions, with pauses of a few timer periods between them so that
// blocks are on their way when states change; block settings change only while stopped.
TEST_F(StateCycleStress, RandomWalkOverTheTransitions) {
    ASSERT_FALSE(HasFatalFailure());
    const long cCycles = EnvNumber("KST_STRESS_CYCLES", 1000);
    const auto seed = static_cast<std::uint32_t>(EnvNumber("KST_STRESS_SEED", 20240611));
    std::mt19937 random(seed);
    CCycler cycler(m_rig, *m_dog, *m_clock);
    constexpr std::array kSteps = {Step::GraphStop,   Step::GraphPause,    Step::GraphRun,
                                   Step::Activate,    Step::StartSequence, Step::StopRequest,
                                   Step::Reconfigure, Step::Dwell,         Step::Dwell};
    for (long n = 0; n < cCycles && !HasFailure(); ++n) {
        Step step = kSteps[random() % kSteps.size()];
        if (step == Step::Reconfigure && cycler.State() != State_Stopped) step = Step::StopRequest;
        std::ostringstream context;
        context << "seed " << seed << ", transition " << n;
        cycler.Apply(step, random(), context.str());
    }
    RecordProperty("samples", static_cast<int>(m_rig.sink->Accepted()));
    RecordProperty("clock periods", static_cast<int>(m_clock->Steps()));
}

// Every ordered pair of transitions from every starting point (stopped, paused, running,
// running with an active sequence), for a continuous and a block-limited acquisition, each
// followed by a stop.
TEST_F(StateCycleStress, EveryOrderedPairOfTransitions) {
    ASSERT_FALSE(HasFatalFailure());
    CCycler cycler(m_rig, *m_dog, *m_clock);
    const std::vector<std::vector<Step>> kStarts = {
        {}, {Step::GraphPause}, {Step::GraphRun}, {Step::GraphRun, Step::Activate, Step::Dwell}};
    constexpr std::array kPair = {Step::GraphStop, Step::GraphPause,    Step::GraphRun,
                                  Step::Activate,  Step::StartSequence, Step::StopRequest};
    std::size_t iParam = 0;
    for (std::size_t s : {std::size_t{0}, std::size_t{1}}) {
        cycler.Apply(Step::Reconfigure, s, "settings " + std::to_string(s));
        for (std::size_t start = 0; start < kStarts.size(); ++start) {
            for (Step first : kPair) {
                for (Step second : kPair) {
                    std::ostringstream context;
                    context << "settings " << s << ", start " << start << ", " << Name(first) << " then "
                            << Name(second);
                    for (Step step : kStarts[start])
                        cycler.Apply(step, iParam++, context.str());
                    cycler.Apply(first, iParam++, context.str());
                    cycler.Apply(second, iParam++, context.str());
                    cycler.Apply(Step::GraphStop, 0, context.str());
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// Orders in which data must be seen to flow: after an activation a continuous sequence keeps
// every pin supplied through pauses and runs, and again after a stop and a new start.
TEST_F(StateCycleStress, DataFlowsThroughStateChanges) {
    ASSERT_FALSE(HasFatalFailure());
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case kCases[] = {
        {"run, then activate", {Step::GraphRun, Step::StartSequence, Step::AwaitData, Step::GraphStop}},
        {"activate while paused, then run and pause",
         {Step::GraphPause, Step::Activate, Step::AwaitData, Step::GraphRun, Step::AwaitData, Step::GraphPause,
          Step::AwaitData, Step::GraphStop}},
        {"a second activation is ignored",
         {Step::GraphRun, Step::Activate, Step::AwaitData, Step::StartSequence, Step::AwaitData, Step::GraphStop}},
        {"stop and start again",
         {Step::GraphRun, Step::Activate, Step::AwaitData, Step::GraphStop, Step::GraphRun, Step::StartSequence,
          Step::AwaitData, Step::GraphStop}},
        {"a stop while stopped changes nothing",
         {Step::GraphStop, Step::GraphStop, Step::GraphPause, Step::StartSequence, Step::AwaitData, Step::GraphStop}},
    };
    CCycler cycler(m_rig, *m_dog, *m_clock);
    std::size_t iParam = 0;
    for (const Case& c : kCases) {
        for (Step step : c.steps)
            cycler.Apply(step, iParam++, c.name);
        if (HasFailure()) return;
    }
}

// The synthesizer stopped, paused and run by itself while the sink keeps running, so that its
// allocators stay committed and blocks are on their way when its pins are deactivated.
// The pins' output queues are deleted while the worker may be delivering into them.
// KST_STRESS_CYCLES sets the number of stops (default 300: each stop ends and starts 18 threads).
TEST_F(StateCycleStress, SynthesizerStoppedAloneWhileBlocksAreDelivered) {
    ASSERT_FALSE(HasFatalFailure());
    const long cCycles = EnvNumber("KST_STRESS_CYCLES", 300);
    {
        CWatch watch(*m_dog, "graph Run");
        ASSERT_EQ(S_OK, m_rig.control->Run());
    }
    for (long n = 0; n < cCycles && !HasFailure(); ++n) {
        const std::string what = "synthesizer cycle " + std::to_string(n);
        CWatch watch(*m_dog, what);
        EXPECT_EQ(HresultText(S_OK), HresultText(m_rig.filter->Stop())) << what << ": Stop";
        EXPECT_EQ(HresultText(S_OK), HresultText(m_rig.filter->Pause())) << what << ": Pause";
        EXPECT_EQ(HresultText(S_OK), HresultText(m_rig.filter->Run(0))) << what << ": Run";
        EXPECT_EQ(HresultText(S_OK), HresultText(m_rig.sequence->StartSequence(1, 0.0))) << what;
        // The ignored second activation returns once the board runs.
        EXPECT_EQ(HresultText(S_OK), HresultText(m_rig.trigger->Activate(0.0))) << what;
        EXPECT_TRUE(m_clock->WaitForSteps(1 + static_cast<unsigned long>(n % 3))) << what << ": the clock stood still";
    }
    RecordProperty("samples", static_cast<int>(m_rig.sink->Calls()));
}

} // namespace
