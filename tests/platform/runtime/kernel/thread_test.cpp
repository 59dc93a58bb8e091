// Threads: exit codes, ids, suspension, handles that outlive or predecease their thread,
// priorities and the per-thread last error.
#include "kernel_test_util.h"

#include <kernel/thread_testing.h>

#include <atomic>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace kernel_test;

namespace {

// Takes real threads through creation, suspension, running and end, and checks what their handles
// report at each stage. Most tests hold a thread at a manual-reset event, inspect it while it is
// certainly alive, then set the event, join it and read its exit code. Several thread bodies
// report their own checks through that code, with 0 for success and another number for the step
// that failed. Closing a ScopedHandle does not wait for the thread, and the lambdas refer to
// locals of the test, so the event must be set and the thread waited for explicitly.
TEST(Thread, ExitCodeIsStillActiveUntilTheRoutineReturns) {
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle t(StartThread([&] {
        WaitForSingleObject(go.get(), INFINITE);
        return 1234u;
    }));
    ASSERT_TRUE(t);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    // A timeout of 0 only polls: the thread is blocked, so its handle must not be signalled yet.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t.get(), 0));
    SetEvent(go.get());
    Join(t.get());
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(1234u, code);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t.get(), 0)) << "an ended thread stays signalled";
}

// The count tests use to see that a component ended its threads: a thread counts from its
// creation (suspended too) until its routine returned, and no longer once its handle is signalled.
TEST(Thread, LiveCountHoldsEachThreadUntilItsHandleIsSignalled) {
    // Other threads may already exist in the process, so the test compares differences from this
    // value and not absolute counts.
    const DWORD before = KernelTestLiveThreads();
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle running(StartThread([&] {
        WaitForSingleObject(go.get(), INFINITE);
        return 0u;
    }));
    ScopedHandle suspended(StartThread([] { return 0u; }, CREATE_SUSPENDED));
    ASSERT_TRUE(running);
    ASSERT_TRUE(suspended);
    EXPECT_EQ(before + 2, KernelTestLiveThreads());
    ResumeThread(suspended.get());
    Join(suspended.get());
    // Read directly after the join without any grace period, so the count has to drop before the
    // handle becomes signalled.
    EXPECT_EQ(before + 1, KernelTestLiveThreads());
    SetEvent(go.get());
    Join(running.get());
    EXPECT_EQ(before, KernelTestLiveThreads());
}

TEST(Thread, IdsAreTheSameFromEveryViewAndDifferBetweenLiveThreads) {
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    constexpr int kThreads = 4;
    std::atomic<DWORD> seen[kThreads] = {};
    std::vector<ScopedHandle> threads;
    // Sized up front, because each thread creation writes through a pointer to its element and the
    // vector must not move meanwhile.
    std::vector<DWORD> created(kThreads, 0);
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value, since the loop goes on changing i while the thread runs.
        threads.emplace_back(StartThread(
            [&, i] {
                seen[i] = GetCurrentThreadId();
                // The pseudo-handle stands for whichever thread uses it, so it must resolve to the
                // id of this one.
                if (GetThreadId(GetCurrentThread()) != GetCurrentThreadId()) return 1u;
                WaitForSingleObject(go.get(), INFINITE);
                return GetCurrentThreadId() == seen[i] ? 0u : 2u;
            },
            0, &created[i]));
        ASSERT_TRUE(threads.back());
    }
    // Collected while the threads still wait for go, because the id of an ended thread may be
    // given to another. Four threads and the main thread make five entries.
    std::set<DWORD> distinct;
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(0u, created[i]);
        EXPECT_EQ(created[i], GetThreadId(threads[i].get()));
        distinct.insert(created[i]);
    }
    distinct.insert(GetCurrentThreadId());
    EXPECT_EQ(static_cast<size_t>(kThreads + 1), distinct.size()) << "live threads have distinct ids";
    SetEvent(go.get());
    for (int i = 0; i < kThreads; ++i) {
        Join(threads[i].get());
        EXPECT_EQ(created[i], seen[i].load());
        // No thread body returns 9, so a call that left the output untouched would be noticed.
        DWORD code = 9;
        GetExitCodeThread(threads[i].get(), &code);
        EXPECT_EQ(0u, code);
    }
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
    EXPECT_NE(0u, GetCurrentProcessId());
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    DWORD id = 0;
    ScopedHandle t(StartThread(
        [&] {
            ran = true;
            return 5u;
        },
        CREATE_SUSPENDED, &id));
    ASSERT_TRUE(t);
    EXPECT_NE(0u, id) << "the id is known before the thread runs";
    // The 10 ms give a thread that was started by mistake time to run and set the flag checked
    // next.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(t.get(), 10));
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    GetExitCodeThread(t.get(), &code);
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    // The return value is the count before the call. It goes from 1 to 0, which lets the thread
    // run.
    EXPECT_EQ(1u, ResumeThread(t.get())) << "the previous suspend count";
    Join(t.get());
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(0u, ResumeThread(t.get())) << "resuming a running or ended thread changes nothing";
}

TEST(Thread, KeepsRunningAfterItsHandleIsClosed) {
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE t = StartThread([&] {
        WaitForSingleObject(go.get(), INFINITE);
        // Stands in for the join, which is impossible once the thread's handle is closed.
        SetEvent(finished.get());
        return 0u;
    });
    ASSERT_NE(nullptr, t);
    ASSERT_TRUE(CloseHandle(t));
    // The variable still holds the old value, but the handle no longer refers to an object, so the
    // wait fails at once instead of timing out.
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(t, 0)) << "the handle is gone";
    SetEvent(go.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(finished.get(), 60000));
}

TEST(Thread, PrioritiesAreKeptPerThreadAndInvalidValuesRejected) {
    ScopedHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle t(StartThread([&] {
        // Keeps the thread alive and away from its own priority until the main thread has finished
        // its checks.
        WaitForSingleObject(go.get(), INFINITE);
        // Set through the pseudo-handle on the thread itself.
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE)) return 1u;
        return GetThreadPriority(GetCurrentThread()) == THREAD_PRIORITY_IDLE ? 0u : 2u;
    }));
    ASSERT_TRUE(t);
    EXPECT_EQ(THREAD_PRIORITY_NORMAL, GetThreadPriority(t.get()));
    // Every valid value is accepted (applied where the system allows) and read back.
    for (int p : {THREAD_PRIORITY_LOWEST, THREAD_PRIORITY_BELOW_NORMAL, THREAD_PRIORITY_NORMAL,
                  THREAD_PRIORITY_ABOVE_NORMAL, THREAD_PRIORITY_HIGHEST, THREAD_PRIORITY_TIME_CRITICAL}) {
        SCOPED_TRACE(p);
        EXPECT_TRUE(SetThreadPriority(t.get(), p));
        EXPECT_EQ(p, GetThreadPriority(t.get()));
    }
    // The valid values run from -2 to 2, with -15 and 15 as the extremes. These lie just outside
    // the inner range, just beyond the extremes, and far off.
    for (int p : {3, -3, 16, -16, 100}) {
        SCOPED_TRACE(p);
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(t.get(), p));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
        // The loop above ended with this value, so it is what a rejected call has to leave in
        // place.
        EXPECT_EQ(THREAD_PRIORITY_TIME_CRITICAL, GetThreadPriority(t.get())) << "unchanged by a rejected value";
    }
    SetEvent(go.get());
    Join(t.get());
    DWORD code = 9;
    GetExitCodeThread(t.get(), &code);
    EXPECT_EQ(0u, code);
    // The thread set this through its pseudo-handle. It must be visible through the real handle
    // too, and stay readable after the thread has ended.
    EXPECT_EQ(THREAD_PRIORITY_IDLE, GetThreadPriority(t.get()));
}

TEST(Thread, FunctionsRejectHandlesThatAreNoThreads) {
    ScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Covers no handle, a valid handle of another kind, and the value that the platform also uses
    // as the pseudo-handle of the current process.
    for (HANDLE h : {static_cast<HANDLE>(nullptr), e.get(), INVALID_HANDLE_VALUE}) {
        SCOPED_TRACE(testing::Message() << h);
        DWORD code = 77;
        SetLastError(0);
        EXPECT_FALSE(GetExitCodeThread(h, &code));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        EXPECT_EQ(77u, code) << "output untouched";
        EXPECT_EQ(0u, GetThreadId(h));
        EXPECT_EQ(THREAD_PRIORITY_ERROR_RETURN, GetThreadPriority(h));
        EXPECT_FALSE(SetThreadPriority(h, THREAD_PRIORITY_NORMAL));
        // Failure is -1 because 0 is a regular result, the previous count of a thread that was not
        // suspended.
        EXPECT_EQ(static_cast<DWORD>(-1), ResumeThread(h));
    }
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(GetCurrentThread(), &code));
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), code);
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr));
}

TEST(LastError, IsKeptPerThread) {
    // Set before the thread starts and read after it ended, so neither the thread's own 7 nor the
    // successful calls in between may change it.
    SetLastError(42);
    ScopedHandle t(StartThread([] {
        if (GetLastError() != 0) return 1u; // a new thread starts without an error
        SetLastError(7);
        return GetLastError();
    }));
    Join(t.get());
    DWORD code = 0;
    GetExitCodeThread(t.get(), &code);
    EXPECT_EQ(7u, code);
    EXPECT_EQ(42u, GetLastError());
}

// A thread limit is reported as one, not as lack of memory: in a child process that may start
// no more processes or threads (as an unprivileged user, for whom the limit holds).
TEST(Thread, AThreadLimitIsReportedAsSuch) {
    // The limit would hinder the tests that follow, so it is set in a child only. The child leaves
    // through _exit, which skips the exit handlers inherited from the test program, and reports by
    // exit status because its assertions would not reach the parent.
    const pid_t child = fork();
    if (child == 0) {
        // The group must go first: once the user id is given up, the process may no longer change
        // its group.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        const rlimit none{0, 0};
        // Sets the soft and the hard limit to 0, so that the next thread creation has to fail.
        if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(11);
        const HANDLE thread = CreateThread(
            nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr);
        if (thread != nullptr) _exit(12);
        if (GetLastError() != ERROR_MAX_THRDS_REACHED) _exit(13);
        WCHAR text[256] = {};
        FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_MAX_THRDS_REACHED, 0,
                       text, 256, nullptr);
        // A position of 0 means that the system text begins with this sentence. Whatever follows
        // it is not compared.
        _exit(Narrow(text).find("No more threads can be created") == 0 ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    // The exit status is meaningful only if the child exited by itself and was not ended by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "10, 11: no unprivileged child; 12: a thread started; 13: another error; "
                                         "14: another message";
}

} // namespace
