// Multimedia timers: one thread per timer that sleeps to absolute deadlines on the monotonic
// clock (or on the manual test clock) and runs the timer's callback.
//
// Lock model: one mutex (TimerGlobals::mutex) guards the id table, every timer's state, the
// period counts and the manual clock. Callbacks always run with it released. A timer thread
// holds a shared reference to its timer; whoever takes the timer out of the table decides how
// its thread ends: another thread joins it, the timer's own thread (a kill from inside the
// callback, a one-shot that fired) detaches it.
#include <platform/mmtimer.h>

#include <platform/kernel.h>

#include "timer/mmtimer_testing.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::uint64_t kNsPerSecond = 1000000000;
// The shortest period of a timer whose period is a fraction of a second (half a millisecond).
constexpr std::uint64_t kFractionPeriodMinNs = 500000;

struct Timer {
    UINT id = 0;
    // The period is the fraction periodNumerator / periodDenominator of a second; tick n is due
    // at startNs + n x period, computed exactly and rounded down to the nanosecond.
    std::uint64_t periodNumerator = 0;
    std::uint64_t periodDenominator = 1;
    bool periodic = false;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    std::int64_t startNs = 0;
    std::thread thread;
    std::thread::id threadId;
    std::condition_variable wake;
    // guarded by TimerGlobals::mutex
    bool killed = false;
    bool detachSelf = false;
    bool sleeping = false; // waiting for deadlineNs, not in a callback
    std::int64_t deadlineNs = 0;
};

struct TimerGlobals {
    std::mutex mutex;
    std::unordered_map<UINT, std::shared_ptr<Timer>> table;
    std::unordered_set<Timer*> live; // timers whose thread has not left its loop
    std::unordered_map<UINT, unsigned> periods;
    UINT nextId = 1;
    bool manual = false;
    std::int64_t manualNowNs = 0;
    std::condition_variable idleChanged;
};

// Never destroyed: timer threads may outlive static destruction at process exit.
TimerGlobals& Globals() {
    static TimerGlobals* globals = new TimerGlobals;
    return *globals;
}

std::int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Caller holds the mutex.
std::int64_t NowNsLocked(const TimerGlobals& g) { return g.manual ? g.manualNowNs : SteadyNowNs(); }

bool IdleLocked(const TimerGlobals& g) {
    const std::int64_t now = NowNsLocked(g);
    return std::all_of(g.live.begin(), g.live.end(),
                       [now](const Timer* t) { return t->sleeping && !t->killed && t->deadlineNs > now; });
}

// Nanoseconds from a timer's start to its tick n (no overflow for any n a process reaches).
std::int64_t TickOffsetNs(const Timer& t, std::uint64_t n) {
    const unsigned __int128 ns =
        static_cast<unsigned __int128>(n) * t.periodNumerator * kNsPerSecond / t.periodDenominator;
    return static_cast<std::int64_t>(ns);
}

// The number of whole periods in an elapsed time.
std::uint64_t PeriodsIn(const Timer& t, std::int64_t elapsedNs) {
    if (elapsedNs <= 0) return 0;
    const unsigned __int128 periods = static_cast<unsigned __int128>(elapsedNs) * t.periodDenominator /
                                      (static_cast<unsigned __int128>(t.periodNumerator) * kNsPerSecond);
    return static_cast<std::uint64_t>(periods);
}

// Best effort: a real-time class where the process may use one, else the normal priority stays.
void RaiseThreadPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
}

void TimerThread(std::shared_ptr<Timer> timer, bool raisePriority) {
    if (raisePriority) RaiseThreadPriority();
    TimerGlobals& g = Globals();
    std::unique_lock lock(g.mutex);
    std::uint64_t n = 1;
    for (;;) {
        timer->deadlineNs = timer->startNs + TickOffsetNs(*timer, n);
        timer->sleeping = true;
        g.idleChanged.notify_all();
        while (!timer->killed && NowNsLocked(g) < timer->deadlineNs) {
            if (g.manual) {
                timer->wake.wait(lock);
            } else {
                timer->wake.wait_until(
                    lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(timer->deadlineNs)));
            }
        }
        timer->sleeping = false;
        if (timer->killed) break;

        lock.unlock();
        try {
            timer->callback(timer->id, 0, timer->user, 0, 0);
        } catch (...) {
            // A callback must not throw; its exception ends here instead of ending the process.
        }
        lock.lock();
        if (timer->killed) break;
        if (!timer->periodic) {
            // Fired once: the timer leaves the table by itself unless a kill took it out meanwhile.
            auto it = g.table.find(timer->id);
            if (it != g.table.end() && it->second == timer) {
                g.table.erase(it);
                timer->detachSelf = true;
            }
            break;
        }
        // Next grid point; after an overrun, the latest one that has passed (one catch-up tick).
        const std::uint64_t passed = PeriodsIn(*timer, NowNsLocked(g) - timer->startNs);
        n = std::max(n + 1, passed);
    }
    g.live.erase(timer.get());
    g.idleChanged.notify_all();
    if (timer->detachSelf) timer->thread.detach();
}

} // namespace

PLATFORM_API MMRESULT timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
    if (ptc == nullptr || cbtc < sizeof(TIMECAPS)) return TIMERR_STRUCT;
    ptc->wPeriodMin = kPeriodMin;
    ptc->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

PLATFORM_API MMRESULT timeBeginPeriod(UINT uPeriod) {
    if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
    try {
        TimerGlobals& g = Globals();
        std::lock_guard lock(g.mutex);
        ++g.periods[uPeriod];
        return TIMERR_NOERROR;
    } catch (...) {
        return TIMERR_NOCANDO;
    }
}

PLATFORM_API MMRESULT timeEndPeriod(UINT uPeriod) {
    if (uPeriod < kPeriodMin || uPeriod > kPeriodMax) return TIMERR_NOCANDO;
    TimerGlobals& g = Globals();
    std::lock_guard lock(g.mutex);
    auto it = g.periods.find(uPeriod);
    if (it == g.periods.end()) return TIMERR_NOCANDO;
    if (--it->second == 0) g.periods.erase(it);
    return TIMERR_NOERROR;
}

namespace {

// Starts a timer of the period numerator / denominator seconds (already checked).
MMRESULT StartTimer(std::uint64_t numerator, std::uint64_t denominator, LPTIMECALLBACK fptc, DWORD_PTR dwUser,
                    UINT fuEvent) {
    if ((fuEvent & ~static_cast<UINT>(TIME_PERIODIC | TIME_KILL_SYNCHRONOUS)) != 0) return 0;
    try {
        auto timer = std::make_shared<Timer>();
        timer->periodNumerator = numerator;
        timer->periodDenominator = denominator;
        timer->periodic = (fuEvent & TIME_PERIODIC) != 0;
        timer->callback = fptc;
        timer->user = dwUser;

        TimerGlobals& g = Globals();
        std::lock_guard lock(g.mutex);
        while (g.nextId == 0 || g.table.count(g.nextId) != 0)
            ++g.nextId;
        timer->id = g.nextId++;
        timer->startNs = NowNsLocked(g);
        g.table.emplace(timer->id, timer);
        g.live.insert(timer.get());
        try {
            // The thread waits for the mutex before it touches the timer, so the fields
            // set below are in place when it starts.
            timer->thread = std::thread(TimerThread, timer, !g.manual);
        } catch (const std::system_error& e) {
            g.live.erase(timer.get());
            g.table.erase(timer->id);
            // EAGAIN is a limit on threads (RLIMIT_NPROC, the system's or a cgroup's), not memory.
            SetLastError(e.code() == std::errc::resource_unavailable_try_again ? ERROR_MAX_THRDS_REACHED
                                                                               : ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        } catch (...) {
            g.live.erase(timer.get());
            g.table.erase(timer->id);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        timer->threadId = timer->thread.get_id();
        return timer->id;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

} // namespace

PLATFORM_API MMRESULT timeSetEvent(UINT uDelay, UINT /*uResolution*/, LPTIMECALLBACK fptc, DWORD_PTR dwUser,
                                   UINT fuEvent) {
    if (fptc == nullptr || uDelay < kPeriodMin || uDelay > kPeriodMax) return 0;
    return StartTimer(uDelay, 1000, fptc, dwUser, fuEvent);
}

PLATFORM_API MMRESULT timeSetEventFraction(ULONGLONG ullNumerator, ULONGLONG ullDenominator, UINT /*uResolution*/,
                                           LPTIMECALLBACK fptc, DWORD_PTR dwUser, UINT fuEvent) {
    if (fptc == nullptr || ullNumerator == 0 || ullDenominator == 0) return 0;
    // Within half a millisecond and the longest period, compared without rounding.
    const unsigned __int128 periodNs = static_cast<unsigned __int128>(ullNumerator) * kNsPerSecond;
    if (periodNs < static_cast<unsigned __int128>(kFractionPeriodMinNs) * ullDenominator) return 0;
    if (periodNs > static_cast<unsigned __int128>(kPeriodMax) * kNsPerMs * ullDenominator) return 0;
    return StartTimer(ullNumerator, ullDenominator, fptc, dwUser, fuEvent);
}

PLATFORM_API MMRESULT timeKillEvent(UINT uTimerID) {
    std::shared_ptr<Timer> timer;
    {
        TimerGlobals& g = Globals();
        std::lock_guard lock(g.mutex);
        auto it = g.table.find(uTimerID);
        if (uTimerID == 0 || it == g.table.end()) return MMSYSERR_INVALPARAM;
        timer = std::move(it->second);
        g.table.erase(it);
        timer->killed = true;
        timer->wake.notify_all();
        if (timer->threadId == std::this_thread::get_id()) {
            // From inside its own callback: the thread ends after the callback, by itself.
            timer->detachSelf = true;
            return TIMERR_NOERROR;
        }
    }
    if (timer->thread.joinable()) timer->thread.join();
    return TIMERR_NOERROR;
}

PLATFORM_API DWORD timeGetTime() {
    TimerGlobals& g = Globals();
    std::lock_guard lock(g.mutex);
    return static_cast<DWORD>(static_cast<std::uint64_t>(NowNsLocked(g) / kNsPerMs));
}

// ---- Test hooks -------------------------------------------------------------------------------

PLATFORM_API BOOL MmTimerTestUseManualClock(BOOL bManual) {
    TimerGlobals& g = Globals();
    std::lock_guard lock(g.mutex);
    if (!g.live.empty()) return FALSE;
    g.manual = bManual != FALSE;
    g.manualNowNs = 0;
    return TRUE;
}

PLATFORM_API void MmTimerTestAdvance(DWORD dwMilliseconds) {
    TimerGlobals& g = Globals();
    std::lock_guard lock(g.mutex);
    g.manualNowNs += static_cast<std::int64_t>(dwMilliseconds) * kNsPerMs;
    for (Timer* t : g.live)
        t->wake.notify_all();
}

PLATFORM_API void MmTimerTestWaitIdle() {
    TimerGlobals& g = Globals();
    std::unique_lock lock(g.mutex);
    g.idleChanged.wait(lock, [&g] { return IdleLocked(g); });
}

PLATFORM_API void MmTimerTestStep(DWORD dwMilliseconds) {
    MmTimerTestAdvance(dwMilliseconds);
    MmTimerTestWaitIdle();
}

PLATFORM_API DWORD MmTimerTestLiveThreads() {
    TimerGlobals& g = Globals();
    std::lock_guard lock(g.mutex);
    return static_cast<DWORD>(g.live.size());
}
