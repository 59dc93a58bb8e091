// Thread objects: the kernel object behind a CreateThread handle, signalled when the
// thread's routine has returned.
#pragma once

#include "kernel/kernel_object.h"

namespace kernel {

// Lock model: m_mutex (the base's) guards m_finished, m_exitCode, m_suspendCount and
// m_started; m_priority and m_tid are atomics readable without it.
class ThreadObject final : public KernelObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE routine, LPVOID parameter, bool suspended) noexcept
        : KernelObject(ObjectKind::Thread), m_routine(routine), m_parameter(parameter),
          m_suspendCount(suspended ? 1 : 0) {}

    bool IsSignalledLocked() const noexcept override { return m_finished; }

    // Starts the system thread and waits until it has reported its id; 0, or the error of
    // pthread_create (EAGAIN: a thread limit).
    int Start(SIZE_T stackSize);
    // Previous suspend count; the thread runs once it reaches 0.
    DWORD Resume() noexcept;
    DWORD ExitCode() noexcept;
    DWORD Tid() const noexcept { return m_tid.load(std::memory_order_acquire); }

    std::atomic<int> m_priority{THREAD_PRIORITY_NORMAL};

private:
    static void* Main(void* self);

    LPTHREAD_START_ROUTINE m_routine;
    LPVOID m_parameter;
    std::condition_variable m_cv; // with m_mutex: start handshake and resumption
    bool m_started = false;
    DWORD m_suspendCount;
    bool m_finished = false;
    DWORD m_exitCode = STILL_ACTIVE;
    std::atomic<DWORD> m_tid{0};
};

// The thread object of the calling thread, or null when CreateThread did not start it.
ThreadObject* CurrentThreadObject() noexcept;

} // namespace kernel
