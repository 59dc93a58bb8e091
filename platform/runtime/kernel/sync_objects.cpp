// Events, semaphores, CloseHandle and the two wait functions.
#include "kernel/kernel_object.h"
#include "kernel/thread_object.h"

#include <new>

namespace kernel {
namespace {

// Manual- or auto-reset event. m_signalled guarded by m_mutex.
class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState) noexcept
        : KernelObject(ObjectKind::Event), m_manualReset(manualReset), m_signalled(initialState) {}
    bool IsSignalledLocked() const noexcept override { return m_signalled; }
    void ConsumeLocked() noexcept override {
        // Consuming an auto-reset event takes its signal away, while a manual-reset event stays
        // signalled until Reset.
        if (!m_manualReset) {
            m_signalled = false;
        }
    }
    void Set() noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The state is a flag and not a count: two Set calls with no consume between them leave
        // one signal, and the second wakes nobody.
        if (!m_signalled) {
            m_signalled = true;
            WakeWaitersLocked();
        }
    }
    void Reset() noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = false;
    }

private:
    const bool m_manualReset;
    bool m_signalled;
};

// Counting semaphore. m_count guarded by m_mutex.
class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum) noexcept
        : KernelObject(ObjectKind::Semaphore), m_count(initial), m_maximum(maximum) {}
    bool IsSignalledLocked() const noexcept override { return m_count > 0; }
    // Nothing is checked here: the caller must hold m_mutex and have found m_count above 0, or the
    // count would go negative.
    void ConsumeLocked() noexcept override { --m_count; }
    // False (nothing changed) when the count would pass the maximum.
    bool Release(LONG n, LONG* previous) noexcept {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Subtracting avoids the overflow that m_count + n could cause. With a maximum of 5 and a
        // count of 3, n = 2 passes and n = 3 is refused, leaving *previous unwritten.
        if (n > m_maximum - m_count) {
            return false;
        }
        // Stored before the addition, so the caller gets the count as it was before this release.
        if (previous) {
            *previous = m_count;
        }
        m_count += n;
        WakeWaitersLocked();
        return true;
    }

private:
    LONG m_count;
    const LONG m_maximum;
};

// Shared by both create functions. It may throw, so they wrap it in a try block; create must hand
// over a new object together with its first reference.
template <class Create>
HANDLE CreateMaybeNamed(LPCWSTR name, ObjectKind kind, Create create) {
    // An empty name counts as no name, so two calls with one create two separate objects.
    if (name == nullptr || *name == 0) {
        KernelObject* object = create();
        try {
            HANDLE h = InsertHandle(object);
            SetLastError(ERROR_SUCCESS);
            return h;
        } catch (...) {
            // The handle was not made, so the creation reference is dropped here or the object
            // would leak. Through KernelObject* this is the reference-counting Release, not the
            // semaphore's.
            object->Release();
            throw;
        }
    }
    bool existed = false;
    bool wrongKind = false;
    HANDLE h = OpenOrInsertNamed(name, kind, create, existed, wrongKind);
    if (wrongKind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A handle comes back in both cases, so the last error is how a caller tells an opened object
    // from a new one.
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

// The object a wait function waits on for a handle; the pseudo-handle of the calling
// thread is never signalled while that thread waits.
ObjectRef WaitTarget(HANDLE h) noexcept {
    if (h == CurrentThreadPseudoHandle()) {
        KernelObject* never = NeverSignalledObject();
        never->AddRef();
        return ObjectRef(never);
    }
    ObjectRef ref = ReferenceHandle(h);
    // An open handle to an object that cannot be waited on ends up like an unknown handle: the
    // wait functions report ERROR_INVALID_HANDLE for both.
    if (ref && !ref->Waitable()) {
        ref.Reset();
    }
    return ref;
}

} // namespace
} // namespace kernel

using namespace kernel;

PLATFORM_API HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
    try {
        return CreateMaybeNamed(lpName, ObjectKind::Event, [&]() -> KernelObject* {
            return new EventObject(bManualReset != FALSE, bInitialState != FALSE);
        });
    } catch (...) {
        // Whatever was thrown ends here as a null handle, so no exception crosses the API
        // boundary.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API BOOL SetEvent(HANDLE hEvent) {
    ObjectRef ref = ReferenceHandle(hEvent);
    if (!ref || ref->Kind() != ObjectKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ref.As<EventObject>()->Set();
    return TRUE;
}

PLATFORM_API BOOL ResetEvent(HANDLE hEvent) {
    ObjectRef ref = ReferenceHandle(hEvent);
    if (!ref || ref->Kind() != ObjectKind::Event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ref.As<EventObject>()->Reset();
    return TRUE;
}

PLATFORM_API HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
    // Establishes 0 <= m_count <= m_maximum, the range on which the subtraction in
    // SemaphoreObject::Release relies.
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    try {
        return CreateMaybeNamed(lpName, ObjectKind::Semaphore,
                                [&]() -> KernelObject* { return new SemaphoreObject(lInitialCount, lMaximumCount); });
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

PLATFORM_API BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    ObjectRef ref = ReferenceHandle(hSemaphore);
    if (!ref || ref->Kind() != ObjectKind::Semaphore) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A negative count would pass the limit test in Release and lower the semaphore, so it has to
    // be stopped here.
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ref.As<SemaphoreObject>()->Release(lReleaseCount, lpPreviousCount)) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API BOOL CloseHandle(HANDLE hObject) {
    if (!CloseObjectHandle(hObject)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

PLATFORM_API DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    ObjectRef ref = WaitTarget(hHandle);
    if (!ref) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    // ref stays in scope until the wait returns, which keeps the object alive even if another
    // thread closes the handle meanwhile.
    KernelObject* object = ref.Get();
    return WaitOnObjects(&object, 1, false, dwMilliseconds);
}

PLATFORM_API DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // The references own the objects during the wait, and objects only borrows from them. On an
    // early return the destructors give back those already taken.
    ObjectRef refs[MAXIMUM_WAIT_OBJECTS];
    KernelObject* objects[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < nCount; ++i) {
        refs[i] = WaitTarget(lpHandles[i]);
        if (!refs[i]) {
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
        objects[i] = refs[i].Get();
        // Object pointers are compared, not handle values, so two different handles to one object
        // are refused as well. A wait for any one object accepts duplicates.
        if (bWaitAll) {
            // Waiting for all of a list that names one object twice cannot be done atomically.
            for (DWORD j = 0; j < i; ++j) {
                if (objects[j] == objects[i]) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return WAIT_FAILED;
                }
            }
        }
    }
    return WaitOnObjects(objects, nCount, bWaitAll != FALSE, dwMilliseconds);
}
