// CEnumMediaTypes: enumeration of the media types a pin proposes.
#include <baseclasses/enummediatypes.h>

#include <baseclasses/basepin.h>

#include "filters_guard.h"

// Hands out a pin's media types one after another by asking the pin's GetMediaType for rising
// positions until it answers something other than S_OK. The enumerator stores no types, only a
// position and the pin's type version when it was made or reset. Once the pin's version differs,
// Next, Skip and Clone refuse until Reset adopts the new one. A clone copies position and version
// from its source. The reference on the pin, held from construction to destruction, keeps the pin
// usable throughout.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : CBaseObject(u"CEnumMediaTypes"), m_pPin(pPin) {
    if (pEnumMediaTypes == nullptr) {
        m_Version = m_pPin->GetMediaTypeVersion();
    } else {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    }
    m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

HRESULT CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown) {
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CEnumMediaTypes::AddRef() { return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CEnumMediaTypes::Release() {
    const LONG lRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (lRef == 0) {
        delete this;
    }
    // Returns the local copy, as m_cRef is gone once the object has been deleted.
    return static_cast<ULONG>(lRef);
}

bool CEnumMediaTypes::AreWeOutOfSync() const { return m_pPin->GetMediaTypeVersion() != m_Version; }

// The caller frees each returned type with DeleteMediaType. pcFetched may be null only when no
// more than one type is asked for, since the result code then tells enough.
HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    if (ppMediaTypes == nullptr) {
        return E_POINTER;
    }
    if (pcFetched != nullptr) {
        *pcFetched = 0;
    } else if (cMediaTypes > 1) {
        return E_INVALIDARG;
    }
    return baseclasses_detail::Guarded([&] {
        if (AreWeOutOfSync()) {
            return VFW_E_ENUM_OUT_OF_SYNC;
        }
        ULONG cFetched = 0;
        HRESULT hrShort = S_FALSE; // why the list ended early: its end, or no memory for a type
        while (cFetched < cMediaTypes) {
            CMediaType mt;
            const HRESULT hrType = m_pPin->GetMediaType(m_Position, &mt);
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
        if (pcFetched != nullptr) {
            *pcFetched = cFetched;
        }
        // Asked for 3 with 2 left, this stores 2 and returns S_FALSE. If memory ran out after
        // those 2, the answer is the same and the next call tries the third again; E_OUTOFMEMORY
        // is returned only when nothing was fetched.
        if (cFetched == cMediaTypes) return S_OK;
        return cFetched == 0 ? hrShort : S_FALSE;
    });
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (cMediaTypes == 0) {
        return S_OK;
    }
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    // Keeps the sum below within int.
    if (cMediaTypes > static_cast<ULONG>(0x7FFFFFFF - m_Position)) {
        return S_FALSE;
    }
    return baseclasses_detail::Guarded([&] {
        m_Position += static_cast<int>(cMediaTypes);
        CMediaType mt;
        // Probes the last type skipped: from position 2, skipping 3 moves to 5 and asks for index
        // 4. The position stays moved even when that type does not exist.
        return m_pPin->GetMediaType(m_Position - 1, &mt) == S_OK ? S_OK : S_FALSE;
    });
}

// The way out of VFW_E_ENUM_OUT_OF_SYNC: takes the current version and starts over.
HRESULT CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    if (AreWeOutOfSync()) {
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    return baseclasses_detail::Guarded([&] {
        *ppEnum = new CEnumMediaTypes(m_pPin, this);
        return S_OK;
    });
}
