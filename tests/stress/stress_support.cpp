// Program-wide set-up of the stress suites (COM, both server modules loaded by file and
// registered in a private settings store) and their fixtures.
#include "stress_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>
#include <server_modules.h>
#include <temp_registry.h>

#include <baseclasses/mediatype.h>
#include <kairon/kstmediatypes.h>
#include <platform/kernel.h>
#include <platform/ole.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace stress {

namespace {

// The private store must be in place before the modules register themselves in it.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
// Variables at namespace scope are initialized in the order in which a file defines them, so the
// position of these two lines is what puts the store ahead of the registration.
const bool kModules = kst_test::UseRegisteredServerModules(KST_COMPONENTS_MODULE, KST_SYNTH_MODULE);

} // namespace

long EnvNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // The text must be a number to its very end: "200" gives 200, while "12x", "0" and "-5" give
    // the fallback. A number too large for a long is taken as LONG_MAX.
    return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

// ---- Threads ---------------------------------------------------------------------------------

std::size_t ThreadCount() {
    // With an error_code the iteration reports a failure here instead of throwing; the loop then
    // ends with what was counted so far, which is 0 when the directory cannot be opened.
    std::error_code error;
    std::size_t n = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ++n;
    return n;
}

bool WaitForThreadCount(std::size_t n, std::chrono::milliseconds limit) {
    // Detached threads leave the task list shortly after their routine returned; there is no
    // event for that, so this polls, and the limit only turns a leak into a failure.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Fewer threads than n also pass. The count is taken before the clock is looked at, so even a
    // limit of zero gets one check.
    while (ThreadCount() > n) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// The thread uses the mutex, the condition and the flags at once, so m_thread has to stay the last
// member: the others are then constructed before it starts.
CWatchdog::CWatchdog() : m_thread([this] { Run(); }) {}

CWatchdog::~CWatchdog() {
    {
        // The flag is set under the mutex so that it cannot fall between the thread's check of
        // m_bQuit and its wait, where the notification would be lost. The lock must be gone before
        // the join, because the thread needs the mutex to leave its wait.
        std::lock_guard lock(m_mutex);
        m_bQuit = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

// An arming replaces the one before it. With two nested watches on one dog, the inner one
// overwrites the outer text and deadline, and its end leaves the rest of the outer scope
// unwatched.
void CWatchdog::Arm(std::string what, std::chrono::milliseconds limit) {
    bool bWake = false;
    {
        std::lock_guard lock(m_mutex);
        m_what = std::move(what);
        m_deadline = std::chrono::steady_clock::now() + limit;
        m_bArmed = true;
        // A later deadline is seen when the thread wakes at the one it sleeps to.
        bWake = m_deadline < m_wakeAt;
    }
    // If the thread sleeps to second 5 and a new arming at second 1 sets the deadline to 6, nobody
    // is woken: the thread wakes at 5, finds 6 still ahead and sleeps again. While it waits
    // unarmed m_wakeAt is max(), so the next arming does wake it.
    if (bWake) m_changed.notify_all();
}

// The thread is not notified. It wakes at the old deadline, finds nothing armed and goes on to
// wait for an arming.
void CWatchdog::Disarm() {
    std::lock_guard lock(m_mutex);
    m_bArmed = false;
}

// Flags and deadline are looked at afresh after each wake, so a spurious wake or an outdated
// deadline does no harm. m_wakeAt is set under the mutex before each wait, which is what lets Arm
// decide whether to notify.
void CWatchdog::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_bQuit) return;
        if (!m_bArmed) {
            m_wakeAt = std::chrono::steady_clock::time_point::max();
            m_changed.wait(lock);
            continue;
        }
        if (std::chrono::steady_clock::now() < m_deadline) {
            m_wakeAt = m_deadline;
            m_changed.wait_until(lock, m_deadline);
            continue;
        }
        // The hung thread cannot be unwound: report and end the process.
        ADD_FAILURE() << "hang: " << m_what << " did not finish within the watchdog's limit";
        // The mutex is still held, so m_what cannot change while it is printed, and the watched
        // thread would block in Disarm if it finished now.
        std::fprintf(stderr, "watchdog: %s did not finish within the limit; ending the run\n", m_what.c_str());
        std::fflush(stderr);
        std::fflush(stdout);
        // For a debugger: KST_WATCHDOG_HOLD keeps the hung process as it is.
        while (std::getenv("KST_WATCHDOG_HOLD") != nullptr)
            std::this_thread::sleep_for(1s);
        // _Exit runs no destructors or exit handlers, which might wait for the hung thread; the
        // streams are therefore flushed by hand above.
        std::_Exit(EXIT_FAILURE);
    }
}

CClockDriver::CClockDriver(DWORD dwPeriodMs)
    : m_dwPeriodMs(dwPeriodMs), m_thread([this] {
          // The flag is tested between steps, so the destructor's join waits until a step in
          // progress has returned.
          while (!m_bQuit.load()) {
              MmTimerTestStep(m_dwPeriodMs);
              {
                  std::lock_guard lock(m_mutex);
                  // Counted after the step has returned, so a waiter sees handled periods. The
                  // mutex is not held during the step, which keeps Steps and WaitForSteps from
                  // blocking on it.
                  ++m_cSteps;
              }
              m_stepped.notify_all();
              std::this_thread::yield();
          }
      }) {}

CClockDriver::~CClockDriver() {
    m_bQuit = true;
    m_thread.join();
}

unsigned long CClockDriver::Steps() {
    std::lock_guard lock(m_mutex);
    return m_cSteps;
}

bool CClockDriver::WaitForSteps(unsigned long n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // The target is relative to the count at the call: at 7 steps, n = 2 waits for 9. A step
    // already under way counts as the first of them.
    const unsigned long target = m_cSteps + n;
    return m_stepped.wait_for(lock, limit, [&] { return m_cSteps >= target; });
}

// ---- The synthesizer in a graph ------------------------------------------------------------------

namespace {

template <class T>
CComPtr<T> Query(IUnknown* p, REFIID riid) {
    // A failed query is a non-fatal failure and yields a null pointer, so callers check the result
    // before using it.
    CComPtr<T> result;
    EXPECT_EQ(S_OK, p->QueryInterface(riid, reinterpret_cast<void**>(&result)));
    return result;
}

} // namespace

// A failed ASSERT returns with the rig half built; TearDown copes with that because it tests the
// pointers it calls through.
void CSynthRig::Build(const SynthSettings& settings) {
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    common = Query<IKstDaqCommon2>(filter, IID_IKstDaqCommon2);
    sampling = Query<IKstDaqSampling7>(filter, IID_IKstDaqSampling7);
    trigger = Query<IKstTrigger5>(filter, IID_IKstTrigger5);
    sequence = Query<IKstSequence2>(filter, IID_IKstSequence2);
    ASSERT_TRUE(common && sampling && trigger && sequence);
    ASSERT_EQ(S_OK, common->OpenDevice(0, 0));
    ASSERT_EQ(S_OK, sampling->SetFrequency(kRate, 0));
    ASSERT_EQ(S_OK, sampling->SetMediaSampleLenTime(kMediaSampleLen));
    Configure(settings);
    // A fatal failure inside Configure returns from Configure alone, so it has to be checked here
    // to end Build too.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    sink = kst_test::CCaptureSink::Create(kPins);
    for (int i = 0; i < kPins; ++i)
        sink->Pin(i)->m_bRecord = false;
    ASSERT_EQ(S_OK, graph->AddFilter(filter, u"Synthesizer"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(&pins));
    for (int i = 0; i < kPins; ++i) {
        SCOPED_TRACE(i);
        CComPtr<IPin> pin;
        ASSERT_EQ(S_OK, pins->Next(1, &pin, nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(pin, sink->Pin(i), nullptr));
    }
    control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_TRUE(control);

    notify = kst_test::CNotifyCounter::Create();
    CComPtr<IConnectionPointContainer> container =
        Query<IConnectionPointContainer>(filter, IID_IConnectionPointContainer);
    ASSERT_TRUE(container);
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &m_clientPoint));
    ASSERT_EQ(S_OK, m_clientPoint->Advise(static_cast<IKstNotifyClient*>(notify), &m_dwClientCookie));
    ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyError, &m_errorPoint));
    ASSERT_EQ(S_OK, m_errorPoint->Advise(static_cast<IKstNotifyError*>(notify), &m_dwErrorCookie));
}

void CSynthRig::Configure(const SynthSettings& settings) {
    ASSERT_EQ(S_OK, trigger->SetSamplesPerBlock(settings.dwSamplesPerBlock, 0));
    ASSERT_EQ(S_OK, trigger->SetBlockCount(settings.iBlockCount));
}

void CSynthRig::TearDown() {
    if (control) {
        EXPECT_EQ(S_OK, control->Stop());
    }
    if (m_clientPoint) {
        EXPECT_EQ(S_OK, m_clientPoint->Unadvise(m_dwClientCookie));
    }
    if (m_errorPoint) {
        EXPECT_EQ(S_OK, m_errorPoint->Unadvise(m_dwErrorCookie));
    }
    // These interfaces hold references on the filter or the graph. They must go before the
    // IsReleased checks below, or the objects would still be alive there.
    m_clientPoint.Release();
    m_errorPoint.Release();
    control.Release();
    common.Release();
    sampling.Release();
    trigger.Release();
    sequence.Release();
    if (graph) {
        EXPECT_TRUE(kst_test::IsReleased(graph.Detach()));
    }
    // The synthesizer first: its pins wait for queues still finishing a sink's blocked call,
    // which hold references on the sink's pins.
    if (filter) {
        EXPECT_TRUE(kst_test::IsReleased(filter.Detach()));
    }
    if (sink != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(std::exchange(sink, nullptr))));
    }
    if (notify != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IKstNotifyClient*>(std::exchange(notify, nullptr))));
    }
}

// ---- Every test --------------------------------------------------------------------------------

void StressTest::SetUp() { ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs"; }

// The idle wait comes first so that timers on their way out are not counted as left over.
void StressTest::TearDown() {
    MmTimerTestWaitIdle();
    EXPECT_EQ(0u, MmTimerTestLiveThreads()) << "a timer still runs";
    MmTimerTestUseManualClock(FALSE);
    EXPECT_EQ(S_OK, kst_test::SynthesizerModule().pfnCanUnloadNow())
        << "an object of the synthesizer module is still alive";
    EXPECT_EQ(S_OK, kst_test::ComponentsModule().pfnCanUnloadNow())
        << "an object of the components module is still alive";
}

} // namespace stress
