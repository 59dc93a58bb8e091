// Reentrant locks in the manner of the platform's critical-section wrappers, with a scoped
// guard. Used by the connection points to guard their sink arrays.
#pragma once

#include <mutex>

class CComAutoCriticalSection {
public:
    CComAutoCriticalSection() = default;
    CComAutoCriticalSection(const CComAutoCriticalSection&) = delete;
    CComAutoCriticalSection& operator=(const CComAutoCriticalSection&) = delete;

    void Lock() { m_mutex.lock(); }
    void Unlock() { m_mutex.unlock(); }
    bool TryLock() { return m_mutex.try_lock(); }

    // For std::scoped_lock and std::unique_lock.
    void lock() { Lock(); }
    void unlock() { Unlock(); }
    bool try_lock() { return TryLock(); }

private:
    std::recursive_mutex m_mutex;
};

// Holds a lock (anything with Lock and Unlock) for a scope.
template <class TLock>
class CComCritSecLock {
public:
    explicit CComCritSecLock(TLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CComCritSecLock() { m_lock.Unlock(); }
    CComCritSecLock(const CComCritSecLock&) = delete;
    CComCritSecLock& operator=(const CComCritSecLock&) = delete;

private:
    TLock& m_lock;
};
