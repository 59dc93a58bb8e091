// Test filters on the framework.
#include "framework_graph.h"

#include "standin_components.h"

#include <chrono>
#include <map>

namespace kst_test {

PLATFORM_DEFINE_GUID(CLSID_FrameworkSource, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x01);
PLATFORM_DEFINE_GUID(CLSID_FrameworkTransform, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54,
                     0x02);
PLATFORM_DEFINE_GUID(CLSID_RecordingSink, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x03);
PLATFORM_DEFINE_GUID(CLSID_PassThrough, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x04);

CMediaType TestMediaType() {
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = 1000;
    wfx.nBlockAlign = 4;
    wfx.nAvgBytesPerSec = 4000;
    wfx.wBitsPerSample = 32;
    CMediaType mt;
    CreateAudioMediaType(&wfx, &mt, TRUE);
    return mt;
}

namespace {

HRESULT CheckTestType(const CMediaType* pmt) { return pmt != nullptr && *pmt == TestMediaType() ? S_OK : S_FALSE; }

HRESULT ProposeTestType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(TestMediaType());
}

HRESULT SetTwoBuffers(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    ALLOCATOR_PROPERTIES request = *pRequest;
    request.cBuffers = std::max<LONG>(request.cBuffers, 2);
    request.cbBuffer = std::max<LONG>(request.cbBuffer, 64);
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(&request, &actual);
}

} // namespace

// ---- Framework source ------------------------------------------------------------------------

CFrameworkPin::CFrameworkPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CKaiOutputPin(u"framework pin", pFilter, pLock, phr, pName) {}

HRESULT CFrameworkPin::CheckMediaType(const CMediaType* pmt) { return CheckTestType(pmt); }

HRESULT CFrameworkPin::GetMediaType(int iPosition, CMediaType* pmt) { return ProposeTestType(iPosition, pmt); }

HRESULT CFrameworkPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (FAILED(m_hrDecideBufferSize)) return m_hrDecideBufferSize;
    return SetTwoBuffers(pAlloc, pRequest);
}

CFrameworkSource::CFrameworkSource(REFCLSID clsid) : CKaiSourceFilter(u"framework source", nullptr, clsid) {}

CFrameworkSource* CFrameworkSource::Create(int nPins) {
    auto* pFilter = new CFrameworkSource(CLSID_FrameworkSource);
    pFilter->AsFilter()->AddRef();
    for (int i = 0; i < nPins; ++i)
        pFilter->AddOutputPin();
    return pFilter;
}

int CFrameworkSource::GetPinCount() {
    CAutoLock lock(&m_csFilter);
    return static_cast<int>(m_vecInputPins.size() + m_vecOutputPins.size());
}

HRESULT CFrameworkSource::CreateOutputPin(LPCWSTR /*pObjectName*/, LPCWSTR pPinName, int iNumber,
                                          CKaiOutputPin** ppPin) {
    m_factoryNumbers.push_back(iNumber);
    *ppPin = nullptr;
    if (m_bFactoryNoPin) return S_FALSE;
    HRESULT hr = S_OK;
    if (FAILED(m_hrFactory) && !m_bFactoryFailWithPin) return m_hrFactory;
    *ppPin = new CFrameworkPin(this, &m_csFilter, &hr, pPinName);
    return FAILED(m_hrFactory) ? m_hrFactory : S_OK;
}

void CFrameworkSource::GetPropertyPages(int iCount, GUID* pPages) {
    for (int i = 0; i < iCount && static_cast<size_t>(i) < m_ownPages.size(); ++i)
        pPages[i] = m_ownPages[static_cast<size_t>(i)];
}

HRESULT CFrameworkSource::OutputPrerollSampleCountChanged(CKaiOutputPin* pPin, unsigned dwCount) {
    ++m_prerollChanges;
    return CKaiSourceFilter::OutputPrerollSampleCountChanged(pPin, dwCount);
}

// ---- Recording input pin ---------------------------------------------------------------------

CRecordingInputPin::CRecordingInputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(u"recording input pin", pFilter, pLock, phr, pName) {}

CRecordingInputPin::~CRecordingInputPin() {
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
}

HRESULT CRecordingInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKstPin && m_bKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CRecordingInputPin::CheckMediaType(const CMediaType* pmt) {
    return m_bRefuseTypes ? S_FALSE : CheckTestType(pmt);
}

HRESULT CRecordingInputPin::GetMediaType(int iPosition, CMediaType* pmt) { return ProposeTestType(iPosition, pmt); }

STDMETHODIMP CRecordingInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (m_bOfferMakerAllocator) {
        CAutoLock lock(m_pLock);
        if (m_pAllocator == nullptr) {
            const HRESULT hr = CoCreateInstance(CLSID_KaiAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                                reinterpret_cast<void**>(&m_pAllocator));
            if (FAILED(hr)) return hr;
        }
    }
    const HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (SUCCEEDED(hr)) m_pOfferedAllocator = *ppAllocator;
    return hr;
}

STDMETHODIMP CRecordingInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    ++m_notifyAllocatorCalls;
    m_pNotifiedAllocator = pAllocator;
    m_bNotifiedReadOnly = bReadOnly;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

STDMETHODIMP CRecordingInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) return hr;
    if (m_onSample) m_onSample(pSample);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_samples;
    }
    m_received.notify_all();
    return m_hrReceive;
}

bool CRecordingInputPin::WaitForSamples(int n) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_received.wait_for(lock, std::chrono::seconds(30), [&] { return m_samples.load() >= n; });
}

STDMETHODIMP CRecordingInputPin::EndOfStream() {
    ++m_endOfStreams;
    return S_OK;
}

STDMETHODIMP CRecordingInputPin::BeginFlush() {
    ++m_beginFlushes;
    if (m_onBeginFlush) m_onBeginFlush();
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CRecordingInputPin::EndFlush() {
    ++m_endFlushes;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CRecordingInputPin::GetPinProperties(IUnknown** ppProps) {
    if (ppProps == nullptr) return E_POINTER;
    *ppProps = nullptr;
    return E_FAIL;
}

STDMETHODIMP CRecordingInputPin::SetSourceProperties(IUnknown* pProps) {
    if (pProps != nullptr) pProps->AddRef();
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
    m_pSourceProperties = pProps;
    return S_OK;
}

STDMETHODIMP CRecordingInputPin::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bEnabled.load();
    return S_OK;
}

STDMETHODIMP CRecordingInputPin::SetEnabled(INT bEnabled) {
    ++m_setEnabledCalls;
    if (FAILED(m_hrSetEnabled)) return m_hrSetEnabled;
    m_bEnabled.store(bEnabled);
    return S_OK;
}

STDMETHODIMP CRecordingInputPin::GetPrerollSampleCount(UINT* pdwCount) {
    if (pdwCount == nullptr) return E_POINTER;
    if (FAILED(m_hrGetPreroll)) return m_hrGetPreroll;
    *pdwCount = m_dwPrerollReport;
    return S_OK;
}

STDMETHODIMP CRecordingInputPin::SetPrerollSampleCount(UINT dwCount) {
    m_dwPrerollSet = dwCount;
    return S_OK;
}

ULONG CListedInputPin::NonDelegatingRelease() {
    const LONG c = --m_cRef;
    if (c == 0) delete this;
    return static_cast<ULONG>(c);
}

// ---- Sink and pass-through ---------------------------------------------------------------------

CRecordingSink::CRecordingSink()
    : CBaseFilter(u"recording sink", nullptr, &m_csFilter, CLSID_RecordingSink),
      m_pin(this, &m_csFilter, nullptr, u"In") {}

CRecordingSink* CRecordingSink::Create() {
    auto* pSink = new CRecordingSink();
    pSink->AsFilter()->AddRef();
    return pSink;
}

CPlainOutputPin::CPlainOutputPin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr)
    : CBaseOutputPin(u"plain output pin", pFilter, pLock, phr, u"Out") {}

HRESULT CPlainOutputPin::CheckMediaType(const CMediaType* pmt) { return CheckTestType(pmt); }

HRESULT CPlainOutputPin::GetMediaType(int iPosition, CMediaType* pmt) { return ProposeTestType(iPosition, pmt); }

HRESULT CPlainOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    return SetTwoBuffers(pAlloc, pRequest);
}

CPassThrough::CPassThrough()
    : CBaseFilter(u"pass-through", nullptr, &m_csFilter, CLSID_PassThrough), m_in(this, &m_csFilter, nullptr, u"In"),
      m_out(this, &m_csFilter, nullptr) {}

CPassThrough* CPassThrough::Create() {
    auto* p = new CPassThrough();
    p->AsFilter()->AddRef();
    return p;
}

CBasePin* CPassThrough::GetPin(int n) {
    if (n == 0) return &m_in;
    if (n == 1) return &m_out;
    return nullptr;
}

// ---- Filter with input pins ------------------------------------------------------------------------

CFrameworkTransform::CFrameworkTransform()
    : CKaiBaseFilter(u"framework transform", nullptr, CLSID_FrameworkTransform) {}

CFrameworkTransform* CFrameworkTransform::Create(int nInputs, int nOutputs) {
    auto* p = new CFrameworkTransform();
    p->AsFilter()->AddRef();
    for (int i = 0; i < nInputs; ++i)
        p->AddInputPin();
    for (int i = 0; i < nOutputs; ++i)
        p->AddOutputPin();
    return p;
}

int CFrameworkTransform::GetPinCount() {
    CAutoLock lock(&m_csFilter);
    return static_cast<int>(m_vecInputPins.size() + m_vecOutputPins.size());
}

HRESULT CFrameworkTransform::CreateInputPin(LPCWSTR /*pObjectName*/, LPCWSTR pPinName, int /*iNumber*/,
                                            CBasePin** ppPin) {
    auto* pPin = new CListedInputPin(this, &m_csFilter, nullptr, pPinName);
    pPin->m_bKstPin = true;
    *ppPin = pPin;
    return S_OK;
}

HRESULT CFrameworkTransform::CreateOutputPin(LPCWSTR /*pObjectName*/, LPCWSTR pPinName, int /*iNumber*/,
                                             CKaiOutputPin** ppPin) {
    HRESULT hr = S_OK;
    *ppPin = new CFrameworkPin(this, &m_csFilter, &hr, pPinName);
    return S_OK;
}

BOOL CFrameworkTransform::CheckSettings(int* piError) {
    ++m_checkSettingsCalls;
    if (!m_bSettingsValid && piError != nullptr) *piError = 1;
    return m_bSettingsValid;
}

// ---- Message window --------------------------------------------------------------------------------

namespace {

constexpr const WCHAR* kWindowClass = u"KstFrameworkTestWindow";

std::mutex g_windowsMutex;
std::map<HWND, std::vector<CMessageWindow::Message>>& WindowLogs() {
    static std::map<HWND, std::vector<CMessageWindow::Message>> logs;
    return logs;
}

} // namespace

CMessageWindow::CMessageWindow() {
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CMessageWindow::Procedure;
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc);
    }();
    (void)atom;
    m_hWnd = CreateWindowExW(0, kWindowClass, u"messages", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    WindowLogs()[m_hWnd];
}

CMessageWindow::~CMessageWindow() {
    DestroyWindow(m_hWnd);
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    WindowLogs().erase(m_hWnd);
}

std::vector<CMessageWindow::Message> CMessageWindow::Messages() const {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    return WindowLogs()[m_hWnd];
}

std::vector<CMessageWindow::Message> CMessageWindow::Take() {
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    std::vector<Message> messages;
    messages.swap(WindowLogs()[m_hWnd]);
    return messages;
}

LRESULT CMessageWindow::Procedure(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg >= WM_APP) {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto it = WindowLogs().find(hWnd);
        if (it != WindowLogs().end()) it->second.push_back({uMsg, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

} // namespace kst_test
