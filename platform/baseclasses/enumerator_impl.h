// The members of CEnumerator (private to the filter base classes; each
// enumerator's source includes it and instantiates its own CEnumerator).
#pragma once

#include <baseclasses/enumerator.h>

#include <platform/comguard.h>

template <class Derived, class IEnum, class Owner>
CEnumerator<Derived, IEnum, Owner>::CEnumerator(LPCWSTR pName, Owner* pOwner, const Derived* pCopy)
    : CBaseObject(pName), m_pOwner(pOwner) {
    if (pCopy == nullptr) {
        m_Version = Derived::OwnerVersion(m_pOwner);
    } else {
        const CEnumerator* pFrom = pCopy;
        m_Position = pFrom->m_Position;
        m_Version = pFrom->m_Version;
    }
    m_pOwner->AddRef();
}

template <class Derived, class IEnum, class Owner>
CEnumerator<Derived, IEnum, Owner>::~CEnumerator() {
    m_pOwner->Release();
}

template <class Derived, class IEnum, class Owner>
HRESULT CEnumerator<Derived, IEnum, Owner>::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == uuidof<IEnum>() || riid == IID_IUnknown) {
        return GetInterface(static_cast<IEnum*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

template <class Derived, class IEnum, class Owner>
ULONG CEnumerator<Derived, IEnum, Owner>::AddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

template <class Derived, class IEnum, class Owner>
ULONG CEnumerator<Derived, IEnum, Owner>::Release() {
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef == 0) {
        delete static_cast<Derived*>(this);
    }
    return static_cast<ULONG>(lRef);
}

template <class Derived, class IEnum, class Owner>
bool CEnumerator<Derived, IEnum, Owner>::AreWeOutOfSync() const {
    return Derived::OwnerVersion(m_pOwner) != m_Version;
}

template <class Derived, class IEnum, class Owner>
HRESULT CEnumerator<Derived, IEnum, Owner>::Reset() {
    m_Position = 0;
    m_Version = Derived::OwnerVersion(m_pOwner);
    return S_OK;
}

template <class Derived, class IEnum, class Owner>
HRESULT CEnumerator<Derived, IEnum, Owner>::Clone(IEnum** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    return platform::ComGuard([&] {
        *ppEnum = new Derived(m_pOwner, static_cast<const Derived*>(this));
        return S_OK;
    });
}

template <class Derived, class IEnum, class Owner>
template <class Item, class Fetch>
HRESULT CEnumerator<Derived, IEnum, Owner>::NextItems(ULONG cItems, Item* ppItems, ULONG* pcFetched, Fetch&& fetch) {
    if (ppItems == nullptr) {
        return E_POINTER;
    }
    if (pcFetched != nullptr) {
        *pcFetched = 0;
    } else if (cItems > 1) {
        return E_INVALIDARG;
    }
    return platform::ComGuard([&] {
        if (AreWeOutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG cFetched = 0;
        const HRESULT hrShort = fetch(cFetched);
        if (pcFetched != nullptr) {
            *pcFetched = cFetched;
        }
        if (cFetched == cItems) return S_OK;
        return cFetched == 0 ? hrShort : S_FALSE;
    });
}
