// Fixtures of the board tests: a stand-in for the synthesizer filter (a CAMThread worker that
// answers the timer's new-data request and runs board operations on request), the manual timer
// clock, settings-store helpers and an allocation-failure switch.
#pragma once

#include "multiplechsynth.h"
#include "timer/mmtimer_testing.h"

#include <baseclasses/amthread.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

// Stands in for the synthesizer filter: the board only needs its CAMThread part. The worker
// loop mirrors the engine's: every request is answered, the new-data request after reading the
// board's started flag, the stop request after stopping the board (then the loop ends).
class CKstMultipleChSynth : public CAMThread {
public:
    enum Request : DWORD {
        Stop = 3,
        NewData = 4,
        StartBoard = 100, // board Start, answered with its result
        FetchBlock = 101, // board GetData into the Fetch* members, answered with its result
        Sync = 102,       // answered at once; a sender knows the worker is back in its loop
        // Answered at once; the worker then waits until another request is waiting for it (a
        // tick inside CallWorker) and restarts or stops the board before coming back to its loop.
        RestartWhenTickWaits = 103,
        StopWhenTickWaits = 104,
    };

    explicit CKstMultipleChSynth(CMultipleChSynth& board) : m_rBoard(board) {}
    // Stops the worker if it still runs.
    ~CKstMultipleChSynth() override { EndWorker(); }

    // Waits until the worker has restarted or stopped the board for a waiting tick.
    void WaitUntilActedOnWaitingTick() {
        std::unique_lock lock(m_mutex);
        m_cvActed.wait(lock, [this] { return m_bActedOnWaitingTick; });
    }

    void EndWorker() {
        if (ThreadExists()) CallWorker(Stop);
        Close();
    }

    // Written on the worker, read by the test after a synchronous request.
    std::atomic<int> m_iNewDataRequests{0};
    std::atomic<int> m_iTickCountSeenAtRequest{-1};
    std::atomic<bool> m_bStartedSeen{false};
    HRESULT m_hrFetch = E_FAIL;
    std::vector<std::vector<double>>* m_pFetchBuffers = nullptr;
    int m_iFetchFirst = -1, m_iFetchRing = -1, m_iFetchNew = -1, m_bFetchFailed = 0;

protected:
    DWORD ThreadProc() override {
        for (;;) {
            const DWORD dwRequest = GetRequest();
            switch (dwRequest) {
            case NewData:
                m_iTickCountSeenAtRequest = m_rBoard.m_cTimer.GetTickCount();
                m_bStartedSeen = m_rBoard.IsStarted() != FALSE;
                ++m_iNewDataRequests;
                Reply(S_OK);
                break;
            case Stop:
                m_rBoard.Stop();
                Reply(S_OK);
                return 0;
            case StartBoard:
                Reply(static_cast<DWORD>(m_rBoard.Start(this)));
                break;
            case FetchBlock:
                m_bFetchFailed = 0;
                m_hrFetch =
                    m_rBoard.GetData(&m_pFetchBuffers, &m_iFetchFirst, &m_iFetchRing, &m_iFetchNew, &m_bFetchFailed);
                Reply(static_cast<DWORD>(m_hrFetch));
                break;
            case Sync:
                Reply(S_OK);
                break;
            case RestartWhenTickWaits:
            case StopWhenTickWaits:
                Reply(S_OK);
                WaitForSingleObject(GetRequestHandle(), INFINITE);
                if (dwRequest == RestartWhenTickWaits) {
                    (void)m_rBoard.Start(this);
                } else {
                    (void)m_rBoard.Stop();
                }
                {
                    std::lock_guard lock(m_mutex);
                    m_bActedOnWaitingTick = true;
                }
                m_cvActed.notify_all();
                break;
            default:
                Reply(static_cast<DWORD>(E_NOTIMPL));
                break;
            }
        }
    }

private:
    CMultipleChSynth& m_rBoard;
    std::mutex m_mutex;
    std::condition_variable m_cvActed;
    bool m_bActedOnWaitingTick = false; // guarded by m_mutex
};

namespace synth_test {

// The synthesizer's settings key: removed, or values written as given.
void ClearSettings();
void WriteSetting(const WCHAR* pszName, DWORD dwType, const void* pData, DWORD cbData);
void WriteStringSetting(const WCHAR* pszName, const std::u16string& text);
// A value under the subkey "Channel<iChannel>" of the synthesizer's key (iChannel 1-based).
void WriteChannelSetting(int iChannel, const WCHAR* pszName, DWORD dwType, const void* pData, DWORD cbData);
void WriteChannelStringSetting(int iChannel, const WCHAR* pszName, const std::u16string& text);

// Timers run on the manual clock; every test ends with no timer thread left.
class ManualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs";
        ClearSettings();
    }
    void TearDown() override {
        MmTimerTestWaitIdle();
        EXPECT_EQ(0u, MmTimerTestLiveThreads());
        MmTimerTestUseManualClock(FALSE);
    }
};

// While alive, allocations of at least the given size made on this thread fail (operator new
// throws std::bad_alloc, the nothrow forms return null).
class CFailLargeAllocations {
public:
    explicit CFailLargeAllocations(std::size_t cbAtLeast);
    ~CFailLargeAllocations();
    CFailLargeAllocations(const CFailLargeAllocations&) = delete;
    CFailLargeAllocations& operator=(const CFailLargeAllocations&) = delete;

private:
    std::size_t m_cbPrevious;
};

// COM initialised on the calling thread for the guard's lifetime (error information is
// published only there).
class CComThread {
public:
    CComThread();
    ~CComThread();
    CComThread(const CComThread&) = delete;
    CComThread& operator=(const CComThread&) = delete;

private:
    bool m_bInitialized;
};

// The published COM error description of the calling thread (empty when none).
std::u16string LastErrorDescription();
std::string Narrow(const std::u16string& text);

} // namespace synth_test
