// CEnumPins: pin enumeration with the pin-version resync rule.
#include <baseclasses/enumpins.h>

#include <baseclasses/basefilter.h>
#include <baseclasses/basepin.h>

#include "enumerator_impl.h"

template class CEnumerator<CEnumPins, IEnumPins, CBaseFilter>;

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins)
    : CEnumerator(u"CEnumPins", pFilter, pEnumPins),
      m_PinCount(pEnumPins == nullptr ? pFilter->GetPinCount() : pEnumPins->m_PinCount) {}

LONG CEnumPins::OwnerVersion(CBaseFilter* pFilter) { return pFilter->GetPinVersion(); }

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    return NextItems(cPins, ppPins, pcFetched, [&](ULONG& cFetched) {
        while (cFetched < cPins && m_Position < m_PinCount) {
            CBasePin* pPin = m_pOwner->GetPin(m_Position++);
            if (pPin == nullptr) {
                break;
            }
            ppPins[cFetched] = pPin;
            pPin->AddRef();
            ++cFetched;
        }
        return S_FALSE;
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
    m_PinCount = m_pOwner->GetPinCount();
    return CEnumerator::Reset();
}
