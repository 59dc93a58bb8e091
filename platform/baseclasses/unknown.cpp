// COM object base: reference counting, aggregation and the module's live-object count.
#include <baseclasses/unknown.h>

namespace {
std::atomic<LONG> g_cActiveObjects{0};
} // namespace

CBaseObject::CBaseObject(LPCWSTR pName) : m_pObjectName(pName) { g_cActiveObjects.fetch_add(1); }

CBaseObject::~CBaseObject() { g_cActiveObjects.fetch_sub(1); }

LONG CBaseObject::ObjectsActive() noexcept { return g_cActiveObjects.load(); }

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk)
    : CBaseObject(pName), m_inner(this), m_pUnknown(pUnk != nullptr ? pUnk : &m_inner) {}

CUnknown::CUnknown(LPCWSTR pName, LPUNKNOWN pUnk, HRESULT* /*phr*/) : CUnknown(pName, pUnk) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IUnknown) {
        return GetInterface(&m_inner, ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CUnknown::NonDelegatingRelease() {
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef == 0) {
        // Keep the count above zero while the destructor runs, so that references taken and
        // dropped during destruction cannot delete the object a second time.
        m_cRef.store(1, std::memory_order_relaxed);
        delete this;
        return 0;
    }
    return static_cast<ULONG>(lRef);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
