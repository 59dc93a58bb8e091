// The synthesizer when the system refuses a thread: every thread an acquisition needs (the
// engine's worker and request thread, the pins' output queues, the board's timer) is refused in
// turn, and the call that needed it must fail with the thread limit named, leave nothing
// half-started and let the next acquisition stream. The program's own CreateThread and
// timeSetEventFraction take precedence over the runtime's and refuse the chosen creation as the
// runtime does at a thread limit.
#include "synthfilter_support.h"

#include <mmtimer_testing.h>

#include <kairon/kstdaq.h>
#include <platform/kernel.h>
#include <platform/mmtimer.h>

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <atomic>

using synthfilter_test::CAdvise;
using synthfilter_test::CNotifyCounter;
using synthfilter_test::SynthGraphTest;

namespace {

// ---- Thread refusal ------------------------------------------------------------------------------

enum class Creation { None, Thread, Timer };

// While armed, every creation is counted and the iRefuse-th one (1-based; 0: none) refused.
std::atomic<bool> g_bArmed{false};
std::atomic<int> g_cCreations{0};
std::atomic<int> g_iRefuse{0};
std::atomic<Creation> g_refused{Creation::None};

void Arm(int iRefuse) {
    g_cCreations = 0;
    g_iRefuse = iRefuse;
    g_refused = Creation::None;
    g_bArmed = true;
}

// The creations counted since Arm.
int Disarm() {
    g_bArmed = false;
    return g_cCreations.load();
}

// Counts a creation; true when it is the one to refuse.
bool Refuse(Creation kind) {
    if (!g_bArmed.load()) return false;
    if (g_cCreations.fetch_add(1) + 1 != g_iRefuse.load()) return false;
    g_refused = kind;
    SetLastError(ERROR_MAX_THRDS_REACHED);
    return true;
}

template <class Fn>
Fn Runtime(const char* pszName) {
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, pszName));
}

} // namespace

PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                                 LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                                 LPDWORD lpThreadId) {
    using Fn = HANDLE (*)(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE, LPVOID, DWORD, LPDWORD);
    static const Fn pfn = Runtime<Fn>("CreateThread");
    if (Refuse(Creation::Thread)) return nullptr;
    return pfn(lpThreadAttributes, dwStackSize, lpStartAddress, lpParameter, dwCreationFlags, lpThreadId);
}

PLATFORM_API MMRESULT timeSetEventFraction(ULONGLONG ullNumerator, ULONGLONG ullDenominator, UINT uResolution,
                                           LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent) {
    using Fn = MMRESULT (*)(ULONGLONG, ULONGLONG, UINT, LPTIMECALLBACK, DWORD_PTR, UINT);
    static const Fn pfn = Runtime<Fn>("timeSetEventFraction");
    if (Refuse(Creation::Timer)) return 0;
    return pfn(ullNumerator, ullDenominator, uResolution, fptc, dwUser, fuEvent);
}

namespace {

constexpr HRESULT kThreadLimit = HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED);

class SynthThreadLimit : public SynthGraphTest {
protected:
    void SetUp() override {
        SynthGraphTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        UseTenSamplesPerTick();
        ASSERT_FALSE(HasFatalFailure());
        for (int i : {0, 1})
            Connect(i);
    }
    // Runs and starts the board.
    void Start() {
        ASSERT_EQ(S_OK, Control()->Run());
        Barrier();
        ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
        Barrier();
        ASSERT_TRUE(m_pFilter->m_cDaqBoard.IsStarted());
    }
    // Streams one block on both pins of a started acquisition, then stops.
    void StreamAndStop() {
        Tick();
        for (int i : {0, 1}) {
            m_pSink->Pin(i)->WaitForSamples(1);
            EXPECT_FALSE(m_pSink->Pin(i)->Samples().back().data.empty()) << "pin " << i;
        }
        ASSERT_EQ(S_OK, Control()->Stop());
        for (int i : {0, 1})
            m_pSink->Pin(i)->Clear();
    }
    FILTER_STATE State() {
        FILTER_STATE state = State_Running;
        EXPECT_EQ(S_OK, m_pFilter->GetState(0, &state));
        return state;
    }
};

// Each creation of an acquisition refused in turn. A refused worker, request thread or output
// queue fails the run with the thread limit and leaves the filter stopped without threads; a
// refused timer lets the run succeed and the board start fail, which the error sinks hear with
// the thread limit named. Either way the stop returns and the next acquisition streams.
TEST_F(SynthThreadLimit, EveryRefusedThreadFailsItsCallAndLeavesNothingStarted) {
    CNotifyCounter* pSink = CNotifyCounter::Create();
    {
        CAdvise advise(static_cast<IBaseFilter*>(m_pFilter), static_cast<IKstNotifyClient*>(pSink), true);
        // The creations that start an acquisition; the stop may start a thread of its own to
        // delete an output queue that is still busy, which is left out.
        Arm(0);
        Start();
        const int cCreations = Disarm();
        ASSERT_FALSE(HasFatalFailure());
        StreamAndStop();
        ASSERT_FALSE(HasFatalFailure());
        // At least the worker, the request thread and the timer.
        ASSERT_GE(cCreations, 3);

        bool bTimerRefused = false;
        for (int iRefuse = 1; iRefuse <= cCreations; ++iRefuse) {
            SCOPED_TRACE(iRefuse);
            const std::size_t cErrors = pSink->Errors().size();
            Arm(iRefuse);
            const HRESULT hrRun = Control()->Run();
            if (g_refused.load() == Creation::Thread) {
                Disarm();
                EXPECT_EQ(kThreadLimit, hrRun);
                EXPECT_EQ(State_Stopped, State());
                EXPECT_FALSE(m_pFilter->ThreadExists());
                EXPECT_EQ(nullptr, m_pFilter->m_hRequestThread);
            } else {
                ASSERT_EQ(S_OK, hrRun);
                Barrier();
                ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
                Barrier();
                Disarm();
                ASSERT_EQ(Creation::Timer, g_refused.load());
                bTimerRefused = true;
                EXPECT_FALSE(m_pFilter->m_cDaqBoard.IsStarted());
                EXPECT_EQ(CKstDaq::AcqIdle, m_pFilter->m_iAcqState);
                const auto errors = pSink->Errors();
                ASSERT_EQ(cErrors + 1, errors.size());
                EXPECT_EQ(KSTERROR_BOARD_FAILED, errors.back().iError);
                EXPECT_NE(std::u16string::npos, errors.back().description.find(u"0x800700A4"))
                    << "the thread limit named";
            }
            EXPECT_EQ(S_OK, Control()->Stop());
            MmTimerTestWaitIdle();
            EXPECT_EQ(0u, MmTimerTestLiveThreads());
            for (int i : {0, 1})
                m_pSink->Pin(i)->Clear();
            Start();
            ASSERT_FALSE(HasFatalFailure());
            StreamAndStop();
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_TRUE(bTimerRefused);
    }
    pSink->Release();
}

// A pause from stopped whose last creation, the request thread, is refused fails as a run
// does; the next pause starts both threads.
TEST_F(SynthThreadLimit, APauseWithoutItsRequestThreadFailsAndTheNextOneWorks) {
    Arm(0);
    ASSERT_EQ(S_OK, Control()->Pause());
    const int cCreations = Disarm();
    ASSERT_EQ(S_OK, Control()->Stop());

    Arm(cCreations);
    const HRESULT hr = Control()->Pause();
    Disarm();
    ASSERT_EQ(Creation::Thread, g_refused.load());
    EXPECT_EQ(kThreadLimit, hr);
    EXPECT_EQ(State_Stopped, State());
    EXPECT_FALSE(m_pFilter->ThreadExists());
    EXPECT_EQ(nullptr, m_pFilter->m_hRequestThread);

    ASSERT_EQ(S_OK, Control()->Pause());
    EXPECT_TRUE(m_pFilter->ThreadExists());
    EXPECT_NE(nullptr, m_pFilter->m_hRequestThread);
    ASSERT_EQ(S_OK, Control()->Stop());
}

} // namespace
