// CKstDaq: construction, interface lookup, the streaming states (Pause, Stop, Run), the worker
// and request threads and the settings check. Delivery, bookkeeping, sizes and the control
// interfaces live in the kstdaq_*.cpp files beside this one.
#include "kstdaq.h"

#include "kstsourcepin.h"

#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <platform/kernel.h>

#include <algorithm>

// A worker thread turns board data into timed media samples, controlled by commands: Pause creates
// it with CMD_INIT and CMD_PAUSE, Activate starts a sequence, and a second thread passes on stop
// requests so that their callers need not wait. After each command GetAndDeliverData fetches
// waiting data and runs passes over the delivery pins, in which PrerollManagment decides how many
// samples a pin takes, and with which flags and times. UpdateSequenceState derives the phase of
// the current block from the pins' counters, and that phase chooses the next pass. m_iAcqState is
// shared by these steps: 0 idle, 1 acquiring, 2 stop requested, 3 ending now.
KAI_SOURCE("source filter/daq shared/kstdaq");

// ---- Construction --------------------------------------------------------------------------

CKstDaq::CKstDaq(LPUNKNOWN pUnk, REFCLSID clsid, CDaqBoard* pDaqBoard)
    : CKaiSourceFilter(u"CKstDaq", pUnk, clsid), CAMThread(nullptr), m_pDaqBoard(pDaqBoard) {
    // A failed event stays null; the request thread then never starts its wait.
    m_hRequestQuitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Both events reset themselves when a wait is released and start unsignalled. Several stop
    // requests made before the request thread wakes therefore merge into one.
    m_hRequestEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // One buffer offset, starting at sample 0. GetAndDeliverData moves all entries forward by the
    // samples a pass consumed.
    m_vec_iBufIndex.assign(1, 0);
}

// The request thread waits on the two event handles and is not joined here, so Stop must have
// ended it before the filter is destroyed.
CKstDaq::~CKstDaq() {
    m_vecDeliveryPins.clear();
    m_vecAmplHistory.clear();
    m_vec_iBufIndex.clear();
    if (m_hRequestEvent != nullptr) CloseHandle(m_hRequestEvent);
    if (m_hRequestQuitEvent != nullptr) CloseHandle(m_hRequestQuitEvent);
    m_hRequestEvent = nullptr;
    m_hRequestQuitEvent = nullptr;
}

// All versions of an interface are answered with the pointer to the newest one, which works
// because a later version keeps the method order of the earlier ones and appends its own.
HRESULT CKstDaq::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IKstDaqCommon || riid == IID_IKstDaqCommon2)
        return GetInterface(static_cast<IKstDaqCommon2*>(this), ppv);
    if (riid == IID_IKstDaqSampling || riid == IID_IKstDaqSampling2 || riid == IID_IKstDaqSampling3 ||
        riid == IID_IKstDaqSampling4 || riid == IID_IKstDaqSampling5 || riid == IID_IKstDaqSampling6 ||
        riid == IID_IKstDaqSampling7)
        return GetInterface(static_cast<IKstDaqSampling7*>(this), ppv);
    if (riid == IID_IKstSequence || riid == IID_IKstSequence2)
        return GetInterface(static_cast<IKstSequence2*>(this), ppv);
    if (riid == IID_IKstTrigger || riid == IID_IKstTrigger2 || riid == IID_IKstTrigger3 || riid == IID_IKstTrigger4 ||
        riid == IID_IKstTrigger5)
        return GetInterface(static_cast<IKstTrigger5*>(this), ppv);
    // The counter interfaces depend on the two support flags. Without the matching flag the
    // request falls through to the base class.
    if ((riid == IID_IKstDaqCounter && m_bCounterSupported) || (riid == IID_IKstDaqCounter2 && m_bCounter2Supported))
        return GetInterface(static_cast<IKstDaqCounter2*>(this), ppv);
    if (riid == IID_IConnectionPointContainer) return GetInterface(static_cast<IConnectionPointContainer*>(this), ppv);
    if (riid == IID_IKstSignalDelay2) return GetInterface(static_cast<IKstSignalDelay2*>(this), ppv);
    return CKaiSourceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// ---- Streaming states and threads ------------------------------------------------------------

namespace {

// What a request thread is started with: its engine and the quit event that only it waits on,
// so that a pause that starts the next request thread cannot reset the quit of one still ending.
struct RequestThreadStart {
    CKstDaq* pThis;
    HANDLE hQuit;
};

} // namespace

bool CKstDaq::OnWorkerThread() const noexcept {
    const DWORD dwWorker = m_dwWorkerThreadId.load();
    return dwWorker != 0 && dwWorker == GetCurrentThreadId();
}

namespace {

// The result of a thread that could not be created, from its error (a thread limit, memory);
// E_FAIL when the creation set none.
HRESULT ThreadCreationResult() noexcept {
    const DWORD dwError = GetLastError();
    return dwError != ERROR_SUCCESS ? HRESULT_FROM_WIN32(dwError) : E_FAIL;
}

} // namespace

STDMETHODIMP CKstDaq::Pause() {
    KAI_TRY("CKstDaq::Pause") {
        // From a client's callback on the worker: the worker cannot wait for itself.
        if (OnWorkerThread()) KAI_REPORT_HR(VFW_E_WRONG_STATE);
        HRESULT hrInit = S_OK;
        HRESULT hrThread = S_OK; // a thread of the acquisition that could not be created
        HRESULT hr = S_OK;
        {
            CAutoLock accessLock(&m_AccessLock);
            CAutoLock filterLock(&m_csFilter);
            hr = CKaiSourceFilter::Pause();
            if (m_State.load() == State_Paused) {
                bool bWorker = true;
                if (!ThreadExists()) {
                    SetLastError(ERROR_SUCCESS); // a creation refused for want of its events sets none
                    if (!Create()) {
                        hrThread = ThreadCreationResult();
                        bWorker = false;
                    } else {
                        hrInit = static_cast<HRESULT>(CallWorker(CMD_INIT));
                        if (FAILED(hrInit)) {
                            // The worker has ended itself; a later pause creates a new one.
                            Close();
                        } else {
                            hr = static_cast<HRESULT>(CallWorker(CMD_PAUSE));
                        }
                    }
                }
                if (bWorker && SUCCEEDED(hrInit)) hrThread = StartRequestThread();
            }
        }
        if (FAILED(hrThread)) {
            // Without its worker or request thread no data or stop could ever come: the filter
            // goes back to stopped, the worker and the pins with it. The locks are released,
            // since the worker may be inside a client's callback that takes the filter lock.
            Stop();
            KAI_THROW_HR(hrThread);
        }
        if (FAILED(hrInit)) KAI_THROW_HR(hrInit);
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::StartRequestThread() {
    if (m_hRequestQuitEvent == nullptr) m_hRequestQuitEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ResetEvent(m_hRequestQuitEvent);
    ResetEvent(m_hRequestEvent);
    if (m_hRequestThread != nullptr) return S_OK;
    if (m_hRequestQuitEvent == nullptr || m_hRequestEvent == nullptr) return E_OUTOFMEMORY;
    auto* pStart = new (std::nothrow) RequestThreadStart{this, m_hRequestQuitEvent};
    if (pStart == nullptr) return E_OUTOFMEMORY;
    DWORD dwThreadId = 0;
    SetLastError(ERROR_SUCCESS);
    m_hRequestThread = CreateThread(nullptr, 0, &CKstDaq::RequestThreadProc, pStart, 0, &dwThreadId);
    if (m_hRequestThread == nullptr) {
        const HRESULT hr = ThreadCreationResult();
        delete pStart;
        return hr;
    }
    m_dwRequestThreadId = dwThreadId;
    return S_OK;
}

STDMETHODIMP CKstDaq::Stop() {
    KAI_TRY("CKstDaq::Stop") {
        // From a client's callback on the worker: the worker cannot wait for its own end.
        if (OnWorkerThread()) KAI_REPORT_HR(VFW_E_WRONG_STATE);
        HRESULT hr = S_OK;
        HRESULT hrStop = S_OK;
        HANDLE hRequestThread = nullptr;
        HANDLE hRequestQuit = nullptr;
        {
            CAutoLock accessLock(&m_AccessLock);
            {
                CAutoLock filterLock(&m_csFilter);
                hr = CKaiSourceFilter::Stop();
                m_bWorkerStopping = ThreadExists() != FALSE;
            }
            // The pins are stopped. The worker may be inside a client's callback that takes the
            // filter lock, so its answer is awaited under the access lock only; until then the
            // pins refuse connection changes (WorkerStopping), since the worker may still be
            // inside a delivery on one of them.
            if (ThreadExists()) {
                hrStop = static_cast<HRESULT>(CallWorker(CMD_STOP));
                if (SUCCEEDED(hrStop)) Close();
            }
            m_bWorkerStopping = false;
            if (SUCCEEDED(hrStop)) {
                // Taken over under the access lock, as Pause starts it: a later pause starts a
                // new request thread, and only this call closes the old one.
                hRequestThread = m_hRequestThread;
                hRequestQuit = m_hRequestQuitEvent;
                m_hRequestThread = nullptr;
                m_dwRequestThreadId = 0;
                if (hRequestThread != nullptr) {
                    m_hRequestQuitEvent = nullptr; // the next request thread gets a new one
                    SetEvent(hRequestQuit);
                }
                ResetEvent(m_hRequestEvent);
            }
        }
        // The request thread keeps running when the worker did not answer.
        if (FAILED(hrStop)) KAI_THROW_HR(hrStop);
        if (hRequestThread != nullptr) {
            // Outside the locks: the request thread takes the access lock before it looks at its quit.
            WaitForSingleObject(hRequestThread, INFINITE);
            CloseHandle(hRequestThread);
            if (hRequestQuit != nullptr) CloseHandle(hRequestQuit);
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::Run(REFERENCE_TIME tStart) {
    CAutoLock accessLock(&m_AccessLock);
    if (m_State.load() == State_Stopped) {
        // Paused here, without the filter lock, so that a pause that fails can stop the
        // worker again; the access lock keeps the filter paused until the base's run.
        const HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    return CKaiSourceFilter::Run(tStart);
}

DWORD CKstDaq::RequestThreadProc(LPVOID pv) {
    const RequestThreadStart start = *static_cast<RequestThreadStart*>(pv);
    delete static_cast<RequestThreadStart*>(pv);
    CKstDaq* pThis = start.pThis;
    SetThreadPriority(GetCurrentThread(), pThis->m_iThreadPriority);
    const HANDLE handles[2] = {pThis->m_hRequestEvent, start.hQuit};
    for (;;) {
        const DWORD dwWait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (dwWait != WAIT_OBJECT_0) return 0; // the quit event, or a failed wait
        CAutoLock accessLock(&pThis->m_AccessLock);
        // A stop that came first has set the quit under the access lock: its worker is gone.
        if (WaitForSingleObject(start.hQuit, 0) == WAIT_OBJECT_0) return 0;
        if (pThis->ThreadExists()) pThis->CallWorker(CMD_STOPREQUEST);
    }
}

DWORD CKstDaq::RunWorkerThread() {
    m_dwWorkerThreadId = GetCurrentThreadId();
    const DWORD dwResult = RunWorker();
    m_dwWorkerThreadId = 0;
    return dwResult;
}

DWORD CKstDaq::RunWorker() {
    for (;;) {
        const DWORD dwRequest = GetRequest();
        if (dwRequest == CMD_INIT) break;
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    const HRESULT hrCreate = OnThreadCreate();
    if (FAILED(hrCreate)) {
        OnThreadDestroy();
        Reply(static_cast<DWORD>(hrCreate));
        return 1;
    }
    Reply(S_OK);
    SetThreadPriority(GetCurrentThread(), m_iThreadPriority);
    RunRequestLoop();
    return FAILED(OnThreadDestroy()) ? 1 : 0;
}

// Handles one command at a time until CMD_STOP. A failed command stops the board but not the loop,
// so the worker remains able to answer later commands; otherwise their callers would wait without
// end.
HRESULT CKstDaq::RunRequestLoop() {
    HRESULT hr = S_OK;
    for (;;) {
        const DWORD dwRequest = GetRequest();
        hr = RequestProcessing(dwRequest);
        if (FAILED(hr) && m_pDaqBoard != nullptr) m_pDaqBoard->Stop();
        GetAndDeliverData(); // every request is followed by one delivery attempt
        if (dwRequest == CMD_STOP) break;
    }
    // CMD_STOP has already stopped the board, but a delivery attempt followed it, so the board is
    // stopped once more before the thread leaves.
    if (m_pDaqBoard != nullptr) m_pDaqBoard->Stop();
    return hr;
}

HRESULT CKstDaq::RequestProcessing(DWORD dwRequest) {
    switch (dwRequest) {
    case CMD_PAUSE: {
        Reply(S_OK);
        KAI_TRY("CKstDaq::RequestProcessing") {
            m_iTriggerWait = 0;
            m_bBlockLimited = m_llSamplesPerBlock.load() != 0;
            m_llRemainingSamples = m_llSamplesPerBlock.load();
            m_iActBlockCount = m_iBlockCount.load();
            m_bNewData = false;

            DWORD dwSamples = 0;
            KAI_THROW_IF_FAILED(ComputeDaqSamplesPerChannel(&dwSamples));
            KAI_THROW_IF_NULL(m_pDaqBoard);
            KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerChannel(dwSamples));

            KAI_THROW_IF_FAILED(PrepareActivePins());
            // The largest preroll of the pins that take part, whatever was reported before.
            DWORD dwMaxPreroll = 0;
            for (const CKstSourcePin* pPin : m_vecDeliveryPins)
                dwMaxPreroll = std::max(dwMaxPreroll, pPin->PrerollSamples());
            m_dwMaxPrerollSamples = dwMaxPreroll;

            KAI_THROW_IF_FAILED(PrepareAmplHistory());
            m_vecAmplHistory.assign(static_cast<std::size_t>(std::max(m_iActivePinCount, 0)),
                                    std::vector<double>(static_cast<std::size_t>(m_iAmplHistoryLength), 0.0));

            m_llBlockEndTime = m_llBlockStartTime = 0;
            m_llStreamSamples = 0;
            m_dwSpecialCaseFlags = 0;
            m_iStopState = KSTSTOPSTATE_NONE;
            m_iTriggerState = KSTTRIGGERSTATE_NOT_ARMED;
            m_bNotifyBoardError = true;
            m_iAcqState = AcqIdle;
            SetSequenceState(SeqPrepared);
            m_iNewSamples = 0;
            m_iPassPinIndex = 0;

            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            if (dwMode == 0) ArmNextBlock();
            return S_OK;
        }
        KAI_CATCH_RETURN;
    }
    case CMD_STOP:
        if (m_pDaqBoard != nullptr) m_pDaqBoard->Stop();
        Reply(S_OK);
        return S_OK;
    case CMD_NEWDATA:
        m_bNewData = m_pDaqBoard != nullptr && m_pDaqBoard->IsStarted() != FALSE;
        Reply(S_OK);
        return S_OK;
    case CMD_ACTIVATE: {
        // StartSequence's index is taken before the answer, so the sender sees it on return;
        // an activation that is ignored leaves the running sequence's index alone.
        if (m_iAcqState == AcqIdle && m_bActivateWithIndex) m_iSequenceIndex = m_iActivateSequenceIndex;
        Reply(S_OK);
        if (m_iAcqState != AcqIdle) return S_OK; // already active
        KAI_TRY("CKstDaq::RequestProcessing") {
            m_bDiscontinuity = 1;
            m_dwSpecialCaseFlags = 0; // nothing of an earlier pass carries into the new sequence
            m_dwActBlockIndex = 0;
            m_llRemainingSamples = m_llSamplesPerBlock.load();
            m_iActBlockCount = m_iBlockCount.load();
            KAI_THROW_IF_NULL(m_pDaqBoard);
            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            if (dwMode != 0) {
                m_iTriggerWait = 1;
                ArmNextBlock();
            }
            m_iStopState = KSTSTOPSTATE_NONE;
            m_iTriggerState = KSTTRIGGERSTATE_NOT_ARMED;
            m_bNotifyBoardError = true;
            m_iAcqState = AcqRunning;
            ResetDeliveryPins();
            SetSequenceState(SeqWaitingForData);
            m_iNewSamples = 0;
            return StartBoard();
        }
        KAI_CATCH_RETURN;
    }
    case CMD_STOPREQUEST: {
        Reply(S_OK);
        if (m_iAcqState != AcqRunning) return S_OK;
        KAI_TRY("CKstDaq::RequestProcessing") {
            KAI_THROW_IF_NULL(m_pDaqBoard);
            HRESULT hr = S_OK;
            const int iState = UpdateSequenceState();
            if (iState == SeqWaitingForData) {
                m_iStopState = KSTSTOPSTATE_BEFORE_DATA;
            } else if (iState == SeqBlockClosed) {
                m_iStopState = KSTSTOPSTATE_AFTER_BLOCK;
            } else {
                m_iAcqState = AcqStopRequested; // the next delivery decides how the sequence ends
                return S_OK;
            }
            NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE);
            if (iState == SeqBlockClosed) {
                // The closing sample belongs to the block that has just ended.
                if (m_dwActBlockIndex.load() > 0) m_dwActBlockIndex.fetch_sub(1);
                m_dwSpecialCaseFlags = SpecialEndOfSequence;
                hr = DeliverPass(0, false);
            }
            m_iTriggerWait = 0;
            m_iAcqState = AcqIdle;
            SetSequenceState(SeqClosed);
            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            if (dwMode != 0) m_pDaqBoard->Stop();
            return hr;
        }
        KAI_CATCH_RETURN;
    }
    default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        return E_NOTIMPL;
    }
}

// Checks that the channel used for triggering is connected. This matters for trigger source 2 and
// when at least one output is connected; other settings pass. A failed check is notified to the
// client as well as returned.
BOOL CKstDaq::CheckSettings(int* piError) {
    KAI_TRY("CKstDaq::CheckSettings") {
        if (piError != nullptr) *piError = 0;
        bool bConnected = false;
        {
            CAutoLock lock(&m_csFilter);
            for (CKaiOutputPin* pPin : m_vecOutputPins)
                bConnected = bConnected || (pPin != nullptr && pPin->IsConnected());
        }
        INT iSource = 0;
        GetTriggerSource(&iSource);
        if (bConnected && iSource == 2) {
            INT iChannel = -1;
            INT iCount = 0;
            GetTriggerChannel(&iChannel);
            GetChannelCount(&iCount);
            // The channel number is checked against the range before GetPin. A number outside it
            // is treated like an unconnected channel.
            CBasePin* pPin = iChannel >= 0 && iChannel < iCount ? GetPin(iChannel) : nullptr;
            if (pPin == nullptr || !pPin->IsConnected()) {
                NotifyError(KSTNOTIFY_SOURCE_SETTINGS, KSTERROR_INVALID_SETTINGS);
                return FALSE;
            }
        }
        return TRUE;
    }
    catch (...) {
        Kairon::Exception::DiscardCurrentException(kaiOperation, __LINE__);
        return FALSE;
    }
}
