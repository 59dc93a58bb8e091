// Events, semaphores, waits on one and several objects, named objects and critical sections.
#include "kernel_test_util.h"

#include <atomic>
#include <vector>

using namespace kernel_test;

namespace {

// The tests drive the Win32 synchronisation calls from the test thread and, where blocking
// matters, from helper threads started with StartThread and awaited with Join. Waits with a zero
// timeout serve as probes: WAIT_OBJECT_0 means the object was signalled, and for auto-reset events
// and semaphores the probe also takes that signal. The order of the probes is therefore part of
// what each test expects, and adding one can change the result of the next. Helper threads hand
// their findings back as exit codes, and their lambdas use the test's locals by reference, so
// those locals have to outlive the threads.
TEST(Event, ManualResetReleasesEveryWaitUntilReset) {
    ScopedHandle e(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e.get(), 0));
    ASSERT_TRUE(SetEvent(e.get()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.get(), INFINITE)) << "a manual-reset event stays signalled";
    ASSERT_TRUE(ResetEvent(e.get()));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e.get(), 10));
}

TEST(Event, AutoResetIsConsumedByTheOneWaitThatWins) {
    // The second argument FALSE makes the event auto-reset and the third, TRUE, creates it
    // signalled, so the first wait succeeds without any SetEvent.
    ScopedHandle e(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e.get(), 0)) << "the first wait reset it";
    // The event holds a state, not a count: two sets with no wait between them leave one signal,
    // so the next wait succeeds and the one after it times out.
    ASSERT_TRUE(SetEvent(e.get()));
    ASSERT_TRUE(SetEvent(e.get())) << "setting a signalled event does not count";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(e.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e.get(), 0));
}

// Three threads block on one auto-reset event; each SetEvent lets exactly one through.
TEST(Event, AutoResetReleasesOneBlockedThreadPerSet) {
    ScopedHandle e(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    // Each released thread posts here, which lets the test thread block until a release has
    // happened instead of polling the counter. The initial count of 0 makes the first wait depend
    // on a real post.
    ScopedHandle passed(CreateSemaphoreW(nullptr, 0, 10, nullptr));
    ASSERT_TRUE(e && passed);
    std::atomic<int> through{0};
    std::vector<ScopedHandle> threads;
    for (int i = 0; i < 3; ++i) {
        threads.emplace_back(StartThread([&] {
            if (WaitForSingleObject(e.get(), INFINITE) != WAIT_OBJECT_0) return 1u;
            // The increment has to come before the post: the test thread reads the counter as soon
            // as it has taken the post, and in round 1 it could otherwise still see 0.
            ++through;
            ReleaseSemaphore(passed.get(), 1, nullptr);
            return 0u;
        }));
        ASSERT_TRUE(threads.back());
    }
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(SetEvent(e.get()));
        // The bounded wait of 60 seconds turns a lost wake-up into a failure instead of a hang.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(passed.get(), 60000));
        // The one post of this round was taken above, so a second one here would mean that a
        // single SetEvent let two threads through.
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(passed.get(), 0)) << "only one thread per set";
        EXPECT_EQ(round, through.load());
    }
    for (auto& t : threads)
        Join(t.get());
    // Three sets met three waiting threads, so no signal may be left over.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(e.get(), 0)) << "every set was consumed";
}

TEST(Semaphore, CountsDownAndRejectsReleasesPastTheMaximum) {
    // The count starts at 1 with a maximum of 3. The first wait takes it to 0, the release of 2
    // brings it to 2 and reports the earlier 0, and a further release of 2 would give 4 and is
    // refused as a whole instead of being cut to 3.
    ScopedHandle s(CreateSemaphoreW(nullptr, 1, 3, nullptr));
    ASSERT_TRUE(s);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s.get(), 0));
    // A semaphore count is not negative, so -1 shows whether the call wrote the previous count.
    LONG previous = -1;
    ASSERT_TRUE(ReleaseSemaphore(s.get(), 2, &previous));
    EXPECT_EQ(0, previous);
    previous = -1;
    SetLastError(0);
    EXPECT_FALSE(ReleaseSemaphore(s.get(), 2, &previous)) << "2 + 2 passes the maximum of 3";
    EXPECT_EQ(static_cast<DWORD>(ERROR_TOO_MANY_POSTS), GetLastError());
    EXPECT_EQ(-1, previous) << "a refused release reports nothing";
    // The last error still holds ERROR_TOO_MANY_POSTS from the refusal above, so reading
    // ERROR_INVALID_PARAMETER next proves that this call set its own code.
    EXPECT_FALSE(ReleaseSemaphore(s.get(), 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    // The refused releases left the count at 2.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(s.get(), 0));
}

TEST(Semaphore, RejectsInvalidCounts) {
    // Negative initial count, maximum of zero, initial above the maximum.
    const struct { LONG initial, maximum; } cases[] = {{-1, 3}, {0, 0}, {4, 3}, {0, -2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.initial << "/" << c.maximum);
        // Every case expects the same code, so without this reset a code left by the previous case
        // could satisfy the check.
        SetLastError(0);
        EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    }
}

TEST(WaitMultiple, AnyReturnsTheLowestSignalledIndexAndConsumesOnlyThatOne) {
    ScopedHandle a(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle b(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle c(CreateSemaphoreW(nullptr, 1, 1, nullptr));
    // The index returned by the waits below is the position in this array: a is 0 and unsignalled,
    // b is 1 and signalled, c is 2 with a count of 1.
    HANDLE list[] = {a.get(), b.get(), c.get()};
    // Both b and c are ready here. If this call took c's count as well, the next one would time
    // out instead of returning index 2.
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(3, list, FALSE, 0));
    EXPECT_EQ(WAIT_OBJECT_0 + 2, WaitForMultipleObjects(3, list, FALSE, 0)) << "b was consumed, c is next";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, list, FALSE, 0));
    // With a timeout above zero the call has to wait and give up, where the call before it merely
    // polls; both must report the same result.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(3, list, FALSE, 5));
}

TEST(WaitMultiple, AllTakesNothingUntilEveryObjectIsSignalled) {
    ScopedHandle autoEvent(CreateEventW(nullptr, FALSE, TRUE, nullptr));
    ScopedHandle sem(CreateSemaphoreW(nullptr, 0, 2, nullptr));
    HANDLE list[] = {autoEvent.get(), sem.get()};
    // The event is signalled but the semaphore is at 0. A failed wait-all that reset the event on
    // the way would make the successful one further down impossible, because nothing sets the
    // event again.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, list, TRUE, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForMultipleObjects(2, list, TRUE, 5));
    // Two counts are released although the wait-all takes one, so the remainder of 2 - 1 = 1 can
    // be checked afterwards.
    ASSERT_TRUE(ReleaseSemaphore(sem.get(), 2, nullptr));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, list, TRUE, 0));
    // Both were taken together: the event is reset and one semaphore count is left.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(autoEvent.get(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(sem.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(sem.get(), 0));
}

// A blocked wait-all returns only once the last object is signalled, and then takes all.
TEST(WaitMultiple, BlockedAllWakesWhenTheLastObjectIsSignalled) {
    ScopedHandle first(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle second(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    ScopedHandle firstSeen(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    HANDLE list[] = {first.get(), second.get()};
    // The lambda returns the wait's own result, which becomes the thread's exit code and is read
    // with GetExitCodeThread after the join. The array and both events are used by reference while
    // the thread is blocked.
    ScopedHandle waiter(StartThread([&] { return WaitForMultipleObjects(2, list, TRUE, INFINITE); }));
    ASSERT_TRUE(waiter);
    ASSERT_TRUE(SetEvent(first.get()));
    // This waits on the thread itself: a timeout means it has not ended. That also holds if the
    // thread has not reached its wait yet, so the check does not depend on scheduling.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(waiter.get(), 5)) << "one of two is not enough";
    ASSERT_TRUE(SetEvent(second.get()));
    Join(waiter.get());
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(waiter.get(), &code));
    // A successful wait-all gives WAIT_OBJECT_0 whichever object was signalled last, here the one
    // at index 1.
    EXPECT_EQ(WAIT_OBJECT_0, code);
    // Both events are auto-reset and were set once each, so these timeouts show that the waiter
    // took both signals.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first.get(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second.get(), 0));
}

TEST(WaitMultiple, AnyWakesForTheThreadThatEnds) {
    ScopedHandle hold(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // A thread handle becomes signalled when its thread ends. This one stays unsignalled at index
    // 0 for as long as hold is not set, so the wait-any can succeed through index 1 alone.
    ScopedHandle blocked(StartThread([&] { return WaitForSingleObject(hold.get(), INFINITE); }));
    ScopedHandle quick(StartThread([] { return 7u; }));
    ASSERT_TRUE(blocked && quick);
    HANDLE list[] = {blocked.get(), quick.get()};
    EXPECT_EQ(WAIT_OBJECT_0 + 1, WaitForMultipleObjects(2, list, FALSE, INFINITE));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(blocked.get(), 0));
    // Setting hold lets the blocked thread end, without which the wait-all below would not return.
    // That wait also acts as the join for both threads, one of which uses hold by reference.
    SetEvent(hold.get());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, list, TRUE, INFINITE)) << "a thread stays signalled";
}

// Another thread sets the first event, then the second, while a wait-any polls both: once it
// sees either, it must report the first, which was signalled earlier. Examining the objects one
// after the other would sometimes find the first not yet set and the second already set, and
// pass over the earlier signal (the way a worker's answer posted just before it ended was lost).
TEST(WaitMultiple, AnyNeverPassesOverAnEarlierSignalForALaterOne) {
    // Manual-reset events keep their signal when a wait succeeds, so once first is set it stays
    // visible to every later poll of the same round.
    ScopedHandle first(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle second(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(first && second);
    HANDLE list[] = {first.get(), second.get()};
    int passedOver = 0;
    // The gap between the two SetEvent calls is short, so many rounds are needed for a poll to
    // fall into it.
    for (int i = 0; i < 10000; ++i) {
        // The resets run after the previous setter was joined and before the next one starts. A
        // setter still running from the last round could otherwise signal an event of this one.
        ResetEvent(first.get());
        ResetEvent(second.get());
        ScopedHandle setter(StartThread([&] {
            SetEvent(first.get());
            SetEvent(second.get());
            return 0u;
        }));
        ASSERT_TRUE(setter);
        DWORD result = WAIT_TIMEOUT;
        // The zero timeout makes the call examine the events again and again while the setter
        // runs, so that an examination can overlap the two sets.
        while (result == WAIT_TIMEOUT)
            result = WaitForMultipleObjects(2, list, FALSE, 0);
        // Anything but index 0 counts as a miss, which includes index 1 and WAIT_FAILED.
        if (result != WAIT_OBJECT_0) ++passedOver;
        Join(setter.get());
    }
    EXPECT_EQ(0, passedOver);
}

TEST(WaitMultiple, RejectsBadCountsAndDuplicatesInWaitAll) {
    ScopedHandle e(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // One entry more than the limit, so that the count just above it can be tried with an array
    // that really has that many handles. Each entry is the same signalled manual-reset event,
    // which makes the counts and the duplicates the sole reasons to fail.
    HANDLE list[MAXIMUM_WAIT_OBJECTS + 1];
    for (HANDLE& h : list)
        h = e.get();
    SetLastError(0);
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(0, list, FALSE, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, list, FALSE, 0));
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(1, nullptr, FALSE, 0));
    // Two equal handles are refused in a wait-all, while the wait-any at the end accepts a full
    // array of them and returns the lowest index, 0.
    EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, list, TRUE, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, list, FALSE, 0)) << "duplicates in wait-any";
}

TEST(Handles, InvalidHandlesFailWithErrorInvalidHandle) {
    // A live handle of a kind that cannot be waited on, which separates "not a handle" from "not
    // waitable".
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0));
    int local = 0;
    ScopedHandle good(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    // Closed last: handle values of closed objects may be reused by objects created later.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // Null, the invalid value, a closed handle, an address that is no handle, an object that is not waitable.
    const HANDLE bad[] = {nullptr, INVALID_HANDLE_VALUE, closed, &local, snapshot.get()};
    for (HANDLE h : bad) {
        SCOPED_TRACE(testing::Message() << h);
        SetLastError(0);
        EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(h, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        // The good event is signalled and comes first, so a wait that stopped at the first ready
        // object would return WAIT_OBJECT_0. WAIT_FAILED shows that the second handle is checked
        // as well.
        HANDLE pair[] = {good.get(), h};
        SetLastError(0);
        EXPECT_EQ(WAIT_FAILED, WaitForMultipleObjects(2, pair, FALSE, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        // The snapshot is left out because its handle is open and CloseHandle would accept it,
        // while its ScopedHandle still holds it. SetEvent on it is checked after the loop.
        if (h != snapshot.get()) {
            EXPECT_FALSE(SetEvent(h));
            EXPECT_FALSE(CloseHandle(h));
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        }
    }
    EXPECT_FALSE(SetEvent(snapshot.get())) << "a snapshot is no event";
}

TEST(Handles, WaitingOnTheCurrentThreadPseudoHandleTimesOut) {
    // The calling thread is running while it waits, so its own handle cannot become signalled.
    // WAIT_TIMEOUT rather than WAIT_FAILED shows that the pseudo-handle is accepted by a poll and
    // by a timed wait.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(GetCurrentThread(), 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(GetCurrentThread(), 5));
}

TEST(Handles, NamedEventsShareOneObjectUntilTheLastHandleCloses) {
    // Raw handles are used because the test closes each one at a chosen point.
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, u"kernel-test-named-event");
    ASSERT_NE(nullptr, first);
    // A successful CreateEventW sets the last error too: ERROR_SUCCESS for a new object,
    // ERROR_ALREADY_EXISTS for an existing one. It has to be read before another call can change
    // it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError());
    // The arguments ask for an auto-reset, signalled event, the opposite of the existing one. The
    // timeout below shows the initial state was ignored, and two later waits that succeed on one
    // SetEvent show it is still manual-reset.
    HANDLE second = CreateEventW(nullptr, FALSE, TRUE, u"kernel-test-named-event");
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(static_cast<DWORD>(ERROR_ALREADY_EXISTS), GetLastError());
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second, 0)) << "the existing event's state, not the new arguments";
    ASSERT_TRUE(SetEvent(first));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));
    EXPECT_EQ(nullptr, CreateSemaphoreW(nullptr, 0, 1, u"kernel-test-named-event")) << "a name of another kind";
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0)) << "still open through the second handle";
    EXPECT_TRUE(CloseHandle(second));
    ScopedHandle fresh(CreateEventW(nullptr, TRUE, FALSE, u"kernel-test-named-event"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), GetLastError()) << "the name was freed with its last handle";
    // The old event was signalled when it was closed, so a timeout here means that a new object
    // was created.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(fresh.get(), 0));
}

// Producers and consumers on a semaphore and an auto-reset event: every count is taken
// exactly once (run under ThreadSanitizer for the wait paths).
TEST(WaitMultiple, ConcurrentProducersAndConsumersTakeEveryCountOnce) {
    constexpr int kConsumers = 4;
    constexpr int kPerConsumer = 500;
    // The maximum is 4 * 500 = 2000, the total released below, so no release can be refused even
    // if the consumers have not started yet.
    ScopedHandle sem(CreateSemaphoreW(nullptr, 0, kConsumers * kPerConsumer, nullptr));
    ScopedHandle tick(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    std::atomic<int> taken{0};
    std::atomic<int> ticks{0};
    std::vector<ScopedHandle> threads;
    for (int i = 0; i < kConsumers; ++i) {
        threads.emplace_back(StartThread([&] {
            HANDLE list[] = {sem.get(), tick.get()};
            int mine = 0;
            // Each consumer leaves after 500 counts of its own. The shares add up to exactly what
            // is released, so none is left waiting for a count that another one took.
            while (mine < kPerConsumer) {
                const DWORD r = WaitForMultipleObjects(2, list, FALSE, INFINITE);
                if (r == WAIT_OBJECT_0) {
                    ++mine;
                    ++taken;
                } else if (r == WAIT_OBJECT_0 + 1) {
                    // Ticks do not count towards the share. Sets that meet an event already
                    // signalled merge into one, so the number of ticks is not fixed and no total
                    // is checked.
                    ++ticks;
                } else {
                    return 1u;
                }
            }
            return 0u;
        }));
    }
    for (int i = 0; i < kConsumers * kPerConsumer; ++i) {
        ASSERT_TRUE(ReleaseSemaphore(sem.get(), 1, nullptr));
        // This sets the event at i = 0, 50, up to 1950, 40 times in all, so that wake-ups through
        // the second object mix with the semaphore's.
        if (i % 50 == 0) SetEvent(tick.get());
    }
    for (auto& t : threads) {
        Join(t.get());
        DWORD code = 1;
        GetExitCodeThread(t.get(), &code);
        EXPECT_EQ(0u, code);
    }
    EXPECT_EQ(kConsumers * kPerConsumer, taken.load());
    // With 2000 released and 2000 taken the count must be back at 0.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(sem.get(), 0));
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    EnterCriticalSection(&cs);
    EnterCriticalSection(&cs);
    // This is the third entry by the same thread, so three leaves are needed before another thread
    // can get in.
    EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner may enter again";
    // The attempt has to come from another thread, because the owner would succeed whatever the
    // depth. The result, 0 or 1, travels back as the exit code.
    auto tryFromOtherThread = [&] {
        ScopedHandle t(StartThread([&]() -> DWORD {
            const BOOL got = TryEnterCriticalSection(&cs);
            // The thread that entered must also leave; ending while it owned the section would
            // make the later attempts fail.
            if (got) LeaveCriticalSection(&cs);
            return static_cast<DWORD>(got);
        }));
        Join(t.get());
        DWORD code = 2;
        GetExitCodeThread(t.get(), &code);
        return code;
    };
    EXPECT_EQ(0u, tryFromOtherThread());
    // Two of the three entries are undone here, which leaves a depth of 1 and the section still
    // closed to others.
    LeaveCriticalSection(&cs);
    LeaveCriticalSection(&cs);
    EXPECT_EQ(0u, tryFromOtherThread()) << "still held once";
    LeaveCriticalSection(&cs);
    EXPECT_EQ(1u, tryFromOtherThread());
    DeleteCriticalSection(&cs);
}

TEST(CriticalSection, SerialisesIncrementsFromSeveralThreads) {
    CRITICAL_SECTION cs;
    InitializeCriticalSection(&cs);
    // A plain long on purpose: without the section, two threads could read the same value and lose
    // an increment. Four threads of 10000 rounds must give exactly 40000.
    long counter = 0; // guarded by cs
    std::vector<ScopedHandle> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(StartThread([&] {
            for (int k = 0; k < 10000; ++k) {
                EnterCriticalSection(&cs);
                ++counter;
                LeaveCriticalSection(&cs);
            }
            return 0u;
        }));
    }
    for (auto& t : threads)
        Join(t.get());
    // Reading without the section is allowed here because all the threads that write the counter
    // have been joined.
    EXPECT_EQ(40000, counter);
    DeleteCriticalSection(&cs);
}

} // namespace
