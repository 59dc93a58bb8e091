// CKaiOutputPin: IKstPin, the pin-properties component, the maker's allocator, the enable
// switch and preroll count along the connection, and delivery with an optional output queue.
#include <kstbaseclasses/kaioutputpin.h>

#include <baseclasses/comptr.h>
#include <baseclasses/outputqueue.h>
#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaibasefilter.h>

#include <algorithm>
#include <cstdio>
#include <new>

KAI_SOURCE("kstbaseclasses/kaioutputpin");

namespace {

// The maker's components the pin relies on (they live in another module).
constexpr CLSID kClsidPinProperties = {0x1D1798E1, 0xFE3C, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr IID kIidPinProperties = {0xD23D42A3, 0xFE39, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr IID kIidChannelInfo = {0x99825EDE, 0x3394, 0x11D3, {0x8E, 0xAD, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr IID kIidSignalInfo = {0xE68EA16E, 0x8AD4, 0x11D3, {0x8F, 0x08, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr CLSID kClsidAllocator = {0x1D1798E0, 0xFE3C, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr IID kIidAllocatorMarker = {0xD23D42A0, 0xFE39, 0x11D2, {0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};

// Slots of the components' interfaces the pin calls.
constexpr int kSlotSetSourceProperties = 12; // pin-properties main interface
constexpr int kSlotForwardChannelInfo = 19;  // channel information interface
constexpr int kSlotForwardSignalInfo = 9;    // signal information interface

// Calls slot `slot` of a COM interface with the given arguments, the way a COM client
// compiled against its own declaration of the interface does.
template <class... Args>
HRESULT CallSlot(IUnknown* pItf, int slot, Args... args) {
    using Method = HRESULT (*)(IUnknown*, Args...);
    Method const* vtbl = *reinterpret_cast<Method const* const*>(pItf);
    return vtbl[slot](pItf, args...);
}

} // namespace

CKaiOutputPin::CKaiOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), m_pKaiFilter(dynamic_cast<CKaiBaseFilter*>(pFilter)) {
    HRESULT hr = CoCreateInstance(kClsidPinProperties, nullptr, CLSCTX_INPROC_SERVER, kIidPinProperties,
                                  reinterpret_cast<void**>(&m_pPinProperties));
    if (SUCCEEDED(hr) && m_pPinProperties == nullptr) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        m_pPinProperties = nullptr;
        if (phr != nullptr) *phr = hr;
    }
}

CKaiOutputPin::~CKaiOutputPin() {
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
    if (m_pPinProperties != nullptr) m_pPinProperties->Release();
    m_pPinProperties = nullptr;
}

HRESULT CKaiOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
    if (riid == kIidPinProperties) {
        // Answered by the component: the pin itself does not implement it.
        *ppv = nullptr;
        if (m_pPinProperties == nullptr) return E_NOINTERFACE;
        return m_pPinProperties->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CKaiOutputPin::NonDelegatingAddRef() {
    return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CKaiOutputPin::NonDelegatingRelease() {
    const LONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRef == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CKaiOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    m_bReconnectPending.store(0);
    return CBaseOutputPin::Connect(pReceivePin, pmt);
}

STDMETHODIMP CKaiOutputPin::Disconnect() {
    const HRESULT hr = CBaseOutputPin::Disconnect();
    if (SUCCEEDED(hr)) {
        if (m_pKaiFilter != nullptr) m_pKaiFilter->SendConnectionMessage(FALSE);
        m_dwPrerollSamples.store(0);
    }
    return hr;
}

STDMETHODIMP CKaiOutputPin::QueryId(LPWSTR* pId) {
    if (pId == nullptr) return E_POINTER;
    const int i = m_pKaiFilter != nullptr ? m_pKaiFilter->GetPinIndex(this) : -1;
    if (i == -1) return VFW_E_NOT_FOUND;
    constexpr std::size_t kChars = 12;
    auto* pText = static_cast<WCHAR*>(CoTaskMemAlloc(kChars * sizeof(WCHAR)));
    if (pText == nullptr) return E_OUTOFMEMORY;
    char narrow[kChars] = {};
    const int n = std::snprintf(narrow, sizeof(narrow), "%d", i + 1);
    const int cText = (n > 0 && n < static_cast<int>(kChars)) ? n : 0;
    for (int c = 0; c < cText; ++c)
        pText[c] = static_cast<WCHAR>(narrow[c]);
    pText[cText] = u'\0';
    *pId = pText;
    return S_OK;
}

STDMETHODIMP CKaiOutputPin::QueryInternalConnections(IPin** /*apPin*/, ULONG* /*nPin*/) { return E_NOTIMPL; }

STDMETHODIMP CKaiOutputPin::Notify(IBaseFilter* /*pSender*/, Quality /*q*/) { return E_NOTIMPL; }

STDMETHODIMP CKaiOutputPin::GetPinProperties(IUnknown** ppProps) {
    if (ppProps == nullptr) return E_POINTER;
    if (m_pPinProperties == nullptr) return E_FAIL;
    m_pPinProperties->AddRef();
    *ppProps = m_pPinProperties;
    return S_OK;
}

STDMETHODIMP CKaiOutputPin::SetSourceProperties(IUnknown* pProps) {
    if (pProps == nullptr) return E_POINTER;
    if (m_pPinProperties == nullptr) return E_FAIL;
    return CallSlot(m_pPinProperties, kSlotSetSourceProperties, pProps);
}

STDMETHODIMP CKaiOutputPin::DeliverPinProperties() {
    KAI_TRY("CKaiOutputPin::DeliverPinProperties") {
        if (m_pPinProperties == nullptr) return E_FAIL;
        std::vector<IKstPin*> pins;
        HRESULT hr = CollectDownstreamPins(pins);
        for (IKstPin* pPin : pins) {
            if (SUCCEEDED(hr)) hr = pPin->SetSourceProperties(m_pPinProperties);
            pPin->Release();
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKaiOutputPin::GetChannelInfo(void** ppChannelInfo) {
    if (ppChannelInfo == nullptr) return E_POINTER;
    if (m_pPinProperties == nullptr) return E_FAIL;
    return m_pPinProperties->QueryInterface(kIidChannelInfo, ppChannelInfo);
}

STDMETHODIMP CKaiOutputPin::ForwardChannelInfo(IUnknown* pInfo) {
    if (m_pPinProperties == nullptr) return E_FAIL;
    CComPtr<IUnknown> channelInfo;
    const HRESULT hr = m_pPinProperties->QueryInterface(kIidChannelInfo, reinterpret_cast<void**>(&channelInfo));
    if (FAILED(hr)) return hr;
    if (!channelInfo) return E_NOINTERFACE;
    return CallSlot(channelInfo, kSlotForwardChannelInfo, pInfo);
}

STDMETHODIMP CKaiOutputPin::GetSignalInfo(void** ppSignalInfo) {
    if (ppSignalInfo == nullptr) return E_POINTER;
    if (m_pPinProperties == nullptr) return E_FAIL;
    return m_pPinProperties->QueryInterface(kIidSignalInfo, ppSignalInfo);
}

STDMETHODIMP CKaiOutputPin::ForwardSignalInfo(IUnknown* pInfo) {
    if (m_pPinProperties == nullptr) return E_FAIL;
    CComPtr<IUnknown> signalInfo;
    const HRESULT hr = m_pPinProperties->QueryInterface(kIidSignalInfo, reinterpret_cast<void**>(&signalInfo));
    if (FAILED(hr)) return hr;
    if (!signalInfo) return E_NOINTERFACE;
    return CallSlot(signalInfo, kSlotForwardSignalInfo, pInfo);
}

STDMETHODIMP CKaiOutputPin::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bEnabled.load();
    return S_OK;
}

STDMETHODIMP CKaiOutputPin::SetEnabled(INT bEnabled) {
    m_bEnabled.store(bEnabled);
    return IsConnected() ? DeliverEnabled() : S_OK;
}

STDMETHODIMP CKaiOutputPin::DeliverEnabled() {
    KAI_TRY("CKaiOutputPin::DeliverEnabled") {
        std::vector<IKstPin*> pins;
        HRESULT hr = CollectDownstreamPins(pins);
        const INT bEnabled = m_bEnabled.load();
        for (IKstPin* pPin : pins) {
            if (SUCCEEDED(hr)) hr = pPin->SetEnabled(bEnabled);
            pPin->Release();
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKaiOutputPin::GetPrerollSampleCount(UINT* pdwCount) {
    if (pdwCount == nullptr) return E_POINTER;
    *pdwCount = m_dwPrerollSamples.load();
    return S_OK;
}

STDMETHODIMP CKaiOutputPin::SetPrerollSampleCount(UINT dwCount) {
    m_dwPrerollSamples.store(dwCount);
    return m_pKaiFilter != nullptr ? m_pKaiFilter->OutputPrerollSampleCountChanged(this, dwCount) : S_OK;
}

STDMETHODIMP CKaiOutputPin::UpdatePrerollSampleCount() {
    KAI_TRY("CKaiOutputPin::UpdatePrerollSampleCount") {
        std::vector<IKstPin*> pins;
        const HRESULT hr = CollectDownstreamPins(pins);
        UINT dwMax = 0;
        bool bScanning = true;
        for (IKstPin* pPin : pins) {
            UINT dwCount = 0;
            if (bScanning && SUCCEEDED(pPin->GetPrerollSampleCount(&dwCount)))
                dwMax = std::max(dwMax, dwCount);
            else
                bScanning = false; // a failing query ends the scan with the maximum so far
            pPin->Release();
        }
        if (FAILED(hr)) return hr;
        return SetPrerollSampleCount(dwMax);
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiOutputPin::Active() {
    KAI_TRY("CKaiOutputPin::Active") {
        IPin* pConnected = GetConnected();
        if (m_bEnabled.load() == 0 || pConnected == nullptr) return S_OK;
        if (m_bUseOutputQueue) {
            delete m_pOutputQueue;
            m_pOutputQueue = nullptr;
            HRESULT hr = S_OK;
            auto* pQueue = new (std::nothrow)
                COutputQueue(pConnected, &hr, bAuto, bQueue, lBatchSize, bBatchExact, lListSize, dwPriority);
            if (pQueue == nullptr) return E_OUTOFMEMORY;
            if (FAILED(hr)) {
                delete pQueue;
                return hr;
            }
            m_pOutputQueue = pQueue;
        }
        if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
        const HRESULT hrCommit = m_pAllocator->Commit();
        if (FAILED(hrCommit)) {
            delete m_pOutputQueue;
            m_pOutputQueue = nullptr;
        }
        return hrCommit;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKaiOutputPin::Inactive() {
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CKaiOutputPin::CompleteConnect(IPin* /*pReceivePin*/) {
    const HRESULT hr = DecideAllocator(m_pInputPin, &m_pAllocator);
    if (FAILED(hr)) return hr;
    if (m_pKaiFilter != nullptr) m_pKaiFilter->SendConnectionMessage(TRUE);
    if (m_pInputPin != nullptr) {
        const HRESULT hrEnabled = DeliverEnabled();
        if (FAILED(hrEnabled)) return hrEnabled;
        return UpdatePrerollSampleCount();
    }
    return hr;
}

HRESULT CKaiOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) return E_POINTER;
    *ppAlloc = nullptr;
    if (pPin == nullptr) return E_POINTER;
    ALLOCATOR_PROPERTIES prop{};
    if (FAILED(pPin->GetAllocatorRequirements(&prop))) prop = ALLOCATOR_PROPERTIES{};
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    const auto drop = [ppAlloc] {
        if (*ppAlloc != nullptr) (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    };

    // Only an allocator of the maker carries the sample properties the pins stamp.
    bool bUseDownstream = false;
    if (SUCCEEDED(pPin->GetAllocator(ppAlloc)) && *ppAlloc != nullptr) {
        IUnknown* pMarker = nullptr;
        if (SUCCEEDED((*ppAlloc)->QueryInterface(kIidAllocatorMarker, reinterpret_cast<void**>(&pMarker))) &&
            pMarker != nullptr) {
            pMarker->Release();
            bUseDownstream = SUCCEEDED(DecideBufferSize(*ppAlloc, &prop));
        }
    }
    HRESULT hr = S_OK;
    if (!bUseDownstream) {
        drop();
        hr = InitAllocator(ppAlloc);
        if (FAILED(hr)) {
            drop();
            return hr;
        }
        hr = DecideBufferSize(*ppAlloc, &prop);
        if (FAILED(hr)) {
            drop();
            return hr;
        }
    }
    hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    if (FAILED(hr)) drop();
    return hr;
}

HRESULT CKaiOutputPin::Deliver(IMediaSample* pSample) {
    if (m_bEnabled.load() == 0) return S_OK;
    if (pSample == nullptr) return E_POINTER;
    if (m_pOutputQueue != nullptr) {
        pSample->AddRef(); // the queue takes this reference over
        LONG nProcessed = 0;
        return m_pOutputQueue->ReceiveMultiple(&pSample, 1, &nProcessed);
    }
    if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CKaiOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) return E_POINTER;
    *ppAlloc = nullptr;
    HRESULT hr = CoCreateInstance(kClsidAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(ppAlloc));
    if (SUCCEEDED(hr) && *ppAlloc == nullptr) hr = E_NOINTERFACE;
    return hr;
}

HRESULT CKaiOutputPin::DeliverEndOfStream() {
    if (m_pOutputQueue != nullptr)
        m_pOutputQueue->EOS();
    else if (IPin* pConnected = GetConnected())
        pConnected->EndOfStream();
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverBeginFlush() {
    if (m_bFlushing.load() == 0) {
        if (m_pOutputQueue != nullptr)
            m_pOutputQueue->BeginFlush();
        else if (IPin* pConnected = GetConnected())
            pConnected->BeginFlush();
        m_bFlushing.store(1);
    }
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverEndFlush() {
    if (m_bFlushing.load() == 1) {
        if (m_pOutputQueue != nullptr)
            m_pOutputQueue->EndFlush();
        else if (IPin* pConnected = GetConnected())
            pConnected->EndFlush();
        m_bFlushing.store(0);
    }
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_pOutputQueue != nullptr) {
        m_pOutputQueue->NewSegment(tStart, tStop, dRate);
        return S_OK;
    }
    IPin* pConnected = GetConnected();
    if (pConnected == nullptr) return VFW_E_NOT_CONNECTED;
    return pConnected->NewSegment(tStart, tStop, dRate);
}

BOOL CKaiOutputPin::IsEnabled() { return m_bEnabled.load(); }

HRESULT CKaiOutputPin::ReconnectOnce(const AM_MEDIA_TYPE* pmt) {
    if (m_bReconnectPending.exchange(1) != 0) return S_OK;
    return m_pFilter->ReconnectPin(static_cast<IPin*>(this), pmt);
}

void CKaiOutputPin::SetUseOutputQueue(BOOL bUse) { m_bUseOutputQueue = bUse; }

void CKaiOutputPin::SetOutputQueueParams(BOOL bAutoQueue, BOOL bQueueSamples, LONG lBatch, BOOL bExact, LONG lList,
                                         DWORD dwThreadPriority) {
    bAuto = bAutoQueue;
    bQueue = bQueueSamples;
    lBatchSize = lBatch;
    bBatchExact = bExact;
    lListSize = lList;
    dwPriority = dwThreadPriority;
}

HRESULT CKaiOutputPin::CollectDownstreamPins(std::vector<IKstPin*>& pins) {
    if (m_pKaiFilter == nullptr) return E_UNEXPECTED;
    std::vector<IUnknown*> found;
    const HRESULT hr =
        m_pKaiFilter->CollectConnectedInterfaces(PINDIR_OUTPUT, static_cast<IPin*>(this), IID_IKstPin, found);
    try {
        pins.reserve(pins.size() + found.size());
    } catch (...) {
        for (IUnknown* p : found)
            p->Release();
        throw;
    }
    for (IUnknown* p : found)
        pins.push_back(static_cast<IKstPin*>(p)); // each was answered for IID_IKstPin
    return hr;
}
