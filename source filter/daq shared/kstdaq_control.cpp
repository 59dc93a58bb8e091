// CKstDaq: the control interfaces the engine implements itself (IKstDaqCommon2, IKstDaqSampling7,
// IKstSequence2, IKstTrigger5, IKstDaqCounter2, IKstSignalDelay2).
#include "kstdaq.h"

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <kstbaseclasses/kaioutputpin.h>

KAI_SOURCE("source filter/daq shared/kstdaq");

namespace {

// 2^63 - 1, the largest value the signed m_llSamplesPerBlock can hold. SetSamplesPerBlockLarge
// rejects anything above it, and the Large getters report or clamp to it.
constexpr ULONGLONG kLargestBlock = 0x7FFFFFFFFFFFFFFFull;
// Both the limit that ActivateWithIndex tests against and the answer of GetActivateTimeMax, so
// clients are told the same bound that is applied. The bound itself is still in range.
constexpr double kMaxActivateTime = 10.0;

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
// The shared body of the state getters read without the filter lock.
HRESULT ReadState(const std::atomic<int>& state, INT* piState) {
    // The atomic load is what makes the read valid without a lock. The value may already have
    // changed when the caller looks at it.
    if (piState == nullptr) return E_POINTER;
    *piState = state.load();
    return S_OK;
}

} // namespace

// The shared body of the getters that read one board value under the filter lock: the
// NULL-pointer errors name the board and then the argument; bPassResult hands the board's
// result on, otherwise it is S_OK.
template <class T>
HRESULT CKstDaq::ReportBoardValue(const char* pszOperation, const WCHAR* pszArgument, T* pValue,
                                  HRESULT (CDaqBoard::*pGetter)(T*), bool bPassResult) {
    // Built by hand because the operation name arrives as a parameter here. Every report made in
    // this body then carries the name of the public getter that was called, not of this helper.
    const Kairon::Exception::COperation kaiOperation{pszOperation, kaiSourceName};
    try {
        // Taken before the board pointer is tested, so the test and the call through the pointer
        // happen under one hold of the lock.
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        // The report takes pszArgument because the parameter is always called pValue in this
        // template. The caller of GetFrequency, for example, gets an error that names pdFrequency.
        if (pValue == nullptr) return Kairon::Exception::ReportNullPointer(kaiOperation, __LINE__, pszArgument);
        // The board writes straight into the caller's variable; there is no intermediate copy. T
        // must therefore match the board getter's type exactly, which is why
        // GetSamplesPerBlockMinLarge, with its wider result, has a body of its own.
        const HRESULT hr = (m_pDaqBoard->*pGetter)(pValue);
        // With bPassResult false a board failure also ends as S_OK, and the caller's variable
        // holds whatever the board left in it. A missing board or a NULL argument is reported in
        // both modes.
        return bPassResult ? hr : S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstDaq::WriteOneLocked(INT* pValue) {
    // The answer is constant, but the call still waits until another thread that holds the filter
    // lock lets go of it.
    CAutoLock lock(&m_csFilter);
    return WriteOne(pValue);
}

// The cast gives NULL both when GetPin finds no pin and when the pin is of another class, so
// callers need one test for either case. The result is a plain pointer without a reference of its
// own; the callers here use it under m_csFilter or take a reference before they release the lock.
CKaiOutputPin* CKstDaq::ChannelPin(int iChannel) { return dynamic_cast<CKaiOutputPin*>(GetPin(iChannel)); }

// ---- IKstDaqCommon2 ----------------------------------------------------------------------------

STDMETHODIMP CKstDaq::OpenDevice(INT iDevice, INT /*iOptions*/) { return OpenDeviceReserved(iDevice, 0); }

// Converts the largest preroll from samples to time by dividing by the current sampling rate: 5000
// samples at 10000 samples per second give 0.5. The result therefore changes with the rate even if
// the sample count stays the same.
STDMETHODIMP CKstDaq::GetMaxPrerollTime(double* pdMaxPrerollTime) {
    KAI_TRY("CKstDaq::GetMaxPrerollTime") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdMaxPrerollTime);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        double dRate = 0.0;
        // Unlike in GetFrequency, a failure of the board counts here, because the division below
        // needs a real rate.
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerSec(&dRate));
        // Keeps the division from producing infinity or NaN. The caller's variable is not written
        // in this case.
        if (dRate == 0.0) return E_FAIL;
        *pdMaxPrerollTime = static_cast<double>(m_dwMaxPrerollSamples.load()) / dRate;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// OpenDevice ends here too, so both entry points answer E_NOTIMPL for every device index and
// option.
STDMETHODIMP CKstDaq::OpenDeviceReserved(INT /*iDevice*/, INT /*iOptions*/) { return E_NOTIMPL; }

// ---- IKstDaqSampling7 --------------------------------------------------------------------------

// The board's results of the rate getters are not passed on.
STDMETHODIMP CKstDaq::GetFrequency(double* pdFrequency) {
    return ReportBoardValue<double>("CKstDaq::GetFrequency", u"pdFrequency", pdFrequency, &CDaqBoard::GetSamplesPerSec,
                                    false);
}

STDMETHODIMP CKstDaq::GetFrequencyMax(double* pdMaxFrequency) {
    return ReportBoardValue<double>("CKstDaq::GetFrequencyMax", u"pdMaxFrequency", pdMaxFrequency,
                                    &CDaqBoard::GetSamplesPerSecMax, false);
}

STDMETHODIMP CKstDaq::GetFrequencyMin(double* pdMinFrequency) {
    return ReportBoardValue<double>("CKstDaq::GetFrequencyMin", u"pdMinFrequency", pdMinFrequency,
                                    &CDaqBoard::GetSamplesPerSecMin, false);
}

STDMETHODIMP CKstDaq::GetSamplingOption16(INT* pValue) { return WriteOneLocked(pValue); }
STDMETHODIMP CKstDaq::GetSamplingOption17(INT* pValue) { return WriteOneLocked(pValue); }
STDMETHODIMP CKstDaq::GetSamplingOption18(INT* pValue) { return WriteOneLocked(pValue); }
STDMETHODIMP CKstDaq::GetSamplingOption19(INT* pValue) { return WriteOneLocked(pValue); }
// S_FALSE is a success code: a client that tests with SUCCEEDED sees this call as having worked,
// unlike the reserved methods that return E_NOTIMPL.
STDMETHODIMP CKstDaq::SamplingReserved20() { return S_FALSE; }

// An index without a matching output pin gives E_INVALIDARG. pbEnable is not checked here but
// handed to the pin as it is, and the pin's result is the result of the call.
STDMETHODIMP CKstDaq::GetChannelEnable(INT iChannel, BOOL* pbEnable) {
    KAI_TRY("CKstDaq::GetChannelEnable") {
        CAutoLock lock(&m_csFilter);
        CKaiOutputPin* pPin = ChannelPin(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        return pPin->GetEnabled(pbEnable);
    }
    KAI_CATCH_RETURN;
}

// The switch goes to the pins downstream (and the largest preroll is recomputed) without the
// filter lock: a downstream filter may pass it on under its own lock.
STDMETHODIMP CKstDaq::SetChannelEnable(INT iChannel, BOOL bEnable) {
    KAI_TRY("CKstDaq::SetChannelEnable") {
        // Holds a counted reference, so the pin outlives the locked block below and can still be
        // called after the lock is released. It is declared outside that block for this reason and
        // lets go when the method returns.
        CComPtr<IKstPin> pin;
        {
            CAutoLock lock(&m_csFilter);
            CKaiOutputPin* pPin = ChannelPin(iChannel);
            if (pPin == nullptr) return E_INVALIDARG;
            pin = static_cast<IKstPin*>(pPin);
        }
        return pin->SetEnabled(bEnable);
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

// Reports the length worked out by EffectiveMediaSampleLenTime, not a stored field as
// GetBufferLenTime does.
STDMETHODIMP CKstDaq::GetMediaSampleLenTime(double* pdSeconds) {
    KAI_TRY("CKstDaq::GetMediaSampleLenTime") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdSeconds);
        *pdSeconds = EffectiveMediaSampleLenTime();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Works without the filter lock; the atomic load alone gives a whole value, and
// SetOverrangeThreshold stores without the lock as well.
STDMETHODIMP CKstDaq::GetOverrangeThreshold(double* pdPercent) {
    KAI_TRY("CKstDaq::GetOverrangeThreshold") {
        KAI_REPORT_IF_NULL(pdPercent);
        *pdPercent = m_dOverrangeThreshold.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstDaq::SetOverrangeThreshold(double dPercent) {
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // values, since every comparison with NaN is false. There is no upper limit, so 150.0 is
    // accepted. A refused value leaves the old threshold in place.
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
    // Any nonzero BOOL counts as on, so SetSignalAmplOn(5) reads back as 1.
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
    // Zero is allowed here, unlike in SetOverrangeThreshold.
    if (!(dIntervalInSec >= 0.0)) return E_INVALIDARG; // negative, or not a number
    m_dSignalAmplInterval = dIntervalInSec;
    return S_OK;
}

// Channel and amplitude are two separate atomics. The pair is sure to belong together only if the
// code that stores them does so under m_csFilter. Both pointers are checked before either is
// written, so a NULL in one leaves the other variable untouched.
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

// COM clients call through the interface's method table, so a reserved slot needs a body even
// though it does nothing but refuse. Removing one or changing its signature would break the
// class's implementation of the interface.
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
    // The index travels with the activation: an activation the worker ignores (a sequence
    // runs) leaves the running sequence's index alone.
    return ActivateWithIndex(dTime, true, iSequenceIndex);
}

// RequestStop answers S_FALSE for an ordinary request, which is not a failure; this method turns
// it into S_OK. It only places the request and does not wait for the acquisition to stop.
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
    // With the flag set, no stop is requested at all: neither the stop time nor the event is
    // touched. The answer depends only on whether a block size other than 0 has been set through
    // SetSamplesPerBlockLarge.
    if (bFlag) return m_bBlockLimited.load() ? E_NOTIMPL : S_FALSE;
    // Must be stored before the event is set, otherwise the request thread could wake and read the
    // previous stop time. A second request made before the thread has read the value replaces the
    // first time.
    m_dStopTime = dStopTime;
    // Without an event the time is still stored but no thread is woken, and the result is S_FALSE
    // all the same.
    if (m_hRequestEvent != nullptr) SetEvent(m_hRequestEvent); // the request thread sends CMD_STOPREQUEST
    return S_FALSE;
}

// Passes no index, so the 0 is only a filler: bWithIndex false marks it as not to be used.
STDMETHODIMP CKstDaq::Activate(double dTime) { return ActivateWithIndex(dTime, false, 0); }

// Common path of Activate and StartSequence. It hands the request to the worker thread and blocks
// until the worker answers, so it must not run on the worker itself. It does not take m_csFilter,
// and so does not keep the worker from that lock while it waits.
HRESULT CKstDaq::ActivateWithIndex(double dTime, bool bWithIndex, int iSequenceIndex) {
    KAI_TRY("CKstDaq::Activate") {
        // From a client's callback on the worker: the worker cannot wait for its own answer.
        if (OnWorkerThread()) KAI_REPORT_HR(VFW_E_WRONG_STATE);
        // An activation time out of range is reported, but the acquisition starts anyway.
        const HRESULT hrTime = (dTime > kMaxActivateTime || dTime < 0.0) ? E_INVALIDARG : S_OK;
        HRESULT hr = S_OK;
        {
            // The index is handed over with the request: the worker reads it before it answers.
            CAutoLock accessLock(&m_AccessLock);
            // m_AccessLock stays held from here until the worker has answered. Otherwise a second
            // activation on another thread could overwrite the index between these stores and the
            // request. CallWorker takes the same lock again, which works because it is recursive
            // for the owning thread.
            m_bActivateWithIndex = bWithIndex;
            m_iActivateSequenceIndex = iSequenceIndex;
            hr = static_cast<HRESULT>(CallWorker(CMD_ACTIVATE)); // E_FAIL without a worker
            // Cleared while the lock is still held, so a later CMD_ACTIVATE sent without an index
            // does not pick up this one.
            m_bActivateWithIndex = false;
        }
        // The worker's failure takes precedence over a time out of range: if both occur, the
        // caller sees the worker's code and not E_INVALIDARG.
        if (FAILED(hr)) {
            // The condition names what failed; the worker's answer is the result.
            Kairon::Exception::ReportCondition(kaiOperation, __LINE__, u"SUCCEEDED(CallWorker(CMD_ACTIVATE))");
            return hr;
        }
        // Reached only when the worker accepted. Activate(12.0) then returns E_INVALIDARG although
        // the activation went through, while 0.0 and 10.0 return S_OK. A client must not read
        // E_INVALIDARG from here as "not started".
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

// Accepts only the value 0; anything else is refused as not implemented, and nothing is stored in
// either case.
STDMETHODIMP CKstDaq::TriggerReserved6(BOOL bValue) {
    CAutoLock lock(&m_csFilter);
    return bValue ? E_NOTIMPL : S_OK;
}

STDMETHODIMP CKstDaq::TriggerReserved7(INT* pValue) {
    CAutoLock lock(&m_csFilter);
    return WriteZero(pValue);
}

// Builds a bit mask from the wait state and the block index. A wait state of 0 or less gives 0, 2
// gives 0x04, 1 gives 0x06, and 1 while the block index is still 0 gives 0x07. Bits 0x02 and 0x01
// thus never appear without 0x04.
STDMETHODIMP CKstDaq::GetTriggerStatus(DWORD* pdwStatus) {
    KAI_TRY("CKstDaq::GetTriggerStatus") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdwStatus);
        // Read once into a local, so both tests below judge the same value even if another thread
        // changes the atomic in between.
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

STDMETHODIMP CKstDaq::GetSamplesPerBlock(DWORD* pdwSamples) {
    // Only the low 32 bits of the block size fit the result: a size of 0x100000005 is reported as
    // 5. Clients that set sizes beyond 32 bits have to read them with GetSamplesPerBlockLarge.
    if (pdwSamples == nullptr) return E_POINTER;
    *pdwSamples = static_cast<DWORD>(static_cast<ULONGLONG>(m_llSamplesPerBlock.load()) & 0xFFFFFFFFu);
    return S_OK;
}

STDMETHODIMP CKstDaq::SetSamplesPerBlock(DWORD dwSamples, INT iMode) {
    // Every DWORD lies below kLargestBlock, so on this way in only a bad iMode can be refused.
    return SetSamplesPerBlockLarge(dwSamples, iMode);
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMin(DWORD* pdwSamples) {
    // Unlike the rate getters, the block limits pass the board's own result on, so a client can
    // tell a failed query from a valid limit.
    return ReportBoardValue<DWORD>("CKstDaq::GetSamplesPerBlockMin", u"pdwSamples", pdwSamples,
                                   &CDaqBoard::GetSamplesPerBlockMin, true);
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMax(DWORD* pdwSamples) {
    return ReportBoardValue<DWORD>("CKstDaq::GetSamplesPerBlockMax", u"pdwSamples", pdwSamples,
                                   &CDaqBoard::GetSamplesPerBlockMax, true);
}

// pdwSamples is input and output: the caller puts in the wanted size and gets it back moved into
// the board's range. With limits of 16 and 1000, 5000 becomes 1000, 3 becomes 16, and 200 stays.
STDMETHODIMP CKstDaq::GetSamplesPerBlockNearest(DWORD* pdwSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockNearest") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pdwSamples);
        DWORD dwMin = 0;
        DWORD dwMax = 0;
        // Both limits are fetched before the caller's value is touched, so a board failure leaves
        // the wanted size as it was.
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
    // Stored as given, without a range check; zero and negative counts are accepted too.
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
    // Sets the index directly, whereas StartSequence sends its index along with the activation and
    // leaves it to the worker.
    m_iSequenceIndex = iIndex;
    return S_OK;
}

STDMETHODIMP CKstDaq::TriggerReserved39() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::TriggerReserved40() { return E_NOTIMPL; }

// Read without the filter lock, as GetStopState is, so a client can poll the state while another
// thread holds that lock.
STDMETHODIMP CKstDaq::GetTriggerState(INT* piState) { return ReadState(m_iTriggerState, piState); }

STDMETHODIMP CKstDaq::GetStopState(INT* piState) { return ReadState(m_iStopState, piState); }

STDMETHODIMP CKstDaq::GetSamplesPerBlockLarge(ULONGLONG* pullSamples) {
    if (pullSamples == nullptr) return E_POINTER;
    *pullSamples = static_cast<ULONGLONG>(m_llSamplesPerBlock.load());
    return S_OK;
}

// The cast of iMode to UINT turns negative values into large ones, -1 into 4294967295, so one
// comparison admits just 0 to 3. A refused call changes neither the size nor the limited flag.
STDMETHODIMP CKstDaq::SetSamplesPerBlockLarge(ULONGLONG ullSamples, INT iMode) {
    CAutoLock lock(&m_csFilter);
    // Block sizes beyond the largest one would count backwards.
    if (static_cast<UINT>(iMode) > 3 || ullSamples > kLargestBlock) return E_INVALIDARG;
    m_llSamplesPerBlock = static_cast<LONGLONG>(ullSamples);
    // A size of 0 means that blocks are not limited. RequestStop reads this flag, so it has to be
    // updated together with the size.
    m_bBlockLimited = ullSamples != 0;
    return S_OK;
}

STDMETHODIMP CKstDaq::GetSamplesPerBlockMinLarge(ULONGLONG* pullSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockMinLarge") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pullSamples);
        // The board delivers a DWORD while the caller's variable is 64 bits wide, so the value
        // goes through a local and is widened.
        DWORD dwMin = 0;
        const HRESULT hr = m_pDaqBoard->GetSamplesPerBlockMin(&dwMin);
        // On failure the caller's variable stays as it was, and the board's code is returned.
        if (SUCCEEDED(hr)) *pullSamples = dwMin;
        return hr;
    }
    KAI_CATCH_RETURN;
}

// The fixed limit of the 64-bit interface; the board is not asked. It can therefore differ from
// what GetSamplesPerBlockMax reports, and the call works without a board.
STDMETHODIMP CKstDaq::GetSamplesPerBlockMaxLarge(ULONGLONG* pullSamples) {
    CAutoLock lock(&m_csFilter);
    if (pullSamples == nullptr) return E_POINTER;
    *pullSamples = kLargestBlock;
    return S_OK;
}

// Clamps like GetSamplesPerBlockNearest, but only the lower limit comes from the board; the upper
// one is kLargestBlock.
STDMETHODIMP CKstDaq::GetSamplesPerBlockNearestLarge(ULONGLONG* pullSamples) {
    KAI_TRY("CKstDaq::GetSamplesPerBlockNearestLarge") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        KAI_REPORT_IF_NULL(pullSamples);
        DWORD dwMin = 0;
        KAI_REPORT_IF_FAILED(m_pDaqBoard->GetSamplesPerBlockMin(&dwMin));
        // Seen as signed, every value above kLargestBlock is negative, so this is the upper limit
        // test: 0x8000000000000000 becomes 0x7FFFFFFFFFFFFFFF.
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

// As in the other forwarded counter methods, the board is called under the filter lock and its
// result is returned unchanged. Arguments are not checked on the way, so an invalid counter number
// or a NULL pointer reaches the board. The name must be a string literal, because the macro joins
// it to the class prefix at compile time.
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
// Takes a channel index, not a counter number: the selection is the enable state of that channel's
// output pin. The board only has to exist, and its absence is reported before the index is looked
// at.
STDMETHODIMP CKstDaq::GetSelectCounter(INT iChannel, BOOL* pbSelected) {
    KAI_TRY("CKstDaq::GetSelectCounter") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
        // GetChannelEnable takes m_csFilter a second time on the same thread, so this relies on
        // the lock being recursive.
        return GetChannelEnable(iChannel, pbSelected);
    }
    KAI_CATCH_RETURN;
}
STDMETHODIMP CKstDaq::SetSelectCounter(INT iChannel, BOOL bSelected) {
    KAI_TRY("CKstDaq::SetSelectCounter") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(m_pDaqBoard);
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
// None of this interface's own methods here does any work, so a client can obtain the interface
// but gets E_NOTIMPL from each of them.
STDMETHODIMP CKstDaq::SignalDelayReserved4() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SignalDelayReserved5() { return E_NOTIMPL; }
STDMETHODIMP CKstDaq::SignalDelayReserved6() { return E_NOTIMPL; }
