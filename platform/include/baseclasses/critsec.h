// Critical section object and its scoped guard, over the runtime's reentrant critical
// sections. The lock records its owning thread so code can check that a lock is held.
#pragma once

#include <atomic>

#include <platform/kernel.h>

class CCritSec {
public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() {
        EnterCriticalSection(&m_CritSec);
        if (m_lLockCount++ == 0) {
            m_dwOwner.store(GetCurrentThreadId(), std::memory_order_relaxed);
        }
    }
    void Unlock() {
        if (--m_lLockCount == 0) {
            m_dwOwner.store(0, std::memory_order_relaxed);
        }
        LeaveCriticalSection(&m_CritSec);
    }
    // True when the calling thread holds the lock.
    bool IsOwnedByCurrentThread() const noexcept {
        return m_dwOwner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    }

private:
    CRITICAL_SECTION m_CritSec;
    std::atomic<DWORD> m_dwOwner{0};
    LONG m_lLockCount = 0; // guarded by m_CritSec
};

// True when the calling thread holds the lock.
inline BOOL CritCheckIn(const CCritSec* pcCrit) { return pcCrit->IsOwnedByCurrentThread() ? TRUE : FALSE; }
inline BOOL CritCheckOut(const CCritSec* pcCrit) { return pcCrit->IsOwnedByCurrentThread() ? FALSE : TRUE; }

// Holds a lock for the lifetime of the guard.
class CAutoLock {
public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

protected:
    CCritSec* m_pLock;
};
