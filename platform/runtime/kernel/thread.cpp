// Threads: creation (optionally suspended), exit codes, ids, priorities and Sleep; the
// per-thread last error.
#include "kernel/thread_object.h"

#include "kernel/thread_testing.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kernel {
namespace {

// Runs Win32-style threads on detached POSIX threads. CreateThread makes the thread object and its
// handle, then Start launches the system thread, whose Main reports its id, waits for a suspend
// count of 0, calls the routine and records the exit code. Functions that take a handle reach the
// object through ThreadRef, while a thread finds its own through t_currentThread. The object's
// mutex guards the state both sides share; the last error and the cached id belong to each thread
// alone.
thread_local ThreadObject* t_currentThread = nullptr;
thread_local DWORD t_threadId = 0;
thread_local DWORD t_lastError = ERROR_SUCCESS;
// Priority of a thread that CreateThread did not start.
thread_local int t_priority = THREAD_PRIORITY_NORMAL;
// Threads started whose routine has not returned (the test hook's count).
std::atomic<DWORD> g_liveThreads{0};

DWORD SystemThreadId() noexcept { return static_cast<DWORD>(::syscall(SYS_gettid)); }

bool IsValidPriority(int priority) noexcept {
    return priority == THREAD_PRIORITY_IDLE || priority == THREAD_PRIORITY_TIME_CRITICAL ||
           (priority >= THREAD_PRIORITY_LOWEST && priority <= THREAD_PRIORITY_HIGHEST);
}

// Maps a priority onto the thread's nice value. Raising a thread above normal needs
// privileges that a process usually lacks; the request is then simply not applied.
void ApplyPriority(DWORD tid, int priority) noexcept {
    int nice = 0;
    switch (priority) {
    case THREAD_PRIORITY_IDLE:
        nice = 19;
        break;
    case THREAD_PRIORITY_LOWEST:
        nice = 10;
        break;
    case THREAD_PRIORITY_BELOW_NORMAL:
        nice = 5;
        break;
    case THREAD_PRIORITY_ABOVE_NORMAL:
        nice = -5;
        break;
    case THREAD_PRIORITY_HIGHEST:
        nice = -10;
        break;
    case THREAD_PRIORITY_TIME_CRITICAL:
        nice = -15;
        break;
    default:
        nice = 0;
        break;
    }
    // To setpriority an id of 0 means the caller itself, so a thread that has not reported its id
    // yet must be left out.
    if (tid != 0) {
        // A refused request sets errno; restoring it keeps that failure invisible to the caller.
        const int saved = errno;
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);
        errno = saved;
    }
}

} // namespace

ThreadObject* CurrentThreadObject() noexcept { return t_currentThread; }

void* ThreadObject::Main(void* self) {
    auto* thread = static_cast<ThreadObject*>(self);
    t_currentThread = thread;
    {
        // This is the other half of the handshake in Start. The id is stored before m_started is
        // set, so Start can rely on it. The wait gives up the mutex, which lets Start return and
        // Resume lower the count while this thread is held.
        std::unique_lock<std::mutex> lock(thread->m_mutex);
        thread->m_tid.store(SystemThreadId(), std::memory_order_release);
        thread->m_started = true;
        thread->m_cv.notify_all();
        thread->m_cv.wait(lock, [thread] { return thread->m_suspendCount == 0; });
    }
    // Read after the wait, so a priority stored while the thread was suspended is picked up before
    // the routine runs.
    const int priority = thread->m_priority.load();
    if (priority != THREAD_PRIORITY_NORMAL) {
        ApplyPriority(thread->Tid(), priority);
    }
    const DWORD exitCode = thread->m_routine(thread->m_parameter);
    {
        // Exit code and finished flag change under one lock, so whoever sees the object signalled
        // under the mutex also finds the final exit code.
        std::lock_guard<std::mutex> lock(thread->m_mutex);
        thread->m_exitCode = exitCode;
        thread->m_finished = true;
        // Before the waiters wake: whoever saw the handle signalled sees the count without it.
        g_liveThreads.fetch_sub(1, std::memory_order_acq_rel);
        thread->WakeWaitersLocked();
    }
    t_currentThread = nullptr;
    // This may be the last reference, so it is dropped only after the mutex is unlocked and
    // t_currentThread is cleared; the object must not be touched afterwards.
    thread->Release(); // the running thread's reference
    return nullptr;
}

int ThreadObject::Start(SIZE_T stackSize) {
    pthread_attr_t attr;
    if (const int rc = ::pthread_attr_init(&attr); rc != 0) {
        return rc;
    }
    ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    // The requested size is a minimum; smaller requests keep the system's default.
    size_t defaultSize = 0;
    // Larger requests are rounded up to a multiple of 64 KiB. With a default of 0x800000, a
    // request of 0x801000 becomes 0x810000.
    if (stackSize > 0 && ::pthread_attr_getstacksize(&attr, &defaultSize) == 0 && stackSize > defaultSize) {
        ::pthread_attr_setstacksize(&attr, (stackSize + 0xFFFF) & ~static_cast<SIZE_T>(0xFFFF));
    }
    // Reference and count are taken before pthread_create because the new thread may finish, and
    // give both back, before this function continues. If creation fails, Main never runs and both
    // are undone below.
    AddRef(); // for the running thread
    g_liveThreads.fetch_add(1, std::memory_order_acq_rel);
    pthread_t id;
    const int rc = ::pthread_create(&id, &attr, &ThreadObject::Main, this);
    ::pthread_attr_destroy(&attr);
    if (rc != 0) {
        g_liveThreads.fetch_sub(1, std::memory_order_acq_rel);
        Release();
        return rc;
    }
    // After this wait Tid() is valid, which CreateThread needs for lpThreadId. A suspended thread
    // does not block it, since Main reports before it waits to be resumed.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [this] { return m_started; });
    return 0;
}

DWORD ThreadObject::Resume() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    const DWORD previous = m_suspendCount;
    // Only the step from 1 to 0 wakes the thread. The first call on a thread created suspended
    // returns 1; a call at count 0 changes nothing and returns 0.
    if (m_suspendCount > 0 && --m_suspendCount == 0) {
        m_cv.notify_all();
    }
    return previous;
}

// Gives STILL_ACTIVE until Main has stored the routine's result.
DWORD ThreadObject::ExitCode() noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exitCode;
}

} // namespace kernel

using namespace kernel;

namespace {

// The thread object named by a handle (never the pseudo-handle).
ObjectRef ThreadRef(HANDLE h) noexcept {
    ObjectRef ref = ReferenceHandle(h);
    // A handle to another kind of object yields an empty reference, so callers report it as
    // invalid and may cast any non-empty result to ThreadObject.
    if (ref && ref->Kind() != ObjectKind::Thread) {
        ref.Reset();
    }
    return ref;
}

} // namespace

PLATFORM_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                                 LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ThreadObject* thread = nullptr;
    HANDLE hThread = nullptr;
    try {
        thread = new ThreadObject(lpStartAddress, lpParameter, (dwCreationFlags & CREATE_SUSPENDED) != 0);
        // The handle first: once the thread runs, nothing may fail any more, or the caller
        // would take a running thread for one that never started (and free what it uses).
        hThread = InsertHandle(thread);
    } catch (...) {
        // A null pointer here means the object itself could not be created; otherwise inserting
        // the handle failed and the object has to be released.
        if (thread) {
            thread->Release();
        }
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Start has already taken back its own reference and count when it fails, so only the handle
    // remains to be undone.
    if (const int rc = thread->Start(dwStackSize); rc != 0) {
        CloseObjectHandle(hThread);
        // EAGAIN is a limit on threads (RLIMIT_NPROC, the system's or a cgroup's), not memory.
        SetLastError(rc == EAGAIN ? ERROR_MAX_THRDS_REACHED : ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (lpThreadId) {
        *lpThreadId = thread->Tid();
    }
    return hThread;
}

PLATFORM_API DWORD ResumeThread(HANDLE hThread) {
    // A thread that can make this call is not suspended, so the previous count is 0.
    if (hThread == CurrentThreadPseudoHandle()) {
        return 0;
    }
    ObjectRef ref = ThreadRef(hThread);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    return ref.As<ThreadObject>()->Resume();
}

PLATFORM_API BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (hThread == CurrentThreadPseudoHandle()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    ObjectRef ref = ThreadRef(hThread);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = ref.As<ThreadObject>()->ExitCode();
    return TRUE;
}

PLATFORM_API HANDLE GetCurrentThread() { return CurrentThreadPseudoHandle(); }

PLATFORM_API DWORD GetCurrentThreadId() {
    // 0 marks an id not fetched yet, so the system call is made once per thread.
    if (t_threadId == 0) {
        t_threadId = SystemThreadId();
    }
    return t_threadId;
}

PLATFORM_API DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

PLATFORM_API DWORD GetThreadId(HANDLE hThread) {
    if (hThread == CurrentThreadPseudoHandle()) {
        return GetCurrentThreadId();
    }
    ObjectRef ref = ThreadRef(hThread);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return ref.As<ThreadObject>()->Tid();
}

PLATFORM_API BOOL SetThreadPriority(HANDLE hThread, int nPriority) {
    if (!IsValidPriority(nPriority)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ThreadObject* self = CurrentThreadObject();
    if (hThread == CurrentThreadPseudoHandle()) {
        if (self) {
            self->m_priority.store(nPriority);
        } else {
            t_priority = nPriority;
        }
        ApplyPriority(GetCurrentThreadId(), nPriority);
        return TRUE;
    }
    ObjectRef ref = ThreadRef(hThread);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* thread = ref.As<ThreadObject>();
    // Stored before the finished check, so GetThreadPriority returns the new value even for a
    // thread that has ended.
    thread->m_priority.store(nPriority);
    bool finished;
    {
        std::lock_guard<std::mutex> lock(thread->m_mutex);
        finished = thread->IsSignalledLocked();
    }
    // The system may hand a finished thread's id to a new thread, so the nice value is left alone
    // from then on.
    if (!finished) {
        ApplyPriority(thread->Tid(), nPriority);
    }
    return TRUE;
}

PLATFORM_API int GetThreadPriority(HANDLE hThread) {
    if (hThread == CurrentThreadPseudoHandle()) {
        ThreadObject* self = CurrentThreadObject();
        return self ? self->m_priority.load() : t_priority;
    }
    ObjectRef ref = ThreadRef(hThread);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    return ref.As<ThreadObject>()->m_priority.load();
}

PLATFORM_API void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == 0) {
        ::sched_yield();
        return;
    }
    if (dwMilliseconds == INFINITE) {
        // pause returns after a handled signal, so only the loop makes the sleep endless.
        for (;;) {
            ::pause();
        }
    }
    // Split into seconds and nanoseconds because tv_nsec must stay below one second: 1500 ms
    // becomes 1 s and 500000000 ns.
    timespec ts{static_cast<time_t>(dwMilliseconds / 1000), static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    // When a signal interrupts the sleep, nanosleep writes the remaining time back into ts, so the
    // next round sleeps only the rest.
    while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

PLATFORM_API DWORD GetLastError() { return t_lastError; }

PLATFORM_API void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

PLATFORM_API DWORD KernelTestLiveThreads() { return g_liveThreads.load(std::memory_order_acquire); }
