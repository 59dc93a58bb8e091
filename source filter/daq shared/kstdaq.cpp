// CKstDaq: construction, interface lookup, streaming states and the worker, block delivery,
// preroll and sequence bookkeeping, rate and block-size computation, and the control
// interfaces the engine implements itself.
#include "kstdaq.h"

#include "kstsourcepin.h"

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <platform/kernel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// A worker thread turns board data into timed media samples, controlled by commands: Pause creates
// it with CMD_INIT and CMD_PAUSE, Activate starts a sequence, and a second thread passes on stop
// requests so that their callers need not wait. After each command GetAndDeliverData fetches
// waiting data and runs passes over the delivery pins, in which PrerollManagment decides how many
// samples a pin takes, and with which flags and times. UpdateSequenceState derives the phase of
// the current block from the pins' counters, and that phase chooses the next pass. m_iAcqState is
// shared by these steps: 0 idle, 1 acquiring, 2 stop requested, 3 ending now.
KAI_SOURCE("source filter/daq shared/kstdaq");

namespace {

constexpr double kUnitsPerSecond = 10000000.0; // reference time units (100 ns) per second
// The largest signed 64-bit number, because m_llSamplesPerBlock and m_llRemainingSamples are
// signed.
constexpr ULONGLONG kLargestBlock = 0x7FFFFFFFFFFFFFFFull;
// The limit that Activate checks its time against and that GetActivateTimeMax reports.
constexpr double kMaxActivateTime = 10.0;

// Reference time of n samples at a rate, truncated.
REFERENCE_TIME SampleTime(double dSamples, double dRate) noexcept {
    // The multiplication comes first, so precision is lost in a single division: 1000 samples at
    // 44100 Hz give 226757.37, returned as 226757. The rate must not be zero; callers check it
    // beforehand.
    return static_cast<REFERENCE_TIME>(dSamples * kUnitsPerSecond / dRate);
}

// The system time as a reference time (100-ns units since 1601-01-01).
REFERENCE_TIME SystemReferenceTime() noexcept {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    // FILETIME holds two 32-bit halves. The high half is widened before the shift, since shifting
    // a 32-bit value by 32 would be undefined.
    return static_cast<REFERENCE_TIME>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

} // namespace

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

STDMETHODIMP CKstDaq::Pause() {
    KAI_TRY("CKstDaq::Pause") {
        // The worker's start result is kept apart from hr so that it can be thrown after the inner
        // scope has released both locks.
        HRESULT hrInit = S_OK;
        HRESULT hr = S_OK;
        {
            // Pause and Stop take m_AccessLock before the filter lock. Keep this order in new
            // code, because the reverse order on another thread could deadlock.
            CAutoLock accessLock(&m_AccessLock);
            CAutoLock filterLock(&m_csFilter);
            hr = CKaiSourceFilter::Pause();
            if (m_State.load() == State_Paused) {
                bool bWorker = true;
                // When the filter goes from running back to paused the worker still exists. It
                // gets no command then, and its acquisition state is left as it is.
                if (!ThreadExists()) {
                    if (!Create()) {
                        hr = E_FAIL;
                        bWorker = false;
                    } else {
                        // The worker answers CMD_INIT after OnThreadCreate has finished, so this
                        // call returns the real result of the thread's setup.
                        hrInit = static_cast<HRESULT>(CallWorker(CMD_INIT));
                        if (FAILED(hrInit)) {
                            // The worker has ended itself; a later pause creates a new one.
                            Close();
                        } else {
                            // CMD_PAUSE is answered before its preparation begins. A failure in
                            // the preparation is therefore handled on the worker, where
                            // RunRequestLoop stops the board, and does not appear in this result.
                            hr = static_cast<HRESULT>(CallWorker(CMD_PAUSE));
                        }
                    }
                }
                if (bWorker && SUCCEEDED(hrInit)) {
                    // Stop signals the quit event even when no request thread is waiting, so the
                    // signal can remain set. Without this reset a new request thread would end at
                    // once, and an old stop request would reach the new acquisition.
                    ResetEvent(m_hRequestQuitEvent);
                    ResetEvent(m_hRequestEvent);
                    // The handle is still set if an earlier Stop failed to reach the worker. That
                    // request thread then goes on serving, and no second one is created.
                    if (m_hRequestThread == nullptr) {
                        DWORD dwThreadId = 0;
                        m_hRequestThread = CreateThread(nullptr, 0, &CKstDaq::RequestThreadProc, this, 0, &dwThreadId);
                        m_dwRequestThreadId = dwThreadId;
                    }
                }
            }
        }
        if (FAILED(hrInit)) KAI_THROW_HR(hrInit);
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::Stop() {
    KAI_TRY("CKstDaq::Stop") {
        HRESULT hr = S_OK;
        HRESULT hrStop = S_OK;
        {
            CAutoLock accessLock(&m_AccessLock);
            CAutoLock filterLock(&m_csFilter);
            hr = CKaiSourceFilter::Stop();
            if (ThreadExists()) {
                // The call blocks until the worker has replied, and Close then waits for the
                // thread to end. Both locks are held all this time, so code on the worker's way
                // out must not wait for either of them.
                hrStop = static_cast<HRESULT>(CallWorker(CMD_STOP));
                if (SUCCEEDED(hrStop)) Close();
            }
        }
        // The request thread keeps running when the worker did not answer.
        if (FAILED(hrStop)) KAI_THROW_HR(hrStop);
        // This wait happens after the locks are released. The request thread takes m_AccessLock
        // before it calls the worker, so waiting for it with that lock held could block for ever.
        SetEvent(m_hRequestQuitEvent);
        if (m_hRequestThread != nullptr) {
            WaitForSingleObject(m_hRequestThread, INFINITE);
            CloseHandle(m_hRequestThread);
            m_hRequestThread = nullptr;
            m_dwRequestThreadId = 0;
        }
        // Drops a stop request that came in while the threads were being shut down.
        ResetEvent(m_hRequestEvent);
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::Run(REFERENCE_TIME tStart) {
    // Running starts no acquisition by itself; CMD_ACTIVATE does that. The lock keeps the state
    // change from overlapping with Pause, Stop or a stop request being passed on.
    CAutoLock accessLock(&m_AccessLock);
    return CKaiSourceFilter::Run(tStart);
}

// Body of the request thread. It makes the blocking worker call on behalf of RequestStop, which
// merely sets an event and returns.
DWORD CKstDaq::RequestThreadProc(LPVOID pv) {
    auto* pThis = static_cast<CKstDaq*>(pv);
    SetThreadPriority(GetCurrentThread(), pThis->m_iThreadPriority);
    const HANDLE handles[2] = {pThis->m_hRequestEvent, pThis->m_hRequestQuitEvent};
    if (handles[0] == nullptr || handles[1] == nullptr) return 0;
    for (;;) {
        // When both events are signalled, Windows reports the lower index. A waiting stop request
        // is therefore handled before the quit event ends the thread.
        const DWORD dwWait = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        if (dwWait != WAIT_OBJECT_0) return 0; // the quit event, or a failed wait
        CAutoLock accessLock(&pThis->m_AccessLock);
        // The existence test and the call share m_AccessLock, so Stop cannot close the worker
        // between them.
        if (pThis->ThreadExists()) pThis->CallWorker(CMD_STOPREQUEST);
    }
}

// The worker's life has three parts: a handshake that accepts nothing but CMD_INIT, the request
// loop, and the teardown in OnThreadDestroy.
DWORD CKstDaq::RunWorkerThread() {
    for (;;) {
        const DWORD dwRequest = GetRequest();
        // The loop is left without a reply. The caller stays blocked until the result of
        // OnThreadCreate is known and sent below.
        if (dwRequest == CMD_INIT) break;
        Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
    const HRESULT hrCreate = OnThreadCreate();
    if (FAILED(hrCreate)) {
        // The teardown also runs after a failed setup, so an override of OnThreadDestroy must cope
        // with resources that were partly created.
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

// Each command is answered exactly once, since CallWorker blocks its caller until Reply. Commands
// with long work reply first and do the work afterwards; their later failures are seen by
// RunRequestLoop alone.
HRESULT CKstDaq::RequestProcessing(DWORD dwRequest) {
    switch (dwRequest) {
    case CMD_PAUSE: {
        Reply(S_OK);
        KAI_TRY("CKstDaq::RequestProcessing") {
            m_iTriggerWait = 0;
            m_bBlockLimited = m_llSamplesPerBlock.load() != 0;
            m_llRemainingSamples = m_llSamplesPerBlock.load();
            // A working copy of the block count. ProcessStopRequest may lower it to end a sequence
            // early without changing the number the client has set.
            m_iActBlockCount = m_iBlockCount.load();
            m_bNewData = false;

            DWORD dwSamples = 0;
            // The board's block per channel is one media sample long at the current rate, rounded
            // to the step the board accepts.
            KAI_THROW_IF_FAILED(ComputeDaqSamplesPerChannel(&dwSamples));
            KAI_THROW_IF_NULL(m_pDaqBoard);
            KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerChannel(dwSamples));

            KAI_THROW_IF_FAILED(PrepareActivePins());

            // This must come before the assignment below, which uses the history length it
            // computes. With monitoring switched off the length is 0 and the histories are empty.
            KAI_THROW_IF_FAILED(PrepareAmplHistory());
            m_vecAmplHistory.assign(static_cast<std::size_t>(std::max(m_iActivePinCount, 0)),
                                    std::vector<double>(static_cast<std::size_t>(m_iAmplHistoryLength), 0.0));

            m_llBlockEndTime = m_llBlockStartTime = 0;
            m_iStopState = 1;
            m_iTriggerState = 1;
            // Allows one board error to be notified. The flag is cleared with the first report, so
            // a failing board does not flood the client.
            m_bNotifyBoardError = true;
            m_iAcqState = 0;
            SetSequenceState(SeqPrepared);
            m_iNewSamples = 0;
            m_iPassPinIndex = 0;

            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            // In mode 0 the board is armed once here. In the other modes CMD_ACTIVATE arms it for
            // the first block and PrepareForNextBlock for the later ones.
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
        // A data signal can arrive after the board has been stopped. It is ignored then, so
        // GetAndDeliverData does not try to fetch.
        m_bNewData = m_pDaqBoard != nullptr && m_pDaqBoard->IsStarted() != FALSE;
        Reply(S_OK);
        return S_OK;
    case CMD_ACTIVATE: {
        Reply(S_OK);
        if (m_iAcqState != 0) return S_OK; // already active
        KAI_TRY("CKstDaq::RequestProcessing") {
            // Marks a break in the stream. GetAndDeliverData then dates the stream anew, and
            // TakeDiscontinuity passes the mark on to the pins.
            m_bDiscontinuity = 1;
            m_dwActBlockIndex = 0;
            // The counters are set here as well as in CMD_PAUSE, because several sequences can run
            // one after another while the same worker lives.
            m_llRemainingSamples = m_llSamplesPerBlock.load();
            m_iActBlockCount = m_iBlockCount.load();
            KAI_THROW_IF_NULL(m_pDaqBoard);
            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            if (dwMode != 0) {
                // Value 1 means waiting for the trigger, 2 that it has come, 0 that no trigger is
                // involved. NotifyGetNewData makes the step from 1 to 2.
                m_iTriggerWait = 1;
                ArmNextBlock();
            }
            m_iStopState = 1;
            m_iTriggerState = 1;
            m_bNotifyBoardError = true;
            m_iAcqState = 1;
            // The pins must be reset before the state becomes SeqWaitingForData.
            // UpdateSequenceState leaves that state as soon as it finds a pin with m_bBlockStarted
            // set, so leftovers of the last sequence would start a block without data.
            ResetDeliveryPins();
            SetSequenceState(SeqWaitingForData);
            m_iNewSamples = 0;
            return StartBoard();
        }
        KAI_CATCH_RETURN;
    }
    case CMD_STOPREQUEST: {
        Reply(S_OK);
        // Nothing is left to do when idle, and a stop that is already pending or under way is not
        // started a second time.
        if (m_iAcqState != 1) return S_OK;
        KAI_TRY("CKstDaq::RequestProcessing") {
            KAI_THROW_IF_NULL(m_pDaqBoard);
            HRESULT hr = S_OK;
            const int iState = UpdateSequenceState();
            // No pin has started a block yet, so the sequence can close at once and no closing
            // sample is needed.
            if (iState == SeqWaitingForData) {
                m_iStopState = 5;
            } else if (iState == SeqBlockClosed) {
                m_iStopState = 3;
            } else {
                // Inside a block the decision is left to ProcessStopRequest, which compares the
                // stop time with what the block and the sequence still need.
                m_iAcqState = 2; // the next delivery decides how the sequence ends
                return S_OK;
            }
            NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE);
            if (iState == SeqBlockClosed) {
                // The closing sample belongs to the block that has just ended.
                if (m_dwActBlockIndex.load() > 0) m_dwActBlockIndex.fetch_sub(1);
                // The flags must be set before the pass, and the pass must carry 0 samples,
                // because PrerollManagment throws when flags meet samples.
                m_dwSpecialCaseFlags = SpecialEndOfSequence;
                hr = DeliverPass(0, false);
            }
            m_iTriggerWait = 0;
            m_iAcqState = 0;
            SetSequenceState(SeqClosed);
            DWORD dwMode = 0;
            KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
            // A board that runs on triggers would otherwise stay armed for the next block. In mode
            // 0 it keeps running, ready for another activation.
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

// ---- Delivery --------------------------------------------------------------------------------

HRESULT CKstDaq::DeliverPass(int iSamples, bool bNotifyAmplitude) {
    // A pass that failed half-way must not shift the next pass's idea of its last pin.
    m_iPassPinIndex = 0;
    // PrerollManagment raises this to the largest count a pin took. If no pin asks, it stays 0,
    // which GetAndDeliverData uses to leave its loop.
    m_dwPassSamples = 0;
    return DeliverBlock(iSamples, bNotifyAmplitude);
}

// One delivery attempt: fetch if new data was signalled, settle a pending stop, then run passes
// until the waiting samples are used up or the sequence pauses or ends. Samples left over stay in
// m_iNewSamples for the next attempt.
HRESULT CKstDaq::GetAndDeliverData() {
    KAI_TRY("CKstDaq::GetAndDeliverData") {
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        KAI_THROW_IF_FALSE(dRate > 0.0);

        if (m_bNewData) {
            // Cleared before the fetch, so a fetch that fails is not repeated by the next command
            // without a new data signal.
            m_bNewData = false;
            KAI_THROW_IF_FAILED(FetchBlock());
        }
        if (m_bDiscontinuity != 0) {
            // The first waiting sample is dated back by the duration of the waiting samples.
            const double dNow = static_cast<double>(SystemReferenceTime());
            // With 4410 samples waiting at 44100 Hz the start lies 0.1 s, or 1000000 units, before
            // now. This is repeated on each attempt until a pin has taken the discontinuity, so
            // the time fits the first samples really delivered.
            const auto t = static_cast<REFERENCE_TIME>(dNow - (m_iNewSamples * kUnitsPerSecond) / dRate);
            m_llBlockEndTime = m_llBlockStartTime = m_llStreamStartTime = t;
        }
        // A pending stop is settled after this test, so it waits until samples are there. The
        // board's samples are what carries the block to its end.
        if (m_iAcqState == 0 || m_iNewSamples <= 0) return S_OK;

        ProcessStopRequest();
        if (m_iAcqState == 3) {
            // Ending now depends on the phase. A block of limited size that is still in its
            // preroll gets one media sample of data, so that it is not empty; a block in its data
            // has its remainder set to 0, which leads on to the samples after the data. The range
            // test relies on the order of the state constants.
            const int iState = UpdateSequenceState();
            if (iState == SeqWaitingForData) {
                SetSequenceState(SeqClosed); // nothing was delivered; the sequence is over
            } else if (iState >= SeqPrerollFirstBlock && iState <= SeqDataBeginsLaterBlock) {
                m_llRemainingSamples = static_cast<LONGLONG>(CalcMediaSampleLen(dRate));
            } else if (iState == SeqData) {
                m_llRemainingSamples = 0;
            }
        }

        bool bContinue = true;
        // One pass per turn. The state is read again each time, since the pass before it may have
        // completed a phase.
        while (bContinue) {
            const bool bAmplOn = m_bSignalAmplOn.load();
            const int iState = UpdateSequenceState();
            if (iState == SeqClosed) {
                bContinue = false;
            } else if (iState == SeqBlockDone) {
                // After a closing sample the loop ends even if samples are waiting. The next
                // block, if there is one, begins with a later attempt.
                bContinue = false;
                m_dwSpecialCaseFlags = SpecialEndOfBlock;
                // The last-block test is unsigned: a block count of 0 never ends by itself.
                if (m_dwActBlockIndex.load() >= static_cast<DWORD>(m_iActBlockCount - 1) || m_iAcqState == 3) {
                    // The last block of the sequence ends here. With a count of 3 the block index
                    // runs 0, 1, 2, and index 2 meets the test against 2. The acquisition is
                    // marked idle and both end flags go out on one closing sample.
                    m_iTriggerWait = 0;
                    m_iAcqState = 0;
                    m_dwSpecialCaseFlags = SpecialEndOfBlock | SpecialEndOfSequence;
                }
                KAI_THROW_IF_FAILED(DeliverPass(0, bAmplOn));
            } else if (iState == SeqBlockClosed && m_iAcqState == 3) {
                // The stop came between two blocks. The last block has already reported its end,
                // so the closing sample carries the end of the sequence alone.
                bContinue = false;
                m_iTriggerWait = 0;
                m_iAcqState = 0;
                m_dwSpecialCaseFlags = SpecialEndOfSequence;
                KAI_THROW_IF_FAILED(DeliverPass(0, bAmplOn));
            } else {
                // The amplitude is notified when the history index is back at 0, so once per
                // history length. With 10 entries that is every tenth pass, the first one
                // included.
                const bool bNotify = bAmplOn && m_iAmplHistoryIndex == 0;
                KAI_THROW_IF_FAILED(DeliverPass(m_iNewSamples, bNotify));
                if (bAmplOn && m_iAmplHistoryLength > 0) {
                    if (++m_iAmplHistoryIndex >= m_iAmplHistoryLength) m_iAmplHistoryIndex = 0;
                }
                const int iStateAfter = UpdateSequenceState();
                const DWORD dwPass = m_dwPassSamples;
                // The pass count is the largest number a pin took, so a pin that skipped its
                // surplus preroll does not hold the others back.
                m_iNewSamples -= static_cast<int>(dwPass);
                // With no samples left one more turn is made if the block is done, so that its
                // closing sample goes out now and does not wait for more data.
                if (m_iNewSamples <= 0) bContinue = iStateAfter == SeqBlockDone;
                // A pass that took nothing and changed nothing would repeat for ever (no pins).
                if (dwPass == 0 && iStateAfter == iState) bContinue = false;
                // End first, then start = end: each pass starts where the previous one ended.
                m_llBlockEndTime += SampleTime(static_cast<double>(dwPass), dRate);
                m_llBlockStartTime = m_llBlockEndTime;
                for (int& iIndex : m_vec_iBufIndex) {
                    iIndex += static_cast<int>(dwPass);
                    // While samples remain, each offset must still point into the buffer; reading
                    // on would otherwise leave it, so the attempt fails here.
                    KAI_THROW_IF_FALSE_NAMED(m_iNewSamples == 0 || iIndex < m_iBufSize,
                                             u"m_vec_iBufIndex[i] < m_iBufSize");
                }
            }
            // Runs after each turn, because a closing sample as well as a data pass can complete a
            // block.
            KAI_THROW_IF_FAILED(PrepareForNextBlock());
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Moves on to the next block once the current one is closed. In all other states it changes no
// counters of its own, so calling it after each pass does no harm.
HRESULT CKstDaq::PrepareForNextBlock() {
    KAI_TRY("CKstDaq::PrepareForNextBlock") {
        const int iState = UpdateSequenceState();
        if (iState == SeqBlockClosed || iState == SeqClosed) {
            // UpdateSequenceState goes from SeqBlockClosed into a new preroll when it sees
            // m_bBlockStarted on a pin. The bookkeeping of the ended block is therefore cleared
            // before the state is evaluated again.
            for (CKstSourcePin* pPin : m_vecDeliveryPins)
                pPin->ClearBlockBookkeeping();
        }
        if (iState != SeqBlockClosed) return S_OK;
        m_dwActBlockIndex.fetch_add(1);
        m_llRemainingSamples = m_llSamplesPerBlock.load();
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMode = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
        if (dwMode == 0) return S_OK; // free running: the stream goes on without a break
        // The waiting mark is set before arming so that a trigger arriving right away is noticed.
        // Time passes between triggered blocks, so the next one starts with a discontinuity and a
        // newly dated start time.
        m_iTriggerWait = 1;
        m_bDiscontinuity = 1;
        return ArmNextBlock();
    }
    KAI_CATCH_RETURN;
}

// Evaluates the outcome of getting data. An error ends the sequence properly for the pins; a
// success may be the moment the trigger was seen.
HRESULT CKstDaq::NotifyGetNewData(HRESULT hr) {
    KAI_TRY("CKstDaq::NotifyGetNewData") {
        KAI_THROW_IF_NULL(m_pDaqBoard);
        // S_FALSE counts as a failure here too, since the test is for S_OK and not for success.
        if (hr != S_OK) {
            m_iNewSamples = 0;
            m_pDaqBoard->Stop();
            if (m_bNotifyBoardError) {
                NotifyError(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED);
                m_bNotifyBoardError = false; // once per acquisition
            }
            if (m_iAcqState != 0) {
                m_bDiscontinuity = 0;
                m_dwSpecialCaseFlags = SpecialEndOfSequence;
                // If the block is already closed, repeating its end would break the order the pins
                // keep. Otherwise the closing sample ends the block and the sequence together.
                if (UpdateSequenceState() != SeqBlockClosed) m_dwSpecialCaseFlags |= SpecialEndOfBlock;
                m_iTriggerWait = 0;
                m_iAcqState = 0;
                // The state is closed before the pass. The closing sample takes its flags from
                // m_dwSpecialCaseFlags, so it does not depend on the state. While a sequence is
                // active, the result of this delivery replaces the board's error.
                SetSequenceState(SeqClosed);
                return DeliverPass(0, false);
            }
            return hr;
        }
        DWORD dwMode = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetTriggerMode(&dwMode));
        // The board no longer waits although the engine still does, so the trigger has come.
        // Changing m_iTriggerWait to 2 makes this branch run once per armed block, and the client
        // gets one notification.
        if (dwMode != 0 && !m_pDaqBoard->IsWaitingForTrigger() && m_iTriggerWait == 1 && m_iAcqState != 0) {
            m_iTriggerState = 3;
            m_iTriggerWait = 2;
            NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Publishes the trigger state after the board start. Modes 1 and 2 lead to state 2, waiting for a
// trigger; other modes, and a mode that cannot be read, give state 1.
void CKstDaq::OnBoardStarted(HRESULT hr) {
    if (hr != S_OK) {
        NotifyError(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED);
        // The error has been reported here, so NotifyGetNewData does not report the same failure
        // again.
        m_bNotifyBoardError = false;
        return;
    }
    DWORD dwMode = 0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetTriggerMode(&dwMode))) dwMode = 0;
    if (dwMode == 1 || dwMode == 2) {
        m_iTriggerState = 2;
        NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE);
    } else {
        m_iTriggerState = 1;
    }
}

// Works out how many passes make up one amplitude interval. An interval of 0.5 s with media
// samples of 0.1 s gives 5 + 0.5, truncated to 5 entries.
HRESULT CKstDaq::PrepareAmplHistory() {
    m_iAmplHistoryIndex = 0;
    m_iAmplHistoryLength = 0;
    if (m_bSignalAmplOn.load()) {
        const double dMediaSample = m_dMediaSampleLenTime.load();
        if (dMediaSample > 0.0) {
            const double dLength = m_dSignalAmplInterval.load() / dMediaSample + 0.5;
            // The upper limit is compared as a double before the conversion, because a very long
            // interval would not fit an int.
            m_iAmplHistoryLength = dLength >= MaxAmplHistoryLength ? MaxAmplHistoryLength
                                                                   : (dLength >= 1.0 ? static_cast<int>(dLength) : 0);
        }
        // An interval shorter than about half a media sample still needs one entry; the peak is
        // then reported with each data pass.
        if (m_iAmplHistoryLength == 0) m_iAmplHistoryLength = 1;
    }
    return S_OK;
}

// Stores the peak of channel k at the current history position. On notification the client learns
// the highest peak in the history, which covers the latest passes as a ring.
void CKstDaq::RecordSignalAmplitude(int k, double dPeakPercent, bool bNotify) {
    if (!m_bSignalAmplOn.load() || k < 0 || static_cast<std::size_t>(k) >= m_vecAmplHistory.size()) return;
    std::vector<double>& history = m_vecAmplHistory[static_cast<std::size_t>(k)];
    // Histories that were not prepared for monitoring (switched on while running) stay empty.
    if (m_iAmplHistoryIndex < 0 || static_cast<std::size_t>(m_iAmplHistoryIndex) >= history.size()) return;
    history[static_cast<std::size_t>(m_iAmplHistoryIndex)] = dPeakPercent;
    if (!bNotify) return;
    const auto it = std::max_element(history.begin(), history.end()); // the first one on ties
    // Both values are stored before the notification, so a client that calls GetActSignalAmpl in
    // response finds them.
    m_dActSignalAmpl = *it;
    m_iActSignalAmplChannel = k;
    NotifyClient(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE);
}

// ---- Preroll and sequence bookkeeping ----------------------------------------------------------

void CKstDaq::SetSequenceState(int iState) { m_iSeqState = iState; }

void CKstDaq::ResetDeliveryPins() {
    for (CKstSourcePin* pPin : m_vecDeliveryPins)
        pPin->ResetSequence();
}

// Advances the block's phase as far as the pins' counters allow. Tests with anyPin mean a phase
// has begun, tests with everyPin that it is complete. With an empty pin list the first is false
// and the second true, so without pins a waiting sequence keeps waiting.
int CKstDaq::UpdateSequenceState() {
    const auto anyPin = [this](auto&& predicate) {
        return std::any_of(m_vecDeliveryPins.begin(), m_vecDeliveryPins.end(), predicate);
    };
    const auto everyPin = [this](auto&& predicate) {
        return std::all_of(m_vecDeliveryPins.begin(), m_vecDeliveryPins.end(), predicate);
    };
    const bool bFirstBlock = m_dwActBlockIndex.load() == 0;

    // Each test sees the state the tests before it left, so one call may advance several states.
    int s = m_iSeqState;
    // A block begins with its first sample on one of the pins. The block index tells the first
    // block from later ones.
    if ((s == SeqWaitingForData || s == SeqBlockClosed) &&
        anyPin([](const CKstSourcePin* p) { return p->m_bBlockStarted; })) {
        SetSequenceState(bFirstBlock ? SeqPrerollFirstBlock : SeqPrerollLaterBlock);
    }
    s = m_iSeqState;
    // A pin without preroll has 0 of 0 samples done and meets this at once, so a block without
    // preroll moves straight on to its data.
    if ((s == SeqPrerollFirstBlock || s == SeqPrerollLaterBlock) &&
        everyPin([](const CKstSourcePin* p) { return p->m_dwPrerollDone >= p->PrerollSamples(); })) {
        SetSequenceState(bFirstBlock ? SeqDataBeginsFirstBlock : SeqDataBeginsLaterBlock);
    }
    s = m_iSeqState;
    if ((s == SeqDataBeginsFirstBlock || s == SeqDataBeginsLaterBlock) &&
        anyPin([](const CKstSourcePin* p) { return p->m_llBlockSamplesDone > 0; })) {
        SetSequenceState(SeqData);
    }
    s = m_iSeqState;
    // The data is over when a limited block has no samples left, or when an unlimited one is told
    // to end. PrerollManagment uses the same condition to choose its branch, so both places must
    // be changed together.
    if (s == SeqData &&
        ((m_bBlockLimited.load() && m_llRemainingSamples == 0) || (!m_bBlockLimited.load() && m_iAcqState == 3))) {
        SetSequenceState(SeqPostrollBegins);
    }
    s = m_iSeqState;
    // With no preroll on any pin no sample will ever be counted after the data. The second
    // condition then steps on, and the same call reaches SeqBlockDone: 0 of 0 samples are done
    // there too.
    if (s == SeqPostrollBegins && (anyPin([](const CKstSourcePin* p) { return p->m_dwPostrollDone > 0; }) ||
                                   (m_dwMaxPrerollSamples.load() == 0 && !m_vecDeliveryPins.empty()))) {
        SetSequenceState(SeqPostroll);
    }
    s = m_iSeqState;
    if (s == SeqPostroll &&
        everyPin([](const CKstSourcePin* p) { return p->m_dwPostrollDone >= p->PrerollSamples(); })) {
        SetSequenceState(SeqBlockDone);
    }
    s = m_iSeqState;
    // The next two steps depend on flags that were really delivered. A block is closed when all
    // pins have reported its end, not when its samples are used up.
    if (s == SeqBlockDone &&
        everyPin([](const CKstSourcePin* p) { return p->m_cKaiSeqState.Has(CKaiSequenceMonitor::EndOfBlock); })) {
        SetSequenceState(SeqBlockClosed);
    }
    s = m_iSeqState;
    if (s == SeqBlockClosed &&
        everyPin([](const CKstSourcePin* p) { return p->m_cKaiSeqState.Has(CKaiSequenceMonitor::EndOfSequence); })) {
        SetSequenceState(SeqClosed);
    }
    return m_iSeqState;
}

// Turns the one mark of the filter into one mark per pin. The first pin to ask distributes it, and
// each pin then uses up its own, so a pin that is skipping preroll keeps its mark for its first
// real sample.
bool CKstDaq::TakeDiscontinuity(int iPin) {
    if (iPin < 0 || static_cast<std::size_t>(iPin) >= m_vecDeliveryPins.size()) return false;
    if (m_bDiscontinuity != 0) {
        for (CKstSourcePin* pPin : m_vecDeliveryPins)
            pPin->m_bDiscontinuityPending = true;
        // Clearing the shared mark also stops GetAndDeliverData from dating the stream anew.
        m_bDiscontinuity = 0;
    }
    CKstSourcePin* pPin = m_vecDeliveryPins[static_cast<std::size_t>(iPin)];
    if (!pPin->m_bDiscontinuityPending) return false;
    pPin->m_bDiscontinuityPending = false;
    return true;
}

// Decides one pin's part of a pass and must be called once for each delivery pin, in one order. On
// entry *pdwSamples is the number available, on return the number to deliver; *piFirst moves past
// skipped samples. A block passes through preroll, data and the samples after it, and closing
// samples with no data are handled separately.
HRESULT CKstDaq::PrerollManagment(int iPin, DWORD* pdwSamples, int* piFirst, BOOL* pbPreroll, BOOL* pbSkip,
                                  BOOL* pbStartOfBlock, BOOL* pbEndOfBlock, BOOL* pbStartOfSeq, BOOL* pbEndOfSeq,
                                  BOOL* pbDiscontinuity, double* pdMediaStart, double* pdMediaStop,
                                  REFERENCE_TIME* ptStart, REFERENCE_TIME* ptStop) {
    if (iPin < 0 || static_cast<std::size_t>(iPin) >= m_vecDeliveryPins.size()) return E_INVALIDARG;
    KAI_TRY("CKstDaq::PrerollManagment") {
        KAI_THROW_IF_NULL(pdwSamples);
        KAI_THROW_IF_NULL(piFirst);
        KAI_THROW_IF_NULL(pbPreroll);
        KAI_THROW_IF_NULL(pbSkip);
        KAI_THROW_IF_NULL(pbStartOfBlock);
        KAI_THROW_IF_NULL(pbEndOfBlock);
        KAI_THROW_IF_NULL(pbStartOfSeq);
        KAI_THROW_IF_NULL(pbEndOfSeq);
        KAI_THROW_IF_NULL(pbDiscontinuity);
        KAI_THROW_IF_NULL(pdMediaStart);
        KAI_THROW_IF_NULL(pdMediaStop);
        KAI_THROW_IF_NULL(ptStart);
        KAI_THROW_IF_NULL(ptStop);
        CKstSourcePin& cPin = *m_vecDeliveryPins[static_cast<std::size_t>(iPin)];
        const DWORD P = cPin.PrerollSamples(); // read once: a client may change it meanwhile
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        // One media sample in samples, the upper limit for all three phases. The call also throws
        // for a rate that is not positive, which protects the divisions below.
        const ULONGLONG L = CalcMediaSampleLen(dRate);
        const DWORD dwAvailable = *pdwSamples;

        *pbSkip = FALSE;
        *pbPreroll = FALSE;
        *pbStartOfBlock = FALSE;
        *pbEndOfBlock = FALSE;
        *pbStartOfSeq = FALSE;
        *pbEndOfSeq = FALSE;
        *ptStart = m_llBlockStartTime;
        *ptStop = m_llBlockStartTime;

        DWORD n = 0;
        if (m_dwSpecialCaseFlags != 0) {
            if (dwAvailable != 0) {
                // Cleared before the throw, so that the next pass is not refused for the same
                // reason.
                m_dwSpecialCaseFlags = 0;
                KAI_THROW_TEXT(u"CKstDaq::PrerollManagment special case flags are not reseted");
            }
            const DWORD dwFlags = m_dwSpecialCaseFlags;
            *pbDiscontinuity = (dwFlags & SpecialDiscontinuity) != 0;
            *pbStartOfSeq = (dwFlags & SpecialStartOfSequence) != 0;
            *pbEndOfSeq = (dwFlags & SpecialEndOfSequence) != 0;
            *pbStartOfBlock = (dwFlags & SpecialStartOfBlock) != 0;
            *pbEndOfBlock = (dwFlags & SpecialEndOfBlock) != 0;
            if (*pbEndOfSeq) {
                // The closing sample completes whatever this pin has not reported yet.
                const CKaiSequenceState& state = cPin.m_cKaiSeqState;
                // If an error ends the sequence before this pin got anything, its single closing
                // sample reports the start and end of both sequence and block. A pin that has
                // already reported the end of the sequence does not report it again.
                if (!state.Has(CKaiSequenceMonitor::StartOfSequence)) *pbStartOfSeq = TRUE;
                if (!state.Has(CKaiSequenceMonitor::StartOfBlock)) {
                    *pbStartOfBlock = TRUE;
                    *pbDiscontinuity = TRUE;
                    cPin.m_bBlockStarted = true;
                }
                if (!state.Has(CKaiSequenceMonitor::EndOfBlock)) *pbEndOfBlock = TRUE;
                if (state.Has(CKaiSequenceMonitor::EndOfSequence)) *pbEndOfSeq = FALSE;
            }
        } else {
            const DWORD dwMax = m_dwMaxPrerollSamples.load();
            if (cPin.m_dwPrerollSkipped + cPin.m_dwPrerollDone < dwMax) {
                // Preroll before the data; pins with a smaller preroll skip the surplus.
                *pbPreroll = TRUE;
                // Shorter prerolls are placed at the end of the longest one, so the data begins at
                // the same sample on all pins. With a maximum of 1000 and P = 400, the first 600
                // samples are skipped.
                const DWORD dwSkip = dwMax > P ? dwMax - P : 0;
                n = static_cast<DWORD>(std::min<ULONGLONG>(dwAvailable, L));
                // With L = 500 and those numbers, the first pass falls wholly within the 600 and
                // is skipped, leaving m_dwPrerollSkipped at 500.
                if (cPin.m_dwPrerollSkipped + n <= dwSkip) {
                    cPin.m_dwPrerollSkipped += n;
                    n = 0;
                    *pbSkip = TRUE;
                } else {
                    // The second pass skips the missing 100 and delivers 500 + 500 - 600 = 400
                    // samples, starting 100 later in buffer and time. Skipped and done then add up
                    // to 1000, and the preroll is over.
                    const DWORD dwAdvance = dwSkip - cPin.m_dwPrerollSkipped;
                    n = cPin.m_dwPrerollSkipped + n - dwSkip;
                    *piFirst += static_cast<int>(dwAdvance);
                    *ptStart += static_cast<REFERENCE_TIME>(dwAdvance * kUnitsPerSecond / dRate + 0.5);
                    n = std::min(n, P > cPin.m_dwPrerollDone ? P - cPin.m_dwPrerollDone : 0);
                    cPin.m_dwPrerollSkipped = dwSkip;
                    cPin.m_dwPrerollDone += n;
                    if (n == 0) *pbSkip = TRUE;
                }
            } else if ((m_bBlockLimited.load() && m_llRemainingSamples == 0) ||
                       (!m_bBlockLimited.load() && m_iAcqState == 3)) {
                // Preroll after the data.
                *pbPreroll = TRUE;
                // This pin has all its samples after the data, while others with a longer preroll
                // may still need some. It is skipped until they are finished.
                if (cPin.m_dwPostrollDone >= P) {
                    n = 0;
                    *pbSkip = TRUE;
                } else {
                    n = dwAvailable;
                    // The sum is formed in 64 bits so that it cannot wrap. A pin takes no more
                    // than it still lacks and no more than one media sample.
                    if (static_cast<ULONGLONG>(n) + cPin.m_dwPostrollDone >= P) n = P - cPin.m_dwPostrollDone;
                    n = static_cast<DWORD>(std::min<ULONGLONG>(n, L));
                    cPin.m_dwPostrollDone += n;
                }
            } else {
                // The block's data.
                ULONGLONG ullTake = dwAvailable;
                if (m_bBlockLimited.load() && static_cast<LONGLONG>(ullTake) > m_llRemainingSamples)
                    ullTake = m_llRemainingSamples > 0 ? static_cast<ULONGLONG>(m_llRemainingSamples) : 0;
                // With 300 samples left in the block, 1000 available and L = 441, the pin takes
                // 300. An unlimited block takes 441.
                n = static_cast<DWORD>(std::min(ullTake, L));
                cPin.m_llBlockSamplesDone += n;
            }
            *pbDiscontinuity = !*pbSkip && TakeDiscontinuity(iPin);
            // The first sample a pin really delivers starts its block. It also starts the sequence
            // if the block index is 0, and it is marked discontinuous in any case.
            if (!cPin.m_bBlockStarted && !*pbSkip) {
                *pbStartOfBlock = TRUE;
                *pbStartOfSeq = m_dwActBlockIndex.load() == 0;
                *pbDiscontinuity = TRUE;
                cPin.m_bBlockStarted = true;
            }
        }

        // Pass bookkeeping: the last pin's count is what the block counts.
        if (m_iPassPinIndex == 0) m_dwPassSamples = 0;
        m_dwPassSamples = std::max(m_dwPassSamples, n);
        // The last pin completes the pass. The special flags and the remaining count change here
        // and not per pin, so all pins of a pass decide on the same values.
        if (++m_iPassPinIndex >= static_cast<int>(m_vecDeliveryPins.size())) {
            m_iPassPinIndex = 0;
            m_dwSpecialCaseFlags = 0;
            // Samples before and after the data are not counted against the block size.
            if (m_bBlockLimited.load() && !*pbPreroll) m_llRemainingSamples -= n;
        }

        // The block's first data sample sits at media time 0.
        *pdMediaStart = *pbStartOfBlock ? -static_cast<double>(P) / dRate : cPin.m_dMediaTime;
        *pdMediaStop = *pdMediaStart + n / dRate;
        // Media time runs on from sample to sample. With P = 441 at 44100 Hz a block starts at
        // -0.01 s and reaches 0 exactly where its data begins.
        cPin.m_dMediaTime = *pdMediaStop;
        *ptStop = *ptStart + SampleTime(static_cast<double>(n), dRate);

        if (!*pbSkip) {
            // Records which flags this pin has delivered; UpdateSequenceState waits for them. A
            // combination the monitor refuses throws. Skipped passes deliver nothing and are not
            // recorded.
            KAI_THROW_IF_FALSE_NAMED(cPin.m_cKaiSeqState.SetState(m_iSequenceIndex.load(), m_dwActBlockIndex.load(),
                                                                  *pbStartOfSeq, *pbStartOfBlock, *pbEndOfBlock,
                                                                  *pbEndOfSeq),
                                     u"cPin.m_cKaiSeqState.SetState(m_iSequenceIndex, m_dwActBlockIndex, "
                                     u"*pbStartOfSeq, *pbStartOfBlock, *pbEndOfBlock, *pbEndOfSeq)");
        }
        *pdwSamples = n;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Decides how a requested stop takes effect: the sequence ends within the stop time by itself, or
// it ends after the current block, or it ends now. It acts in state 2 and leaves 1 or 3 behind, so
// a request is decided once.
void CKstDaq::ProcessStopRequest() {
    if (m_iAcqState != 2) return;
    double dRate = 0.0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate))) dRate = 0.0;
    DWORD dwMode = 0;
    if (m_pDaqBoard == nullptr || FAILED(m_pDaqBoard->GetTriggerMode(&dwMode))) return; // stays pending

    const double dStopTime = m_dStopTime.load();
    const bool bLimited = m_bBlockLimited.load();
    const LONGLONG llSamplesPerBlock = m_llSamplesPerBlock.load();
    bool bInTime = false;
    bool bAfterBlock = false;
    if (dRate > 0.0 && bLimited) {
        // What the sequence and the current block still need; an endless sequence (block count
        // 0) never ends in time by itself, so a stop request still ends it.
        const double dSequence =
            m_iActBlockCount <= 0
                ? HUGE_VAL
                : static_cast<double>(m_iActBlockCount) * static_cast<double>(llSamplesPerBlock) / dRate -
                      static_cast<double>(m_llBlockEndTime - m_llStreamStartTime) / kUnitsPerSecond;
        const double dBlock = static_cast<double>(m_llRemainingSamples) / dRate;
        // Take 4 blocks of 1 s, 2.5 s elapsed in a free-running stream and 0.5 s left in the
        // block: the sequence needs 1.5 s. A stop time of 2 s lets it finish, 1 s ends it after
        // this block, and 0.2 s ends it now.
        bInTime = dStopTime >= dSequence && dStopTime >= dBlock;
        bAfterBlock = !bInTime && dSequence > dStopTime && dStopTime > dBlock;
    }
    if (bInTime) {
        // Back to normal acquisition. The sequence ends by its own block count, which is lowered
        // below where necessary.
        m_iAcqState = 1;
        m_iStopState = 2;
        if (dwMode != 0 && m_iActBlockCount > 1) {
            // No waiting for further triggers.
            m_iStopState = 3;
            // Index + 1 makes the current block the last one, as GetAndDeliverData compares the
            // index with the count minus 1.
            m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
        }
    } else if (bAfterBlock) {
        m_iAcqState = 1;
        m_iStopState = 3;
        m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
    } else {
        m_iAcqState = 3;
        // Between two blocks the index already names the next one. It is set back because no
        // further block will start.
        if (UpdateSequenceState() == SeqBlockClosed && m_dwActBlockIndex.load() > 0) m_dwActBlockIndex.fetch_sub(1);
        m_iStopState = 4;
        m_iActBlockCount = static_cast<int>(m_dwActBlockIndex.load()) + 1;
    }
    if (llSamplesPerBlock > 0) NotifyClient(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE);
}

// Finds the longest preroll again over all outputs instead of using the changed pin's count, since
// a lower count on one pin can leave the maximum with another.
HRESULT CKstDaq::OutputPrerollSampleCountChanged(CKaiOutputPin* /*pPin*/, unsigned /*dwCount*/) {
    KAI_TRY("CKstDaq::OutputPrerollSampleCountChanged") {
        std::vector<CComPtr<IKstPin>> pins;
        {
            // References to the pins are collected under the lock and the pins are asked after it
            // is released, so their methods do not run with the filter lock held.
            CAutoLock lock(&m_csFilter);
            for (CKaiOutputPin* pPin : m_vecOutputPins)
                pins.emplace_back(static_cast<IKstPin*>(pPin));
        }
        DWORD dwMax = 0;
        for (std::size_t i = 0; i < pins.size(); ++i) {
            INT bEnabled = 0;
            KAI_THROW_IF_FAILED(pins[i]->GetEnabled(&bEnabled));
            // Disabled or unconnected outputs deliver nothing, so they must not lengthen the
            // preroll of the others.
            if (!bEnabled || !m_vecOutputPins[i]->IsConnected()) continue;
            UINT dwCount = 0;
            if (FAILED(pins[i]->GetPrerollSampleCount(&dwCount))) break;
            dwMax = std::max<DWORD>(dwMax, dwCount);
        }
        m_dwMaxPrerollSamples = dwMax;
        SendChangeMessage();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// ---- Rate and block size -----------------------------------------------------------------------

ULONGLONG CKstDaq::CalcMediaSampleLen(double dSamplesPerSec) {
    KAI_OPERATION("CKstDaq::CalcMediaSampleLen");
    KAI_THROW_IF_FALSE_NAMED(dSamplesPerSec > 0.0, u"fgreater(dSamplesPerSec, 0.0)");
    const double dLength = m_dMediaSampleLenTime.load();
    KAI_THROW_IF_FALSE_NAMED(dLength > 0.0, u"fgreater(m_dMediaSampleLenTime, 0.0)");
    KAI_THROW_IF_NULL(m_pDaqBoard);
    // Adding 0.5 rounds to the nearest whole sample. At 44100 Hz, 0.1 s gives 4410.
    const double dSamples = dLength * dSamplesPerSec + 0.5;
    KAI_THROW_IF_FALSE(dSamples < 9007199254740992.0); // exact in a double, far beyond any board
    ULONGLONG n = static_cast<ULONGLONG>(dSamples);
    // A short media sample at a low rate could round to 0, and passes would then make no progress.
    if (n == 0) n = 1;
    const ULONGLONG step = std::max<DWORD>(m_pDaqBoard->GetSamplesPerBlockStep(), 1);
    // Rounds up to a multiple of the board's step: 4410 with a step of 4 leaves a remainder of 2
    // and becomes 4412. A step of 0 counts as 1, which keeps the remainder defined.
    if (n % step != 0) n = n + step - n % step;
    return n;
}

HRESULT CKstDaq::ComputeDaqSamplesPerChannel(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::ComputeDaqSamplesPerChannel") {
        KAI_THROW_IF_NULL(pdwSamples);
        KAI_THROW_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        *pdwSamples = static_cast<DWORD>(CalcMediaSampleLen(dRate));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::GetSamplesPerChannel(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerChannel") {
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        return m_pDaqBoard->GetSamplesPerChannel(pdwSamples);
    }
    KAI_CATCH_RETURN;
}

// Changes the rate in a fixed order: the board, the channel pins' formats, the board's block size,
// and the existing connections. If the board refuses the rate, this throws before a pin has been
// touched.
HRESULT CKstDaq::SetSamplesPerSec(double dSamplesPerSec) {
    KAI_TRY("CKstDaq::SetSamplesPerSec") {
        KAI_THROW_IF_FALSE_NAMED(dSamplesPerSec > 0.0, u"fgreater(dSamplesPerSec, 0.0)");
        KAI_THROW_IF_NULL(m_pDaqBoard);
        CAutoLock lock(&m_csFilter);
        KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerSec(dSamplesPerSec));
        for (int i = 0; i < m_iChannelCount; ++i) {
            auto* pcChannel = dynamic_cast<CKstSourcePin*>(GetPin(i));
            KAI_THROW_IF_NULL(pcChannel);
            // Pins that already have the rate keep their format. The reconnection further down
            // still runs for them.
            if (!(pcChannel->m_dSamplesPerSec.load() == dSamplesPerSec)) {
                pcChannel->SetSignalInfo(7, pcChannel->m_iSignalChannel);
                pcChannel->SetNewFormat(pcChannel->m_wFormatTag.load(), pcChannel->m_wBitsPerSample.load(),
                                        dSamplesPerSec);
            }
        }
        // The same media sample duration holds a different number of samples at the new rate, so
        // the board's count has to follow.
        const ULONGLONG ullSamples = CalcMediaSampleLen(dSamplesPerSec);
        KAI_THROW_IF_FAILED(m_pDaqBoard->SetSamplesPerChannel(static_cast<DWORD>(ullSamples)));
        // The loop works on a copy of the list, so it stays valid even if reconnecting changes
        // m_vecOutputPins.
        const std::vector<CKaiOutputPin*> outputs = m_vecOutputPins;
        for (CKaiOutputPin* pcOutput : outputs) {
            KAI_THROW_IF_NULL(pcOutput);
            if (!pcOutput->IsConnected()) continue;
            // A copy: the reconnection replaces the pin's own connection type.
            const CMediaType mt(pcOutput->CurrentMediaType());
            KAI_THROW_IF_FAILED(ReconnectPin(static_cast<IPin*>(pcOutput), &mt));
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

bool CKstDaq::HasRingBufferLength() { return true; }

// Sets a whole-number rate, with iMode choosing the rounding. For 44100.4, mode 0 refuses, mode 1
// gives 44100, mode 2 gives 44101 and mode 3 gives 44100. The comparison is written so that a
// value that is not a number is refused too.
HRESULT CKstDaq::SetFrequencyByMode(double dFrequency, int iMode) {
    KAI_TRY("CKstDaq::SetFrequency") {
        if (!(dFrequency >= 0.0)) return E_INVALIDARG;
        double a = 0.0;
        switch (iMode) {
        case 0:
            a = std::trunc(dFrequency);
            // The value was truncated, so mode 0 tolerates a tiny excess over a whole number but
            // not a tiny shortfall: 44099.999999 is refused.
            if (std::fabs(dFrequency - a) > 0.00001) return E_INVALIDARG;
            break;
        case 1:
            a = std::trunc(dFrequency + 0.5);
            break;
        case 2:
            a = std::ceil(dFrequency);
            break;
        case 3:
            a = std::trunc(dFrequency);
            break;
        default:
            return E_INVALIDARG;
        }
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMin(&dwMin));
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMax(&dwMax));
        // The limits apply to the rounded rate, not to the one passed in.
        if (a < static_cast<double>(dwMin) || a > static_cast<double>(dwMax)) return E_INVALIDARG;
        return SetSamplesPerSec(a);
    }
    KAI_CATCH_RETURN;
}

// Replaces the frequency with one the board can use. Values outside its limits are replaced by the
// limit before iMode is looked at, so an unknown mode is reported for values within the limits
// alone. Mode 0 is unknown here, unlike in SetFrequencyByMode.
HRESULT CKstDaq::GetFrequencyNearestByMode(double* pdFrequency, int iMode) {
    KAI_TRY("CKstDaq::GetFrequencyNearest") {
        KAI_THROW_IF_NULL(pdFrequency);
        KAI_THROW_IF_NULL(m_pDaqBoard);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMin(&dwMin));
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSecMax(&dwMax));
        const double dFrequency = *pdFrequency;
        // A value that is not a number would pass both limit tests, and converting it to an
        // integer is undefined.
        if (std::isnan(dFrequency)) return E_INVALIDARG;
        if (static_cast<double>(dwMin) > dFrequency) {
            *pdFrequency = dwMin;
            return S_OK;
        }
        if (dFrequency > static_cast<double>(dwMax)) {
            *pdFrequency = dwMax;
            return S_OK;
        }
        double dAdd = 0.0;
        switch (iMode) {
        case 1:
            dAdd = 0.5;
            break;
        case 2:
            dAdd = 1.0; // an integral frequency comes back one higher
            break;
        case 3:
            break;
        default:
            return E_INVALIDARG;
        }
        // Within the board's limits, so the sum fits an unsigned 32-bit number.
        *pdFrequency = static_cast<double>(static_cast<DWORD>(std::min(dFrequency + dAdd, 4294967295.0)));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Stores a duration from 1 ms to 2 s and hands back the current rate. It changes neither the
// board's block size nor the connections; SetSamplesPerSec does that.
HRESULT CKstDaq::StoreMediaSampleLenTime(double dSeconds, DWORD* pdwSamplesPerSec) {
    KAI_TRY("CKstDaq::SetMediaSampleLenTime") {
        KAI_THROW_IF_NULL(pdwSamplesPerSec);
        if (!(dSeconds >= 0.001 && dSeconds <= 2.0)) return E_INVALIDARG;
        KAI_THROW_IF_NULL(m_pDaqBoard);
        m_dMediaSampleLenTime = dSeconds;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(pdwSamplesPerSec));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// The duration in whole milliseconds, truncated: 0.0259 s gives 25. Durations outside the range,
// and those below 1 ms, give 0.
DWORD CKstDaq::MediaSampleTimerPeriod(double dSeconds) noexcept {
    return dSeconds > 0.0 && dSeconds <= 2.0 ? static_cast<DWORD>(dSeconds * 1000.0) : 0;
}

HRESULT CKstDaq::ChangeBufferLenTime(double dSeconds) {
    KAI_TRY("CKstDaq::SetBufferLenTime") {
        if (!(dSeconds > 0.0)) return E_INVALIDARG;
        KAI_THROW_IF_NULL(m_pDaqBoard);
        // The buffer must hold at least one media sample, so a request of 0.05 s with media
        // samples of 0.1 s is stored as 0.1 s.
        m_dBufferLenTime = std::max(dSeconds, m_dMediaSampleLenTime.load());
        DWORD dwRate = 0;
        KAI_THROW_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dwRate));
        // Setting the rate it already has still recomputes the board's block size and reconnects
        // the connected outputs, which is what is wanted here.
        SetSamplesPerSec(static_cast<double>(dwRate));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Gives null when the pin at this index is not a CKaiOutputPin. Callers turn that into
// E_INVALIDARG.
CKaiOutputPin* CKstDaq::ChannelPin(int iChannel) { return dynamic_cast<CKaiOutputPin*>(GetPin(iChannel)); }

// ---- IKstDaqCommon2 ----------------------------------------------------------------------------

STDMETHODIMP CKstDaq::OpenDevice(INT iDevice, INT /*iOptions*/) { return OpenDeviceReserved(iDevice, 0); }

// Converts the longest preroll into seconds, for example 441 samples at 44100 Hz into 0.01.
STDMETHODIMP CKstDaq::GetMaxPrerollTime(double* pdMaxPrerollTime) {
    KAI_TRY("CKstDaq::GetMaxPrerollTime") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdMaxPrerollTime);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        if (dRate == 0.0) return E_FAIL;
        *pdMaxPrerollTime = static_cast<double>(m_dwMaxPrerollSamples.load()) / dRate;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// OpenDevice forwards to this method with its options replaced by 0, so both share this answer.
STDMETHODIMP CKstDaq::OpenDeviceReserved(INT /*iDevice*/, INT /*iOptions*/) { return E_NOTIMPL; }

// ---- IKstDaqSampling7 --------------------------------------------------------------------------

STDMETHODIMP CKstDaq::GetFrequency(double* pdFrequency) {
    KAI_TRY("CKstDaq::GetFrequency") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdFrequency);
        m_pDaqBoard->GetSamplesPerSec(pdFrequency); // the board's result is not passed on
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetFrequencyMax(double* pdMaxFrequency) {
    KAI_TRY("CKstDaq::GetFrequencyMax") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdMaxFrequency);
        // As in GetFrequency, success is returned whatever the board answers.
        m_pDaqBoard->GetSamplesPerSecMax(pdMaxFrequency);
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetFrequencyMin(double* pdMinFrequency) {
    KAI_TRY("CKstDaq::GetFrequencyMin") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdMinFrequency);
        m_pDaqBoard->GetSamplesPerSecMin(pdMinFrequency);
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

namespace {
// The fixed answer of the option getters: 1.
HRESULT WriteOne(INT* pValue) {
    if (pValue == nullptr) return E_POINTER;
    *pValue = 1;
    return S_OK;
}
// The fixed answer 0.
template <class T>
HRESULT WriteZero(T* pValue) {
    if (pValue == nullptr) return E_POINTER;
    *pValue = 0;
    return S_OK;
}
} // namespace

STDMETHODIMP CKstDaq::GetSamplingOption16(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteOne(pValue);
}
STDMETHODIMP CKstDaq::GetSamplingOption17(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteOne(pValue);
}
STDMETHODIMP CKstDaq::GetSamplingOption18(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteOne(pValue);
}
STDMETHODIMP CKstDaq::GetSamplingOption19(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteOne(pValue);
}
// S_FALSE is a success code, so a caller testing with SUCCEEDED takes this as accepted.
STDMETHODIMP CKstDaq::SamplingReserved20() { return S_FALSE; }

// Asks the pin itself; the filter keeps no enable flag of its own here. GetSelectCounter uses the
// same path.
STDMETHODIMP CKstDaq::GetChannelEnable(INT iChannel, BOOL* pbEnable) {
    KAI_TRY("CKstDaq::GetChannelEnable") {
        CAutoLock lock(&m_csFilter);
        CKaiOutputPin* pPin = ChannelPin(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        return pPin->GetEnabled(pbEnable);
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::SetChannelEnable(INT iChannel, BOOL bEnable) {
    KAI_TRY("CKstDaq::SetChannelEnable") {
        CAutoLock lock(&m_csFilter);
        CKaiOutputPin* pPin = ChannelPin(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        return pPin->SetEnabled(bEnable);
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetBufferLenTime(double* pdSeconds) {
    KAI_TRY("CKstDaq::GetBufferLenTime") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdSeconds);
        *pdSeconds = m_dBufferLenTime.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetMediaSampleLenTime(double* pdSeconds) {
    KAI_TRY("CKstDaq::GetMediaSampleLenTime") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdSeconds);
        *pdSeconds = m_dMediaSampleLenTime.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetOverrangeThreshold(double* pdPercent) {
    KAI_TRY("CKstDaq::GetOverrangeThreshold") {
        KAI_REPORT_IF_NULL(pdPercent);
        *pdPercent = m_dOverrangeThreshold.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::SetOverrangeThreshold(double dPercent) {
    // Written as a negated comparison so that a value that is not a number is refused along with
    // zero and negative ones.
    if (!(dPercent > 0.0)) return E_INVALIDARG;
    m_dOverrangeThreshold = dPercent;
    return S_OK;
}

STDMETHODIMP CKstDaq::SamplingReserved35() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved36() { return E_NOTIMPL; }

STDMETHODIMP CKstDaq::GetSignalAmplOn(BOOL* pbSignalAmplOn) {
    KAI_TRY("CKstDaq::GetSignalAmplOn") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pbSignalAmplOn);
        *pbSignalAmplOn = m_bSignalAmplOn.load() ? 1 : 0;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::SetSignalAmplOn(BOOL bOn) {
    CAutoLock lock(&m_csFilter);
    // Switching off takes effect with the next pass. Switching on needs the histories that
    // CMD_PAUSE prepares, so it takes full effect when a new worker is created.
    m_bSignalAmplOn = bOn != 0;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSignalAmplInterval(double* pdIntervalInSec) {
    KAI_TRY("CKstDaq::GetSignalAmplInterval") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdIntervalInSec);
        *pdIntervalInSec = m_dSignalAmplInterval.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::SetSignalAmplInterval(double dIntervalInSec) {
    CAutoLock lock(&m_csFilter);
    if (!(dIntervalInSec >= 0.0)) return E_INVALIDARG; // negative, or not a number
    // An interval of 0 is allowed and leads to a history of one entry. The length is computed in
    // PrepareAmplHistory, so a running acquisition keeps its old one.
    m_dSignalAmplInterval = dIntervalInSec;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetActSignalAmpl(INT* piChannel, double* pdSignalAmpl) {
    KAI_TRY("CKstDaq::GetActSignalAmpl") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(piChannel);
        KAI_REPORT_IF_NULL(pdSignalAmpl);
        *piChannel = m_iActSignalAmplChannel.load();
        *pdSignalAmpl = m_dActSignalAmpl.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// The reserved methods must exist to fill their places in the interface. They change no state.
STDMETHODIMP CKstDaq::SamplingReserved42() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved43() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved44() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved45() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved46() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved47() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved48() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved49() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved50() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved51() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved52() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved53() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved54() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SamplingReserved55() { return E_NOTIMPL; }

// ---- IKstSequence2 -----------------------------------------------------------------------------

STDMETHODIMP CKstDaq::StartSequence(INT iSequenceIndex, double dTime) {
    // The index is stored before the activation, because PrerollManagment records it with the
    // first sample the worker delivers.
    m_iSequenceIndex = iSequenceIndex;
    return Activate(dTime);
}

// Asks for the end of the sequence after dStopTime, unlike the parameterless Stop, which ends the
// threads. The request is asynchronous, so the sequence may still be delivering when this returns;
// RequestStop's S_FALSE becomes S_OK.
STDMETHODIMP CKstDaq::Stop(double dStopTime) {
    KAI_TRY("CKstDaq::Stop") {
        KAI_REPORT_IF_FAILED(RequestStop(dStopTime, FALSE));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::StopSequence(double dStopTime) { return Stop(dStopTime); }

// ---- IKstTrigger5 ------------------------------------------------------------------------------

STDMETHODIMP CKstDaq::RequestStop(double dStopTime, BOOL bFlag) {
    // With the flag set no stop is requested. The answer just tells limited blocks, E_NOTIMPL,
    // from an unlimited one, S_FALSE.
    if (bFlag) return m_bBlockLimited.load() ? E_NOTIMPL : S_FALSE;
    // Stored before the event is set, since the worker may read it as soon as the request thread
    // wakes.
    m_dStopTime = dStopTime;
    if (m_hRequestEvent != nullptr) SetEvent(m_hRequestEvent); // the request thread sends CMD_STOPREQUEST
    return S_FALSE;
}

STDMETHODIMP CKstDaq::Activate(double dTime) {
    KAI_TRY("CKstDaq::Activate") {
        // An activation time out of range is reported, but the acquisition starts anyway.
        const HRESULT hrTime = (dTime > kMaxActivateTime || dTime < 0.0) ? E_INVALIDARG : S_OK;
        // The worker replies before it arms and starts the board. Success therefore means that the
        // command was received, not that data is flowing. If a sequence is already active, the
        // command changes nothing.
        const HRESULT hr = static_cast<HRESULT>(CallWorker(CMD_ACTIVATE)); // E_FAIL without a worker
        if (FAILED(hr)) {
            // The condition names what failed; the worker's answer is the result.
            Kairon::Exception::ReportCondition(kaiOperation, __LINE__, u"SUCCEEDED(CallWorker(CMD_ACTIVATE))");
            return hr;
        }
        return hrTime;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetActivateTimeMax(double* pdTime) {
    KAI_TRY("CKstDaq::GetActivateTimeMax") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdTime);
        *pdTime = kMaxActivateTime;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Accepts FALSE, the one setting supported.
STDMETHODIMP CKstDaq::TriggerReserved6(BOOL bValue) {
    CAutoLock lock(&m_csFilter);
    return bValue ? E_NOTIMPL : S_OK;
}

STDMETHODIMP CKstDaq::TriggerReserved7(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteZero(pValue);
}

// Combines three bits from the trigger wait: waiting for the first block gives 7, waiting for a
// later block 6, a trigger that has come 4, and no trigger involved 0.
STDMETHODIMP CKstDaq::GetTriggerStatus(DWORD* pdwStatus) {
    KAI_TRY("CKstDaq::GetTriggerStatus") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdwStatus);
        const int iWait = m_iTriggerWait.load();
        DWORD dwStatus = 0;
        if (iWait > 0) dwStatus |= 0x04;
        if (iWait == 1) {
            dwStatus |= 0x02;
            if (m_dwActBlockIndex.load() == 0) dwStatus |= 0x01;
        }
        *pdwStatus = dwStatus;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::TriggerReserved9() { return S_FALSE; }
STDMETHODIMP CKstDaq::TriggerReserved10(INT* pValue) { return WriteZero(pValue); }

// Returns the low 32 bits of the block size. A block of 0x100000001 samples reads as 1 here;
// GetSamplesPerBlockLarge gives the full number.
STDMETHODIMP CKstDaq::GetSamplesPerBlock(DWORD* pdwSamples) {
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = static_cast<DWORD>(static_cast<ULONGLONG>(m_llSamplesPerBlock.load()) & 0xFFFFFFFFu);
    return S_OK;
}

STDMETHODIMP CKstDaq::SetSamplesPerBlock(DWORD dwSamples, INT iMode) {
    return SetSamplesPerBlockLarge(dwSamples, iMode);
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMin(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockMin") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdwSamples);
        return m_pDaqBoard->GetSamplesPerBlockMin(pdwSamples);
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMax(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockMax") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdwSamples);
        return m_pDaqBoard->GetSamplesPerBlockMax(pdwSamples);
    }
    KAI_CATCH_RETURN;
}

// Moves the value into the board's limits and leaves it unchanged within them. It does not round
// to the board's step.
STDMETHODIMP CKstDaq::GetSamplesPerBlockNearest(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockNearest") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdwSamples);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerBlockMin(&dwMin));
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerBlockMax(&dwMax));
        if (*pdwSamples > dwMax)
            *pdwSamples = dwMax;
        else if (*pdwSamples < dwMin)
            *pdwSamples = dwMin;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::GetBlockCount(INT* piCount) {
    CAutoLock lock(&m_csFilter);
    if (piCount == nullptr) return E_POINTER;
    *piCount = m_iBlockCount.load();
    return S_OK;
}

STDMETHODIMP CKstDaq::SetBlockCount(INT iCount) {
    CAutoLock lock(&m_csFilter);
    // Any number is accepted; zero and negative counts make the sequence endless. The worker
    // copies it at the next activation, so a running sequence keeps its count.
    m_iBlockCount = iCount;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSequenceIndex(INT* piIndex) {
    CAutoLock lock(&m_csFilter);
    if (piIndex == nullptr) return E_POINTER;
    *piIndex = m_iSequenceIndex.load();
    return S_OK;
}

STDMETHODIMP CKstDaq::SetSequenceIndex(INT iIndex) {
    CAutoLock lock(&m_csFilter);
    // PrerollManagment reads the index for each sample it records, so a change during a sequence
    // shows from the next sample on.
    m_iSequenceIndex = iIndex;
    return S_OK;
}

STDMETHODIMP CKstDaq::TriggerReserved39() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved40() { return E_NOTIMPL; }

// The states are 1 for no trigger awaited, 2 for a board waiting for its trigger, and 3 for a
// trigger that has come.
STDMETHODIMP CKstDaq::GetTriggerState(INT* piState) {
    if (piState == nullptr) return E_POINTER;
    *piState = m_iTriggerState.load();
    return S_OK;
}

// The states are 1 for no stop, 2 for a sequence that ends by itself in time, 3 for an end after
// the current block, 4 for an immediate end, and 5 for a stop before the first data.
STDMETHODIMP CKstDaq::GetStopState(INT* piState) {
    if (piState == nullptr) return E_POINTER;
    *piState = m_iStopState.load();
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockLarge(ULONGLONG* pullSamples) {
    if (pullSamples == nullptr) return E_POINTER;
    *pullSamples = static_cast<ULONGLONG>(m_llSamplesPerBlock.load());
    return S_OK;
}

// iMode is checked for 0 to 3 and has no other effect here. The unsigned cast makes negative modes
// large, so one comparison refuses them as well.
STDMETHODIMP CKstDaq::SetSamplesPerBlockLarge(ULONGLONG ullSamples, INT iMode) {
    CAutoLock lock(&m_csFilter);
    // Block sizes beyond the largest one would count backwards.
    if (static_cast<UINT>(iMode) > 3 || ullSamples > kLargestBlock) return E_INVALIDARG;
    m_llSamplesPerBlock = static_cast<LONGLONG>(ullSamples);
    // A size of 0 means a block without end. The flag is kept beside the size because a limited
    // block also has 0 samples left when its data is over.
    m_bBlockLimited = ullSamples != 0;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMinLarge(ULONGLONG* pullSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockMinLarge") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pullSamples);
        DWORD dwMin = 0;
        const HRESULT hr = m_pDaqBoard->GetSamplesPerBlockMin(&dwMin);
        // The caller's value is left untouched when the board fails.
        if (SUCCEEDED(hr)) *pullSamples = dwMin;
        return hr;
    }
    KAI_CATCH_RETURN;
}

// The board is not asked, because the engine counts the samples of a block itself and its signed
// counter sets the limit.
STDMETHODIMP CKstDaq::GetSamplesPerBlockMaxLarge(ULONGLONG* pullSamples) {
    CAutoLock lock(&m_csFilter);
    if (pullSamples == nullptr) return E_POINTER;
    *pullSamples = kLargestBlock;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockNearestLarge(ULONGLONG* pullSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockNearestLarge") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pullSamples);
        DWORD dwMin = 0;
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerBlockMin(&dwMin));
        // Seen as signed, numbers above the largest block are negative. 0xFFFFFFFFFFFFFFFF thus
        // becomes 0x7FFFFFFFFFFFFFFF, the largest one allowed.
        if (static_cast<LONGLONG>(*pullSamples) < 0)
            *pullSamples = kLargestBlock;
        else if (*pullSamples < dwMin)
            *pullSamples = dwMin;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::TriggerReserved48() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved49() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved50() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved51() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved52() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved53() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved54() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved55() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved56() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved57() { return E_NOTIMPL; }

// ---- IKstDaqCounter2: passed to the board ------------------------------------------------------

#define KST_COUNTER_FORWARD(name, call)                                                                                \
    do {                                                                                                               \
        KAI_TRY("CKstDaq::" name) {                                                                                    \
            CAutoLock lock(&m_csFilter);                                                                               \
            KAI_REPORT_IF_NULL(m_pDaqBoard);                                                                           \
            return m_pDaqBoard->call;                                                                                  \
        }                                                                                                              \
        KAI_CATCH_RETURN;                                                                                              \
    } while (false)

// The forwarding macro takes the filter lock, requires a board and returns the board's own result.
// Pointers and counter numbers are passed on unchecked, so the board has to validate them.
STDMETHODIMP CKstDaq::GetCounterCount(INT* piCount) {
    KST_COUNTER_FORWARD("GetCounterCount", GetCounterCount(piCount));
}
STDMETHODIMP CKstDaq::GetCounterSource(INT iCounter, INT* piSource) {
    KST_COUNTER_FORWARD("GetCounterSource", GetCounterSource(iCounter, piSource));
}
STDMETHODIMP CKstDaq::CounterReserved5() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::CounterReserved6() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SetCounterSource(INT iCounter, INT iSource) {
    KST_COUNTER_FORWARD("SetCounterSource", SetCounterSource(iCounter, iSource));
}
// A counter is selected by enabling its channel, so this asks the channel's pin and not the board.
// GetChannelEnable takes the filter lock a second time, which the same thread may do.
STDMETHODIMP CKstDaq::GetSelectCounter(INT iChannel, BOOL* pbSelected) {
    KAI_TRY("CKstDaq::GetSelectCounter") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        return GetChannelEnable(iChannel, pbSelected);
    }
    KAI_CATCH_RETURN;
}
STDMETHODIMP CKstDaq::SetSelectCounter(INT iChannel, BOOL bSelected) {
    KAI_TRY("CKstDaq::SetSelectCounter") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        // Selecting goes through SetChannelEnable, so a selected counter and an enabled channel
        // are one and the same setting.
        return SetChannelEnable(iChannel, bSelected);
    }
    KAI_CATCH_RETURN;
}
STDMETHODIMP CKstDaq::GetCounterPolarity(INT iCounter, INT* piPolarity) {
    KST_COUNTER_FORWARD("GetCounterPolarity", GetCounterPolarity(iCounter, piPolarity));
}
STDMETHODIMP CKstDaq::SetCounterPolarity(INT iCounter, INT iPolarity) {
    KST_COUNTER_FORWARD("SetCounterPolarity", SetCounterPolarity(iCounter, iPolarity));
}
STDMETHODIMP CKstDaq::GetCounterPrescaling(INT iCounter, INT* piPrescaling) {
    KST_COUNTER_FORWARD("GetCounterPrescaling", GetCounterPrescaling(iCounter, piPrescaling));
}
STDMETHODIMP CKstDaq::SetCounterPrescaling(INT iCounter, INT iPrescaling) {
    KST_COUNTER_FORWARD("SetCounterPrescaling", SetCounterPrescaling(iCounter, iPrescaling));
}
STDMETHODIMP CKstDaq::GetCounterGate(INT iCounter, INT* piGate) {
    KST_COUNTER_FORWARD("GetCounterGate", GetCounterGate(iCounter, piGate));
}
STDMETHODIMP CKstDaq::CounterReserved15() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::CounterReserved16() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SetCounterGate(INT iCounter, INT iGate) {
    KST_COUNTER_FORWARD("SetCounterGate", SetCounterGate(iCounter, iGate));
}
STDMETHODIMP CKstDaq::GetCounterGatePolarity(INT iCounter, INT* piPolarity) {
    KST_COUNTER_FORWARD("GetCounterGatePolarity", GetCounterGatePolarity(iCounter, piPolarity));
}
STDMETHODIMP CKstDaq::SetCounterGatePolarity(INT iCounter, INT iPolarity) {
    KST_COUNTER_FORWARD("SetCounterGatePolarity", SetCounterGatePolarity(iCounter, iPolarity));
}

#undef KST_COUNTER_FORWARD

// ---- IKstSignalDelay2 --------------------------------------------------------------------------

STDMETHODIMP CKstDaq::SignalDelayReserved3() { return E_NOTIMPL; }
// The interface can be queried from the filter, but these methods offer no function and say so
// with E_NOTIMPL.
STDMETHODIMP CKstDaq::SignalDelayReserved4() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SignalDelayReserved5() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SignalDelayReserved6() { return E_NOTIMPL; }
