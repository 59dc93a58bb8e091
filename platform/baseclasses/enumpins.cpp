// CEnumPins: pin enumeration with the pin-version resync rule.
#include <baseclasses/enumpins.h>

#include <baseclasses/basefilter.h>
#include <baseclasses/basepin.h>

#include "filters_guard.h"

// Walks a filter's pins by index, from a pin count and pin version noted at construction or Reset.
// When the filter's version no longer matches, Next, Skip and Clone refuse until Reset takes new
// values. A clone copies its source's values rather than the filter's current ones, so both stand
// at the same place. The filter is referenced for the enumerator's whole life, since every pin is
// fetched from it on demand.
CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : CBaseObject(u"CEnumPins"), m_pFilter(pFilter) {
    if (pEnumPins == nullptr) {
        m_Version = m_pFilter->GetPinVersion();
        m_PinCount = m_pFilter->GetPinCount();
    } else {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    }
    m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

HRESULT CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IEnumPins || riid == IID_IUnknown) {
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumPins::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CEnumPins::Release() {
    // Release on one thread must see all earlier use on others before the delete, hence the
    // acquire-release order.
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef == 0) {
        delete this;
    }
    return static_cast<ULONG>(lRef);
}

bool CEnumPins::AreWeOutOfSync() const { return m_pFilter->GetPinVersion() != m_Version; }

// As with media types, pcFetched may be null only for a single pin.
HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (ppPins == nullptr) {
        return E_POINTER;
    }
    if (pcFetched != nullptr) {
        *pcFetched = 0;
    } else if (cPins > 1) {
        return E_INVALIDARG;
    }
    return baseclasses_detail::Guarded([&] {
        if (AreWeOutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG cFetched = 0;
        while (cFetched < cPins && m_Position < m_PinCount) {
            // The position moves on even if the filter has no pin at this index, which then ends
            // the call early.
            CBasePin* pPin = m_pFilter->GetPin(m_Position++);
            if (pPin == nullptr) {
                break;
            }
            ppPins[cFetched] = pPin;
            // GetPin's pointer gets a reference here for the caller, who must release it.
            pPin->AddRef();
            ++cFetched;
        }
        if (pcFetched != nullptr) {
            *pcFetched = cFetched;
        }
        // Asking for 3 with 2 left stores 2 and returns S_FALSE.
        return cFetched == cPins ? S_OK : S_FALSE;
    });
}

HRESULT CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // The position never passes the count, so the difference does not wrap when made unsigned.
    const ULONG left = static_cast<ULONG>(m_PinCount - m_Position);
    if (cPins > left) {
        // All or nothing: at position 1 of 3 pins, skipping 2 arrives at 3, while skipping 3
        // returns S_FALSE and stays at 1.
        return S_FALSE;
    }
    m_Position += static_cast<int>(cPins);
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

// The new enumerator moves independently of this one afterwards.
HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    return baseclasses_detail::Guarded([&] {
        *ppEnum = new CEnumPins(m_pFilter, this);
        return S_OK;
    });
}
