// The handle table, named objects and the wait machinery.
#include "kernel/kernel_object.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_set>

namespace kernel {
namespace {

// Lock model: m_lock guards m_open, m_names and every object's m_handleCount. Taken alone
// (never while an object mutex is held).
struct HandleTable {
    std::shared_mutex m_lock;
    std::unordered_set<KernelObject*> m_open;
    std::map<std::u16string, KernelObject*> m_names;
    std::map<KernelObject*, std::u16string> m_nameOf;
};

HandleTable& Table() {
    // Never destroyed: threads that outlive main still close their handles.
    static HandleTable* table = new HandleTable;
    return *table;
}

class NeverObject final : public KernelObject {
public:
    NeverObject() noexcept : KernelObject(ObjectKind::Never) {}
};

} // namespace

void KernelObject::WakeWaitersLocked() noexcept {
    for (WaitLink* link = m_waiters; link != nullptr; link = link->m_next) {
        Waiter* w = link->m_waiter;
        std::lock_guard<std::mutex> lock(w->m_mutex);
        ++w->m_generation;
        w->m_cv.notify_one();
    }
}

void KernelObject::AddWaiter(WaitLink* link) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    link->m_prev = nullptr;
    link->m_next = m_waiters;
    if (m_waiters != nullptr) m_waiters->m_prev = link;
    m_waiters = link;
}

void KernelObject::RemoveWaiter(WaitLink* link) noexcept {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (link->m_prev != nullptr) {
        link->m_prev->m_next = link->m_next;
    } else if (m_waiters == link) {
        m_waiters = link->m_next;
    }
    if (link->m_next != nullptr) link->m_next->m_prev = link->m_prev;
    link->m_prev = link->m_next = nullptr;
}

HANDLE InsertHandle(KernelObject* object) {
    HandleTable& t = Table();
    std::unique_lock lock(t.m_lock);
    t.m_open.insert(object);
    object->m_handleCount = 1;
    return object;
}

HANDLE DuplicateObjectHandle(KernelObject* object) noexcept {
    HandleTable& t = Table();
    std::unique_lock lock(t.m_lock);
    if (t.m_open.count(object) == 0) {
        return nullptr;
    }
    ++object->m_handleCount;
    object->AddRef();
    return object;
}

ObjectRef ReferenceHandle(HANDLE h) noexcept {
    if (h == nullptr) {
        return {};
    }
    HandleTable& t = Table();
    std::shared_lock lock(t.m_lock);
    auto it = t.m_open.find(static_cast<KernelObject*>(h));
    if (it == t.m_open.end()) {
        return {};
    }
    (*it)->AddRef();
    return ObjectRef(*it);
}

bool CloseObjectHandle(HANDLE h) noexcept {
    if (h == nullptr) {
        return false;
    }
    KernelObject* object = nullptr;
    {
        HandleTable& t = Table();
        std::unique_lock lock(t.m_lock);
        auto it = t.m_open.find(static_cast<KernelObject*>(h));
        if (it == t.m_open.end()) {
            return false;
        }
        object = *it;
        if (--object->m_handleCount == 0) {
            t.m_open.erase(it);
            auto named = t.m_nameOf.find(object);
            if (named != t.m_nameOf.end()) {
                t.m_names.erase(named->second);
                t.m_nameOf.erase(named);
            }
        }
    }
    object->Release();
    return true;
}

HANDLE OpenOrInsertNamedImpl(const WCHAR* name, ObjectKind kind, KernelObject* (*create)(void*), void* context,
                             bool& alreadyExisted, bool& wrongKind) {
    alreadyExisted = false;
    wrongKind = false;
    std::u16string key(name);
    HandleTable& t = Table();
    std::unique_lock lock(t.m_lock);
    auto it = t.m_names.find(key);
    if (it != t.m_names.end()) {
        alreadyExisted = true;
        if (it->second->Kind() != kind) {
            wrongKind = true;
            return nullptr;
        }
        ++it->second->m_handleCount;
        it->second->AddRef();
        return it->second;
    }
    KernelObject* object = create(context);
    if (!object) {
        return nullptr;
    }
    try {
        t.m_open.insert(object);
        t.m_names.emplace(key, object);
        t.m_nameOf.emplace(object, key);
    } catch (...) {
        // Undo a partial insertion; the object was never published.
        t.m_open.erase(object);
        auto named = t.m_names.find(key);
        if (named != t.m_names.end() && named->second == object) t.m_names.erase(named);
        object->Release();
        throw;
    }
    object->m_handleCount = 1;
    return object;
}

KernelObject* NeverSignalledObject() noexcept {
    static NeverObject* never = new NeverObject;
    return never;
}

namespace {

constexpr DWORD kNone = 0xFFFFFFFEu;

// One attempt to satisfy the wait without blocking; takes what it acquires. Every object of
// the list is locked (in address order, each once) before any is examined, so the result is
// one instant's view: a wait-any returns the lowest signalled index of that instant, and an
// object signalled before a later one in the list is never passed over for it.
DWORD TryAcquire(KernelObject* const* objects, DWORD count, bool waitAll, KernelObject* const* sorted, DWORD distinct) {
    std::unique_lock<std::mutex> locks[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < distinct; ++i) {
        locks[i] = std::unique_lock<std::mutex>(sorted[i]->m_mutex);
    }
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            if (objects[i]->IsSignalledLocked()) {
                objects[i]->ConsumeLocked();
                return WAIT_OBJECT_0 + i;
            }
        }
        return kNone;
    }
    for (DWORD i = 0; i < distinct; ++i) {
        if (!sorted[i]->IsSignalledLocked()) {
            return kNone;
        }
    }
    for (DWORD i = 0; i < distinct; ++i) {
        sorted[i]->ConsumeLocked();
    }
    return WAIT_OBJECT_0;
}

} // namespace

DWORD WaitOnObjects(KernelObject* const* objects, DWORD count, bool waitAll, DWORD milliseconds) {
    // The distinct objects in address order: the order their locks are taken in. A wait-all
    // list never names an object twice (the caller refuses it); a wait-any list may.
    KernelObject* sorted[MAXIMUM_WAIT_OBJECTS];
    std::copy(objects, objects + count, sorted);
    std::sort(sorted, sorted + count, std::less<>());
    const auto registered = static_cast<DWORD>(std::unique(sorted, sorted + count) - sorted);
    DWORD result = TryAcquire(objects, count, waitAll, sorted, registered);
    if (result != kNone) {
        return result;
    }
    if (milliseconds == 0) {
        return WAIT_TIMEOUT;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);

    // Registered once with every distinct object; a duplicate would only cause a second wake-up.
    Waiter waiter;
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < registered; ++i) {
        links[i].m_waiter = &waiter;
        sorted[i]->AddWaiter(&links[i]);
    }
    try {
        for (;;) {
            std::uint64_t seen;
            {
                std::lock_guard<std::mutex> lock(waiter.m_mutex);
                seen = waiter.m_generation;
            }
            result = TryAcquire(objects, count, waitAll, sorted, registered);
            if (result != kNone) {
                break;
            }
            std::unique_lock<std::mutex> lock(waiter.m_mutex);
            auto woken = [&] { return waiter.m_generation != seen; };
            if (milliseconds == INFINITE) {
                waiter.m_cv.wait(lock, woken);
            } else if (!waiter.m_cv.wait_until(lock, deadline, woken)) {
                result = WAIT_TIMEOUT;
                break;
            }
        }
    } catch (...) {
        // A failing condition variable: the registrations are taken back below all the same.
        SetLastError(ERROR_INVALID_HANDLE);
        result = WAIT_FAILED;
    }
    for (DWORD i = 0; i < registered; ++i) {
        sorted[i]->RemoveWaiter(&links[i]);
    }
    return result;
}

} // namespace kernel
