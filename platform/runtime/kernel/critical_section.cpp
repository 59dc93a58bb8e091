// Critical sections: reentrant mutexes kept in CRITICAL_SECTION's opaque storage.
#include <platform/kernel.h>

#include <mutex>
#include <new>

namespace {

using CriticalSectionState = std::recursive_mutex;
// The mutex is built in place inside the caller's structure, so a larger one would overwrite what
// follows it.
static_assert(sizeof(CriticalSectionState) <= sizeof(CRITICAL_SECTION::Opaque), "state fits the opaque storage");
static_assert(alignof(CriticalSectionState) <= alignof(CRITICAL_SECTION), "state alignment fits");

CriticalSectionState* State(LPCRITICAL_SECTION cs) noexcept {
    return std::launder(reinterpret_cast<CriticalSectionState*>(cs->Opaque));
}

} // namespace

PLATFORM_API void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) {
        // Must run before any other call on the section, since the others treat the storage as a
        // living mutex.
        new (cs->Opaque) CriticalSectionState();
    }
}

PLATFORM_API void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) {
        State(cs)->~CriticalSectionState();
    }
}

PLATFORM_API void EnterCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) {
        State(cs)->lock();
    }
}

// Succeeds again for the thread that already owns the section, and each success needs its own
// LeaveCriticalSection. A null pointer gives FALSE.
PLATFORM_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return cs && State(cs)->try_lock() ? TRUE : FALSE; }

PLATFORM_API void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
    if (cs) {
        State(cs)->unlock();
    }
}
