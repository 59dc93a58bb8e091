// CBaseOutputPin: allocator negotiation and delivery.
#include <baseclasses/outputpin.h>

#include <baseclasses/allocator.h>

#include <cstring>

#include <platform/comguard.h>

// Negotiates the memory allocator for an output pin's connection, then passes samples and stream
// events to the connected input pin. CheckConnect stores the peer's IMemInputPin, and
// CompleteConnect uses it to settle on an allocator. Active commits that allocator so that
// GetDeliveryBuffer can hand out samples for Deliver; Inactive decommits it, and BreakConnect
// releases both pointers.
HRESULT CreateMemoryAllocator(IMemAllocator** ppAllocator) {
    if (ppAllocator == nullptr) {
        return E_POINTER;
    }
    *ppAllocator = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_MemoryAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(ppAllocator));
    // Only an unregistered or unavailable class leads to the built-in allocator. Any other result,
    // such as CO_E_NOTINITIALIZED, goes back to the caller unchanged.
    if (hr != REGDB_E_CLASSNOTREG && hr != CLASS_E_CLASSNOTAVAILABLE) {
        return hr;
    }
    // No registered class: use our own.
    return platform::ComGuard([&] {
        HRESULT hrCreate = S_OK;
        auto* pAllocator = new CMemAllocator(u"CMemAllocator", nullptr, &hrCreate);
        // This temporary reference keeps the object alive during the query. If construction or the
        // query failed, the release below drops the last one and deletes the object.
        pAllocator->NonDelegatingAddRef();
        if (SUCCEEDED(hrCreate)) {
            hrCreate =
                pAllocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAllocator));
        }
        pAllocator->NonDelegatingRelease();
        return hrCreate;
    });
}

CBaseOutputPin::CBaseOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

// Ignores its argument and relies on CheckConnect having stored m_pInputPin; with that still null,
// DecideAllocator returns E_POINTER.
HRESULT CBaseOutputPin::CompleteConnect(IPin* /*pReceivePin*/) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBasePin::CheckConnect(pPin);
    if (FAILED(hr)) {
        return hr;
    }
    IMemInputPin* pInputPin = nullptr;
    hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pInputPin));
    if (FAILED(hr)) {
        return hr;
    }
    // A pointer may remain from an earlier check. The new reference is already held here, so
    // checking the same pin again cannot drop its last one.
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
    }
    m_pInputPin = pInputPin;
    return S_OK;
}

HRESULT CBaseOutputPin::BreakConnect() {
    if (m_pAllocator != nullptr) {
        // Decommit even if the input pin did not: outstanding buffers would leak otherwise.
        const HRESULT hr = m_pAllocator->Decommit();
        if (FAILED(hr)) {
            return hr;
        }
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    if (m_pInputPin != nullptr) {
        m_pInputPin->Release();
        m_pInputPin = nullptr;
    }
    return S_OK;
}

// Tries the peer's allocator first, then one from InitAllocator; a candidate must pass both
// DecideBufferSize and NotifyAllocator. On success the caller owns the reference in *ppAlloc. If
// both fail, it is null and the second attempt's error is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) {
        return E_POINTER;
    }
    *ppAlloc = nullptr;
    if (pPin == nullptr) {
        return E_POINTER;
    }
    ALLOCATOR_PROPERTIES prop;
    std::memset(&prop, 0, sizeof(prop));
    // Stated requirements are optional, so a failure is not fatal. Clearing again discards
    // anything the failed call wrote.
    if (FAILED(pPin->GetAllocatorRequirements(&prop))) {
        std::memset(&prop, 0, sizeof(prop));
    }
    if (prop.cbAlign == 0) {
        prop.cbAlign = 1;
    }
    HRESULT hr = pPin->GetAllocator(ppAlloc);
    if (SUCCEEDED(hr) && *ppAlloc != nullptr) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
    }
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    hr = InitAllocator(ppAlloc);
    if (SUCCEEDED(hr)) {
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (SUCCEEDED(hr)) {
            hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
            if (SUCCEEDED(hr)) {
                return S_OK;
            }
        }
    }
    if (*ppAlloc != nullptr) {
        (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    }
    return hr;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                          DWORD dwFlags) {
    if (m_pAllocator == nullptr) {
        return E_NOINTERFACE;
    }
    return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pInputPin == nullptr) {
        return VFW_E_NOT_CONNECTED;
    }
    return m_pInputPin->Receive(pSample);
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) { return CreateMemoryAllocator(ppAlloc); }

// End of stream, flushes and new segments are IPin calls, so they go through the connected pin and
// not through m_pInputPin.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
    IPin* pConnected = GetConnected();
    return pConnected != nullptr ? pConnected->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
    IPin* pConnected = GetConnected();
    return pConnected != nullptr ? pConnected->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
    IPin* pConnected = GetConnected();
    return pConnected != nullptr ? pConnected->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    IPin* pConnected = GetConnected();
    return pConnected != nullptr ? pConnected->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::Active() {
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Commit();
}

// Clears the run-time error even when there is no allocator. With a CBaseAllocator, the decommit
// also wakes threads waiting in GetDeliveryBuffer, which then get VFW_E_NOT_COMMITTED.
HRESULT CBaseOutputPin::Inactive() {
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) {
        return VFW_E_NO_ALLOCATOR;
    }
    return m_pAllocator->Decommit();
}

// Stream events travel downstream and arrive at input pins, so receiving one here is an error.
HRESULT CBaseOutputPin::EndOfStream() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::BeginFlush() { return E_UNEXPECTED; }

HRESULT CBaseOutputPin::EndFlush() { return E_UNEXPECTED; }
