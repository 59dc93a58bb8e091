// The capturing sink filter: input pins that count, record, refuse, fail, block or hold.
#include "capture_sink.h"

#include <baseclasses/comptr.h>
#include <kairon/kstmediatypes.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kst_test {

namespace {

const CLSID CLSID_CaptureSink = {0x6A1F0C3E, 0x52D4, 0x4B77, {0x9A, 0x10, 0x3C, 0x5E, 0x77, 0x12, 0x40, 0x01}};

// The names count from one while Pin counts from zero: Pin(0) is "In1". Digits are ASCII, so
// widening them char by char gives valid UTF-16.
std::vector<std::u16string> NumberedNames(int nPins) {
    std::vector<std::u16string> names;
    for (int i = 0; i < nPins; ++i) {
        const std::string digits = std::to_string(i + 1);
        names.push_back(u"In" + std::u16string(digits.begin(), digits.end()));
    }
    return names;
}

} // namespace

std::vector<double> CapturedSample::Doubles() const {
    // Describe leaves both format fields alone when the connection has no complete WAVEFORMATEX;
    // with both at 0 the data is read as 64-bit floating point.
    const WORD wBits = wFormatTag == 0 && wBitsPerSample == 0 ? WORD{64} : wBitsPerSample;
    const WORD wTag = wFormatTag == 0 && wBitsPerSample == 0 ? WORD{WAVE_FORMAT_IEEE_FLOAT} : wFormatTag;
    std::vector<double> values;
    if (wBits < 8) return values;
    const std::size_t cb = wBits / 8;
    // An incomplete value at the end is dropped: 20 bytes of 64-bit data give two values, because
    // the third would need bytes 16 to 23.
    for (std::size_t i = 0; i + cb <= data.size(); i += cb) {
        double v = 0.0;
        if (wTag == WAVE_FORMAT_IEEE_FLOAT && wBits == 64) {
            std::memcpy(&v, data.data() + i, 8);
        } else if (wTag == WAVE_FORMAT_IEEE_FLOAT && wBits == 32) {
            float f = 0;
            std::memcpy(&f, data.data() + i, 4);
            v = f;
        } else if (wBits == 32) {
            std::int32_t n = 0;
            std::memcpy(&n, data.data() + i, 4);
            v = n;
        } else if (wBits == 16) {
            std::int16_t n = 0;
            std::memcpy(&n, data.data() + i, 2);
            v = n;
        }
        // A width without a branch above, such as 24 bits, adds 0.0 per value, so the number of
        // values still matches the data.
        values.push_back(v);
    }
    return values;
}

bool IsSampleFormat(const CMediaType& mt) {
    // The format block is required for both kinds, so a type of the second kind without one is
    // turned down as well.
    if (mt.Format() == nullptr) return false;
    if (*mt.Type() == MEDIATYPE_Audio && *mt.FormatType() == FORMAT_WaveFormatEx) return true;
    return *mt.Type() == MEDIATYPE_KstDoubleRateWave;
}

// An empty list accepts any type. The list moves into the returned function, which therefore does
// not depend on the caller's vector.
std::function<bool(const CMediaType&)> AcceptListed(std::vector<CMediaType> types) {
    return [types = std::move(types)](const CMediaType& mt) {
        return types.empty() || std::find(types.begin(), types.end(), mt) != types.end();
    };
}

HRESULT ProposeListed(const std::vector<CMediaType>& types, int iPosition, CMediaType* pmt) {
    if (iPosition < 0) return E_INVALIDARG;
    // With two types, positions 0 and 1 are filled in and position 2 ends the enumeration. That
    // end is a success code, so a caller has to compare with S_OK instead of using SUCCEEDED.
    if (static_cast<std::size_t>(iPosition) >= types.size()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(types[static_cast<std::size_t>(iPosition)]);
}

// ---- Pin ---------------------------------------------------------------------------------------

CCapturePin::CCapturePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(u"capture pin", pFilter, pLock, phr, pName) {}

CCapturePin::~CCapturePin() {
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
}

HRESULT CCapturePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    // With m_bKstPin off, this query goes to the base class like the others, so the pin can play
    // one without the framework's interface.
    if (riid == IID_IKstPin && m_bKstPin) return GetInterface(static_cast<IKstPin*>(this), ppv);
    return CBaseInputPin::NonDelegatingQueryInterface(riid, ppv);
}

// The flag selects which count is used, so it must not change while references are out: an AddRef
// on one count and its Release on the other would leave both wrong.
ULONG CCapturePin::NonDelegatingAddRef() {
    if (!m_bOwnReferences) return CBaseInputPin::NonDelegatingAddRef();
    return static_cast<ULONG>(++m_cRef);
}

ULONG CCapturePin::NonDelegatingRelease() {
    if (!m_bOwnReferences) return CBaseInputPin::NonDelegatingRelease();
    const LONG c = --m_cRef;
    // A pin that counts for itself deletes itself at zero, so it must not also be owned by the
    // filter's m_pins. The count is returned from the local copy because m_cRef is gone by then.
    if (c == 0) delete this;
    return static_cast<ULONG>(c);
}

// The hook runs before the checks, so it also sees queries that end in a refusal. An unset
// m_fnAccepts refuses the type.
HRESULT CCapturePin::CheckMediaType(const CMediaType* pmt) {
    if (m_onCheckMediaType) m_onCheckMediaType();
    if (pmt == nullptr || m_bRefuseTypes.load()) return S_FALSE;
    return m_fnAccepts && m_fnAccepts(*pmt) ? S_OK : S_FALSE;
}

HRESULT CCapturePin::GetMediaType(int iPosition, CMediaType* pmt) { return ProposeListed(m_proposed, iPosition, pmt); }

HRESULT CCapturePin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    // A buffer count of 0 stands for "no requirements set".
    if (m_requirements.cBuffers == 0) return E_NOTIMPL;
    *pProps = m_requirements;
    return S_OK;
}

HRESULT CCapturePin::ReceiveCanBlock() { return m_hrCanBlock ? *m_hrCanBlock : CBaseInputPin::ReceiveCanBlock(); }

STDMETHODIMP CCapturePin::GetAllocator(IMemAllocator** ppAllocator) {
    if (m_fnMakeAllocator) {
        // The factory's allocator is put into m_pAllocator before the base class is asked, so that
        // the base call finds one in place. The lock covers test and creation together, so two
        // callers cannot both create one.
        CAutoLock lock(m_pLock);
        if (m_pAllocator == nullptr) {
            const HRESULT hr = m_fnMakeAllocator(&m_pAllocator);
            if (FAILED(hr)) return hr;
        }
    }
    const HRESULT hr = CBaseInputPin::GetAllocator(ppAllocator);
    if (SUCCEEDED(hr)) m_pOfferedAllocator = *ppAllocator;
    return hr;
}

STDMETHODIMP CCapturePin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    // Noted before the base class decides, so a notification that it turns down is counted too.
    ++m_notifyAllocatorCalls;
    m_pNotifiedAllocator = pAllocator;
    m_bNotifiedReadOnly = bReadOnly;
    return CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

// Runs without m_mutex and after the base class's Receive, which has filled m_SampleProps for this
// very sample; called earlier, it would describe the previous one.
CapturedSample CCapturePin::Describe(IMediaSample* pSample, bool bRecord) {
    CapturedSample captured;
    captured.lActual = pSample->GetActualDataLength();
    if (m_bReadProperties.load()) {
        CComPtr<IKaiSampleProperties> props;
        captured.hrProperties = pSample->QueryInterface(IID_IKaiSampleProperties, reinterpret_cast<void**>(&props));
        if (SUCCEEDED(captured.hrProperties) && props) {
            BYTE* pBlock = nullptr;
            DWORD cbBlock = 0;
            captured.hrProperties = props->GetPropertyBlock(&pBlock, &cbBlock);
            // A longer block is accepted and its known front part copied; a shorter one leaves
            // bHasProperties unset.
            if (SUCCEEDED(captured.hrProperties) && pBlock != nullptr && cbBlock >= sizeof(KAI_SAMPLE_PROPERTIES)) {
                std::memcpy(&captured.props, pBlock, sizeof(KAI_SAMPLE_PROPERTIES));
                captured.bHasProperties = true;
            }
            // The caller owns the block, so it is freed whether or not it was usable;
            // CoTaskMemFree accepts null.
            CoTaskMemFree(pBlock);
        }
    }
    // The length and the properties are read even without recording, because Receive's counters
    // need them. Copying the data is left to recording.
    if (!bRecord) return captured;
    BYTE* pData = nullptr;
    if (SUCCEEDED(pSample->GetPointer(&pData)) && pData != nullptr && captured.lActual > 0)
        captured.data.assign(pData, pData + captured.lActual);
    const DWORD dwFlags = m_SampleProps.dwSampleFlags;
    captured.dwFlags = dwFlags;
    captured.bTimeValid = (dwFlags & AM_SAMPLE_TIMEVALID) != 0;
    if (captured.bTimeValid) {
        captured.tStart = m_SampleProps.tStart;
        captured.tStop = m_SampleProps.tStop;
    }
    captured.bDiscontinuity = (dwFlags & AM_SAMPLE_DATADISCONTINUITY) != 0;
    captured.bPreroll = (dwFlags & AM_SAMPLE_PREROLL) != 0;
    captured.bSyncPoint = (dwFlags & AM_SAMPLE_SPLICEPOINT) != 0;
    if (m_mt.pbFormat != nullptr && m_mt.cbFormat >= sizeof(WAVEFORMATEX)) {
        const auto* pwfx = reinterpret_cast<const WAVEFORMATEX*>(m_mt.pbFormat);
        captured.wFormatTag = pwfx->wFormatTag;
        captured.wBitsPerSample = pwfx->wBitsPerSample;
    }
    if (m_fnDescribe) captured.extra = m_fnDescribe(pSample);
    return captured;
}

// A call passes the planned fault, the base class's checks, the description, an optional hold and
// the configured result, in that order. m_mutex is released in between, so hooks and m_fnDescribe
// may use the pin's counters without a deadlock.
HRESULT CCapturePin::Receive(IMediaSample* pSample) {
    ReceiveFault::Kind action = ReceiveFault::Kind::None;
    HRESULT hrFault = S_OK;
    {
        std::unique_lock lock(m_mutex);
        // The index counts from zero at entry: iCall = 2 hits the third call. m_cCalls goes up on
        // the way out instead, so a blocked or held call is entered but not yet counted there.
        const std::size_t iCall = m_cEntered++;
        if (m_fault.kind != ReceiveFault::Kind::None && iCall == m_fault.iCall) action = m_fault.kind;
        hrFault = m_fault.hr;
        if (action == ReceiveFault::Kind::Block) {
            m_bBlocked = true;
            m_changed.notify_all();
            // The wait ends on Unblock alone; a flush does not end it. Afterwards the sample takes
            // the normal path through the base class.
            m_changed.wait(lock, [this] { return m_bReleased; });
        }
    }
    // A planned failure skips the base class, so the sample is neither described nor recorded.
    HRESULT hr = action == ReceiveFault::Kind::Fail ? hrFault : CBaseInputPin::Receive(pSample);
    if (hr != S_OK) {
        std::lock_guard lock(m_mutex);
        // Counted as a call but not as a sample or as accepted, so it shows up in Refused.
        ++m_cCalls;
        m_changed.notify_all();
        return hr;
    }
    if (m_onSample) m_onSample(pSample);
    const bool bRecord = m_bRecord.load();
    CapturedSample captured = Describe(pSample, bRecord);
    std::unique_lock lock(m_mutex);
    if (!captured.bHasProperties) ++m_cNoProperties;
    if (captured.lActual > 0) ++m_cData;
    ++m_cSamples;
    if (bRecord) {
        CaptureEvent event;
        event.kind = CaptureEvent::Kind::Sample;
        event.sample = std::move(captured);
        m_events.push_back(std::move(event));
    }
    // Announced before the hold, so WaitForSamples can return while this call is still held;
    // WaitForCalls has to wait until it is done.
    m_changed.notify_all();
    if (m_bHold) {
        m_bHolding = true;
        m_changed.notify_all();
        // Either Unhold or a flush ends the hold. The wait gives up m_mutex, without which neither
        // could get in to change the flags.
        m_changed.wait(lock, [this] { return !m_bHold || m_bFlushing; });
        m_bHolding = false;
        if (m_bFlushing) hr = S_FALSE;
    }
    // m_hrReceive applies after the sample was counted and recorded, so a sample refused this way
    // still appears in SampleCount. The S_FALSE of a flushed hold is kept.
    if (hr == S_OK) hr = m_hrReceive;
    ++m_cCalls;
    if (hr == S_OK) ++m_cAccepted;
    m_changed.notify_all();
    return hr;
}

// Counter, flushing flag and event change under one lock, so a waiter sees them together. Counters
// move even while recording is off.
void CCapturePin::Record(CaptureEvent event) {
    std::lock_guard lock(m_mutex);
    switch (event.kind) {
    case CaptureEvent::Kind::EndOfStream:
        ++m_cEndOfStreams;
        break;
    case CaptureEvent::Kind::BeginFlush:
        m_bFlushing = true;
        break;
    case CaptureEvent::Kind::EndFlush:
        ++m_cEndFlushes;
        m_bFlushing = false;
        break;
    default:
        break;
    }
    if (m_bRecord.load()) m_events.push_back(std::move(event));
    m_changed.notify_all();
}

HRESULT CCapturePin::EndOfStream() {
    Record(CaptureEvent{CaptureEvent::Kind::EndOfStream});
    return S_OK;
}

HRESULT CCapturePin::BeginFlush() {
    {
        std::lock_guard lock(m_mutex);
        ++m_cBeginFlushes; // counted before the hook runs; recorded once the base pin flushes
    }
    if (m_onBeginFlush) m_onBeginFlush();
    // The base pin starts flushing first; Record then sets m_bFlushing and wakes a held Receive,
    // which returns S_FALSE.
    const HRESULT hr = CBaseInputPin::BeginFlush();
    Record(CaptureEvent{CaptureEvent::Kind::BeginFlush});
    return hr;
}

HRESULT CCapturePin::EndFlush() {
    // Recorded before the base pin ends its flush, so a sample let in afterwards comes after this
    // event in m_events.
    Record(CaptureEvent{CaptureEvent::Kind::EndFlush});
    return CBaseInputPin::EndFlush();
}

HRESULT CCapturePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CaptureEvent event{CaptureEvent::Kind::NewSegment};
    event.tStart = tStart;
    event.tStop = tStop;
    event.dRate = dRate;
    Record(std::move(event));
    return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

// The index refers to calls entered since the last Clear. After five calls, iCall = 5 hits the
// next one, and a lower index does not fire until Clear restarts the count.
void CCapturePin::SetFault(const ReceiveFault& fault) {
    std::lock_guard lock(m_mutex);
    m_fault = fault;
}

void CCapturePin::Unblock() {
    std::lock_guard lock(m_mutex);
    // The flag stays set until Clear, so an Unblock that comes before the blocking call lets that
    // call straight through.
    m_bReleased = true;
    m_changed.notify_all();
}

void CCapturePin::Hold() {
    std::lock_guard lock(m_mutex);
    m_bHold = true;
}

void CCapturePin::Unhold() {
    std::lock_guard lock(m_mutex);
    m_bHold = false;
    m_changed.notify_all();
}

bool CCapturePin::WaitForSamples(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_cSamples >= n; });
}

// Counts finished calls, failed and refused ones included, since the last Clear; to wait for new
// ones, add to the current Calls().
bool CCapturePin::WaitForCalls(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] { return m_cCalls >= n; });
}

bool CCapturePin::WaitForEvents(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // Events are stored while m_bRecord is on; without it this runs into the limit.
    return m_changed.wait_for(lock, limit, [&] { return m_events.size() >= n; });
}

// Samples recorded earlier count as well, so a match may be found at once. The predicate runs
// under m_mutex and must not call the pin's own methods that lock it.
bool CCapturePin::WaitForSample(const std::function<bool(const CapturedSample&)>& predicate,
                                std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [&] {
        return std::any_of(m_events.begin(), m_events.end(), [&](const CaptureEvent& event) {
            return event.kind == CaptureEvent::Kind::Sample && predicate(event.sample);
        });
    });
}

bool CCapturePin::WaitUntilBlocked(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // m_bBlocked stays set after Unblock, until Clear, whereas m_bHolding falls back as soon as
    // the hold ends.
    return m_changed.wait_for(lock, limit, [this] { return m_bBlocked; });
}

bool CCapturePin::WaitUntilHolding(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, limit, [this] { return m_bHolding; });
}

// Returns a copy, so the caller can examine it while further samples arrive.
std::vector<CaptureEvent> CCapturePin::Events() {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<CapturedSample> CCapturePin::Samples() {
    std::lock_guard lock(m_mutex);
    std::vector<CapturedSample> samples;
    for (const CaptureEvent& event : m_events)
        if (event.kind == CaptureEvent::Kind::Sample) samples.push_back(event.sample);
    return samples;
}

std::size_t CCapturePin::SampleCount() { return Count(m_cSamples); }

std::size_t CCapturePin::Calls() { return Count(m_cCalls); }

std::size_t CCapturePin::Accepted() { return Count(m_cAccepted); }

std::size_t CCapturePin::Refused() {
    std::lock_guard lock(m_mutex);
    // Both counters are read under one lock; separate calls to Calls and Accepted could straddle a
    // delivery and give a wrong difference.
    return m_cCalls - m_cAccepted;
}

// Takes a reference so that the counter is read here, under the lock; passed by value, it would be
// read before the lock is taken.
std::size_t CCapturePin::Count(const std::size_t& count) {
    std::lock_guard lock(m_mutex);
    return count;
}

std::size_t CCapturePin::WithoutProperties() { return Count(m_cNoProperties); }

std::size_t CCapturePin::DataSamples() { return Count(m_cData); }

std::size_t CCapturePin::EndOfStreams() { return Count(m_cEndOfStreams); }

std::size_t CCapturePin::BeginFlushes() { return Count(m_cBeginFlushes); }

std::size_t CCapturePin::EndFlushes() { return Count(m_cEndFlushes); }

// The planned fault and the hold survive. Since m_cEntered restarts at 0, a fault that has already
// fired can fire again at the same index.
void CCapturePin::Clear() {
    std::lock_guard lock(m_mutex);
    m_events.clear();
    m_cEntered = m_cCalls = m_cAccepted = m_cSamples = m_cNoProperties = m_cData = 0;
    m_cEndOfStreams = m_cBeginFlushes = m_cEndFlushes = 0;
    m_bBlocked = m_bReleased = false;
}

// ---- The framework's pin interface -----------------------------------------------------------

STDMETHODIMP CCapturePin::GetPinProperties(IUnknown** ppProps) {
    if (ppProps == nullptr) return E_POINTER;
    *ppProps = nullptr;
    return E_FAIL;
}

STDMETHODIMP CCapturePin::SetSourceProperties(IUnknown* pProps) {
    // The new object is referenced before the old one is released, so setting the same object
    // again cannot destroy it in between. Null just drops the old one.
    if (pProps != nullptr) pProps->AddRef();
    if (m_pSourceProperties != nullptr) m_pSourceProperties->Release();
    m_pSourceProperties = pProps;
    return S_OK;
}

STDMETHODIMP CCapturePin::GetEnabled(INT* pbEnabled) {
    if (pbEnabled == nullptr) return E_POINTER;
    *pbEnabled = m_bEnabled.load();
    return S_OK;
}

STDMETHODIMP CCapturePin::SetEnabled(INT bEnabled) {
    // Attempts that are made to fail count too, but leave m_bEnabled as it was.
    ++m_setEnabledCalls;
    if (FAILED(m_hrSetEnabled)) return m_hrSetEnabled;
    m_bEnabled.store(bEnabled);
    return S_OK;
}

STDMETHODIMP CCapturePin::GetPrerollSampleCount(UINT* pdwCount) {
    if (pdwCount == nullptr) return E_POINTER;
    if (FAILED(m_hrGetPreroll)) return m_hrGetPreroll;
    *pdwCount = m_dwPrerollReport;
    return S_OK;
}

STDMETHODIMP CCapturePin::SetPrerollSampleCount(UINT dwCount) {
    // Kept apart from m_dwPrerollReport, so a count set here does not change what
    // GetPrerollSampleCount reports.
    m_dwPrerollSet = dwCount;
    return S_OK;
}

// ---- Filter ------------------------------------------------------------------------------------

CCaptureSink::CCaptureSink(const std::vector<std::u16string>& names)
    : CBaseFilter(u"capture sink", nullptr, &m_csFilter, CLSID_CaptureSink) {
    for (const std::u16string& name : names) {
        HRESULT hr = S_OK;
        m_pins.push_back(std::make_unique<CCapturePin>(this, &m_csFilter, &hr, name.c_str()));
    }
}

CCaptureSink::~CCaptureSink() = default;

CCaptureSink* CCaptureSink::Create(int nPins) { return CreateNamed(NumberedNames(nPins)); }

CCaptureSink* CCaptureSink::CreateNamed(const std::vector<std::u16string>& names) {
    auto* pFilter = new CCaptureSink(names);
    // The caller receives the filter with one reference and has to release it. Without this, the
    // first AddRef and Release pair would delete the filter.
    pFilter->NonDelegatingAddRef();
    return pFilter;
}

int CCaptureSink::GetPinCount() { return static_cast<int>(m_pins.size()); }

CBasePin* CCaptureSink::GetPin(int n) { return Pin(n); }

CCapturePin* CCaptureSink::Pin(int n) {
    // An index outside the range, negative ones included, gives null, and GetPin passes that on.
    return n >= 0 && static_cast<std::size_t>(n) < m_pins.size() ? m_pins[static_cast<std::size_t>(n)].get() : nullptr;
}

// The pins are locked one after another, so while samples flow the sum mixes different moments; it
// is exact once deliveries have ended.
std::size_t CCaptureSink::Calls() {
    std::size_t n = 0;
    for (auto& pin : m_pins)
        n += pin->Calls();
    return n;
}

std::size_t CCaptureSink::Accepted() {
    std::size_t n = 0;
    for (auto& pin : m_pins)
        n += pin->Accepted();
    return n;
}

} // namespace kst_test
