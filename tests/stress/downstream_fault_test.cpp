// Downstream faults: the synthesizer streaming a three-block sequence into sinks of which one
// pin refuses a sample, or blocks inside Receive until the test lets it go. A refusal ends the
// deliveries to that pin only: its output queue keeps the refusal and drops what follows until
// the pin is activated again, while the other pins get the whole sequence, the board goes on
// and no error is announced (the engine's error notification belongs to board failures). A
// blocked pin holds up the filter's Stop until it is released; then Stop returns and nothing
// is left behind.
//
// KST_BLOCKED_STOP_PROBE_MS sets how long the blocked-sink cases watch Stop while the sink is
// still blocked (default 300 ms); what they see is reported as a test property, not judged.
#include "stress_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>

#include <future>
#include <sstream>

namespace {

using namespace stress;
using kst_test::HresultText;

// Three blocks of two media samples: per pin two data samples and one empty closing sample per
// block, nine in all; the last closes the sequence.
const SynthSettings kSequence{20, 3};
constexpr std::size_t kPerBlock = 3;
constexpr std::size_t kPerSequence = 9;
constexpr int kMaxTicks = 200;

// Steps the timer clock until every pin but iExcept has received n calls (iExcept -1: every
// pin), then waits for the deliveries still on their way; fails with the counts when the ticks
// run out.
::testing::AssertionResult DriveUntil(CSynthRig& rig, CWatchdog& dog, std::size_t n, int iExcept) {
    const auto done = [&] {
        for (int i = 0; i < CSynthRig::kPins; ++i)
            if (i != iExcept && rig.sink->Pin(i)->Calls() < n) return false;
        return true;
    };
    for (int tick = 0; tick < kMaxTicks && !done(); ++tick) {
        CWatch watch(dog, "timer tick " + std::to_string(tick));
        MmTimerTestStep(kTickMs);
    }
    bool bArrived = true;
    for (int i = 0; i < CSynthRig::kPins; ++i)
        bArrived = bArrived && (i == iExcept || rig.sink->Pin(i)->WaitForCalls(n));
    if (bArrived) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "after " << kMaxTicks << " ticks the pins had received";
    for (int i = 0; i < CSynthRig::kPins; ++i)
        failure << " " << rig.sink->Pin(i)->Calls();
    return failure << " calls (expected " << n << ")";
}

// The block structure every undisturbed pin receives for the sequence, with gapless times.
void ExpectWholeSequence(const std::vector<kst_test::CapturedSample>& samples, LONG lSequenceIndex) {
    ASSERT_EQ(kPerSequence, samples.size());
    const kst_test::CapturedSample* pPreviousData = nullptr;
    for (std::size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        const kst_test::CapturedSample& s = samples[k];
        const bool bClosing = k % kPerBlock == kPerBlock - 1;
        EXPECT_TRUE(s.bHasProperties);
        EXPECT_EQ(static_cast<LONG>(k / kPerBlock), s.props.lBlockIndex);
        EXPECT_EQ(lSequenceIndex, s.props.lSequenceIndex);
        EXPECT_EQ(k % kPerBlock == 0, s.props.bStartOfBlock != FALSE);
        EXPECT_EQ(bClosing, s.props.bEndOfBlock != FALSE);
        EXPECT_EQ(k == 0, s.props.bStartOfSequence != FALSE);
        EXPECT_EQ(k + 1 == kPerSequence, s.props.bEndOfSequence != FALSE);
        EXPECT_EQ(bClosing ? 0 : kSamplesPerMediaSample * 4, s.lActual); // Int 32
        if (bClosing) continue;
        if (pPreviousData != nullptr) {
            EXPECT_EQ(pPreviousData->tStop, s.tStart);
        }
        pPreviousData = &s;
    }
}

class DownstreamFaults : public StressTest {
protected:
    void SetUp() override {
        StressTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        m_dog = std::make_unique<CWatchdog>();
        m_cThreadsAtStart = ThreadCount();
        m_rig.Build(kSequence);
        ASSERT_FALSE(HasFatalFailure());
        for (int i = 0; i < CSynthRig::kPins; ++i)
            m_rig.sink->Pin(i)->m_bRecord = true;
    }
    void TearDown() override {
        {
            CWatch watch(*m_dog, "tearing the graph down");
            m_rig.TearDown();
        }
        EXPECT_TRUE(WaitForThreadCount(m_cThreadsAtStart))
            << ThreadCount() << " threads are left of the " << m_cThreadsAtStart << " at the start";
        m_dog.reset();
        StressTest::TearDown();
    }

    void Start(INT iSequence) {
        CWatch watch(*m_dog, "graph Run and StartSequence");
        ASSERT_EQ(S_OK, m_rig.control->Run());
        ASSERT_EQ(S_OK, m_rig.sequence->StartSequence(iSequence, 0.0));
        // The activation is answered before the board starts; a second one, which the running
        // sequence ignores, returns once the board runs.
        ASSERT_EQ(S_OK, m_rig.trigger->Activate(0.0));
    }
    void Stop() {
        CWatch watch(*m_dog, "graph Stop");
        EXPECT_EQ(S_OK, m_rig.control->Stop());
    }

    CSynthRig m_rig;
    std::unique_ptr<CWatchdog> m_dog;
    std::size_t m_cThreadsAtStart = 0;
};

// ---- A refused sample ----------------------------------------------------------------------------

struct RefusalCase {
    const char* where;
    std::size_t iCall; // index of the refused Receive call on the pin
    int iPin;
    HRESULT hr;
};

// Positions: the first sample of the first, the middle and the last block, and the closing
// sample of the sequence; pins: the first, a middle and the last one delivered in a pass; answers: the
// non-failure refusal and two failures, one of them the stopped pin's own.
std::vector<RefusalCase> RefusalCases() {
    struct Position {
        const char* where;
        std::size_t iCall;
    };
    const Position kPositions[] = {{"FirstBlock", 0}, {"MiddleBlock", 3}, {"LastBlock", 6}, {"SequenceEnd", 8}};
    const HRESULT kAnswers[] = {S_FALSE, E_FAIL, VFW_E_WRONG_STATE};
    std::vector<RefusalCase> cases;
    for (const Position& position : kPositions)
        for (int iPin : {0, CSynthRig::kPins / 2, CSynthRig::kPins - 1})
            for (HRESULT hr : kAnswers)
                cases.push_back({position.where, position.iCall, iPin, hr});
    return cases;
}

std::string RefusalName(const RefusalCase& c) {
    const char* answer = c.hr == S_FALSE ? "SFalse" : c.hr == E_FAIL ? "EFail" : "WrongState";
    return std::string(c.where) + "_Pin" + std::to_string(c.iPin + 1) + "_" + answer;
}

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << RefusalName(c); }

class DownstreamRefusal : public DownstreamFaults, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DownstreamRefusal, OnlyTheRefusingPinLosesItsSamples) {
    ASSERT_FALSE(HasFatalFailure());
    const RefusalCase& c = GetParam();
    kst_test::CCapturePin* pRefusing = m_rig.sink->Pin(c.iPin);
    pRefusing->SetFault({kst_test::ReceiveFault::Kind::Fail, c.iCall, c.hr});

    Start(4);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveUntil(m_rig, *m_dog, kPerSequence, c.iPin)) << "the other pins did not get the sequence";
    EXPECT_TRUE(pRefusing->WaitForCalls(c.iCall + 1)) << "the refused sample never arrived";
    Stop();

    // The refusal sticks in the pin's queue: nothing reaches the pin after it.
    EXPECT_EQ(c.iCall + 1, pRefusing->Calls());
    EXPECT_EQ(1u, pRefusing->Refused());
    EXPECT_EQ(c.iCall, pRefusing->Accepted());
    // Whichever pin refuses or fails, the pass completes for the others: their times run on
    // gaplessly and nothing reaches them twice.
    for (int i = 0; i < CSynthRig::kPins; ++i) {
        if (i == c.iPin) continue;
        SCOPED_TRACE(i);
        EXPECT_EQ(0u, m_rig.sink->Pin(i)->Refused());
        ExpectWholeSequence(m_rig.sink->Pin(i)->Samples(), 4);
    }
    // A refusing sink is no board failure: the board went on and nothing was announced.
    EXPECT_TRUE(m_rig.notify->Errors().empty());
    INT iStopState = 0;
    EXPECT_EQ(S_OK, m_rig.trigger->GetStopState(&iStopState));
    EXPECT_EQ(1, iStopState);

    // The next activation of the pins makes new queues: the pin receives again.
    for (int i = 0; i < CSynthRig::kPins; ++i)
        m_rig.sink->Pin(i)->Clear();
    pRefusing->SetFault({});
    Start(5);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(DriveUntil(m_rig, *m_dog, kPerSequence, -1)) << "the second sequence did not arrive";
    Stop();
    SCOPED_TRACE("second sequence");
    ExpectWholeSequence(pRefusing->Samples(), 5);
}

INSTANTIATE_TEST_SUITE_P(Positions, DownstreamRefusal, ::testing::ValuesIn(RefusalCases()),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return RefusalName(info.param); });

// ---- A blocking sink -----------------------------------------------------------------------------

struct BlockingCase {
    const char* name;
    int iPin;
    // The worker waits too: the pin's queue holds the rest of its allocator's samples, and the
    // next delivery, having served the pins before it, waits for one of them to come back.
    // Only the last pin shows when that point is reached (the earlier pins' notices).
    bool bWorkerWaits;
};

void PrintTo(const BlockingCase& c, std::ostream* os) { *os << c.name; }

const BlockingCase kBlockingCases[] = {
    {"FirstPin", 0, false},
    {"LastPin", CSynthRig::kPins - 1, false},
    {"LastPinWorkerWaits", CSynthRig::kPins - 1, true},
};

class DownstreamBlocking : public DownstreamFaults, public ::testing::WithParamInterface<BlockingCase> {
protected:
    // Media samples handed to each pin so far: with amplitude monitoring at an interval of 0,
    // every pin's media sample is announced on the worker before it goes to the pin's queue.
    int Handed() { return m_rig.notify->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE); }
    // Ticks, each followed by a barrier, until every pin has been handed n media samples.
    ::testing::AssertionResult TickUntilHanded(int n) {
        for (int tick = 0; tick < kMaxTicks && Handed() < n * CSynthRig::kPins; ++tick) {
            CWatch watch(*m_dog, "timer tick " + std::to_string(tick) + " and its barrier");
            MmTimerTestStep(kTickMs);
            // An ignored activation returns once the worker has finished the tick's delivery.
            if (m_rig.trigger->Activate(0.0) != S_OK) return ::testing::AssertionFailure() << "the barrier failed";
        }
        if (Handed() == n * CSynthRig::kPins) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << Handed() << " amplitude notices instead of " << n * CSynthRig::kPins;
    }
};

TEST_P(DownstreamBlocking, StopReturnsWhileTheSinkBlocks) {
    ASSERT_FALSE(HasFatalFailure());
    const BlockingCase& c = GetParam();
    m_rig.Configure({0, 1}); // continuous: the sequence never ends by itself
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(S_OK, m_rig.sampling->SetSignalAmplOn(TRUE));
    ASSERT_EQ(S_OK, m_rig.sampling->SetSignalAmplInterval(0.0));
    kst_test::CCapturePin* pBlocking = m_rig.sink->Pin(c.iPin);
    pBlocking->SetFault({kst_test::ReceiveFault::Kind::Block, 1, S_OK});
    // Whatever happens, the blocked call is let go before the rig is torn down.
    struct UnblockOnExit {
        kst_test::CCapturePin* pPin;
        ~UnblockOnExit() { pPin->Unblock(); }
    } unblockOnExit{pBlocking};

    Start(1);
    ASSERT_FALSE(HasFatalFailure());
    // The second sample blocks in the sink; the queue holds nothing else, the worker is idle.
    ASSERT_TRUE(TickUntilHanded(2));
    ASSERT_TRUE(pBlocking->WaitUntilBlocked()) << "the pin never received its second sample";
    if (c.bWorkerWaits) {
        CComPtr<IMemAllocator> allocator;
        ASSERT_EQ(S_OK, pBlocking->GetAllocator(&allocator));
        ALLOCATOR_PROPERTIES props{};
        ASSERT_EQ(S_OK, allocator->GetProperties(&props));
        ASSERT_EQ(2, props.cBuffers); // one in the sink, one in the queue: none left
        allocator.Release();
        ASSERT_TRUE(TickUntilHanded(3));
        // Two periods without a barrier: a tick whose block the worker looked for too early
        // leaves it to the next one, so one of the two delivers, and that delivery stops at the
        // blocked pin, the last of the pass, after announcing the others.
        MmTimerTestAdvance(2 * kTickMs);
        ASSERT_TRUE(m_rig.notify->WaitFor(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE,
                                          4 * CSynthRig::kPins - 1, kTransitionLimit))
            << "the delivery after the full queue did not reach the blocked pin";
    }

    // Stop returns while the sink still blocks: the blocked pin's queue is left to finish on
    // its own. The time it takes is recorded, not judged.
    HRESULT hrStop = E_FAIL;
    {
        CWatch watch(*m_dog, "graph Stop while the sink blocks");
        const auto started = std::chrono::steady_clock::now();
        hrStop = m_rig.control->Stop();
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
        RecordProperty("stop_ms_while_blocked", static_cast<int>(ms));
        std::printf("[ measure  ] %s: Stop returned in %lld ms while the sink blocked\n", c.name,
                    static_cast<long long>(ms));
    }
    EXPECT_EQ(S_OK, hrStop);
    EXPECT_EQ(1u, pBlocking->Calls()) << "the blocked call returned before Stop did";
    pBlocking->Unblock();
    EXPECT_TRUE(pBlocking->WaitForCalls(2)) << "the blocked call never returned";
    EXPECT_TRUE(m_rig.notify->Errors().empty());
    // Whether the waiting delivery got its sample before the allocator was decommitted is up
    // to the threads; nothing was delivered beyond it.
    EXPECT_LE(Handed(), (c.bWorkerWaits ? 4 : 2) * CSynthRig::kPins);
    EXPECT_GE(Handed(), c.bWorkerWaits ? 4 * CSynthRig::kPins - 1 : 2 * CSynthRig::kPins);
}

INSTANTIATE_TEST_SUITE_P(Pins, DownstreamBlocking, ::testing::ValuesIn(kBlockingCases),
                         [](const ::testing::TestParamInfo<BlockingCase>& info) { return info.param.name; });

} // namespace
