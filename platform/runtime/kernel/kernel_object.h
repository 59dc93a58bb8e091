// Kernel objects behind HANDLEs: the reference-counted base, the handle table that turns
// a HANDLE back into its object, and the wait machinery shared by every waitable kind.
#pragma once

#include <platform/kernel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kernel {

// One blocked WaitFor... call. Lives on the waiting thread's stack while it is registered
// with the objects it waits on. Lock order: object mutex, then m_mutex.
struct Waiter {
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::uint64_t m_generation = 0; // guarded by m_mutex; bumped by every wake-up
};

// One registration of a Waiter with one object: a node of the object's waiter list, kept on
// the waiting thread's stack, so that starting a wait allocates nothing (and cannot fail).
struct WaitLink {
    Waiter* m_waiter = nullptr;
    WaitLink* m_prev = nullptr; // guarded by the object's m_mutex
    WaitLink* m_next = nullptr; // guarded by the object's m_mutex
};

enum class ObjectKind { Event, Semaphore, Thread, Snapshot, Never };

// Lock model: m_mutex guards the signal state of the derived class and m_waiters. Several
// object mutexes are only ever taken together in address order (wait-all).
class KernelObject {
public:
    explicit KernelObject(ObjectKind kind) noexcept : m_kind(kind) {}
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    void AddRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
    void Release() noexcept {
        if (m_refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete this;
        }
    }
    ObjectKind Kind() const noexcept { return m_kind; }
    virtual bool Waitable() const noexcept { return true; }

    // Signal state; the caller holds m_mutex.
    virtual bool IsSignalledLocked() const noexcept { return false; }
    // Takes what a successful wait takes (auto-reset, semaphore count); caller holds m_mutex.
    virtual void ConsumeLocked() noexcept {}

    // Wakes every registered waiter so that it re-examines its objects; caller holds m_mutex.
    void WakeWaitersLocked() noexcept;
    void AddWaiter(WaitLink* link) noexcept;
    void RemoveWaiter(WaitLink* link) noexcept;

    std::mutex m_mutex;
    // Open handles on this object; guarded by the handle table's lock.
    std::uint32_t m_handleCount = 0;

protected:
    virtual ~KernelObject() = default;

private:
    const ObjectKind m_kind;
    std::atomic<std::uint32_t> m_refs{1};
    WaitLink* m_waiters = nullptr; // guarded by m_mutex: the first of the registered waiters
};

// Holds one reference to a kernel object and releases it on destruction.
class ObjectRef {
public:
    ObjectRef() noexcept = default;
    explicit ObjectRef(KernelObject* p) noexcept : m_p(p) {} // adopts a reference
    ObjectRef(ObjectRef&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
    ObjectRef& operator=(ObjectRef&& o) noexcept {
        if (this != &o) {
            Reset();
            m_p = o.m_p;
            o.m_p = nullptr;
        }
        return *this;
    }
    ~ObjectRef() { Reset(); }
    void Reset() noexcept {
        if (m_p) {
            m_p->Release();
            m_p = nullptr;
        }
    }
    KernelObject* Get() const noexcept { return m_p; }
    KernelObject* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }
    template <class T>
    T* As() const noexcept {
        return static_cast<T*>(m_p);
    }

private:
    KernelObject* m_p = nullptr;
};

// Publishes a new object under a handle; the handle owns the creation reference.
HANDLE InsertHandle(KernelObject* object);
// Another handle on an object that already has one (named objects); AddRefs it.
HANDLE DuplicateObjectHandle(KernelObject* object) noexcept;
// The object of an open handle with a reference taken, or empty (pseudo-handles excluded).
ObjectRef ReferenceHandle(HANDLE h) noexcept;
// Closes one handle; false when the handle is not open.
bool CloseObjectHandle(HANDLE h) noexcept;

// Named objects: returns a new handle on the open object of that name when there is one
// (alreadyExisted true; wrongKind true when it is of another kind, and no handle is made),
// else publishes the object made by create() under the name.
template <class Create>
HANDLE OpenOrInsertNamed(const WCHAR* name, ObjectKind kind, Create create, bool& alreadyExisted, bool& wrongKind);
HANDLE OpenOrInsertNamedImpl(const WCHAR* name, ObjectKind kind, KernelObject* (*create)(void*), void* context,
                             bool& alreadyExisted, bool& wrongKind);
template <class Create>
HANDLE OpenOrInsertNamed(const WCHAR* name, ObjectKind kind, Create create, bool& alreadyExisted, bool& wrongKind) {
    return OpenOrInsertNamedImpl(
        name, kind, [](void* c) -> KernelObject* { return (*static_cast<Create*>(c))(); }, &create, alreadyExisted,
        wrongKind);
}

// The pseudo-handle of the calling thread.
inline HANDLE CurrentThreadPseudoHandle() noexcept { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)); }

// Waits on objects that the caller keeps referenced. Returns WAIT_OBJECT_0 + index or WAIT_TIMEOUT.
DWORD WaitOnObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds);

// An object that is never signalled (what waiting on one's own thread amounts to).
KernelObject* NeverSignalledObject() noexcept;

} // namespace kernel
