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

// Implements the maker's output pin: it settles the allocator on connection, passes the enable
// switch and preroll count along the graph, and sends samples either through a COutputQueue or by
// a direct call to the downstream Receive. The switch travels downstream pin by pin, while the
// preroll count is fetched from downstream and handed to the owning filter. CollectDownstreamPins
// supplies referenced pins for both, and its callers release them. Active builds the queue and
// Inactive takes it away, so queue settings must be in place before Active. m_csDelivery guards
// the queue pointer and the handles of threads still deleting old queues.
KAI_SOURCE("kstbaseclasses/kaioutputpin");

namespace {

// How long deactivation waits for a busy queue (its thread inside a downstream Receive) before
// it leaves the queue's deletion to a thread of its own.
constexpr DWORD kBusyQueueWaitMs = 100;

// Thread entry that owns the queue passed to it. Once CreateThread has succeeded, the starting
// thread must neither use nor delete that pointer.
DWORD DeleteQueueProc(LPVOID pv) {
    delete static_cast<COutputQueue*>(pv);
    return 0;
}

} // namespace

// The dynamic_cast gives null when the owner is not a CKaiBaseFilter, which is why the methods
// below test m_pKaiFilter before using it. A failed creation of the component is reported through
// phr, but the object still exists, so m_pPinProperties is tested in the same way.
CKaiOutputPin::CKaiOutputPin(LPCWSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, pLock, phr, pName), m_pKaiFilter(dynamic_cast<CKaiBaseFilter*>(pFilter)) {
    HRESULT hr = CoCreateInstance(CLSID_KaiPinProperties, nullptr, CLSCTX_INPROC_SERVER, IID_IKaiPinProperties,
                                  reinterpret_cast<void**>(&m_pPinProperties));
    // Success without an object counts as a failure, so a good result here means a usable pointer.
    if (SUCCEEDED(hr) && m_pPinProperties == nullptr) hr = E_NOINTERFACE;
    if (FAILED(hr)) {
        m_pPinProperties = nullptr;
        // Written only on failure, so that an error already stored by the base constructor is not
        // replaced by a success.
        if (phr != nullptr) *phr = hr;
    }
}

CKaiOutputPin::~CKaiOutputPin() {
    // Waits without limit for the threads that still delete retired queues, so destruction can
    // last as long as a sink holds a sample. It must come first, while the handle list and its
    // lock still exist.
    ReapRetiredQueues(true);
    delete m_pOutputQueue;
    m_pOutputQueue = nullptr;
    if (m_pPinProperties != nullptr) m_pPinProperties->Release();
    m_pPinProperties = nullptr;
}

HRESULT CKaiOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
    if (riid == IID_IKaiPinProperties) {
        // Answered by the component: the pin itself does not implement it.
        *ppv = nullptr;
        if (m_pPinProperties == nullptr) return E_NOINTERFACE;
        // The component was created without an outer object, so the reference given out counts on
        // the component and does not keep this pin alive.
        return m_pPinProperties->QueryInterface(riid, ppv);
    }
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CKaiOutputPin::NonDelegatingAddRef() {
    // Relaxed order is enough for an increment, since the caller already holds a reference or is
    // the creator.
    return static_cast<ULONG>(m_cRef.fetch_add(1, std::memory_order_relaxed) + 1);
}

ULONG CKaiOutputPin::NonDelegatingRelease() {
    // Release order publishes this thread's writes, and acquire order lets the thread that reaches
    // zero see those of the others before it deletes. From here on only the local cRef is read,
    // because another thread may delete the pin as soon as the count has dropped.
    const LONG cRef = m_cRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (cRef == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(cRef);
}

STDMETHODIMP CKaiOutputPin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    // Rearms ReconnectOnce. This happens before the attempt, so a failed connection clears the
    // flag too.
    m_bReconnectPending.store(0);
    return CBaseOutputPin::Connect(pReceivePin, pmt);
}

STDMETHODIMP CKaiOutputPin::Disconnect() {
    const HRESULT hr = CBaseOutputPin::Disconnect();
    if (SUCCEEDED(hr)) {
        if (m_pKaiFilter != nullptr) m_pKaiFilter->SendConnectionMessage(FALSE);
        // Stored before the filter is told, so that a recomputation reading this pin's count finds
        // 0.
        m_dwPrerollSamples.store(0);
        // An unconnected pin takes no part in the largest preroll.
        if (m_pKaiFilter != nullptr) m_pKaiFilter->OutputPrerollSampleCountChanged(this, 0);
    }
    return hr;
}

// The identifier is the pin's position in the filter's combined order plus one, the form that
// FindPin looks up. With two input pins the first output pin has position 2 and gets "3". Removing
// an earlier pin therefore changes the identifier. The caller frees the text with CoTaskMemFree.
STDMETHODIMP CKaiOutputPin::QueryId(LPWSTR* pId) {
    if (pId == nullptr) return E_POINTER;
    const int i = m_pKaiFilter != nullptr ? m_pKaiFilter->GetPinIndex(this) : -1;
    if (i == -1) return VFW_E_NOT_FOUND;
    // Room for the longest 32-bit decimal, "-2147483648" with 11 characters, and the terminator.
    constexpr std::size_t kChars = 12;
    auto* pText = static_cast<WCHAR*>(CoTaskMemAlloc(kChars * sizeof(WCHAR)));
    if (pText == nullptr) return E_OUTOFMEMORY;
    char narrow[kChars] = {};
    const int n = std::snprintf(narrow, sizeof(narrow), "%d", i + 1);
    // A failed or truncated conversion gives an empty text instead of reading past the buffer.
    const int cText = (n > 0 && n < static_cast<int>(kChars)) ? n : 0;
    for (int c = 0; c < cText; ++c)
        pText[c] = static_cast<WCHAR>(narrow[c]);
    pText[cText] = u'\0';
    *pId = pText;
    return S_OK;
}

// By DirectShow convention E_NOTIMPL tells the graph that every input pin is linked to every
// output pin of the filter.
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
    return m_pPinProperties->SetSourceProperties(pProps);
}

STDMETHODIMP CKaiOutputPin::DeliverPinProperties() {
    KAI_TRY("CKaiOutputPin::DeliverPinProperties") {
        if (m_pPinProperties == nullptr) return E_FAIL;
        std::vector<IKstPin*> pins;
        HRESULT hr = CollectDownstreamPins(pins);
        // The loop runs to its end even after a failure: the remaining pins are no longer told,
        // but each still holds a reference that must be released. The first failure is the result.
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
    return m_pPinProperties->QueryInterface(IID_IKaiChannelInfo, ppChannelInfo);
}

// Asks the component for its channel interface on each call and lets CComPtr release it on every
// return path. pInfo is handed on unchecked, so a null reaches the component.
STDMETHODIMP CKaiOutputPin::ForwardChannelInfo(IUnknown* pInfo) {
    if (m_pPinProperties == nullptr) return E_FAIL;
    CComPtr<IKaiChannelInfo> channelInfo;
    const HRESULT hr = m_pPinProperties->QueryInterface(IID_IKaiChannelInfo, reinterpret_cast<void**>(&channelInfo));
    if (FAILED(hr)) return hr;
    if (!channelInfo) return E_NOINTERFACE;
    return channelInfo->SetForwardedChannelInfo(pInfo);
}

STDMETHODIMP CKaiOutputPin::GetSignalInfo(void** ppSignalInfo) {
    if (ppSignalInfo == nullptr) return E_POINTER;
    if (m_pPinProperties == nullptr) return E_FAIL;
    return m_pPinProperties->QueryInterface(IID_IKaiSignalInfo, ppSignalInfo);
}

// Same path as ForwardChannelInfo, but through the component's signal interface.
STDMETHODIMP CKaiOutputPin::ForwardSignalInfo(IUnknown* pInfo) {
    if (m_pPinProperties == nullptr) return E_FAIL;
    CComPtr<IKaiSignalInfo> signalInfo;
    const HRESULT hr = m_pPinProperties->QueryInterface(IID_IKaiSignalInfo, reinterpret_cast<void**>(&signalInfo));
    if (FAILED(hr)) return hr;
    if (!signalInfo) return E_NOINTERFACE;
    return signalInfo->SetForwardedSignalInfo(pInfo);
}

STDMETHODIMP CKaiOutputPin::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bEnabled.load();
    return S_OK;
}

STDMETHODIMP CKaiOutputPin::SetEnabled(INT bEnabled) {
    // Stored first, because both the filter's recomputation and DeliverEnabled read the member and
    // not the argument.
    m_bEnabled.store(bEnabled);
    // The largest preroll counts enabled pins only: the filter recomputes it (and again when
    // it prepares an acquisition, so a failure here is not the setter's).
    if (m_pKaiFilter != nullptr) m_pKaiFilter->OutputPrerollSampleCountChanged(this, m_dwPrerollSamples.load());
    // An unconnected pin only keeps the value; CompleteConnect delivers it once there is a peer.
    return IsConnected() ? DeliverEnabled() : S_OK;
}

STDMETHODIMP CKaiOutputPin::DeliverEnabled() {
    KAI_TRY("CKaiOutputPin::DeliverEnabled") {
        std::vector<IKstPin*> pins;
        HRESULT hr = CollectDownstreamPins(pins);
        // Read once, so that all downstream pins get the same value even if another thread changes
        // the switch during the loop.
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
    // The filter works out the largest count over its output pins and hands it to its input pins,
    // so one call here can travel further upstream. The result is the filter's.
    return m_pKaiFilter != nullptr ? m_pKaiFilter->OutputPrerollSampleCountChanged(this, dwCount) : S_OK;
}

// Takes the maximum over the downstream pins in the order they were found. Counts of 100 and 300,
// then a failing pin, then 500 give 300, since the scan stops at the failure. Without any
// downstream pin the count becomes 0.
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
        // Tested only after the loop has released the references. A failed search leaves the
        // stored count as it was.
        if (FAILED(hr)) return hr;
        return SetPrerollSampleCount(dwMax);
    }
    KAI_CATCH_RETURN;
}

// Prepares streaming: it builds a fresh queue if one is wanted, then commits the allocator. The
// queue's constructor runs outside the delivery lock, which is taken only to publish the finished
// pointer.
HRESULT CKaiOutputPin::Active() {
    KAI_TRY("CKaiOutputPin::Active") {
        IPin* pConnected = GetConnected();
        // A disabled or unconnected pin reports success without a queue or a commit, so it does
        // not stop the filter from starting.
        if (m_bEnabled.load() == 0 || pConnected == nullptr) return S_OK;
        // Closes the handles of deletions that have finished and leaves the others for later,
        // without waiting.
        ReapRetiredQueues(false);
        if (m_bUseOutputQueue) {
            // A queue left from an earlier activation is retired first; overwriting the pointer
            // would leak it and its thread.
            RetireOutputQueue(TakeOutputQueue());
            HRESULT hr = S_OK;
            auto* pQueue = new (std::nothrow)
                COutputQueue(pConnected, &hr, bAuto, bQueue, lBatchSize, bBatchExact, lListSize, dwPriority);
            if (pQueue == nullptr) return E_OUTOFMEMORY;
            if (FAILED(hr)) {
                // The constructor reports failure through hr while the object itself exists, so it
                // has to be deleted here.
                delete pQueue;
                return hr;
            }
            CAutoLock deliveryLock(&m_csDelivery);
            m_pOutputQueue = pQueue;
        }
        if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
        const HRESULT hrCommit = m_pAllocator->Commit();
        // After a failed commit the queue is taken out again, so that no delivery finds it on a
        // pin that did not start.
        if (FAILED(hrCommit)) delete TakeOutputQueue();
        return hrCommit;
    }
    KAI_CATCH_RETURN;
}

// Hands ownership of the queue to the caller. The delivery methods hold the same lock for the
// whole of their queue calls, so when this returns none of them is still inside the queue. The
// result may be null, which both RetireOutputQueue and delete accept.
COutputQueue* CKaiOutputPin::TakeOutputQueue() {
    CAutoLock deliveryLock(&m_csDelivery);
    COutputQueue* pQueue = m_pOutputQueue;
    m_pOutputQueue = nullptr;
    return pQueue;
}

// Takes ownership of the queue and must be called without the delivery lock. An idle queue is
// deleted on the spot; a busy one goes to a thread of its own, which gets 100 ms before the caller
// moves on and leaves its handle in m_vecQueueReapers.
void CKaiOutputPin::RetireOutputQueue(COutputQueue* pQueue) {
    if (pQueue == nullptr) return;
    // An idle queue's thread is waiting for work and ends at once.
    if (pQueue->IsIdle()) {
        delete pQueue;
        return;
    }
    DWORD dwThreadId = 0;
    const HANDLE hThread = CreateThread(nullptr, 0, &DeleteQueueProc, pQueue, 0, &dwThreadId);
    if (hThread == nullptr) {
        // Without a helper thread the deletion happens here, and the caller waits as long as it
        // takes.
        delete pQueue;
        return;
    }
    if (WaitForSingleObject(hThread, kBusyQueueWaitMs) == WAIT_OBJECT_0) {
        CloseHandle(hThread);
        return;
    }
    // A sink keeps a sample: the stop goes on without it. The queue's thread sends nothing
    // more once the sink lets go, and the pin waits for the deletion before it goes itself.
    try {
        CAutoLock deliveryLock(&m_csDelivery);
        m_vecQueueReapers.push_back(hThread);
    } catch (...) {
        // The handle could not be recorded, so the destructor would never wait for this thread.
        // The wait is made here instead.
        WaitForSingleObject(hThread, INFINITE);
        CloseHandle(hThread);
    }
}

// With bWait each handle is waited for without limit; otherwise a timeout of 0 only asks whether
// the thread has ended. The delivery lock is held throughout, so the waiting form would hold up
// any delivery; the destructor uses it, Active uses the other.
void CKaiOutputPin::ReapRetiredQueues(bool bWait) {
    CAutoLock deliveryLock(&m_csDelivery);
    auto it = m_vecQueueReapers.begin();
    while (it != m_vecQueueReapers.end()) {
        if (WaitForSingleObject(*it, bWait ? INFINITE : 0) == WAIT_OBJECT_0) {
            CloseHandle(*it);
            // erase returns the element after the removed one, so the iterator must not be
            // advanced as well.
            it = m_vecQueueReapers.erase(it);
        } else {
            ++it;
        }
    }
}

HRESULT CKaiOutputPin::Inactive() {
    // Once taken out under the delivery lock, no delivery uses the queue any more; it is
    // deleted without the lock, since its destructor waits for the queue's thread.
    RetireOutputQueue(TakeOutputQueue());
    m_bRunTimeError = false;
    if (m_pAllocator == nullptr) return VFW_E_NO_ALLOCATOR;
    // Decommitting makes a GetBuffer call blocked on this allocator return with an error, so an
    // upstream thread waiting for a buffer is let go.
    return m_pAllocator->Decommit();
}

// Runs as the last stage of a connection, and a failure returned here fails it. The switch goes
// downstream before the preroll count is fetched, so the count read is the one reported under the
// new switch.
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

// Prefers the downstream pin's allocator and falls back to one from InitAllocator. On success
// *ppAlloc holds one reference for the caller; on failure it is null.
HRESULT CKaiOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) return E_POINTER;
    *ppAlloc = nullptr;
    if (pPin == nullptr) return E_POINTER;
    ALLOCATOR_PROPERTIES prop{};
    // The requirements are optional. After a failed query the structure is cleared again, so
    // partly written values do not reach DecideBufferSize.
    if (FAILED(pPin->GetAllocatorRequirements(&prop))) prop = ALLOCATOR_PROPERTIES{};
    // An alignment of 0 means no wish; 1 is the smallest value an allocator can work with.
    if (prop.cbAlign == 0) prop.cbAlign = 1;

    const auto drop = [ppAlloc] {
        if (*ppAlloc != nullptr) (*ppAlloc)->Release();
        *ppAlloc = nullptr;
    };

    // Only an allocator of the maker carries the sample properties the pins stamp.
    bool bUseDownstream = false;
    if (SUCCEEDED(pPin->GetAllocator(ppAlloc)) && *ppAlloc != nullptr) {
        IUnknown* pMarker = nullptr;
        // The marker interface serves only as a test, so its reference is given back at once.
        if (SUCCEEDED((*ppAlloc)->QueryInterface(IID_IKaiAllocator, reinterpret_cast<void**>(&pMarker))) &&
            pMarker != nullptr) {
            pMarker->Release();
            // If the downstream allocator refuses the buffer sizes, the connection does not fail;
            // the pin tries its own allocator next.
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
    // FALSE says the samples are not read-only, so the receiver may change them in place. A
    // refusal ends the negotiation, with no second allocator tried.
    hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
    if (FAILED(hr)) drop();
    return hr;
}

HRESULT CKaiOutputPin::Deliver(IMediaSample* pSample) {
    // A disabled pin drops the sample and reports success, so the upstream thread keeps streaming.
    if (m_bEnabled.load() == 0) return S_OK;
    if (pSample == nullptr) return E_POINTER;
    {
        CAutoLock deliveryLock(&m_csDelivery);
        if (m_pOutputQueue != nullptr) {
            pSample->AddRef(); // the queue takes this reference over
            LONG nProcessed = 0;
            // Called under the lock, so that TakeOutputQueue cannot detach and delete the queue in
            // the middle of the call.
            return m_pOutputQueue->ReceiveMultiple(&pSample, 1, &nProcessed);
        }
    }
    // A pin that delivers through a queue and has none is inactive (a stop took it away during
    // the delivery): the sample must not go downstream beside the queue's last one.
    if (m_bUseOutputQueue) return VFW_E_NOT_COMMITTED;
    // Without a queue the downstream Receive runs without the delivery lock, so that a flush
    // sent to free a blocked Receive is never held up behind it.
    if (m_pInputPin == nullptr) return VFW_E_NOT_CONNECTED;
    return m_pInputPin->Receive(pSample);
}

HRESULT CKaiOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
    if (ppAlloc == nullptr) return E_POINTER;
    *ppAlloc = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_KaiAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                  reinterpret_cast<void**>(ppAlloc));
    if (SUCCEEDED(hr) && *ppAlloc == nullptr) hr = E_NOINTERFACE;
    return hr;
}

// With a queue the end of stream goes in behind the waiting samples and arrives after them. The
// downstream result is discarded, and an unconnected pin reports success too.
HRESULT CKaiOutputPin::DeliverEndOfStream() {
    {
        CAutoLock deliveryLock(&m_csDelivery);
        if (m_pOutputQueue != nullptr) {
            m_pOutputQueue->EOS();
            return S_OK;
        }
    }
    if (IPin* pConnected = GetConnected()) pConnected->EndOfStream();
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverBeginFlush() {
    // A second begin without an end in between is ignored, so downstream sees begin and end in
    // pairs.
    if (m_bFlushing.load() != 0) return S_OK;
    bool bQueued = false;
    {
        CAutoLock deliveryLock(&m_csDelivery);
        // The flush takes the same route as the samples: through the queue, which discards what is
        // still waiting, or straight to the peer. The peer is called after the lock has been
        // released.
        if (m_pOutputQueue != nullptr) {
            m_pOutputQueue->BeginFlush();
            bQueued = true;
        }
    }
    if (!bQueued) {
        if (IPin* pConnected = GetConnected()) pConnected->BeginFlush();
    }
    m_bFlushing.store(1);
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverEndFlush() {
    // Passes an end on only for a flush that was begun here; a stray one is answered with S_OK.
    if (m_bFlushing.load() != 1) return S_OK;
    bool bQueued = false;
    {
        CAutoLock deliveryLock(&m_csDelivery);
        if (m_pOutputQueue != nullptr) {
            m_pOutputQueue->EndFlush();
            bQueued = true;
        }
    }
    if (!bQueued) {
        if (IPin* pConnected = GetConnected()) pConnected->EndFlush();
    }
    m_bFlushing.store(0);
    return S_OK;
}

HRESULT CKaiOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    {
        CAutoLock deliveryLock(&m_csDelivery);
        // Sent through the queue, the segment keeps its place between the samples before and after
        // it. A direct call without a peer is an error here, unlike for the end of stream.
        if (m_pOutputQueue != nullptr) {
            m_pOutputQueue->NewSegment(tStart, tStop, dRate);
            return S_OK;
        }
    }
    IPin* pConnected = GetConnected();
    if (pConnected == nullptr) return VFW_E_NOT_CONNECTED;
    return pConnected->NewSegment(tStart, tStop, dRate);
}

BOOL CKaiOutputPin::IsEnabled() { return m_bEnabled.load(); }

HRESULT CKaiOutputPin::ReconnectOnce(const AM_MEDIA_TYPE* pmt) {
    // exchange returns the old value, so when several threads ask at once only the first sees 0
    // and reaches the filter. Later calls get S_OK until Connect clears the flag.
    if (m_bReconnectPending.exchange(1) != 0) return S_OK;
    return m_pFilter->ReconnectPin(static_cast<IPin*>(this), pmt);
}

// Takes effect at the next Active. If it is switched on while the pin streams without a queue,
// Deliver answers VFW_E_NOT_COMMITTED until Active has built one.
void CKaiOutputPin::SetUseOutputQueue(BOOL bUse) { m_bUseOutputQueue = bUse; }

// Only stores the values, without checking them. Active passes them to the next queue it builds;
// an existing queue keeps its old ones.
void CKaiOutputPin::SetOutputQueueParams(BOOL bAutoQueue, BOOL bQueueSamples, LONG lBatch, BOOL bExact, LONG lList,
                                         DWORD dwThreadPriority) {
    bAuto = bAutoQueue;
    bQueue = bQueueSamples;
    lBatchSize = lBatch;
    bBatchExact = bExact;
    lListSize = lList;
    dwPriority = dwThreadPriority;
}

// ---- Forwarders to the pin-properties component -------------------------------------------

#define PIN_PROPERTIES_FORWARDER(method, forwarded, type, arg)                                                         \
    HRESULT CKaiOutputPin::method(type arg) {                                                                          \
        if (m_pPinProperties == nullptr) return E_FAIL;                                                                \
        return m_pPinProperties->forwarded(arg);                                                                       \
    }

// Each forwarder returns E_FAIL without a component and otherwise the component's own result.
// ForwardSourceProperties is the one whose target has another name, and unlike SetSourceProperties
// above it lets a null through.
PIN_PROPERTIES_FORWARDER(GetScaleNorm, GetScaleNorm, double*, pdScale)
PIN_PROPERTIES_FORWARDER(SetScaleNorm, SetScaleNorm, double, dScale)
PIN_PROPERTIES_FORWARDER(GetScaleVolt, GetScaleVolt, double*, pdScale)
PIN_PROPERTIES_FORWARDER(SetScaleVolt, SetScaleVolt, double, dScale)
PIN_PROPERTIES_FORWARDER(GetOffset, GetOffset, double*, pdOffset)
PIN_PROPERTIES_FORWARDER(SetOffset, SetOffset, double, dOffset)
PIN_PROPERTIES_FORWARDER(GetUnit, GetUnit, BSTR*, pbstrUnit)
PIN_PROPERTIES_FORWARDER(SetUnit, SetUnit, LPCOLESTR, pszUnit)
PIN_PROPERTIES_FORWARDER(GetSourceProperties, GetSourceProperties, IUnknown**, ppProps)
PIN_PROPERTIES_FORWARDER(ForwardSourceProperties, SetSourceProperties, IUnknown*, pProps)
PIN_PROPERTIES_FORWARDER(GetLabel, GetLabel, BSTR*, pbstrLabel)
PIN_PROPERTIES_FORWARDER(SetLabel, SetLabel, LPCOLESTR, pszLabel)
PIN_PROPERTIES_FORWARDER(GetSensitivity, GetSensitivity, double*, pdSensitivity)
PIN_PROPERTIES_FORWARDER(SetSensitivity, SetSensitivity, double, dSensitivity)
PIN_PROPERTIES_FORWARDER(GetScaleVoltCopy, GetScaleVoltCopy, double*, pdScale)
PIN_PROPERTIES_FORWARDER(SetScaleVoltCopy, SetScaleVoltCopy, double, dScale)
PIN_PROPERTIES_FORWARDER(GetResolution, GetResolution, INT*, piBits)
PIN_PROPERTIES_FORWARDER(SetResolution, SetResolution, INT, iBits)

#undef PIN_PROPERTIES_FORWARDER

HRESULT CKaiOutputPin::CollectDownstreamPins(std::vector<IKstPin*>& pins) {
    // The search lives in the maker's filter, so a pin owned by any other filter cannot look
    // downstream. Whatever was found is handed over even when the result is a failure, so callers
    // must release the pins before they act on it.
    if (m_pKaiFilter == nullptr) return E_UNEXPECTED;
    std::vector<IUnknown*> found;
    const HRESULT hr =
        m_pKaiFilter->CollectConnectedInterfaces(PINDIR_OUTPUT, static_cast<IPin*>(this), IID_IKstPin, found);
    try {
        // Reserving first means that the push_back calls below cannot throw halfway through the
        // handover. If the reservation itself fails, the references are still in found and are
        // released there.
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
