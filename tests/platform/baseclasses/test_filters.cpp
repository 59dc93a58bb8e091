// Test filters on the filter base classes.
#include "test_filters.h"

#include <cstring>

namespace kst_test {

PLATFORM_DEFINE_GUID(CLSID_TestSource, 0x6D1E0A10, 0x4B2C, 0x4A3D, 0x9E, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x01);

CMediaType AudioType(WORD wFormatTag, WORD wBitsPerSample, DWORD nSamplesPerSec) {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = wFormatTag;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = nSamplesPerSec;
    // This holds for the single channel set above. With 16 bits per sample a block is 2 bytes, and
    // at 8000 samples per second that makes 16000 bytes per second.
    wfx.nBlockAlign = static_cast<WORD>(wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * nSamplesPerSec;
    wfx.wBitsPerSample = wBitsPerSample;
    CMediaType mt;
    CreateAudioMediaType(&wfx, &mt, TRUE);
    return mt;
}

// ---- Source ------------------------------------------------------------------------------------

CTestOutputPin::CTestOutputPin(CTestSourceFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(u"test output pin", pFilter, pLock, phr, u"Out") {}

CTestOutputPin::~CTestOutputPin() { delete m_pQueue; }

HRESULT CTestOutputPin::CheckMediaType(const CMediaType* pmt) {
    // S_FALSE is a refusal here: the base class takes a type only on S_OK, so testing this result
    // with SUCCEEDED would be wrong.
    return AcceptListed(m_accepted)(*pmt) ? S_OK : S_FALSE;
}

HRESULT CTestOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
    return ProposeListed(m_proposed, iPosition, pmt);
}

HRESULT CTestOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    // The request is only ever raised. With m_cBuffers at 4, a request for 1 becomes 4 while a
    // request for 8 stays.
    if (pRequest->cBuffers < m_cBuffers) {
        pRequest->cBuffers = m_cBuffers;
    }
    if (pRequest->cbBuffer < m_cbBuffer) {
        pRequest->cbBuffer = m_cbBuffer;
    }
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) {
        return hr;
    }
    // An allocator may grant less than it was asked for, so the granted buffer size is checked
    // again.
    return actual.cbBuffer < m_cbBuffer ? E_FAIL : S_OK;
}

HRESULT CTestOutputPin::CompleteConnect(IPin* pReceivePin) {
    const HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (SUCCEEDED(hr)) {
        ++m_completeConnects;
    }
    return hr;
}

HRESULT CTestOutputPin::BreakConnect() { return CBaseOutputPin::BreakConnect(); }

HRESULT CTestOutputPin::Active() {
    if (m_bUseQueue) {
        delete m_pQueue;
        m_pQueue = nullptr;
        HRESULT hr = S_OK;
        // The queue sends on its own thread, in batches of one sample. It is built before the base
        // class commits the allocator, so a failure here leaves nothing to undo but the queue.
        m_pQueue = new COutputQueue(GetConnected(), &hr, FALSE, TRUE, 1, FALSE, 4);
        if (FAILED(hr)) {
            delete m_pQueue;
            m_pQueue = nullptr;
            return hr;
        }
    }
    return CBaseOutputPin::Active();
}

HRESULT CTestOutputPin::Inactive() {
    // The queue goes first, because it may still hold samples of the allocator that the base class
    // decommits next.
    delete m_pQueue;
    m_pQueue = nullptr;
    return CBaseOutputPin::Inactive();
}

HRESULT CTestOutputPin::Deliver(IMediaSample* pSample) {
    if (m_pQueue != nullptr) {
        // The queue takes over one reference per sample. SendSample releases its own after
        // Deliver, so without this one the sample could return to the allocator while still
        // queued.
        pSample->AddRef();
        return m_pQueue->Receive(pSample);
    }
    return CBaseOutputPin::Deliver(pSample);
}

HRESULT CTestOutputPin::DeliverEndOfStream() {
    if (m_pQueue != nullptr) {
        // End of stream waits in the queue behind the samples already there. S_OK means only that
        // it was queued.
        m_pQueue->EOS();
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndOfStream();
}

HRESULT CTestOutputPin::DeliverBeginFlush() {
    if (m_pQueue != nullptr) {
        m_pQueue->BeginFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverBeginFlush();
}

HRESULT CTestOutputPin::DeliverEndFlush() {
    if (m_pQueue != nullptr) {
        m_pQueue->EndFlush();
        return S_OK;
    }
    return CBaseOutputPin::DeliverEndFlush();
}

HRESULT CTestOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (m_pQueue != nullptr) {
        m_pQueue->NewSegment(tStart, tStop, dRate);
        return S_OK;
    }
    return CBaseOutputPin::DeliverNewSegment(tStart, tStop, dRate);
}

HRESULT CTestOutputPin::SendSample(BYTE value, REFERENCE_TIME t, LONG cb) {
    IMediaSample* pSample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
        return hr;
    }
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    // cb must not exceed the buffer size agreed in DecideBufferSize, as it is used unchecked.
    std::memset(pData, value, static_cast<size_t>(cb));
    pSample->SetActualDataLength(cb);
    // Times count in units of 100 ns, so each sample lasts one microsecond: t = 100 gives a stop
    // time of 110.
    REFERENCE_TIME tStop = t + 10;
    pSample->SetTime(&t, &tStop);
    pSample->SetSyncPoint(TRUE);
    hr = Deliver(pSample);
    pSample->Release();
    return hr;
}

CTestSourceFilter::CTestSourceFilter()
    : CBaseFilter(u"test source", nullptr, &m_csFilter, CLSID_TestSource), m_pin(this, &m_csFilter, nullptr) {}

CTestSourceFilter* CTestSourceFilter::Create() {
    auto* pFilter = new CTestSourceFilter();
    // A new object starts with no references; this one belongs to the caller, who has to release
    // it.
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

// The pin is a member of the filter, so the pointer carries no reference and is good only while
// the filter lives.
CBasePin* CTestSourceFilter::GetPin(int n) { return n == 0 ? &m_pin : nullptr; }

// ---- Sink --------------------------------------------------------------------------------------

CCaptureSink* CreateTestSink() {
    CCaptureSink* pSink = CCaptureSink::CreateNamed({u"In"});
    pSink->Pin()->m_fnAccepts = AcceptListed({});
    return pSink;
}

} // namespace kst_test
