// The stand-in synthesizer filter and its channel pins.
#include "fake_synth_filter.h"

#include <platform/com.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace proppage_test {

namespace {

// Formats doubles for the call log. "%.10g" drops trailing zeros, so 0.5 is logged as "0.5" and
// 10240000 as "10240000", where std::to_string would append six decimals. Tests that compare log
// entries depend on this form.
std::string Number(double d) {
    char text[64];
    std::snprintf(text, sizeof(text), "%.10g", d);
    return text;
}

// Hands out the pins of a snapshot, one at a time or several.
class FakeEnumPins final : public IEnumPins {
public:
    // Takes its own reference on each pin, so the snapshot stays usable for as long as the
    // enumerator lives. The object starts with a count of one, which belongs to whoever called
    // new.
    explicit FakeEnumPins(std::vector<IPin*> pins, ULONG position = 0) : m_pins(std::move(pins)), m_pos(position) {
        for (IPin* pin : m_pins)
            pin->AddRef();
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IEnumPins) {
            *ppv = static_cast<IEnumPins*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        // The count is kept in a local because the members are gone once the object has deleted
        // itself.
        const ULONG left = --m_cRef;
        if (left == 0) delete this;
        return left;
    }
    STDMETHODIMP Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override {
        // A null pcFetched is accepted only when exactly one pin is requested, since the return
        // code then tells the whole result.
        if (ppPins == nullptr || (cPins != 1 && pcFetched == nullptr)) return E_POINTER;
        ULONG fetched = 0;
        // With three pins, a first Next(2) returns S_OK with two pins. A second Next(2) delivers
        // one pin and returns S_FALSE, leaving the second array slot untouched. Each delivered pin
        // carries a reference that the caller must release.
        while (fetched < cPins && m_pos < m_pins.size()) {
            ppPins[fetched] = m_pins[m_pos++];
            ppPins[fetched++]->AddRef();
        }
        if (pcFetched != nullptr) *pcFetched = fetched;
        return fetched == cPins ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG cPins) override {
        // m_pos never passes the number of pins, so this subtraction cannot wrap. Comparing cPins
        // with the remainder also avoids an overflow in m_pos + cPins. At position 2 of 8, Skip(7)
        // finds 6 left, moves to 8 and returns S_FALSE.
        const ULONG left = static_cast<ULONG>(m_pins.size()) - m_pos;
        if (cPins > left) {
            m_pos = static_cast<ULONG>(m_pins.size());
            return S_FALSE;
        }
        m_pos += cPins;
        return S_OK;
    }
    STDMETHODIMP Reset() override {
        m_pos = 0;
        return S_OK;
    }
    // The copy starts at the current position and takes its own pin references, so the two
    // enumerators then advance and die independently.
    STDMETHODIMP Clone(IEnumPins** ppEnum) override {
        if (ppEnum == nullptr) return E_POINTER;
        *ppEnum = new FakeEnumPins(m_pins, m_pos);
        return S_OK;
    }

private:
    // Private, so the object can end only through Release, which balances the references taken in
    // the constructor.
    ~FakeEnumPins() {
        for (IPin* pin : m_pins)
            pin->Release();
    }
    std::atomic<ULONG> m_cRef{1};
    std::vector<IPin*> m_pins;
    ULONG m_pos;
};

} // namespace

// The index is the gain code divided by ten: code 30 selects entry 3, which is 3.162278. The last
// two entries are not in descending order, so look values up by index or by comparison, not by
// assuming a sorted table.
const double FakeSynthFilter::kInputRanges[8] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};

// More pins than kChannels are never created, but fewer are possible, and then the higher channels
// have no pin. The vector owns one reference to each pin, given back in the destructor.
FakeSynthFilter::FakeSynthFilter(int iPins, bool bNotify) : m_bNotify(bNotify) {
    for (int i = 0; i < iPins && i < kChannels; ++i)
        m_vecPins.push_back(new FakeChannelPin(this, i));
}

FakeSynthFilter::~FakeSynthFilter() {
    for (FakeChannelPin* pin : m_vecPins)
        pin->Release();
}

// Each interface needs its own cast because the base classes sit at different addresses within the
// object. IUnknown always goes through IBaseFilter, which keeps the COM identity pointer the same
// for every query. The seven sampling versions share one pointer, and the notify interface is
// refused when m_bNotify is false.
STDMETHODIMP FakeSynthFilter::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown || riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist) {
        *ppv = static_cast<IBaseFilter*>(this);
    } else if (riid == IID_IKstDaqSampling || riid == IID_IKstDaqSampling2 || riid == IID_IKstDaqSampling3 ||
               riid == IID_IKstDaqSampling4 || riid == IID_IKstDaqSampling5 || riid == IID_IKstDaqSampling6 ||
               riid == IID_IKstDaqSampling7) {
        *ppv = static_cast<IKstDaqSampling7*>(this);
    } else if (m_bNotify && riid == IID_IKstNotifyPropertyPage) {
        *ppv = static_cast<IKstNotifyPropertyPage*>(this);
    } else {
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FakeSynthFilter::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) FakeSynthFilter::Release() {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

// ---- IBaseFilter ---------------------------------------------------------------------------------

STDMETHODIMP FakeSynthFilter::GetClassID(CLSID* pClassID) {
    if (pClassID == nullptr) return E_POINTER;
    *pClassID = CLSID_KstMultipleChSynth;
    return S_OK;
}

// The state changes before the page is told, so a handler that asks for it sees the new value. The
// message goes out on every call, even if the filter was already stopped. The lock is held during
// the send, so a handler on another thread that calls a locking method waits for this call, while
// this call waits for the handler.
STDMETHODIMP FakeSynthFilter::Stop() {
    auto lock = Lock();
    m_state = State_Stopped;
    Record("Stop");
    SendPageMessage(m_uStateMsg, 1);
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::Pause() {
    auto lock = Lock();
    const bool bWasStopped = m_state == State_Stopped;
    m_state = State_Paused;
    Record("Pause");
    // Only the step out of the stopped state is announced. Pausing a running filter is logged but
    // sends nothing.
    if (bWasStopped) SendPageMessage(m_uStateMsg, 0);
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::Run(REFERENCE_TIME) {
    auto lock = Lock();
    // A start from stopped passes through Pause, so the log shows "Pause", then any message
    // entries, then "Run". The nested call locks again on the same thread, which works because the
    // mutex is recursive.
    if (m_state == State_Stopped) Pause();
    m_state = State_Running;
    Record("Run");
    return S_OK;
}

// Takes no filter lock, so it answers even while another thread is inside Stop or Pause and
// waiting for the page to handle a message.
STDMETHODIMP FakeSynthFilter::GetState(DWORD, FILTER_STATE* State) {
    if (State == nullptr) return E_POINTER;
    *State = m_state;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetSyncSource(IReferenceClock*) { return S_OK; }

STDMETHODIMP FakeSynthFilter::GetSyncSource(IReferenceClock** pClock) {
    if (pClock == nullptr) return E_POINTER;
    *pClock = nullptr;
    return S_OK;
}

// The enumerator receives a copy of the pin list and takes its own references; the caller releases
// the enumerator.
STDMETHODIMP FakeSynthFilter::EnumPins(IEnumPins** ppEnum) {
    if (ppEnum == nullptr) return E_POINTER;
    *ppEnum = new FakeEnumPins(std::vector<IPin*>(m_vecPins.begin(), m_vecPins.end()));
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::FindPin(LPCWSTR, IPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP FakeSynthFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    // Zeroing gives an empty name and a null graph pointer, so the caller has no graph reference
    // to release.
    std::memset(pInfo, 0, sizeof(*pInfo));
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::JoinFilterGraph(IFilterGraph*, LPCWSTR) { return S_OK; }

STDMETHODIMP FakeSynthFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

// ---- IKstDaqSampling7 ------------------------------------------------------------------------------

STDMETHODIMP FakeSynthFilter::GetChannelInputRange(INT iChannel, double* pdRange) {
    auto lock = Lock();
    if (pdRange == nullptr) return E_POINTER;
    if (iChannel < 0 || iChannel >= kChannels) {
        *pdRange = 10.0;
        return E_INVALIDARG;
    }
    *pdRange = kInputRanges[m_iGainCode[iChannel] / 10];
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetInputRangeCount(INT* piCount) {
    auto lock = Lock();
    if (piCount == nullptr) return E_POINTER;
    *piCount = 8;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetInputRangeValue(INT iIndex, double* pdRange) {
    auto lock = Lock();
    if (pdRange == nullptr) return E_POINTER;
    if (iIndex < 0 || iIndex > 7) {
        *pdRange = 0.0;
        return E_INVALIDARG;
    }
    *pdRange = kInputRanges[iIndex];
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetChannelInputRange(INT iChannel, double dRange) {
    auto lock = Lock();
    Record("SetChannelInputRange(" + std::to_string(iChannel) + ", " + Number(dRange) + ")");
    if (FAILED(m_hrChannelSetterFailure.load())) return m_hrChannelSetterFailure.load();
    if (PinOf(iChannel) == nullptr) return E_INVALIDARG;
    int iCode = -1;
    for (int k = 0; k < 8; ++k) {
        if (std::fabs(kInputRanges[k] - dRange) <= 0.00001) iCode = k * 10;
    }
    if (iCode < 0) return E_INVALIDARG;
    m_iGainCode[iChannel] = iCode;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetInputMode(INT, INT* piMode) {
    auto lock = Lock();
    if (piMode == nullptr) return E_POINTER;
    *piMode = 2;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetInputMode(INT, INT iMode) {
    auto lock = Lock();
    // Mode 2 is the only one offered. Other modes yield S_FALSE, which SUCCEEDED still counts as
    // success, so a caller must compare with S_OK to notice the refusal.
    return iMode == 2 ? S_OK : S_FALSE;
}

STDMETHODIMP FakeSynthFilter::GetInputModeCount(INT* piCount) {
    auto lock = Lock();
    if (piCount == nullptr) return E_POINTER;
    *piCount = 1;
    return S_OK;
}

// The mode is written even when a nonzero bFlag makes the call return E_INVALIDARG.
STDMETHODIMP FakeSynthFilter::GetInputModeDefault(BOOL bFlag, INT* piMode) {
    auto lock = Lock();
    if (piMode == nullptr) return E_POINTER;
    *piMode = 2;
    return bFlag ? E_INVALIDARG : S_OK;
}

STDMETHODIMP FakeSynthFilter::GetFrequency(double* pdFrequency) {
    auto lock = Lock();
    if (pdFrequency == nullptr) return E_POINTER;
    *pdFrequency = m_dFrequency;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetFrequencyMax(double* pdMaxFrequency) {
    auto lock = Lock();
    if (pdMaxFrequency == nullptr) return E_POINTER;
    *pdMaxFrequency = 10240000.0;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetFrequencyMin(double* pdMinFrequency) {
    auto lock = Lock();
    if (pdMinFrequency == nullptr) return E_POINTER;
    *pdMinFrequency = 1.0;
    return S_OK;
}

// The page asks for no nearest rate: it sends whole rates within the limits.
STDMETHODIMP FakeSynthFilter::GetFrequencyNearest(double*, INT) { return E_NOTIMPL; }

// Takes the rate as sent; what the engine makes of a rate is tested over the real filter.
STDMETHODIMP FakeSynthFilter::SetFrequency(double dFrequency, INT iMode) {
    auto lock = Lock();
    Record("SetFrequency(" + Number(dFrequency) + ", " + std::to_string(iMode) + ")");
    if (FAILED(m_hrSetFrequencyFailure)) return m_hrSetFrequencyFailure;
    m_dFrequency = dFrequency;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetSamplingOption16(INT* pValue) {
    auto lock = Lock();
    if (pValue == nullptr) return E_POINTER;
    *pValue = 1;
    return S_OK;
}
STDMETHODIMP FakeSynthFilter::GetSamplingOption17(INT* pValue) { return GetSamplingOption16(pValue); }
STDMETHODIMP FakeSynthFilter::GetSamplingOption18(INT* pValue) { return GetSamplingOption16(pValue); }
STDMETHODIMP FakeSynthFilter::GetSamplingOption19(INT* pValue) { return GetSamplingOption16(pValue); }

STDMETHODIMP FakeSynthFilter::SamplingReserved20() {
    auto lock = Lock();
    return S_FALSE;
}

STDMETHODIMP FakeSynthFilter::GetChannelEnable(INT iChannel, BOOL* pbEnable) {
    auto lock = Lock();
    FakeChannelPin* pin = PinOf(iChannel);
    if (pin == nullptr) return E_INVALIDARG;
    // The null check on pbEnable happens in the pin, so a bad channel is reported before a bad
    // pointer.
    return pin->GetEnabled(pbEnable);
}

STDMETHODIMP FakeSynthFilter::SetChannelEnable(INT iChannel, BOOL bEnable) {
    auto lock = Lock();
    Record("SetChannelEnable(" + std::to_string(iChannel) + ", " + std::to_string(bEnable) + ")");
    if (FAILED(m_hrChannelSetterFailure.load())) return m_hrChannelSetterFailure.load();
    FakeChannelPin* pin = PinOf(iChannel);
    if (pin == nullptr) return E_INVALIDARG;
    return pin->SetEnabled(bEnable);
}

STDMETHODIMP FakeSynthFilter::GetChannelCountMax(INT* piCount) {
    auto lock = Lock();
    if (piCount == nullptr) return E_POINTER;
    *piCount = 64;
    return S_OK;
}

// Reports kChannels even if the filter was built with fewer pins, so a channel below this count
// may still be refused by methods that need its pin.
STDMETHODIMP FakeSynthFilter::GetChannelCount(INT* piCount) {
    auto lock = Lock();
    if (piCount == nullptr) return E_POINTER;
    *piCount = kChannels;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetRingBufferLength(DWORD*) {
    auto lock = Lock();
    return E_NOTIMPL;
}

STDMETHODIMP FakeSynthFilter::SetRingBufferLength(DWORD) {
    auto lock = Lock();
    return E_NOTIMPL;
}

STDMETHODIMP FakeSynthFilter::GetBufferLenTime(double* pdSeconds) {
    auto lock = Lock();
    if (pdSeconds == nullptr) return E_POINTER;
    *pdSeconds = m_dBufferLenTime;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetBufferLenTime(double dSeconds) {
    auto lock = Lock();
    Record("SetBufferLenTime(" + Number(dSeconds) + ")");
    m_dBufferLenTime = dSeconds;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetMediaSampleLenTime(double* pdSeconds) {
    auto lock = Lock();
    if (pdSeconds == nullptr) return E_POINTER;
    *pdSeconds = m_dMediaSampleLenTime;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetMediaSampleLenTime(double dSeconds) {
    auto lock = Lock();
    Record("SetMediaSampleLenTime(" + Number(dSeconds) + ")");
    if (FAILED(m_hrSetMediaSampleFailure)) return m_hrSetMediaSampleFailure;
    m_dMediaSampleLenTime = dSeconds;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetSampleFormat(INT iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) {
    auto lock = Lock();
    FakeChannelPin* pin = PinOf(iChannel);
    if (pin == nullptr) return E_INVALIDARG;
    if (pwFormatTag == nullptr || pwBitsPerSample == nullptr) return E_POINTER;
    *pwFormatTag = pin->m_wFormatTag;
    *pwBitsPerSample = pin->m_wBitsPerSample;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) {
    auto lock = Lock();
    Record("SetSampleFormat(" + std::to_string(iChannel) + ", " + std::to_string(wFormatTag) + ", " +
           std::to_string(wBitsPerSample) + ")");
    if (FAILED(m_hrChannelSetterFailure.load())) return m_hrChannelSetterFailure.load();
    FakeChannelPin* pin = PinOf(iChannel);
    if (pin == nullptr) return E_INVALIDARG;
    pin->m_wFormatTag = wFormatTag;
    pin->m_wBitsPerSample = wBitsPerSample;
    return S_OK;
}

// The threshold methods take no lock, as in the real filter.
STDMETHODIMP FakeSynthFilter::GetOverrangeThreshold(double* pdPercent) {
    if (pdPercent == nullptr) return E_POINTER;
    *pdPercent = m_dOverrangeThreshold;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetOverrangeThreshold(double dPercent) {
    Record("SetOverrangeThreshold(" + Number(dPercent) + ")");
    m_dOverrangeThreshold = dPercent;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetSignalAmplOn(BOOL* pbSignalAmplOn) {
    auto lock = Lock();
    if (pbSignalAmplOn == nullptr) return E_POINTER;
    *pbSignalAmplOn = m_bSignalAmplOn ? 1 : 0;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetSignalAmplOn(BOOL bOn) {
    auto lock = Lock();
    // Any nonzero BOOL becomes true, so the getter returns exactly 1 or 0.
    m_bSignalAmplOn = bOn != 0;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetSignalAmplInterval(double* pdIntervalInSec) {
    auto lock = Lock();
    if (pdIntervalInSec == nullptr) return E_POINTER;
    *pdIntervalInSec = m_dSignalAmplInterval;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetSignalAmplInterval(double dIntervalInSec) {
    auto lock = Lock();
    if (dIntervalInSec < 0) return E_INVALIDARG;
    m_dSignalAmplInterval = dIntervalInSec;
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::GetActSignalAmpl(INT* piChannel, double* pdSignalAmpl) {
    auto lock = Lock();
    if (piChannel == nullptr || pdSignalAmpl == nullptr) return E_POINTER;
    *piChannel = 0;
    *pdSignalAmpl = 0.0;
    return S_OK;
}

// ---- IKstNotifyPropertyPage ------------------------------------------------------------------------

STDMETHODIMP FakeSynthFilter::SetNotifyWindow(HWND hWnd) {
    Record(hWnd != nullptr ? "SetNotifyWindow(window)" : "SetNotifyWindow(null)");
    m_hNotifyWnd = hWnd;
    if (hWnd != nullptr) SendPageMessage(m_uStateMsg, m_state == State_Stopped ? 1 : 0);
    return S_OK;
}

// Sends the state straight away, 1 for stopped and 0 for paused or running, so a page that sets
// its window first and its messages afterwards still gets a starting value.
STDMETHODIMP FakeSynthFilter::SetStateMessage(UINT uMsg) {
    Record("SetStateMessage(" + std::to_string(uMsg) + ")");
    m_uStateMsg = uMsg;
    SendPageMessage(uMsg, m_state == State_Stopped ? 1 : 0);
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetConnectionMessage(UINT uMsg) {
    Record("SetConnectionMessage(" + std::to_string(uMsg) + ")");
    m_uConnectMsg = uMsg;
    // Only the first pin's connection is reported here, and a filter without pins sends nothing.
    if (!m_vecPins.empty()) SendPageMessage(uMsg, m_vecPins.front()->m_bConnected ? 1 : 0);
    return S_OK;
}

STDMETHODIMP FakeSynthFilter::SetChangeMessage(UINT uMsg) {
    Record("SetChangeMessage(" + std::to_string(uMsg) + ")");
    m_uChangeMsg = uMsg;
    if (!m_vecPins.empty()) SendPageMessage(uMsg, 0);
    return S_OK;
}

// ---- Test helpers ------------------------------------------------------------------------------------

void FakeSynthFilter::ConnectPin(int i) {
    auto lock = Lock();
    m_vecPins.at(static_cast<std::size_t>(i))->m_bConnected = true;
    Record("ConnectPin(" + std::to_string(i) + ")");
    SendPageMessage(m_uConnectMsg, 1);
}

void FakeSynthFilter::DisconnectPin(int i) {
    {
        // The inner scope releases the lock before the send, so a handler on another thread can
        // call locking methods without blocking.
        auto lock = Lock();
        m_vecPins.at(static_cast<std::size_t>(i))->m_bConnected = false;
        Record("DisconnectPin(" + std::to_string(i) + ")");
    }
    SendPageMessage(m_uConnectMsg, 0);
}

// Sets values directly, without validation, log entries or messages. iChannel must be a valid
// index into m_iGainCode; the gain code is stored even if the channel has no pin. iGainCode must
// be a table index times ten, 0 to 70, because GetChannelInputRange divides it by ten to index the
// table.
void FakeSynthFilter::SetChannelState(int iChannel, int iGainCode, WORD wFormatTag, WORD wBitsPerSample,
                                      BOOL bEnabled) {
    auto lock = Lock();
    m_iGainCode[iChannel] = iGainCode;
    if (FakeChannelPin* pin = PinOf(iChannel)) {
        pin->m_wFormatTag = wFormatTag;
        pin->m_wBitsPerSample = wBitsPerSample;
        pin->m_bEnabled = bEnabled;
    }
}

// Blocks until some thread has found the filter lock taken and is queuing for it. There is no
// timeout, so another thread must be certain to contend for the lock.
void FakeSynthFilter::WaitForLockWaiter() {
    std::unique_lock lock(m_mutexWaiters);
    m_cvWaiters.wait(lock, [this] { return m_iWaiters > 0; });
}

// Returns a copy made under the log mutex, so the caller can walk it while other threads keep
// recording.
std::vector<std::string> FakeSynthFilter::Calls() const {
    std::lock_guard lock(m_mutexLog);
    return m_vecCalls;
}

void FakeSynthFilter::ClearCalls() {
    std::lock_guard lock(m_mutexLog);
    m_vecCalls.clear();
}

std::vector<std::string> FakeSynthFilter::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& call : Calls()) {
        // rfind with position 0 can match only at the start, so this is a prefix test that does
        // not search the rest of the string. An empty prefix matches every entry.
        if (call.rfind(prefix, 0) == 0) found.push_back(call);
    }
    return found;
}

int FakeSynthFilter::GainCode(int iChannel) const { return m_iGainCode[iChannel]; }

BOOL FakeSynthFilter::PinEnabled(int iChannel) const {
    FakeChannelPin* pin = PinOf(iChannel);
    return pin != nullptr ? pin->m_bEnabled.load() : FALSE;
}

// Both pointers must be valid. A channel without a pin gives 0 for both values.
void FakeSynthFilter::SampleFormat(int iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) const {
    FakeChannelPin* pin = PinOf(iChannel);
    *pwFormatTag = pin != nullptr ? pin->m_wFormatTag.load() : 0;
    *pwBitsPerSample = pin != nullptr ? pin->m_wBitsPerSample.load() : 0;
}

std::unique_lock<std::recursive_mutex> FakeSynthFilter::Lock() {
    // Tries first without blocking, so only real contention counts as waiting. A nested call on
    // the owning thread succeeds here and is never counted.
    std::unique_lock lock(m_csFilter, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    {
        // The count goes up before the blocking lock, otherwise WaitForLockWaiter could not see
        // the waiter. This scope must end before lock.lock(): holding m_mutexWaiters while blocked
        // would stall WaitForLockWaiter and other contending threads.
        std::lock_guard count(m_mutexWaiters);
        ++m_iWaiters;
    }
    m_cvWaiters.notify_all();
    lock.lock();
    {
        std::lock_guard count(m_mutexWaiters);
        --m_iWaiters;
    }
    return lock;
}

// The log has its own mutex, so methods that do not hold the filter lock can record as well.
void FakeSynthFilter::Record(const std::string& call) {
    std::lock_guard lock(m_mutexLog);
    m_vecCalls.push_back(call);
}

void FakeSynthFilter::SendPageMessage(UINT uMsg, LPARAM lParam) {
    // The handle is read once, so the value checked is the value used even if SetNotifyWindow runs
    // meanwhile. A message number of 0 means none has been set.
    const HWND hWnd = m_hNotifyWnd;
    if (hWnd == nullptr || uMsg == 0) return;
    Record("sent " + std::to_string(uMsg) + " " + std::to_string(lParam));
    // SendMessageW returns only after the window procedure has handled the message. Filter calls
    // recorded by the handler therefore appear in the log between the "sent" and "answered"
    // entries.
    SendMessageW(hWnd, uMsg, 0, lParam);
    Record("answered " + std::to_string(uMsg));
}

// Checks both kChannels and the actual pin count, as the filter may have fewer pins. The pointer
// is borrowed from m_vecPins without an added reference, so callers must not release it.
FakeChannelPin* FakeSynthFilter::PinOf(int iChannel) const {
    if (iChannel < 0 || iChannel >= kChannels || static_cast<std::size_t>(iChannel) >= m_vecPins.size()) return nullptr;
    return m_vecPins[static_cast<std::size_t>(iChannel)];
}

// ---- FakeChannelPin ------------------------------------------------------------------------------------

FakeChannelPin::FakeChannelPin(FakeSynthFilter* pFilter, int iChannel) : m_iChannel(iChannel), m_pFilter(pFilter) {}

STDMETHODIMP FakeChannelPin::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPin) {
        *ppv = static_cast<IPin*>(this);
    } else if (riid == IID_IKstPin) {
        *ppv = static_cast<IKstPin*>(this);
    } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) FakeChannelPin::AddRef() { return ++m_cRef; }

STDMETHODIMP_(ULONG) FakeChannelPin::Release() {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
}

// Always reports no connection; ConnectPin changes only the m_bConnected flag and supplies no
// partner pin.
STDMETHODIMP FakeChannelPin::ConnectedTo(IPin** pPin) {
    if (pPin == nullptr) return E_POINTER;
    *pPin = nullptr;
    return VFW_E_NOT_CONNECTED;
}

STDMETHODIMP FakeChannelPin::QueryPinInfo(PIN_INFO* pInfo) {
    if (pInfo == nullptr) return E_POINTER;
    std::memset(pInfo, 0, sizeof(*pInfo));
    pInfo->pFilter = m_pFilter;
    // The caller receives a counted filter pointer and must release it. The pin's own m_pFilter is
    // not counted, which avoids a reference cycle with the filter, so the filter must still be
    // alive when this is called.
    m_pFilter->AddRef();
    pInfo->dir = PINDIR_OUTPUT;
    const std::string name = "Channel" + std::to_string(m_iChannel + 1);
    // Running up to and including size() copies the terminating zero. Names count from one, so
    // channel 0 is "Channel1"; plain ASCII makes the character-by-character widening valid.
    for (std::size_t i = 0; i <= name.size(); ++i)
        pInfo->achName[i] = static_cast<WCHAR>(name.c_str()[i]);
    return S_OK;
}

STDMETHODIMP FakeChannelPin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (pPinDir == nullptr) return E_POINTER;
    *pPinDir = PINDIR_OUTPUT;
    return S_OK;
}

STDMETHODIMP FakeChannelPin::QueryId(LPWSTR* Id) {
    if (Id == nullptr) return E_POINTER;
    const std::string text = std::to_string(m_iChannel + 1);
    // COM requires this allocator because the caller frees the string with CoTaskMemFree. Channel
    // 0 has the id "1", which needs two characters including the terminator.
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i <= text.size(); ++i)
        copy[i] = static_cast<WCHAR>(text.c_str()[i]);
    *Id = copy;
    return S_OK;
}

STDMETHODIMP FakeChannelPin::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bEnabled;
    return S_OK;
}

// Stores the value unchanged, so GetEnabled returns the same number rather than a normalised 0 or
// 1.
STDMETHODIMP FakeChannelPin::SetEnabled(INT bEnabled) {
    m_bEnabled = bEnabled;
    return S_OK;
}

STDMETHODIMP FakeChannelPin::GetPrerollSampleCount(UINT* pdwCount) {
    if (pdwCount == nullptr) return E_POINTER;
    *pdwCount = 0;
    return S_OK;
}

} // namespace proppage_test
