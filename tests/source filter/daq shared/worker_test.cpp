// The worker and request threads and the streaming states: pause and stop, activation, the
// requests and their answers, stop requests through the request thread, and the settings check.
#include "daq_test_support.h"

#include "com_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using daq_test::CRig;
using daq_test::CTestDaq;
using daq_test::RigOptions;

class WorkerTest : public daq_test::CComThreadTest {
protected:
    static std::string LastError() { return CComThreadTest::LastError(true); }
};

TEST_F(WorkerTest, PauseStartsBothThreadsAndStopEndsThem) {
    RigOptions o;
    CRig rig(o);
    EXPECT_FALSE(rig.filter->WorkerExists());
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(S_OK, rig.Pause());
        EXPECT_TRUE(rig.filter->WorkerExists());
        EXPECT_NE(nullptr, rig.filter->RequestThread());
        rig.filter->Sync();
        EXPECT_EQ(CTestDaq::SeqPrepared, rig.filter->m_iSeqState);
        EXPECT_EQ(50u, rig.filter->m_cBoard.m_dwSamplesPerChannel.load()); // one media sample
        EXPECT_EQ(1, rig.filter->m_iActivePinCount);
        EXPECT_EQ(1, rig.filter->m_iArmCalls.load() - cycle); // free running: armed at preparation
        // Pausing again (from paused or running) keeps the threads.
        const HANDLE hRequestThread = rig.filter->RequestThread();
        ASSERT_EQ(S_OK, rig.Pause());
        EXPECT_EQ(hRequestThread, rig.filter->RequestThread());
        ASSERT_EQ(S_OK, rig.Stop());
        EXPECT_FALSE(rig.filter->WorkerExists());
        EXPECT_EQ(nullptr, rig.filter->RequestThread());
        EXPECT_FALSE(rig.filter->m_cBoard.m_bStarted.load());
    }
}

// Pausing and running without activation: the worker runs, the board is not started, and a
// tick delivers nothing.
TEST_F(WorkerTest, RunWithoutActivationDeliversNothing) {
    RigOptions o;
    CRig rig(o);
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(rig.sink)->Run(0));
    ASSERT_EQ(S_OK, static_cast<IBaseFilter*>(rig.filter)->Run(0));
    EXPECT_TRUE(rig.filter->WorkerExists());
    rig.filter->Tick(50);
    EXPECT_EQ(0, rig.filter->m_cBoard.m_iStarts.load());
    EXPECT_EQ(1u, rig.filter->m_cBoard.QueuedBlocks());
    EXPECT_TRUE(daq_test::Samples(rig.sink->Pin(0)).empty());
    EXPECT_EQ(0, rig.filter->m_iAcqState);
}

TEST_F(WorkerTest, ActivationWhileActiveIsIgnoredAndAfterTheSequenceStartsANewOne) {
    RigOptions o;
    o.llSamplesPerBlock = 50;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    EXPECT_EQ(1, rig.filter->m_cBoard.m_iStarts.load());
    EXPECT_EQ(1, rig.filter->m_iAcqState);
    rig.filter->Tick(50); // the whole block, then its closing sample
    EXPECT_EQ(0, rig.filter->m_iAcqState);
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
    rig.Received(0, 2);

    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    EXPECT_EQ(2, rig.filter->m_cBoard.m_iStarts.load());
    EXPECT_EQ(CTestDaq::SeqWaitingForData, rig.filter->m_iSeqState);
    rig.filter->Tick(50);
    const auto samples = rig.Received(0, 4);
    ASSERT_EQ(4u, samples.size());
    // Each sequence starts with block 0 and a discontinuity.
    EXPECT_TRUE(samples[2].bDiscontinuity);
    EXPECT_EQ(1, samples[2].props.iStartOfSeq);
    EXPECT_EQ(0, samples[2].props.iBlockIndex);
    EXPECT_EQ(1, samples[3].props.iEndOfSeq);
}

TEST_F(WorkerTest, ActivationTimeAndState) {
    RigOptions o;
    CRig rig(o);
    // Without a worker (stopped): E_FAIL with the condition named.
    EXPECT_EQ(E_FAIL, rig.Activate());
    EXPECT_NE(std::string::npos, LastError().find("SUCCEEDED(CallWorker(CMD_ACTIVATE))"));
    ASSERT_EQ(S_OK, rig.Pause());
    // A time out of range is reported but activates all the same.
    EXPECT_EQ(E_INVALIDARG, rig.Activate(12.5));
    rig.filter->Sync();
    EXPECT_EQ(1, rig.filter->m_iAcqState);
    EXPECT_EQ(E_INVALIDARG, rig.Activate(-0.1));
    EXPECT_EQ(S_OK, rig.Activate(10.0));
    EXPECT_EQ(1, rig.filter->m_cBoard.m_iStarts.load());
}

// StartSequence's index goes to the worker with the activation: it labels the sequence it
// starts, and a StartSequence while a sequence runs (an ignored activation) relabels nothing.
TEST_F(WorkerTest, StartSequenceDuringASequenceLeavesItsIndex) {
    RigOptions o;
    o.llSamplesPerBlock = 100; // two media samples, then the closing one
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    const auto index = [&rig] {
        INT i = 0;
        EXPECT_EQ(S_OK, rig.filter->GetSequenceIndex(&i));
        return i;
    };
    ASSERT_EQ(S_OK, rig.filter->StartSequence(7, 0.0));
    EXPECT_EQ(7, index());
    rig.filter->Tick(50);
    ASSERT_EQ(S_OK, rig.filter->StartSequence(42, 0.0)); // ignored: the sequence runs
    EXPECT_EQ(7, index());
    rig.filter->Tick(50);
    auto samples = rig.Received(0, 3);
    ASSERT_EQ(3u, samples.size());
    for (const auto& sample : samples)
        EXPECT_EQ(7, sample.props.iSequenceIndex);
    EXPECT_EQ(1, samples[2].props.iEndOfSeq);
    EXPECT_EQ(1, rig.filter->m_cBoard.m_iStarts.load());

    // After the sequence ended, the next StartSequence labels the new one.
    ASSERT_EQ(S_OK, rig.filter->StartSequence(42, 0.0));
    EXPECT_EQ(42, index());
    rig.filter->Tick(50);
    samples = rig.Received(0, 4);
    ASSERT_EQ(4u, samples.size());
    EXPECT_EQ(42, samples[3].props.iSequenceIndex);
    EXPECT_EQ(1, samples[3].props.iStartOfSeq);
}

// Two Stops at once and a Pause racing them: the request thread is taken over and closed by one
// Stop only, and in whatever order the calls ran, a filter paused afterwards has a request
// thread that carries a client's stop request to the worker.
TEST_F(WorkerTest, ConcurrentStopsAndPauseLeaveOneWorkingRequestThread) {
    RigOptions o;
    CRig rig(o);
    auto* pFilter = static_cast<IBaseFilter*>(rig.filter);
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(S_OK, rig.Pause());
        std::thread stopA([pFilter] { EXPECT_EQ(S_OK, pFilter->Stop()); });
        std::thread stopB([pFilter] { EXPECT_EQ(S_OK, pFilter->Stop()); });
        std::thread pause([pFilter] { EXPECT_TRUE(SUCCEEDED(pFilter->Pause())); });
        stopA.join();
        stopB.join();
        pause.join();

        ASSERT_EQ(S_OK, pFilter->Pause());
        ASSERT_NE(nullptr, rig.filter->RequestThread());
        ASSERT_EQ(S_OK, rig.Activate());
        rig.filter->Sync();
        EXPECT_EQ(S_FALSE, rig.filter->RequestStop(0.0, FALSE)); // through the request thread
        ASSERT_TRUE(rig.notify->WaitFor(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE, round));
        EXPECT_EQ(KSTSTOPSTATE_BEFORE_DATA, rig.filter->m_iStopState.load());
        ASSERT_EQ(S_OK, pFilter->Stop());
        EXPECT_EQ(nullptr, rig.filter->RequestThread());
    }
}

TEST_F(WorkerTest, UnknownRequestIsRefusedAndStopsTheBoard) {
    RigOptions o;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    const int iStops = rig.filter->m_cBoard.m_iStops.load();
    EXPECT_EQ(E_NOTIMPL, rig.filter->Call(2));
    EXPECT_EQ(E_NOTIMPL, rig.filter->Call(77));
    rig.filter->Sync();
    EXPECT_EQ(iStops + 2, rig.filter->m_cBoard.m_iStops.load());
    EXPECT_FALSE(rig.filter->m_cBoard.m_bStarted.load());
    EXPECT_TRUE(rig.filter->WorkerExists()); // the worker lives on
}

TEST_F(WorkerTest, FailingThreadStartFailsThePauseAndLeavesNoThread) {
    RigOptions o;
    CRig rig(o);
    rig.filter->m_hrThreadCreate = E_OUTOFMEMORY;
    EXPECT_EQ(E_OUTOFMEMORY, rig.Pause());
    EXPECT_NE(std::string::npos, LastError().find("CKstDaq::Pause")) << LastError();
    EXPECT_FALSE(rig.filter->WorkerExists());
    EXPECT_EQ(nullptr, rig.filter->RequestThread());
    EXPECT_EQ(S_OK, rig.Stop());
    rig.filter->m_hrThreadCreate = S_OK;
    ASSERT_EQ(S_OK, rig.Pause());
    EXPECT_TRUE(rig.filter->WorkerExists());
}

// A failing preparation step goes back to the loop, which stops the board; the worker lives.
TEST_F(WorkerTest, FailingPreparationStopsTheBoard) {
    RigOptions o;
    CRig rig(o);
    rig.filter->m_cBoard.m_hrTriggerMode = E_UNEXPECTED;
    ASSERT_EQ(S_OK, rig.Pause()); // answered before the work
    rig.filter->Sync();
    EXPECT_EQ(1, rig.filter->m_cBoard.m_iStops.load());
    EXPECT_TRUE(rig.filter->WorkerExists());
    rig.filter->m_cBoard.m_hrTriggerMode = S_OK;
}

// A stop request through the request thread before any data: stop state 5, notified, the
// sequence closed without a sample.
TEST_F(WorkerTest, StopRequestBeforeDataClosesTheSequence) {
    RigOptions o;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    EXPECT_EQ(S_FALSE, rig.filter->RequestStop(1.0, FALSE));
    ASSERT_TRUE(rig.notify->WaitFor(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    rig.filter->Sync();
    INT iState = 0;
    EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
    EXPECT_EQ(5, iState);
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
    EXPECT_EQ(1.0, rig.filter->m_dStopTime.load());
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    rig.filter->Tick(50);
    EXPECT_TRUE(daq_test::Samples(rig.sink->Pin(0)).empty());
    // Free running: the board keeps running until the filter stops.
    EXPECT_TRUE(rig.filter->m_cBoard.m_bStarted.load());
}

TEST_F(WorkerTest, StopRequestForms) {
    RigOptions o;
    o.llSamplesPerBlock = 100;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    // With the flag: no stop, E_NOTIMPL with blocks, S_FALSE without.
    EXPECT_EQ(E_NOTIMPL, rig.filter->RequestStop(1.0, TRUE));
    EXPECT_EQ(S_OK, rig.filter->SetSamplesPerBlock(0, 0));
    EXPECT_EQ(S_FALSE, rig.filter->RequestStop(1.0, TRUE));
    EXPECT_EQ(0.0, rig.filter->m_dStopTime.load());
    // While idle a stop request changes nothing.
    rig.StopRequest(2.0);
    INT iState = 0;
    EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
    EXPECT_EQ(1, iState);
    EXPECT_TRUE(rig.notify->Received().empty());
    // The sequence interface forwards to RequestStop.
    EXPECT_EQ(S_OK, rig.filter->Stop(3.0));
    EXPECT_EQ(S_OK, rig.filter->StopSequence(4.0));
    EXPECT_EQ(4.0, rig.filter->m_dStopTime.load());
}

// The settings check refuses a channel trigger on a channel that cannot deliver.
TEST_F(WorkerTest, SettingsCheckNeedsAConnectedTriggerChannel) {
    RigOptions o;
    o.iPins = 2;
    o.connected = {0};
    CRig rig(o);
    struct Case {
        int iSource;
        int iChannel;
        BOOL bResult;
    };
    const Case cases[] = {{0, 5, TRUE}, {2, 0, TRUE}, {2, 1, FALSE}, {2, 2, FALSE}, {2, -1, FALSE}};
    int iErrors = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << c.iSource << ", channel " << c.iChannel);
        rig.filter->m_iTriggerSource = c.iSource;
        rig.filter->m_iTriggerChannel = c.iChannel;
        int iError = 9;
        EXPECT_EQ(c.bResult, rig.filter->CheckSettings(&iError));
        EXPECT_EQ(0, iError);
        iErrors += c.bResult ? 0 : 1;
        EXPECT_EQ(iErrors, rig.notify->Count(KSTNOTIFY_SOURCE_SETTINGS, KSTERROR_INVALID_SETTINGS, true));
    }
    EXPECT_EQ(u"Invalid settings!", rig.notify->Received().back().description);
    // A failed check does not stop the pause.
    EXPECT_EQ(S_OK, rig.Pause());
    EXPECT_TRUE(rig.filter->WorkerExists());
}

TEST_F(WorkerTest, SettingsCheckWithoutConnectionsPasses) {
    CTestDaq* p = CTestDaq::Create(2);
    p->m_iTriggerSource = 2;
    p->m_iTriggerChannel = 7;
    int iError = 0;
    EXPECT_TRUE(p->CheckSettings(&iError));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(p)));
}

} // namespace
