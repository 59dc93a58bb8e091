// Program-wide set-up of the synthesizer filter tests and their fixtures: a private settings
// store with the maker's components registered in it, COM on the main thread, English texts.
#include "synthfilter_support.h"

#include <com_checks.h>
#include <english_texts.h>
#include <mmtimer_testing.h>
#include <server_modules.h>
#include <temp_registry.h>

#include <string>

namespace synthfilter_test {

namespace {

// The components module registered in the program's store, so that the pins find the
// pin-properties component and the allocator by class identifier.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kComponents = kst_test::UseRegisteredComponents(KST_COMPONENTS_MODULE, kst_test::UseEnglishTexts);

} // namespace

CKstMultipleChSynth* NewFilter() {
    HRESULT hr = S_OK;
    auto* pFilter = static_cast<CKstMultipleChSynth*>(CKstMultipleChSynth::CreateInstance(nullptr, &hr));
    EXPECT_EQ(S_OK, hr);
    if (pFilter != nullptr) static_cast<IBaseFilter*>(pFilter)->AddRef();
    return pFilter;
}

CKstMultipleChSynth* NewOpenedFilter() {
    CKstMultipleChSynth* pFilter = NewFilter();
    if (pFilter != nullptr) {
        EXPECT_EQ(S_OK, pFilter->OpenDevice(0, 0));
    }
    return pFilter;
}

PublishedError TakeError() {
    IErrorInfo* pInfo = nullptr;
    if (GetErrorInfo(0, &pInfo) != S_OK || pInfo == nullptr) return {};
    const auto take = [](BSTR text) {
        std::u16string copy = text != nullptr ? std::u16string(text) : std::u16string();
        SysFreeString(text);
        return copy;
    };
    BSTR description = nullptr;
    BSTR source = nullptr;
    pInfo->GetDescription(&description);
    pInfo->GetSource(&source);
    pInfo->Release();
    return {take(description), take(source)};
}

// ---- CNotifyCounter ------------------------------------------------------------------------------

CNotifyCounter* CNotifyCounter::Create() { return new CNotifyCounter(); }

STDMETHODIMP CNotifyCounter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IKstNotifyClient) {
        *ppv = static_cast<IKstNotifyClient*>(this);
        AddRef();
        return S_OK;
    }
    if (riid == IID_IKstNotifyError) {
        *ppv = static_cast<IKstNotifyError*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CNotifyCounter::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) CNotifyCounter::Release() {
    const ULONG n = --m_cRef;
    if (n == 0) delete this;
    return n;
}

STDMETHODIMP CNotifyCounter::OnNotify(IUnknown* /*pSender*/, REFIID riid, INT iCode) {
    std::lock_guard lock(m_mutex);
    ++m_counts[{riid, iCode}];
    m_changed.notify_all();
    return S_OK;
}

STDMETHODIMP CNotifyCounter::OnError(IUnknown* /*pSender*/, REFIID riid, IErrorInfo* pErrorInfo, INT iError) {
    BSTR description = nullptr;
    if (pErrorInfo != nullptr) pErrorInfo->GetDescription(&description);
    std::lock_guard lock(m_mutex);
    m_errors.push_back({riid, iError, description != nullptr ? std::u16string(description) : std::u16string()});
    SysFreeString(description);
    m_changed.notify_all();
    return S_OK;
}

std::vector<CNotifyCounter::Error> CNotifyCounter::Errors() {
    std::lock_guard lock(m_mutex);
    return m_errors;
}

int CNotifyCounter::Count(REFIID riid, INT iCode) {
    std::lock_guard lock(m_mutex);
    const auto it = m_counts.find({riid, iCode});
    return it != m_counts.end() ? it->second : 0;
}

void CNotifyCounter::WaitFor(REFIID riid, INT iCode, int n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
        const auto it = m_counts.find({riid, iCode});
        return it != m_counts.end() && it->second >= n;
    });
}

CAdvise::CAdvise(IUnknown* pFilter, IUnknown* pSink, bool bErrors) {
    CComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(S_OK, pFilter->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)));
    if (!container) return;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &m_point));
    if (m_point) {
        EXPECT_EQ(S_OK, m_point->Advise(pSink, &m_dwCookie));
    }
    if (!bErrors) return;
    EXPECT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyError, &m_errorPoint));
    if (m_errorPoint) {
        EXPECT_EQ(S_OK, m_errorPoint->Advise(pSink, &m_dwErrorCookie));
    }
}

CAdvise::~CAdvise() {
    if (m_point && m_dwCookie != 0) {
        EXPECT_EQ(S_OK, m_point->Unadvise(m_dwCookie));
    }
    if (m_errorPoint && m_dwErrorCookie != 0) {
        EXPECT_EQ(S_OK, m_errorPoint->Unadvise(m_dwErrorCookie));
    }
}

// ---- SynthGraphTest ------------------------------------------------------------------------------

void SynthGraphTest::SetUp() {
    ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs";
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)));
    m_pFilter = NewOpenedFilter();
    ASSERT_NE(nullptr, m_pFilter);
    m_pSink = kst_test::CCaptureSink::Create(16);
    ASSERT_EQ(S_OK, m_graph->AddFilter(m_pFilter, u"Synthesizer"));
    ASSERT_EQ(S_OK, m_graph->AddFilter(m_pSink, u"Sink"));
}

void SynthGraphTest::TearDown() {
    if (m_control) {
        EXPECT_EQ(S_OK, m_control->Stop());
    }
    m_control.Release();
    if (m_graph) {
        EXPECT_TRUE(kst_test::IsReleased(m_graph.Detach()));
    }
    if (m_pSink != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_pSink)));
    }
    if (m_pFilter != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_pFilter)));
    }
    MmTimerTestWaitIdle();
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    MmTimerTestUseManualClock(FALSE);
}

void SynthGraphTest::Connect(int i) {
    CBasePin* pOut = m_pFilter->GetPin(i);
    ASSERT_NE(nullptr, pOut);
    ASSERT_EQ(S_OK, m_graph->ConnectDirect(pOut, m_pSink->Pin(i), nullptr)) << "channel index " << i;
}

void SynthGraphTest::Tick() {
    MmTimerTestStep(static_cast<DWORD>(m_pFilter->m_cDaqBoard.m_iTimerPeriod));
    Barrier();
}

void SynthGraphTest::Barrier() {
    // The worker answers a request before its delivery, so the first request only waits for
    // what came before it; its own delivery may still take the tick's block. The second waits
    // for that delivery and finds nothing new.
    m_pFilter->CallWorker(CKstDaq::CMD_NEWDATA);
    m_pFilter->CallWorker(CKstDaq::CMD_NEWDATA);
}

} // namespace synthfilter_test
