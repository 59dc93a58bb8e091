// CEnumMediaTypes: enumeration of the media types a pin proposes.
#include <baseclasses/enummediatypes.h>

#include <baseclasses/basepin.h>

#include "enumerator_impl.h"

template class CEnumerator<CEnumMediaTypes, IEnumMediaTypes, CBasePin>;

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CEnumerator(u"CEnumMediaTypes", pPin, pEnumMediaTypes) {}

LONG CEnumMediaTypes::OwnerVersion(CBasePin* pPin) { return pPin->GetMediaTypeVersion(); }

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    return NextItems(cMediaTypes, ppMediaTypes, pcFetched, [&](ULONG& cFetched) {
        HRESULT hrShort = S_FALSE; // why the list ended early: its end, or no memory for a type
        while (cFetched < cMediaTypes) {
            CMediaType mt;
            const HRESULT hrType = m_pOwner->GetMediaType(m_Position, &mt);
            if (hrType != S_OK) {
                if (hrType == E_OUTOFMEMORY) hrShort = hrType;
                break;
            }
            AM_MEDIA_TYPE* pmt = CreateMediaType(&mt);
            if (pmt == nullptr) {
                hrShort = E_OUTOFMEMORY;
                break;
            }
            ++m_Position; // a type that could not be handed out comes again with the next call
            ppMediaTypes[cFetched++] = pmt;
        }
        return hrShort;
    });
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (cMediaTypes == 0) {
        return S_OK;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    if (cMediaTypes > static_cast<ULONG>(0x7FFFFFFF - m_Position)) {
        return S_FALSE;
    }
    return platform::ComGuard([&] {
        m_Position += static_cast<int>(cMediaTypes);
        CMediaType mt;
        return m_pOwner->GetMediaType(m_Position - 1, &mt) == S_OK ? S_OK : S_FALSE;
    });
}
