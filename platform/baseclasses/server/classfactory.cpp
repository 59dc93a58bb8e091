// Class factories over factory templates and the module entry-point helpers.
#include <baseclasses/classfactory.h>

#include <platform/comguard.h>

#include <new>

namespace {
std::atomic<LONG> g_cServerLocks{0}; // LockServer(TRUE) calls of this module not yet balanced
} // namespace

// Keeps only the pointer, so the template table must outlive the factory.
CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(u"Class factory"), m_pTemplate(pTemplate) {}

STDMETHODIMP CClassFactory::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef() { return m_cRef.fetch_add(1, std::memory_order_relaxed) + 1; }

STDMETHODIMP_(ULONG) CClassFactory::Release() {
    // Acquire-release ordering makes other threads' earlier writes visible before the delete. The
    // local is needed because the member is gone afterwards.
    const ULONG left = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // An aggregating owner must receive the object's inner IUnknown, so any other interface is
    // refused at creation.
    if (pUnkOuter != nullptr && riid != IID_IUnknown) return E_NOINTERFACE;
    return platform::ComGuard([&] {
        HRESULT hr = S_OK;
        CUnknown* object = m_pTemplate->CreateInstance(pUnkOuter, &hr);
        if (object == nullptr) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // No reference has been taken here yet, so the object is deleted directly.
        if (FAILED(hr)) {
            delete object;
            return hr;
        }
        // The object's own reference keeps it alive through the query; a failed query
        // then deletes it.
        object->NonDelegatingAddRef();
        // The non-delegating query matters under aggregation: a plain QueryInterface would go to
        // the outer object. For IID_IUnknown, CUnknown answers with its m_inner.
        hr = object->NonDelegatingQueryInterface(riid, ppv);
        object->NonDelegatingRelease();
        return hr;
    });
}

STDMETHODIMP CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        g_cServerLocks.fetch_add(1);
    } else {
        g_cServerLocks.fetch_sub(1);
    }
    return S_OK;
}

BOOL CClassFactory::IsLocked() noexcept { return g_cServerLocks.load() > 0 ? TRUE : FALSE; }

HRESULT AMovieDllGetClassObject(const CFactoryTemplate* pTemplates, int cTemplates, REFCLSID rClsID, REFIID riid,
                                void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // Checked before the search, so an unsupported interface gives E_NOINTERFACE even for an
    // unknown class.
    if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
    for (int i = 0; pTemplates != nullptr && i < cTemplates; ++i) {
        if (!pTemplates[i].IsClassID(rClsID)) continue;
        auto* factory = new (std::nothrow) CClassFactory(&pTemplates[i]);
        if (factory == nullptr) return E_OUTOFMEMORY;
        // Holds the factory through the query; if that fails, the release below deletes it.
        factory->AddRef();
        const HRESULT hr = factory->QueryInterface(riid, ppv);
        factory->Release();
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

// A factory is itself a CBaseObject, so one still held by a client keeps the module loaded, just
// as a server lock does.
HRESULT AMovieDllCanUnloadNow() {
    return (CClassFactory::IsLocked() || CBaseObject::ObjectsActive() > 0) ? S_FALSE : S_OK;
}

// Serves loading and unloading alike, with bLoading telling the callback which. Entries without a
// callback are skipped, and a null table does nothing.
void AMovieDllInitTemplates(const CFactoryTemplate* pTemplates, int cTemplates, BOOL bLoading) {
    for (int i = 0; pTemplates != nullptr && i < cTemplates; ++i) {
        if (pTemplates[i].m_lpfnInit != nullptr) pTemplates[i].m_lpfnInit(bLoading, pTemplates[i].m_ClsID);
    }
}
