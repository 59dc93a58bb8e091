// Multimedia timers on the manual test clock: capabilities, period counting, argument checks,
// pacing on the absolute grid, the overrun rule, one-shots and the kill from every thread.
#include <platform/mmtimer.h>

#include "timer/mmtimer_testing.h"

#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A manual-reset flag that threads wait for.
class Gate {
public:
    // Sets the flag under the mutex that Wait checks it with, so a waiter cannot miss the
    // notification between its check and its sleep. Nothing clears the flag again, so a later Wait
    // returns at once.
    void Open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock lock(m_mutex);
        // The predicate covers both a spurious wake-up and a gate that was opened before the wait
        // began.
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool IsOpen() {
        std::lock_guard lock(m_mutex);
        return m_open;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// What a callback saw: its calls, the timer ids and user values passed to it.
struct Recorder {
    // Guards the three vectors, which timer threads fill while the test thread reads them.
    std::mutex mutex;
    // The three vectors grow together under one lock, so index i describes the same call in each.
    std::vector<UINT> ids;
    std::vector<DWORD_PTR> users;
    std::vector<DWORD> times;

    // The user value carries the recorder's address, because a plain function pointer has no other
    // way to reach the test's object.
    static void Callback(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<Recorder*>(user);
        std::lock_guard lock(self->mutex);
        self->ids.push_back(id);
        self->users.push_back(user);
        self->times.push_back(timeGetTime());
    }
    // Takes the mutex itself, so a caller that already holds it must not call this. Tests read the
    // count first and lock afterwards.
    size_t Count() {
        std::lock_guard lock(mutex);
        return ids.size();
    }
};

void Ignore(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

// Every test runs on the manual clock and ends with no timer thread left.
class MmTimer : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)); }
    // The order matters: the clock refuses to switch while a timer lives, so the timers are killed
    // and their threads awaited before the manual clock is turned off.
    void TearDown() override {
        for (UINT id : m_ids)
            timeKillEvent(id);
        MmTimerTestWaitIdle();
        EXPECT_EQ(0u, MmTimerTestLiveThreads());
        EXPECT_TRUE(MmTimerTestUseManualClock(FALSE));
    }
    // Remembers each id that was really created, so TearDown can kill it. Tests that expect a
    // timer to end within their own body call timeSetEvent directly instead.
    UINT Start(UINT delay, LPTIMECALLBACK cb, void* user, UINT flags = TIME_PERIODIC) {
        const UINT id = timeSetEvent(delay, 1, cb, reinterpret_cast<DWORD_PTR>(user), flags);
        if (id != 0) m_ids.push_back(id);
        return id;
    }
    std::vector<UINT> m_ids;
};

TEST_F(MmTimer, DevCapsReportsRangeAndRejectsBadStructure) {
    TIMECAPS caps{};
    ASSERT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeGetDevCaps(&caps, sizeof(caps)));
    EXPECT_EQ(1u, caps.wPeriodMin);
    EXPECT_EQ(1000000u, caps.wPeriodMax);

    // Values that differ from the real range of 1 to 1000000 show that a refused call leaves the
    // structure as it was.
    TIMECAPS untouched{7, 8};
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_STRUCT), timeGetDevCaps(&untouched, sizeof(untouched) - 1));
    EXPECT_EQ(7u, untouched.wPeriodMin);
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_STRUCT), timeGetDevCaps(nullptr, sizeof(TIMECAPS)));
}

TEST_F(MmTimer, PeriodRequestsAreCountedPerPeriod) {
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeBeginPeriod(0));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeBeginPeriod(1000001));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(0));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(733)) << "end without begin";

    // Two begins need two ends. The refused end of 734 in between takes nothing from the count of
    // 733, which runs 1, 2, 1, 0, and the next end is refused.
    ASSERT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeBeginPeriod(733));
    ASSERT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeBeginPeriod(733));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(734)) << "other period not begun";
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeEndPeriod(733));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeEndPeriod(733));
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOCANDO), timeEndPeriod(733)) << "one end more than begins";
}

TEST_F(MmTimer, SetEventRejectsBadArguments) {
    // Each row breaks one argument and keeps the others valid, so a refusal can only come from
    // that argument.
    struct Case {
        const char* what;
        UINT delay;
        LPTIMECALLBACK cb;
        UINT flags;
    } cases[] = {
        {"delay 0", 0, Ignore, TIME_PERIODIC},
        {"delay above the maximum", 1000001, Ignore, TIME_PERIODIC},
        {"null callback", 10, nullptr, TIME_PERIODIC},
        {"unsupported callback kind", 10, Ignore, TIME_PERIODIC | 0x0010},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(0u, Start(c.delay, c.cb, nullptr, c.flags));
    }
    // A refused call must not leave a thread behind either.
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    // The boundaries themselves are accepted.
    EXPECT_NE(0u, Start(1, Ignore, nullptr));
    EXPECT_NE(0u, Start(1000000, Ignore, nullptr, TIME_PERIODIC | TIME_KILL_SYNCHRONOUS));
}

TEST_F(MmTimer, KillRejectsUnknownIds) {
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(0));
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(0xDEADu));
    // Created without Start, because the test kills the timer itself and then expects its id to be
    // unknown.
    const UINT id = timeSetEvent(10, 1, Ignore, 0, TIME_PERIODIC);
    ASSERT_NE(0u, id);
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeKillEvent(id));
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(id)) << "second kill";
}

TEST_F(MmTimer, PeriodicTicksFollowTheAbsoluteGrid) {
    Recorder rec;
    const UINT id = Start(10, Recorder::Callback, &rec);
    ASSERT_NE(0u, id);
    // The count is read directly after a step, so a step has to return only after the callbacks it
    // made due have run.
    MmTimerTestStep(9);
    EXPECT_EQ(0u, rec.Count()) << "not due before one period";
    MmTimerTestStep(1);
    EXPECT_EQ(1u, rec.Count());
    // Uneven steps (to 17, 23, 30, 36, 40): a late wake at 23 does not shift the grid, the next
    // ticks still come at 30 and 40.
    for (DWORD step : {7u, 6u, 7u, 6u, 4u})
        MmTimerTestStep(step);
    // Checked before the lock is taken, since Count locks the same mutex.
    ASSERT_EQ(4u, rec.Count());
    std::lock_guard lock(rec.mutex);
    // The tick due at 20 runs at 23, the first step past it. The steps to 17 and 36 reach no new
    // grid point and add no entry.
    EXPECT_EQ((std::vector<DWORD>{10, 23, 30, 40}), rec.times);
    for (size_t i = 0; i < rec.ids.size(); ++i) {
        EXPECT_EQ(id, rec.ids[i]);
        EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&rec), rec.users[i]);
    }
}

// A period that is a fraction of a second: tick n falls due at n x the exact fraction (here
// 19 / 12800 s = 1.484375 ms and 1 / 3 s), so stepping the clock a millisecond at a time
// shows the whole grid with no tick early, late, missed or added, and nothing drifts.
TEST_F(MmTimer, FractionPeriodsFollowTheExactGrid) {
    struct Case {
        ULONGLONG numerator, denominator;
        DWORD dwSteps; // milliseconds, one at a time
    };
    for (const Case& c : {Case{19, 12800, 3000}, Case{1, 3, 2000}, Case{1235, 12345, 2000}}) {
        SCOPED_TRACE(testing::Message() << c.numerator << "/" << c.denominator);
        Recorder rec;
        const UINT id = timeSetEventFraction(c.numerator, c.denominator, 1, Recorder::Callback,
                                             reinterpret_cast<DWORD_PTR>(&rec), TIME_PERIODIC);
        ASSERT_NE(0u, id);
        m_ids.push_back(id);
        for (DWORD t = 1; t <= c.dwSteps; ++t) {
            MmTimerTestStep(1);
            // Ticks due by t ms: floor(t / 1000 x denominator / numerator).
            const auto expected = static_cast<size_t>(ULONGLONG{t} * c.denominator / (1000 * c.numerator));
            ASSERT_EQ(expected, rec.Count()) << "at " << t << " ms";
        }
        EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeKillEvent(id));
        m_ids.pop_back();
    }
}

TEST_F(MmTimer, FractionPeriodsOutsideTheRangeAreRefused) {
    struct Case {
        const char* what;
        ULONGLONG numerator, denominator;
        LPTIMECALLBACK cb;
        bool bAccepted;
    } const cases[] = {
        {"zero numerator", 0, 1000, Ignore, false},
        {"zero denominator", 1, 0, Ignore, false},
        {"just below half a millisecond", 1, 2001, Ignore, false},
        {"half a millisecond", 1, 2000, Ignore, true},
        {"the longest period", 1000, 1, Ignore, true},
        {"just above the longest period", 1000001, 1000, Ignore, false},
        {"null callback", 1, 10, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const UINT id = timeSetEventFraction(c.numerator, c.denominator, 1, c.cb, 0, TIME_PERIODIC);
        EXPECT_EQ(c.bAccepted, id != 0);
        if (id != 0) m_ids.push_back(id);
    }
}

TEST_F(MmTimer, TimersRunIndependently) {
    Recorder fast, slow;
    ASSERT_NE(0u, Start(10, Recorder::Callback, &fast));
    ASSERT_NE(0u, Start(15, Recorder::Callback, &slow));
    // Six steps of 5 end at 30: the fast timer is due at 10, 20 and 30, the slow one at 15 and 30.
    for (int i = 0; i < 6; ++i)
        MmTimerTestStep(5);
    EXPECT_EQ(3u, fast.Count());
    EXPECT_EQ(2u, slow.Count());
}

// A callback that blocks on its first call until the test releases it.
struct Blocker {
    // The callback opens the first gate to say it is running, then stays inside until the test
    // opens the second.
    Gate entered, release;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    static void Callback(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<Blocker*>(user);
        // fetch_add returns the count before the call, so only the first call blocks and later
        // ones are merely counted.
        if (self->calls.fetch_add(1) == 0) {
            self->entered.Open();
            self->release.Wait();
            self->finished = true;
        }
    }
};

// Overrun rule: the tick that fell due during an overrunning callback runs at once; the others
// missed in the same overrun are dropped; the grid does not shift.
TEST_F(MmTimer, OverrunGivesOneCatchUpTickOnTheSameGrid) {
    Blocker b;
    ASSERT_NE(0u, Start(10, Blocker::Callback, &b));
    // Advances without waiting for idle: the callback is about to block, and such a wait could not
    // end before the gate opens.
    MmTimerTestAdvance(10);
    // Makes sure the callback is inside before the clock moves on, so that the next advance counts
    // as an overrun.
    b.entered.Wait();
    MmTimerTestAdvance(25); // the first callback lasts until 35: grid points 20 and 30 pass
    b.release.Open();
    MmTimerTestWaitIdle();
    EXPECT_EQ(2, b.calls.load()) << "one catch-up tick, not two";
    MmTimerTestStep(4); // 39
    EXPECT_EQ(2, b.calls.load());
    MmTimerTestStep(1); // 40: back on the grid
    // A grid restarted from the catch-up tick at 35 would not be due until 45.
    EXPECT_EQ(3, b.calls.load());
}

TEST_F(MmTimer, OneShotFiresOnceAndThenIsUnknown) {
    Recorder rec;
    const UINT id = timeSetEvent(5, 0, Recorder::Callback, reinterpret_cast<DWORD_PTR>(&rec), TIME_ONESHOT);
    ASSERT_NE(0u, id);
    MmTimerTestStep(5);
    // Ten more delays pass, so a timer that repeated would show up in the count.
    MmTimerTestStep(50);
    EXPECT_EQ(1u, rec.Count());
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(id));
}

TEST_F(MmTimer, OneShotKilledBeforeItFiresNeverRuns) {
    Recorder rec;
    const UINT id = timeSetEvent(5, 0, Recorder::Callback, reinterpret_cast<DWORD_PTR>(&rec), TIME_ONESHOT);
    ASSERT_NE(0u, id);
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeKillEvent(id));
    // Goes past the due time of 5, so a timer that survived the kill would have fired.
    MmTimerTestStep(10);
    EXPECT_EQ(0u, rec.Count());
}

TEST_F(MmTimer, KillFromAnotherThreadWaitsForTheRunningCallback) {
    Blocker b;
    // The flags leave out TIME_KILL_SYNCHRONOUS, so the kill is expected to wait even without it.
    const UINT id = timeSetEvent(10, 1, Blocker::Callback, reinterpret_cast<DWORD_PTR>(&b), TIME_PERIODIC);
    ASSERT_NE(0u, id);
    MmTimerTestAdvance(10);
    b.entered.Wait();
    // The gate needs a second thread, as the kill blocks this one until the callback ends. Whether
    // the gate opens before or after the kill begins, the callback must have finished when the
    // kill returns.
    std::thread releaser([&b] { b.release.Open(); });
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), timeKillEvent(id));
    EXPECT_TRUE(b.finished.load()) << "kill returned while the callback still ran";
    releaser.join();
    MmTimerTestStep(100);
    EXPECT_EQ(1, b.calls.load()) << "no callback after the kill";
}

// A callback that kills its own timer on its second call.
struct SelfKiller {
    std::atomic<UINT> id{0};
    std::atomic<int> calls{0};
    // Starts with a value other than TIMERR_NOERROR, so the later check fails if the kill never
    // ran.
    std::atomic<MMRESULT> killResult{0xFFFF};
    static void Callback(UINT timerId, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<SelfKiller*>(user);
        // The old count is 1 on the second call. A kill that waited for the running callback here
        // would wait for itself.
        if (self->calls.fetch_add(1) == 1) self->killResult = timeKillEvent(timerId);
    }
};

TEST_F(MmTimer, KillFromOwnCallbackReturnsAtOnceAndStopsTheTimer) {
    SelfKiller k;
    const UINT id = timeSetEvent(10, 1, SelfKiller::Callback, reinterpret_cast<DWORD_PTR>(&k), TIME_PERIODIC);
    ASSERT_NE(0u, id);
    MmTimerTestStep(10);
    MmTimerTestStep(10); // the second call kills; waiting for idle also waits for the thread to end
    EXPECT_EQ(static_cast<MMRESULT>(TIMERR_NOERROR), k.killResult.load());
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    // Five more periods pass, and the count has to stay at 2.
    MmTimerTestStep(50);
    EXPECT_EQ(2, k.calls.load());
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), timeKillEvent(id));
}

// A timer whose thread a thread limit refuses is not started, and the error says so: in a child
// process that may start no more processes or threads (as an unprivileged user, for whom the
// limit holds). The timer leaves nothing behind: no thread, and its id is unknown.
TEST_F(MmTimer, AThreadLimitRefusesTheTimerAndIsReportedAsSuch) {
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
        SetLastError(ERROR_SUCCESS);
        if (timeSetEvent(10, 1, Ignore, 0, TIME_PERIODIC) != 0) _exit(12);
        if (GetLastError() != ERROR_MAX_THRDS_REACHED) _exit(13);
        SetLastError(ERROR_SUCCESS);
        if (timeSetEventFraction(441, 44100, 1, Ignore, 0, TIME_PERIODIC) != 0) _exit(12);
        if (GetLastError() != ERROR_MAX_THRDS_REACHED) _exit(13);
        if (MmTimerTestLiveThreads() != 0) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10, 11: no unprivileged child; 12: a timer started; 13: another error; "
                                         "14: a timer thread left";
}

TEST_F(MmTimer, ManualClockCannotBeSwitchedWhileTimersLive) {
    ASSERT_NE(0u, Start(10, Ignore, nullptr));
    // The refusal must also leave the manual clock in charge, which the exact advance of 123 below
    // confirms.
    EXPECT_FALSE(MmTimerTestUseManualClock(FALSE));
    const DWORD before = timeGetTime();
    MmTimerTestAdvance(123);
    EXPECT_EQ(before + 123, timeGetTime());
}

} // namespace
