// The block timer: resolution, start and stop, the tick's synchronous request to the filter's
// worker before it counts, and stopping while a tick waits for the worker (no deadlock), each
// ordering forced by hand on the manual clock.
#include "kstmuchsynthtimer.h"
#include "multiplechsynth.h"
#include "synth_test_support.h"

#include <gtest/gtest.h>

namespace {

using synth_test::ManualClockTest;
using Request = CKstMultipleChSynth::Request;

TEST(MuChSynthTimerResolution, ChosenFromTheCapabilities) {
    // min(max(minimum, 1), maximum): a minimum of 0 gives 1, a maximum below 1 wins.
    struct Case {
        UINT min, max, expected;
    } cases[] = {{1, 1000000, 1}, {0, 5, 1}, {3, 10, 3}, {0, 0, 0}, {5, 2, 2}, {16, 16, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        EXPECT_EQ(c.expected, CKstMuChSynthTimer::ChooseResolution(TIMECAPS{c.min, c.max}));
    }
}

TEST(MuChSynthTimerResolution, RequestedAtConstructionAndReleasedAtDestruction) {
    {
        CKstMuChSynthTimer timer;
        EXPECT_EQ(1u, timer.GetResolution());
        EXPECT_FALSE(timer.IsRunning());
    }
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(1)) << "the request was balanced";
}

class MuChSynthTimer : public ManualClockTest {};

TEST_F(MuChSynthTimer, TickWithoutOwnerOnlyCounts) {
    CKstMuChSynthTimer timer;
    ASSERT_TRUE(timer.Start(10));
    EXPECT_TRUE(timer.Start(10)) << "a running timer is kept";
    EXPECT_EQ(1u, MmTimerTestLiveThreads());
    MmTimerTestStep(10);
    MmTimerTestStep(10);
    EXPECT_EQ(2, timer.GetTickCount());
    timer.Stop();
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    MmTimerTestStep(10);
    EXPECT_EQ(2, timer.GetTickCount());
    EXPECT_FALSE(timer.Start(0)) << "a timer that cannot be created";
}

// A board with a stand-in filter whose worker runs.
class MuChSynthTimerWithWorker : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        ASSERT_EQ(S_OK, m_board.Open());
        m_board.m_iActiveChannels = 2;
        ASSERT_TRUE(m_filter.Create());
        ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::StartBoard));
    }
    void TearDown() override {
        m_filter.EndWorker();
        ManualClockTest::TearDown();
    }
    CMultipleChSynth m_board;
    CKstMultipleChSynth m_filter{m_board};
};

// The worker's request sees its own tick counted, so the fetch after the answer finds the block.
TEST_F(MuChSynthTimerWithWorker, TickCountsBeforeAskingTheWorker) {
    MmTimerTestStep(10);
    EXPECT_EQ(1, m_filter.m_iNewDataRequests.load());
    EXPECT_EQ(1, m_filter.m_iTickCountSeenAtRequest.load()) << "counted before the request";
    EXPECT_TRUE(m_filter.m_bStartedSeen.load());
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount());
    MmTimerTestStep(10);
    EXPECT_EQ(2, m_filter.m_iTickCountSeenAtRequest.load());

    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::FetchBlock));
    EXPECT_EQ(1024, m_filter.m_iFetchNew) << "two ticks, one block";
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::FetchBlock));
    EXPECT_EQ(0, m_filter.m_iFetchNew);
}

// The filter's stop holds the worker's access lock while the worker stops the board; a tick that
// waits for that lock must not keep the stop from finishing.
TEST_F(MuChSynthTimerWithWorker, StopWhileATickWaitsForTheAccessLock) {
    {
        CAutoLock access(&m_filter.m_AccessLock);
        MmTimerTestAdvance(10);
        m_board.m_cTimer.WaitUntilTickInWorkerCall(); // the tick now waits for the lock
        ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::Stop));
        m_filter.Close(); // the worker has ended; the filter closes it before releasing the lock
    }
    MmTimerTestWaitIdle(); // the tick found no worker and ended its timer
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount()) << "counted when it began; the next start resets it";
    EXPECT_EQ(0, m_filter.m_iNewDataRequests.load());
    EXPECT_FALSE(m_board.m_cTimer.IsRunning());
}

// The worker restarts the board (a new activation) while a tick waits for its answer.
TEST_F(MuChSynthTimerWithWorker, RestartWhileATickWaitsForTheAnswer) {
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::RestartWhenTickWaits));
    MmTimerTestAdvance(10); // the tick's request wakes the worker, which restarts the board
    m_filter.WaitUntilActedOnWaitingTick();
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::Sync));
    MmTimerTestWaitIdle();
    EXPECT_EQ(1, m_filter.m_iNewDataRequests.load()) << "the waiting tick was answered";
    EXPECT_EQ(1u, MmTimerTestLiveThreads()) << "the old timer ended itself, the new one runs";
    EXPECT_EQ(0, m_board.m_cTimer.GetTickCount()) << "the restart reset the old timer's tick";
    EXPECT_EQ(TRUE, m_board.IsStarted());

    MmTimerTestStep(10); // the new timer started at 10 ms
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount());
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::FetchBlock));
    EXPECT_EQ(1024, m_filter.m_iFetchNew);
}

// The worker stops the board while a tick waits for its answer; afterwards the board is
// destroyed with the filter, which waits for nothing.
TEST_F(MuChSynthTimerWithWorker, StopWhileATickWaitsForTheAnswer) {
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::StopWhenTickWaits));
    MmTimerTestAdvance(10);
    m_filter.WaitUntilActedOnWaitingTick();
    ASSERT_EQ(static_cast<DWORD>(S_OK), m_filter.CallWorker(Request::Sync));
    MmTimerTestWaitIdle();
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount()) << "counted when it began; the next start resets it";
    EXPECT_EQ(FALSE, m_board.IsStarted());
    MmTimerTestStep(50);
    EXPECT_EQ(1, m_filter.m_iNewDataRequests.load()) << "no tick after the stop";
}

// Stopping the filter the ordinary way: the worker's stop request stops the board and ends.
TEST_F(MuChSynthTimerWithWorker, StopRequestEndsTimerAndWorker) {
    MmTimerTestStep(10);
    m_filter.EndWorker();
    EXPECT_FALSE(m_filter.ThreadExists());
    EXPECT_FALSE(m_board.m_cTimer.IsRunning());
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    EXPECT_EQ(FALSE, m_board.IsStarted());
}

} // namespace
