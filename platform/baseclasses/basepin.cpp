// CBasePin: connection logic and media type agreement.
#include <baseclasses/basepin.h>

#include <baseclasses/enummediatypes.h>

#include <cstring>

#include <platform/comguard.h>

using platform::ComGuard;

namespace {

// Refusals of a type that say nothing specific become VFW_E_TYPE_NOT_ACCEPTED.
HRESULT TypeRefusal(HRESULT hr) {
    // S_FALSE counts as a refusal here. CheckMediaType may answer it for "no", and passing that
    // success code on would tell the caller that pins which never joined are connected.
    // E_OUTOFMEMORY, by contrast, goes through unchanged.
    if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return hr;
}

// Worth reporting instead of a general "no acceptable types".
bool IsSpecificFailure(HRESULT hr) { return hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED; }

} // namespace

// Gives the caller a copy of its own, to be freed with CoTaskMemFree. On each failure after the
// first check, *ppszReturn is null.
HRESULT AMGetWideString(LPCWSTR psz, LPWSTR* ppszReturn) {
    if (ppszReturn == nullptr) {
        return E_POINTER;
    }
    *ppszReturn = nullptr;
    if (psz == nullptr) {
        return E_POINTER;
    }
    // The extra character is the terminator: a two-letter name needs (2 + 1) * sizeof(WCHAR)
    // bytes, and memcpy then brings the terminator along.
    const size_t cb = (std::char_traits<WCHAR>::length(psz) + 1) * sizeof(WCHAR);
    auto* pCopy = static_cast<LPWSTR>(CoTaskMemAlloc(cb));
    if (pCopy == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(pCopy, psz, cb);
    *ppszReturn = pCopy;
    return S_OK;
}

// Neither the filter nor the lock gets a reference or an owner here, so both must outlive the pin.
// A null name becomes an empty one.
CBasePin::CBasePin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* /*phr*/, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr), m_strName(pName != nullptr ? pName : u""), m_dir(dir), m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
    // A pin is destroyed disconnected; drop a reference left over all the same.
    IPin* pConnected = GetConnected();
    if (pConnected != nullptr) {
        SetConnected(nullptr);
        pConnected->Release();
    }
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    if (riid == IID_IPin) {
        return GetInterface(static_cast<IPin*>(this), ppv);
    }
    if (riid == IID_IQualityControl) {
        return GetInterface(static_cast<IQualityControl*>(this), ppv);
    }
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: references to it are references to its filter, so whoever
// holds a pin keeps the whole filter alive. m_cRef only counts along, and its reaching zero
// deletes nothing. The returned number is the filter's count, not the pin's.
ULONG CBasePin::NonDelegatingAddRef() {
    m_cRef.fetch_add(1, std::memory_order_relaxed);
    return m_pFilter->AddRef();
}

// The pin's own count goes first because the filter's Release may end the filter; no member may be
// touched after that call.
ULONG CBasePin::NonDelegatingRelease() {
    m_cRef.fetch_sub(1, std::memory_order_relaxed);
    return m_pFilter->Release();
}

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (pReceivePin == nullptr) {
        return E_POINTER;
    }
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        if (IsConnected()) {
            return VFW_E_ALREADY_CONNECTED;
        }
        if (!IsStopped() && !m_bCanReconnectWhenActive) {
            return VFW_E_NOT_STOPPED;
        }
        HRESULT hr = S_OK;
        if (pmt != nullptr) {
            const CMediaType mt(*pmt, &hr);
            if (FAILED(hr)) {
                return hr;
            }
            hr = AgreeMediaType(pReceivePin, &mt);
        } else {
            hr = AgreeMediaType(pReceivePin, nullptr);
        }
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        return S_OK;
    });
}

// Chooses the candidates for AttemptConnection. Without a full type it makes two rounds, one over
// the peer's proposals and one over this pin's, and stops at the first type that connects.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A fully specified type is the only one we may connect with.
    if (pmt != nullptr && !pmt->IsPartiallySpecified()) {
        return AttemptConnection(pReceivePin, pmt);
    }
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        IEnumMediaTypes* pEnum = nullptr;
        // With m_bTryMyTypesFirst false, round 0 gives true != false, so the peer's types come
        // first and ours follow in round 1. With it true, round 0 gives true != true and the order
        // is reversed.
        const bool bTheirs = (i == 0) != m_bTryMyTypesFirst;
        HRESULT hr = bTheirs ? pReceivePin->EnumMediaTypes(&pEnum) : EnumMediaTypes(&pEnum);
        if (SUCCEEDED(hr) && pEnum != nullptr) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum);
            pEnum->Release();
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
            if (IsSpecificFailure(hr)) {
                hrFailure = hr;
            }
        } else if (hr == E_OUTOFMEMORY) {
            hrFailure = hr; // an enumerator that could not be made is no refusal of the types
        }
    }
    return hrFailure;
}

// Walks one enumerator and attempts each type that fits pmt. The enumerator stays the caller's to
// release.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    // Starts at the first type and lets the enumerator adopt the pin's current type version; a
    // stale one would refuse in Next.
    HRESULT hr = pEnum->Reset();
    if (FAILED(hr)) {
        return hr;
    }
    HRESULT hrFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* pType = nullptr;
        ULONG cFetched = 0;
        hr = pEnum->Next(1, &pType, &cFetched);
        // The regular way out of the loop: the list is at its end, or the enumerator cannot go on.
        // If an attempt failed for a specific reason, that reason is reported instead of the
        // general code.
        if (hr != S_OK || cFetched != 1 || pType == nullptr) {
            DeleteMediaType(pType);
            // A type that could not be handed out (no memory) is no refusal of the types.
            if (hrFailure == S_OK && hr == E_OUTOFMEMORY) return hr;
            return hrFailure == S_OK ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
        }
        HRESULT hrCopy = S_OK;
        // The type is copied and the enumerator's allocation freed at once, so no later exit from
        // the loop has to remember it.
        const CMediaType mt(*pType, &hrCopy);
        DeleteMediaType(pType);
        if (FAILED(hrCopy)) {
            return hrCopy;
        }
        if (pmt == nullptr || mt.MatchesPartial(pmt)) {
            hr = AttemptConnection(pReceivePin, &mt);
            // Only the first specific failure is kept; later candidates do not replace it.
            if (FAILED(hr) && SUCCEEDED(hrFailure) && IsSpecificFailure(hr)) {
                hrFailure = hr;
            }
        } else {
            hr = VFW_E_NO_ACCEPTABLE_TYPES;
        }
        if (hr == S_OK) {
            return hr;
        }
    }
}

// Tries exactly one type. The order is direction check, own type check, recording peer and type,
// the peer's ReceiveConnection, then CompleteConnect. A failure at any step unwinds the earlier
// ones, so the next candidate starts from an unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // Peer and type are recorded before ReceiveConnection because the peer may call back
        // during it, for example through ConnectedTo, and must find them. The reference belongs to
        // the stored pointer.
        pReceivePin->AddRef();
        SetConnected(pReceivePin);
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) {
                    return hr;
                }
                // At this point the peer has accepted and regards itself as connected, so it must
                // be told that this side has given up.
                pReceivePin->Disconnect();
            }
        }
    } else {
        hr = TypeRefusal(hr);
    }
    // Undo what CheckConnect, SetMediaType or the peer's call-backs set up.
    BreakConnect();
    // Read again rather than assumed: a type refused by CheckMediaType never stored a peer, and
    // then there is no reference to give back.
    IPin* pConnected = GetConnected();
    if (pConnected != nullptr) {
        SetConnected(nullptr);
        pConnected->Release();
    }
    return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (pConnector == nullptr || pmt == nullptr) {
        return E_POINTER;
    }
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        if (IsConnected()) {
            return VFW_E_ALREADY_CONNECTED;
        }
        if (!IsStopped() && !m_bCanReconnectWhenActive) {
            return VFW_E_NOT_STOPPED;
        }
        HRESULT hr = CheckConnect(pConnector);
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        const CMediaType mt(*pmt, &hr);
        if (FAILED(hr)) {
            BreakConnect();
            return hr;
        }
        hr = CheckMediaType(&mt);
        if (hr != S_OK) {
            BreakConnect();
            return TypeRefusal(hr);
        }
        pConnector->AddRef();
        SetConnected(pConnector);
        hr = SetMediaType(&mt);
        if (SUCCEEDED(hr)) {
            hr = CompleteConnect(pConnector);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
        SetConnected(nullptr);
        pConnector->Release();
        BreakConnect();
        return hr;
    });
}

HRESULT CBasePin::Disconnect() {
    return ComGuard([&] {
        CAutoLock lock(m_pLock);
        if (!IsStopped()) {
            return VFW_E_NOT_STOPPED;
        }
        return DisconnectInternal();
    });
}

// Takes no lock and checks no state; Disconnect does both before calling it. Only this side is
// undone, so the peer needs its own Disconnect.
HRESULT CBasePin::DisconnectInternal() {
    IPin* pConnected = GetConnected();
    if (pConnected == nullptr) {
        return S_FALSE;
    }
    // Runs while the peer is still recorded. If it fails, as when an input pin's allocator will
    // not decommit, the pin stays connected and keeps its reference.
    const HRESULT hr = BreakConnect();
    if (FAILED(hr)) {
        return hr;
    }
    SetConnected(nullptr);
    pConnected->Release();
    return S_OK;
}

// A returned pin carries a reference that the caller must release; when unconnected, *pPin is
// null.
HRESULT CBasePin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    // The peer may ask while it holds its own lock: no lock here.
    IPin* pConnected = GetConnected();
    *pPin = pConnected;
    if (pConnected == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    pConnected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    CAutoLock lock(m_pLock);
    if (!IsConnected()) {
        // The unconnected answer is still a well-formed empty type: no format block, and fixed
        // samples of size 1.
        std::memset(pmt, 0, sizeof(*pmt));
        pmt->lSampleSize = 1;
        pmt->bFixedSizeSamples = TRUE;
        return VFW_E_NOT_CONNECTED;
    }
    // The caller receives its own copy, including the format block, and must free that.
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) {
        return E_POINTER;
    }
    // The structure carries a reference to the filter, which the caller has to release.
    pInfo->pFilter = static_cast<IBaseFilter*>(m_pFilter);
    if (m_pFilter != nullptr) {
        m_pFilter->AddRef();
    }
    // Long names are cut, not refused: one of MAX_PIN_NAME + 5 characters keeps its first
    // MAX_PIN_NAME - 1. The last place is for the terminator, which copy does not write.
    const size_t n = m_strName.size() < MAX_PIN_NAME - 1 ? m_strName.size() : MAX_PIN_NAME - 1;
    m_strName.copy(pInfo->achName, n);
    pInfo->achName[n] = u'\0';
    pInfo->dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) {
        return E_POINTER;
    }
    *pPinDir = m_dir;
    return S_OK;
}

// The pin's name serves as its id. The caller frees the string with CoTaskMemFree.
HRESULT CBasePin::QueryId(LPWSTR* Id) { return AMGetWideString(Name(), Id); }

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    return ComGuard([&] {
        HRESULT hr = S_OK;
        const CMediaType mt(*pmt, &hr);
        if (FAILED(hr)) {
            return hr;
        }
        hr = CheckMediaType(&mt);
        return hr == S_OK ? S_OK : S_FALSE;
    });
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (ppEnum == nullptr) {
        return E_POINTER;
    }
    *ppEnum = nullptr;
    return ComGuard([&] {
        *ppEnum = new CEnumMediaTypes(this, nullptr);
        return S_OK;
    });
}

HRESULT CBasePin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

HRESULT CBasePin::EndOfStream() { return S_OK; }

// Only stores the segment, without taking the lock.
HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // No reference is taken: the sink must stay alive until it is replaced or cleared with null.
    m_pQSink = piqc;
    return S_OK;
}

// Enumerators remember this number and refuse to go on once it differs.
LONG CBasePin::GetMediaTypeVersion() { return m_TypeVersion.load(); }

HRESULT CBasePin::Active() { return S_OK; }

HRESULT CBasePin::Inactive() {
    // A run-time error lasts only until the pin is deactivated, so the next run starts without it.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME /*tStart*/) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    if (pmt == nullptr) {
        return E_POINTER;
    }
    return m_mt.Set(*pmt);
}

// Two inputs or two outputs cannot be joined. Overrides may acquire things from the peer here,
// since every failure after this call goes through BreakConnect.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
    if (pPin == nullptr) {
        return E_POINTER;
    }
    PIN_DIRECTION pd = PINDIR_INPUT;
    const HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) {
        return hr;
    }
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }

HRESULT CBasePin::CompleteConnect(IPin* /*pReceivePin*/) { return S_OK; }

// CEnumMediaTypes takes anything but S_OK as the end of the list, so a pin without an override
// simply proposes no types.
HRESULT CBasePin::GetMediaType(int /*iPosition*/, CMediaType* /*pMediaType*/) { return E_UNEXPECTED; }
