// Connection points in the manner of the platform's template library: a container
// (IConnectionPointContainerImpl) and one point per outgoing interface
// (IConnectionPointImpl), each with a dynamic array of connected sinks.
//
//   class CMyObject : public IConnectionPointContainerImpl<CMyObject>,
//                     public IConnectionPointImpl<CMyObject, &IID_IMyEvents> {
//       BEGIN_CONNECTION_POINT_MAP(CMyObject)
//           CONNECTION_POINT_ENTRY(IID_IMyEvents)
//       END_CONNECTION_POINT_MAP()
//       ...   // the object answers IConnectionPointContainer in its QueryInterface
//   };
//
// Identity: the points are parts of the owner. Their AddRef and Release are the owner's,
// GetConnectionPointContainer queries the owner; a point answers IUnknown and
// IConnectionPoint with itself.
//
// Lock model: one lock per owner, T::Lock()/T::Unlock() (by default the container's
// reentrant m_csConnectionPoints), guards every point's m_vec. Sinks are never called
// under it: Advise queries the sink before taking it, Unadvise releases after leaving it.
// To call sinks, copy m_vec (with references) under the lock, leave it, then call.
#pragma once

#include <baseclasses/comcritsec.h>
#include <platform/com.h>
#include <platform/ole.h>

#include <cstddef>
#include <new>
#include <vector>

// The sinks of one point: slots in connection order; a freed slot stays null and is
// reused by the next Add. The cookie of a sink is its slot number + 1.
class CComDynamicUnkArray {
public:
    CComDynamicUnkArray() = default;
    CComDynamicUnkArray(const CComDynamicUnkArray&) = delete;
    CComDynamicUnkArray& operator=(const CComDynamicUnkArray&) = delete;

    // Stores pUnk (taking over the caller's reference) in the first free slot; returns its
    // cookie, or 0 when no slot can be made (the reference then stays the caller's).
    DWORD Add(IUnknown* pUnk) noexcept {
        if (pUnk == nullptr) return 0;
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            if (m_slots[i] == nullptr) {
                m_slots[i] = pUnk;
                return static_cast<DWORD>(i + 1);
            }
        }
        if (m_slots.size() >= kMaxSlots) return 0;
        try {
            m_slots.push_back(pUnk);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return static_cast<DWORD>(m_slots.size());
    }
    // True when no cookie is left to hand out (Add fails then for that reason, not for memory).
    bool IsFull() const noexcept {
        if (m_slots.size() < kMaxSlots) return false;
        for (IUnknown* p : m_slots)
            if (p == nullptr) return false;
        return true;
    }
    // Empties the cookie's slot (the reference goes to the caller, see GetUnknown); false
    // when the cookie names no connected sink.
    bool Remove(DWORD dwCookie) noexcept {
        IUnknown** slot = SlotOf(dwCookie);
        if (slot == nullptr || *slot == nullptr) return false;
        *slot = nullptr;
        return true;
    }
    // The sink stored under a cookie (no reference added), or null.
    IUnknown* GetUnknown(DWORD dwCookie) const noexcept {
        if (dwCookie == 0 || dwCookie > m_slots.size()) return nullptr;
        return m_slots[dwCookie - 1];
    }
    static DWORD GetCookie(std::size_t slot) noexcept { return static_cast<DWORD>(slot + 1); }

    // Slots, null ones included.
    int GetSize() const noexcept { return static_cast<int>(m_slots.size()); }
    IUnknown* GetAt(int i) const noexcept {
        return (i < 0 || i >= GetSize()) ? nullptr : m_slots[static_cast<std::size_t>(i)];
    }
    IUnknown* const* begin() const noexcept { return m_slots.data(); }
    IUnknown* const* end() const noexcept { return m_slots.data() + m_slots.size(); }

    // Releases every stored sink and frees the array.
    void clear() noexcept {
        std::vector<IUnknown*> slots;
        slots.swap(m_slots);
        for (IUnknown* p : slots) {
            if (p != nullptr) p->Release();
        }
    }
    ~CComDynamicUnkArray() { clear(); }

private:
    static constexpr std::size_t kMaxSlots = 0x7FFFFFFF;

    IUnknown** SlotOf(DWORD dwCookie) noexcept {
        if (dwCookie == 0 || dwCookie > m_slots.size()) return nullptr;
        return &m_slots[dwCookie - 1];
    }

    std::vector<IUnknown*> m_slots;
};

// Enumerators over snapshots. Both take over the references held by the items (also on
// failure, when they are released) and hand out one reference per item they return.
HRESULT KstCreateConnectionEnumerator(std::vector<CONNECTDATA>&& items, IEnumConnections** ppEnum) noexcept;
HRESULT KstCreateConnectionPointEnumerator(std::vector<IConnectionPoint*>&& points,
                                           IEnumConnectionPoints** ppEnum) noexcept;

// Locates the point of one outgoing interface inside its owner, for the map macros.
template <const IID* piid>
class CComConnectionPointLocator {
public:
    IConnectionPoint* GetConnectionPoint() noexcept { return m_pConnectionPoint; }

protected:
    IConnectionPoint* m_pConnectionPoint = nullptr;
};

template <class T, const IID* piid, class CDV = CComDynamicUnkArray>
class IConnectionPointImpl : public CComConnectionPointLocator<piid> {
public:
    // The connected sinks, each the queried *piid interface with one reference.
    // Guarded by T's lock.
    CDV m_vec;

    IConnectionPointImpl() noexcept : m_point(this) { this->m_pConnectionPoint = &m_point; }
    IConnectionPointImpl(const IConnectionPointImpl&) = delete;
    IConnectionPointImpl& operator=(const IConnectionPointImpl&) = delete;
    // m_vec releases the sinks still connected.
    ~IConnectionPointImpl() = default;

    static const IID& GetConnectionIID() noexcept { return *piid; }

private:
    // The IConnectionPoint part; lives as long as the owner.
    class CPoint final : public IConnectionPoint {
    public:
        explicit CPoint(IConnectionPointImpl* owner) noexcept : m_owner(owner) {}

        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            if (ppv == nullptr) return E_POINTER;
            if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
                *ppv = static_cast<IConnectionPoint*>(this);
                AddRef();
                return S_OK;
            }
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return Container()->AddRef(); }
        STDMETHODIMP_(ULONG) Release() override { return Container()->Release(); }

        STDMETHODIMP GetConnectionInterface(IID* pIID) override {
            if (pIID == nullptr) return E_POINTER;
            *pIID = *piid;
            return S_OK;
        }
        STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override {
            if (ppCPC == nullptr) return E_POINTER;
            *ppCPC = nullptr;
            return Container()->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(ppCPC));
        }
        STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override {
            if (pdwCookie != nullptr) *pdwCookie = 0;
            if (pUnkSink == nullptr || pdwCookie == nullptr) return E_POINTER;
            IUnknown* sink = nullptr;
            const HRESULT hr = pUnkSink->QueryInterface(*piid, reinterpret_cast<void**>(&sink));
            if (hr == E_NOINTERFACE) return CONNECT_E_CANNOTCONNECT;
            if (FAILED(hr)) return hr;
            if (sink == nullptr) return CONNECT_E_CANNOTCONNECT;
            DWORD cookie = 0;
            HRESULT hrAdd = E_OUTOFMEMORY; // no slot could be made; the limit only when all are taken
            try {
                CComCritSecLock<T> lock(*Owner());
                cookie = m_owner->m_vec.Add(sink);
                if (cookie == 0 && m_owner->m_vec.IsFull()) hrAdd = CONNECT_E_ADVISELIMIT;
            } catch (...) {
                cookie = 0;
            }
            if (cookie == 0) {
                sink->Release();
                return hrAdd;
            }
            *pdwCookie = cookie;
            return S_OK;
        }
        STDMETHODIMP Unadvise(DWORD dwCookie) override {
            IUnknown* sink = nullptr;
            try {
                CComCritSecLock<T> lock(*Owner());
                sink = m_owner->m_vec.GetUnknown(dwCookie);
                if (!m_owner->m_vec.Remove(dwCookie)) sink = nullptr;
            } catch (...) {
                return E_UNEXPECTED;
            }
            if (sink == nullptr) return CONNECT_E_NOCONNECTION;
            sink->Release(); // outside the lock: the sink may run code of its own
            return S_OK;
        }
        STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override {
            if (ppEnum == nullptr) return E_POINTER;
            *ppEnum = nullptr;
            std::vector<CONNECTDATA> items;
            try {
                CComCritSecLock<T> lock(*Owner());
                items.reserve(static_cast<std::size_t>(m_owner->m_vec.GetSize()));
                for (int i = 0; i < m_owner->m_vec.GetSize(); ++i) {
                    IUnknown* p = m_owner->m_vec.GetAt(i);
                    if (p == nullptr) continue;
                    p->AddRef();
                    items.push_back(CONNECTDATA{p, CDV::GetCookie(static_cast<std::size_t>(i))});
                }
            } catch (...) {
                for (const CONNECTDATA& cd : items)
                    cd.pUnk->Release();
                return E_OUTOFMEMORY;
            }
            return KstCreateConnectionEnumerator(std::move(items), ppEnum);
        }

    private:
        T* Owner() const noexcept { return static_cast<T*>(m_owner); }
        IConnectionPointContainer* Container() const noexcept {
            return static_cast<IConnectionPointContainer*>(Owner());
        }

        IConnectionPointImpl* m_owner;
    };

    CPoint m_point;
};

// The container part: FindConnectionPoint and EnumConnectionPoints over T's connection
// point map, and the default lock of T's points.
template <class T>
class IConnectionPointContainerImpl : public IConnectionPointContainer {
public:
    IConnectionPointContainerImpl() = default;
    IConnectionPointContainerImpl(const IConnectionPointContainerImpl&) = delete;
    IConnectionPointContainerImpl& operator=(const IConnectionPointContainerImpl&) = delete;

    // The lock of the sink arrays; a T may hide these with a lock of its own.
    void Lock() { m_csConnectionPoints.Lock(); }
    void Unlock() { m_csConnectionPoints.Unlock(); }

    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = nullptr;
        std::vector<IConnectionPoint*> points;
        try {
            points.resize(MapOf(nullptr, 0));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        MapOf(points.data(), points.size());
        for (IConnectionPoint* p : points)
            p->AddRef();
        return KstCreateConnectionPointEnumerator(std::move(points), ppEnum);
    }

    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override {
        if (ppCP == nullptr) return E_POINTER;
        *ppCP = nullptr;
        constexpr std::size_t kInline = 8;
        IConnectionPoint* inlinePoints[kInline] = {};
        const std::size_t count = MapOf(inlinePoints, kInline);
        std::vector<IConnectionPoint*> more;
        IConnectionPoint* const* points = inlinePoints;
        if (count > kInline) {
            try {
                more.resize(count);
            } catch (...) {
                return E_OUTOFMEMORY;
            }
            MapOf(more.data(), count);
            points = more.data();
        }
        for (std::size_t i = 0; i < count; ++i) {
            IID iid{};
            if (SUCCEEDED(points[i]->GetConnectionInterface(&iid)) && iid == riid) {
                points[i]->AddRef();
                *ppCP = points[i];
                return S_OK;
            }
        }
        return CONNECT_E_NOCONNECTION;
    }

protected:
    CComAutoCriticalSection m_csConnectionPoints;

private:
    std::size_t MapOf(IConnectionPoint** ppPoints, std::size_t cMax) {
        return static_cast<T*>(this)->KstConnectionPointMap(ppPoints, cMax);
    }
};

// The map lists T's points in the order EnumConnectionPoints gives them. It defines
// KstConnectionPointMap(points, max): fills up to max entries, returns how many there are.
#define BEGIN_CONNECTION_POINT_MAP(x)                                                                                  \
public:                                                                                                                \
    std::size_t KstConnectionPointMap(IConnectionPoint** ppKstPoints, std::size_t cKstMax) noexcept {                  \
        using KstConnectionPointMapClass = x;                                                                          \
        std::size_t nKstPoints = 0;

#define CONNECTION_POINT_ENTRY(iid)                                                                                    \
    if (nKstPoints < cKstMax)                                                                                          \
        ppKstPoints[nKstPoints] =                                                                                      \
            static_cast<CComConnectionPointLocator<&iid>*>(static_cast<KstConnectionPointMapClass*>(this))             \
                ->GetConnectionPoint();                                                                                \
    ++nKstPoints;

#define END_CONNECTION_POINT_MAP()                                                                                     \
    return nKstPoints;                                                                                                 \
    }
