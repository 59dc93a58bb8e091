// Fixtures of the stress suites: the two server modules loaded by file and registered in the
// program's private store, a watchdog that turns a hang into a failure
// naming what hung, a thread that keeps the manual timer clock running, and the synthesizer
// wired to a capturing sink in a graph.
#pragma once

#include "capture_sink.h"
#include "notify_client.h"

#include <baseclasses/basefilter.h>
#include <baseclasses/comptr.h>
#include <baseclasses/inputpin.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstdaq.h>
#include <kairon/kstnotify.h>
#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace stress {

using namespace std::chrono_literals;

// How long one transition, or one awaited delivery, may take before the run counts as hung.
inline constexpr std::chrono::milliseconds kTransitionLimit = 5s;

// A positive number from the environment, or the fallback when it is unset or not a number.
long EnvNumber(const char* name, long fallback);

// Entries of /proc/self/task: the process's threads.
std::size_t ThreadCount();
// Waits until the process has no more than n threads (threads that were told to end may still
// be on their way out); false when that does not happen within the limit.
bool WaitForThreadCount(std::size_t n, std::chrono::milliseconds limit = kTransitionLimit);

// A thread that watches one named activity at a time: when an armed activity outlives its
// limit, the run fails with a message naming it, and the process ends (a hung thread cannot
// be recovered; with KST_WATCHDOG_HOLD set it stays for a debugger instead). The activity's
// text is kept until it is disarmed. Arming is cheap enough for every call of a busy thread:
// the watching thread is woken only when the new deadline lies before the one it sleeps to.
class CWatchdog {
public:
    CWatchdog();
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    void Arm(std::string what, std::chrono::milliseconds limit = kTransitionLimit);
    void Disarm();

private:
    void Run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_what;                               // guarded by m_mutex
    std::chrono::steady_clock::time_point m_deadline; // guarded by m_mutex
    // The deadline the watching thread sleeps to; max() while it waits for an arming.
    std::chrono::steady_clock::time_point m_wakeAt = std::chrono::steady_clock::time_point::max(); // guarded by m_mutex
    bool m_bArmed = false;                                                                         // guarded by m_mutex
    bool m_bQuit = false;                                                                          // guarded by m_mutex
    std::thread m_thread;
};

// Arms a watchdog for the lifetime of the scope.
class CWatch {
public:
    CWatch(CWatchdog& dog, std::string what, std::chrono::milliseconds limit = kTransitionLimit) : m_dog(dog) {
        m_dog.Arm(std::move(what), limit);
    }
    ~CWatch() { m_dog.Disarm(); }
    CWatch(const CWatch&) = delete;
    CWatch& operator=(const CWatch&) = delete;

private:
    CWatchdog& m_dog;
};

// Keeps the runtime's manual timer clock running from a thread of its own: it advances the
// clock by one period and waits until the timers have handled it, again and again, so that
// blocks flow while other threads change states. The clock must be in manual mode.
class CClockDriver {
public:
    explicit CClockDriver(DWORD dwPeriodMs);
    ~CClockDriver();
    CClockDriver(const CClockDriver&) = delete;
    CClockDriver& operator=(const CClockDriver&) = delete;
    // Periods advanced so far.
    unsigned long Steps();
    // Waits until n more periods have been advanced and handled; false after the limit.
    bool WaitForSteps(unsigned long n, std::chrono::milliseconds limit = kTransitionLimit);

private:
    const DWORD m_dwPeriodMs;
    std::atomic<bool> m_bQuit{false};
    std::mutex m_mutex;
    std::condition_variable m_stepped;
    unsigned long m_cSteps = 0; // guarded by m_mutex
    std::thread m_thread;
};

// How the synthesizer is set up before it is connected: 1000 samples/s and ten samples per
// media sample (one block every 10 ms of the timer clock), and the block structure.
struct SynthSettings {
    DWORD dwSamplesPerBlock = 0; // 0: continuous
    INT iBlockCount = 1;
};
inline constexpr double kRate = 1000.0;
inline constexpr double kMediaSampleLen = 0.01;
inline constexpr DWORD kTickMs = 10;
inline constexpr LONG kSamplesPerMediaSample = 10;

// The synthesizer with all 16 pins connected to a capturing sink in a graph (its pins count,
// and record only when a test turns recording on), and a notification counter advised on both
// connection points.
class CSynthRig {
public:
    static constexpr int kPins = 16;

    // Fatal failures end the calling test (check HasFatalFailure after it).
    void Build(const SynthSettings& settings);
    // Sets the block structure (the filter must be stopped).
    void Configure(const SynthSettings& settings);
    // Unadvises and drops every reference, checking that each object goes away.
    void TearDown();

    CComPtr<IBaseFilter> filter;
    CComPtr<IKstDaqCommon2> common;
    CComPtr<IKstDaqSampling7> sampling;
    CComPtr<IKstTrigger5> trigger;
    CComPtr<IKstSequence2> sequence;
    CComPtr<IGraphBuilder> graph;
    CComPtr<IMediaControl> control;
    kst_test::CCaptureSink* sink = nullptr;
    kst_test::CNotifyCounter* notify = nullptr;

private:
    CComPtr<IConnectionPoint> m_clientPoint;
    CComPtr<IConnectionPoint> m_errorPoint;
    DWORD m_dwClientCookie = 0;
    DWORD m_dwErrorCookie = 0;
};

// Every test of the suites: the manual timer clock, and at the end no timer thread left and
// both modules free of objects.
class StressTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

} // namespace stress
