// Building blocks of the graph area's COM objects: an atomic reference count with
// QueryInterface over a list of interfaces, media-type copies, and result codes.
#pragma once

#include <platform/com.h>
#include <platform/comguard.h>
#include <platform/dshow.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace kst_graph {

// An interface and the bases it answers for, e.g. Answers<IFilterGraph2, IGraphBuilder,
// IFilterGraph>: QueryInterface for any of them gives the first.
template <class Itf, class... Bases>
struct Answers {
    using Interface = Itf;
    static bool Matches(REFIID riid) noexcept { return riid == uuidof<Itf>() || ((riid == uuidof<Bases>()) || ...); }
};

template <class T>
struct AnswerOf {
    using type = Answers<T>;
};
template <class Itf, class... Bases>
struct AnswerOf<Answers<Itf, Bases...>> {
    using type = Answers<Itf, Bases...>;
};

// A heap object implementing the listed interfaces; IUnknown is the first one. Created with
// one reference for its creator; deleted when the count reaches zero.
template <class Derived, class... Entries>
class ComObject : public AnswerOf<Entries>::type::Interface... {
    using First = typename AnswerOf<std::tuple_element_t<0, std::tuple<Entries...>>>::type::Interface;

public:
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
        } else {
            ((*ppv == nullptr && AnswerOf<Entries>::type::Matches(riid)
                  ? void(*ppv = static_cast<typename AnswerOf<Entries>::type::Interface*>(this))
                  : void()),
             ...);
        }
        if (*ppv == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // References taken and dropped while the object winds down do not delete it again.
            m_cRef.store(kWindingDown, std::memory_order_relaxed);
            static_cast<Derived*>(this)->FinalRelease();
            delete static_cast<Derived*>(this);
        }
        return left;
    }

    // The IUnknown of the object (no reference added).
    IUnknown* Identity() noexcept { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    // Runs once, before deletion; the count is already zero.
    void FinalRelease() noexcept {}

private:
    static constexpr ULONG kWindingDown = 0x40000000;
    std::atomic<ULONG> m_cRef{1};
};

// Creates a T with one reference and asks it for riid; the creation reference is dropped.
template <class T, class... Args>
HRESULT CreateAndQuery(REFIID riid, void** ppv, Args&&... args) noexcept {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    T* object = nullptr;
    const HRESULT created = platform::ComGuard([&] {
        object = new T(std::forward<Args>(args)...);
        return S_OK;
    });
    if (FAILED(created)) return created;
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

// Media types: deep copies (format block in task memory, pUnk referenced) and their release.
HRESULT CopyMediaType(AM_MEDIA_TYPE& target, const AM_MEDIA_TYPE& source) noexcept;
void FreeMediaType(AM_MEDIA_TYPE& mt) noexcept;

// A media type owned for the length of a scope.
class OwnedMediaType {
public:
    OwnedMediaType() noexcept : m_mt{} {}
    ~OwnedMediaType() { FreeMediaType(m_mt); }
    OwnedMediaType(const OwnedMediaType&) = delete;
    OwnedMediaType& operator=(const OwnedMediaType&) = delete;
    AM_MEDIA_TYPE* get() noexcept { return &m_mt; }

private:
    AM_MEDIA_TYPE m_mt;
};

// The IUnknown identity of an object (no reference kept), or null.
IUnknown* IdentityOf(IUnknown* p) noexcept;

// Result code of a Win32 error code; ERROR_SUCCESS gives S_OK.
inline HRESULT FromWin32(LSTATUS status) noexcept { return HRESULT_FROM_WIN32(static_cast<unsigned long>(status)); }

} // namespace kst_graph

namespace kst_graph {

// Next/Skip/Reset/Clone over a fixed list of interface pointers, shared with its clones;
// every pointer handed out carries a reference for the receiver.
template <class Itf, class Elem>
class SnapshotEnumerator final : public ComObject<SnapshotEnumerator<Itf, Elem>, Itf> {
public:
    // Takes over one reference on each item.
    struct Items {
        std::vector<Elem*> list;
        Items() = default;
        Items(const Items&) = delete;
        Items& operator=(const Items&) = delete;
        ~Items() {
            for (Elem* p : list)
                p->Release();
        }
    };

    SnapshotEnumerator(std::shared_ptr<const Items> items, std::size_t position) noexcept
        : m_items(std::move(items)), m_position(position) {}

    STDMETHODIMP Next(ULONG celt, Elem** rgelt, ULONG* pceltFetched) override {
        if (pceltFetched != nullptr) *pceltFetched = 0;
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        ULONG fetched = 0;
        std::scoped_lock lock(m_lock);
        while (fetched < celt && m_position < m_items->list.size()) {
            Elem* p = m_items->list[m_position++];
            p->AddRef();
            rgelt[fetched++] = p;
        }
        if (pceltFetched != nullptr) *pceltFetched = fetched;
        return fetched == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override {
        std::scoped_lock lock(m_lock);
        const std::size_t left = m_items->list.size() - m_position;
        if (celt > left) {
            m_position = m_items->list.size();
            return S_FALSE;
        }
        m_position += celt;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        std::scoped_lock lock(m_lock);
        m_position = 0;
        return S_OK;
    }
    STDMETHODIMP Clone(Itf** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        std::size_t position = 0;
        {
            std::scoped_lock lock(m_lock);
            position = m_position;
        }
        *ppEnum = new (std::nothrow) SnapshotEnumerator(m_items, position);
        return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    // An enumerator over items (each with a reference that the enumerator takes over).
    static HRESULT Create(std::vector<Elem*>&& items, Itf** ppEnum) noexcept {
        *ppEnum = nullptr;
        std::shared_ptr<Items> shared;
        try {
            shared = std::make_shared<Items>();
        } catch (...) {
            for (Elem* p : items)
                p->Release();
            return E_OUTOFMEMORY;
        }
        shared->list = std::move(items);
        *ppEnum = new (std::nothrow) SnapshotEnumerator(std::move(shared), 0);
        return *ppEnum == nullptr ? E_OUTOFMEMORY : S_OK;
    }

private:
    std::shared_ptr<const Items> m_items;
    std::mutex m_lock; // guards m_position
    std::size_t m_position;
};

} // namespace kst_graph
