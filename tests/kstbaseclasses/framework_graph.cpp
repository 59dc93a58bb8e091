// Test filters on the framework.
#include "framework_graph.h"

#include "standin_components.h"

#include <chrono>
#include <map>

namespace kst_test {

// These identifiers are just passed to the base-class constructors; the filters are made with new
// in their Create functions, not through COM.
PLATFORM_DEFINE_GUID(CLSID_FrameworkSource, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x01);
PLATFORM_DEFINE_GUID(CLSID_FrameworkTransform, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54,
                     0x02);
PLATFORM_DEFINE_GUID(CLSID_PassThrough, 0x2F4C1D10, 0x7A3B, 0x4C5D, 0x8E, 0x9F, 0x10, 0x21, 0x32, 0x43, 0x54, 0x04);

// The derived fields must agree: one channel of 32 bits gives a block of 4 bytes, and 1000 of them
// a second give 4000 bytes. TRUE attaches the format block, so comparing media types covers these
// values too.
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

// S_FALSE means rejected although it is a success code, so callers must compare with S_OK. A null
// type is rejected the same way.
HRESULT CheckTestType(const CMediaType* pmt) { return pmt != nullptr && *pmt == TestMediaType() ? S_OK : S_FALSE; }

// Position 0 holds the single type on offer, and later positions end the enumeration with a
// success code that is not S_OK.
HRESULT ProposeTestType(int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(TestMediaType());
}

// The values are minimums: a request for 1 buffer of 100 bytes becomes 2 of 100, and 3 of 16
// becomes 3 of 64. The caller's structure stays unchanged because a copy is edited.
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
    // A failure code set by a test is returned before the allocator is touched; a success code in
    // the field has no effect.
    if (FAILED(m_hrDecideBufferSize)) return m_hrDecideBufferSize;
    return SetTwoBuffers(pAlloc, pRequest);
}

CFrameworkSource::CFrameworkSource(REFCLSID clsid) : CKaiSourceFilter(u"framework source", nullptr, clsid) {}

CFrameworkSource* CFrameworkSource::Create(int nPins) {
    auto* pFilter = new CFrameworkSource(CLSID_FrameworkSource);
    // The reference is taken before the pins are added, so a passing AddRef and Release during
    // their creation can't delete the filter. Adding pins after construction also ensures that the
    // CreateOutputPin override is the one called.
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
    // The number is recorded before the knobs are looked at, so failed calls are listed too.
    m_factoryNumbers.push_back(iNumber);
    *ppPin = nullptr;
    // This knob comes first: it yields S_FALSE and a null pin even when m_hrFactory holds a
    // failure.
    if (m_bFactoryNoPin) return S_FALSE;
    HRESULT hr = S_OK;
    if (FAILED(m_hrFactory) && !m_bFactoryFailWithPin) return m_hrFactory;
    *ppPin = new CFrameworkPin(this, &m_csFilter, &hr, pPinName);
    // With m_bFactoryFailWithPin set, the caller gets the failure code and a pin together, and has
    // to deal with both.
    return FAILED(m_hrFactory) ? m_hrFactory : S_OK;
}

void CFrameworkSource::GetPropertyPages(int iCount, GUID* pPages) {
    // The loop stops at the smaller of the caller's count and the list, so entries beyond the list
    // are left unwritten.
    for (int i = 0; i < iCount && static_cast<size_t>(i) < m_ownPages.size(); ++i)
        pPages[i] = m_ownPages[static_cast<size_t>(i)];
}

HRESULT CFrameworkSource::OutputPrerollSampleCountChanged(CKaiOutputPin* pPin, unsigned dwCount) {
    // The call is counted and then passed on, so the base class behaves as it would without the
    // override.
    ++m_prerollChanges;
    return CKaiSourceFilter::OutputPrerollSampleCountChanged(pPin, dwCount);
}

// ---- Capturing pins -------------------------------------------------------------------------

void UseTestType(CCapturePin* pPin) {
    pPin->m_fnAccepts = AcceptListed({TestMediaType()});
    pPin->m_proposed = {TestMediaType()};
}

void OfferMakerAllocator(CCapturePin* pPin) {
    // The allocator is created when the pin asks for it, not here, so the class must be registered
    // by then. A failure of CoCreateInstance goes back to the pin.
    pPin->m_fnMakeAllocator = [](IMemAllocator** ppAllocator) {
        return CoCreateInstance(CLSID_KaiAllocator, nullptr, CLSCTX_INPROC_SERVER, IID_IMemAllocator,
                                reinterpret_cast<void**>(ppAllocator));
    };
}

// ---- Sink and pass-through ---------------------------------------------------------------------

CCaptureSink* CreateRecordingSink() {
    CCaptureSink* pSink = CCaptureSink::CreateNamed({u"In"});
    UseTestType(pSink->Pin());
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
      m_out(this, &m_csFilter, nullptr) {
    UseTestType(&m_in);
}

CPassThrough* CPassThrough::Create() {
    auto* p = new CPassThrough();
    p->AsFilter()->AddRef();
    return p;
}

CBasePin* CPassThrough::GetPin(int n) {
    // The indexes must agree with GetPinCount, which returns 2. The pins are members of the filter
    // and live exactly as long as it does.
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
    auto* pPin = new CCapturePin(this, &m_csFilter, nullptr, pPinName);
    // Both flags are set before the pin is handed over, so the base filter never sees it without
    // them.
    pPin->m_bOwnReferences = true;
    pPin->m_bKstPin = true;
    UseTestType(pPin);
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
    // The error number is written only for invalid settings and a non-null pointer; otherwise the
    // caller's value stays.
    if (!m_bSettingsValid && piError != nullptr) *piError = 1;
    return m_bSettingsValid;
}

// ---- Message window --------------------------------------------------------------------------------

namespace {

constexpr const WCHAR* kWindowClass = u"KstFrameworkTestWindow";

// The mutex guards the logs of all windows, since a test may read a log on one thread while the
// procedure writes on another.
std::mutex g_windowsMutex;
std::map<HWND, std::vector<CMessageWindow::Message>>& WindowLogs() {
    static std::map<HWND, std::vector<CMessageWindow::Message>> logs;
    return logs;
}

} // namespace

CMessageWindow::CMessageWindow() {
    // A static initializer runs once per process, which is needed because registering the same
    // class name a second time fails.
    static const ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &CMessageWindow::Procedure;
        wc.lpszClassName = kWindowClass;
        return RegisterClassW(&wc);
    }();
    (void)atom;
    m_hWnd = CreateWindowExW(0, kWindowClass, u"messages", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(g_windowsMutex);
    // The log is created after the window, and the procedure drops application messages for a
    // window that has no log yet.
    WindowLogs()[m_hWnd];
}

CMessageWindow::~CMessageWindow() {
    // DestroyWindow calls the procedure before it returns, so it runs without the mutex, which the
    // procedure may lock and which is not recursive. Erasing the log afterwards gives a reused
    // handle a fresh start.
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
    // Swapping under the lock means a message arriving meanwhile lands either in this result or in
    // the next, never in both.
    messages.swap(WindowLogs()[m_hWnd]);
    return messages;
}

LRESULT CMessageWindow::Procedure(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // WM_APP itself is recorded and answered with 0. Lower messages, including those sent while
    // the window is created and destroyed, get the default handling. Posted messages arrive here
    // only when the window's thread dispatches them.
    if (uMsg >= WM_APP) {
        std::lock_guard<std::mutex> lock(g_windowsMutex);
        const auto it = WindowLogs().find(hWnd);
        if (it != WindowLogs().end()) it->second.push_back({uMsg, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(hWnd, uMsg, wParam, lParam);
}

} // namespace kst_test
