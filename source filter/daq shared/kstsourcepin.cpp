// CKstSourcePin: sample formats, media types, buffer sizing and the stamping of media samples.
#include "kstsourcepin.h"

#include "kstdaq.h"

#include <baseclasses/comptr.h>
#include <common/diagnostics/kaiexception.h>
#include <kairon/kstmediatypes.h>
#include <kstbaseclasses/kaimediatype.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

// Implements one output pin of the acquisition filter: it offers and checks a single mono wave
// format, sizes the allocator, and stamps each outgoing sample with its times, flags and scales.
// Format tag, bit depth and rate are held in pin members; GetMediaType, DecideBufferSize and
// SetMediaSample read them, and SetNewFormat changes them and renegotiates a live connection.
// Properties outside the standard DirectShow interfaces go to separate components through numbered
// vtable slots. The counters cleared at the end are per block or per sequence, and SetMediaSample
// can only work once m_pMediaSample has been set.
KAI_SOURCE("source filter/daq shared/kstsourcepin");

namespace {

// Interfaces of the maker's components the pin talks to (they live in another module); the
// pin calls them by slot, as a client compiled against its own declaration does.
constexpr IID kIidChannelInfo = {0x99825EDE, 0x3394, 0x11D3, {0x8E, 0xAD, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2}};
constexpr IID kIidSampleProperties = {0xDFA51A03, 0x40FE, 0x46EC, {0x87, 0xFB, 0x99, 0x5A, 0xE1, 0x8E, 0xFC, 0x10}};

// Slots of the pin-properties component.
constexpr int kSlotChannelFormat = 10; // channel information: (24, 1)
constexpr int kSlotChannelIndex = 12;  // channel information: (channel)
constexpr int kSlotChannelMode = 15;   // channel information: (1)
// Slots count from zero at QueryInterface, so 0 to 2 belong to IUnknown. The same number means
// different methods on different interfaces: 15 is used on both the channel information and the
// signal information.
constexpr int kSlotScaleNorm = 4;      // main interface: full-scale fraction per code
constexpr int kSlotScaleVolt = 6;      // main interface: volts per code
constexpr int kSlotScaleVoltCopy = 18; // main interface: volts per code again
constexpr int kSlotPropertyKind = 20;  // main interface: (24)
constexpr int kSlotSignalInfo = 15;    // signal information: (kind, channel)

// Slots of the sample-properties interface, in the order SetMediaSample calls them.
constexpr int kSlotSampleReset = 31;
constexpr int kSlotOverrange = 4;
constexpr int kSlotMediaTimes = 22;
constexpr int kSlotStartOfBlock = 24;
constexpr int kSlotEndOfBlock = 26;
constexpr int kSlotBlockIndex = 18;
constexpr int kSlotStartOfSequence = 28;
constexpr int kSlotEndOfSequence = 30;
constexpr int kSlotSequenceIndex = 16;
constexpr int kSlotSampleScaleNorm = 35;
constexpr int kSlotSampleScaleVolt = 37;
constexpr int kSlotSampleScaleVoltCopy = 39;
constexpr int kSlotExtraTimes = 43;

// Pieces of the buffer sizing.
constexpr ULONGLONG kMaxBufferBytes = 50000000;
constexpr LONG kMinBuffers = 2;
constexpr LONG kMaxBuffers = 100;

// Calls slot `slot` of a COM interface with the given arguments.
template <class... Args>
HRESULT CallSlot(IUnknown* pItf, int slot, Args... args) {
    using Method = HRESULT (*)(IUnknown*, Args...);
    // A COM object begins with a pointer to its method table, which is read here as an array of
    // functions. The signature is deduced from the arguments passed, so their exact types matter:
    // an int where the slot takes a double would be passed the wrong way, and the compiler cannot
    // notice.
    Method const* vtbl = *reinterpret_cast<Method const* const*>(pItf);
    return vtbl[slot](pItf, args...);
}

} // namespace

CKstSourcePin::CKstSourcePin(CKstDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel)
    : CKaiOutputPin(u"CKstSourcePin", pFilter, pFilter->FilterLock(), phr, pName), m_pFilter(pFilter),
      m_iChannel(iChannel) {
    // A new pin offers the board's rate rather than its own initial one, so that its first
    // connection says what the board generates.
    m_dSamplesPerSec = BoardRateOr(m_dSamplesPerSec.load());
    if (m_pPinProperties == nullptr) return;
    // The results of the configuration calls are not looked at.
    IUnknown* pChannelInfo = nullptr;
    if (SUCCEEDED(m_pPinProperties->QueryInterface(kIidChannelInfo, reinterpret_cast<void**>(&pChannelInfo))) &&
        pChannelInfo != nullptr) {
        CallSlot(pChannelInfo, kSlotChannelFormat, 24, 1);
        CallSlot(pChannelInfo, kSlotChannelIndex, m_iChannel);
        CallSlot(pChannelInfo, kSlotChannelMode, 1);
        pChannelInfo->Release();
    }
    CallSlot(m_pPinProperties, kSlotScaleNorm, m_dScaleNorm);
    CallSlot(m_pPinProperties, kSlotScaleVolt, m_dScaleVolt);
    CallSlot(m_pPinProperties, kSlotScaleVoltCopy, m_dScaleVoltCopy);
    CallSlot(m_pPinProperties, kSlotPropertyKind, 24);
}

CKstSourcePin::~CKstSourcePin() {
    // A sample left over by a failed delivery goes back to its allocator.
    if (m_pMediaSample != nullptr) m_pMediaSample->Release();
    m_pMediaSample = nullptr;
}

STDMETHODIMP CKstSourcePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    CAutoLock lock(m_pLock); // Stop sets WorkerStopping under this lock
    if (m_pFilter->WorkerStopping()) return VFW_E_NOT_STOPPED;
    return CKaiOutputPin::Connect(pReceivePin, pmt);
}

STDMETHODIMP CKstSourcePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (m_pFilter->WorkerStopping()) return VFW_E_NOT_STOPPED;
    return CKaiOutputPin::Disconnect();
}

HRESULT CKstSourcePin::Active() {
    // Both queue settings are made before the base's Active, so that they are in place when it
    // runs.
    SetUseOutputQueue(TRUE);
    SetOutputQueueParams(FALSE, TRUE, 1, FALSE, 10, 0);
    return CKaiOutputPin::Active();
}

// Maps a tag and bit depth to one bit of the format mask. Pairs outside these four, such as 24-bit
// integer, give 0 and therefore fail the test in CheckMediaType whatever the mask holds.
DWORD CKstSourcePin::FormatBit(WORD wFormatTag, WORD wBitsPerSample) noexcept {
    if (wFormatTag == WAVE_FORMAT_KST_INTEGER && wBitsPerSample == 16) return FormatInt16;
    if (wFormatTag == WAVE_FORMAT_KST_INTEGER && wBitsPerSample == 32) return FormatInt32;
    if (wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wBitsPerSample == 32) return FormatFloat32;
    if (wFormatTag == WAVE_FORMAT_IEEE_FLOAT && wBitsPerSample == 64) return FormatFloat64;
    return 0;
}

HRESULT CKstSourcePin::CheckMediaType(const CMediaType* pmt) {
    KAI_TRY("CKstSourcePin::CheckMediaType") {
        KAI_THROW_IF_NULL(pmt);
        CAutoLock lock(m_pFilter->FilterLock());
        if (!Kairon::MediaType::IsStandardAudioType(*pmt) && !Kairon::MediaType::IsDoubleRateType(*pmt)) return S_FALSE;
        const DWORD dwBit = FormatBit(Kairon::MediaType::GetFormatTag(*pmt), Kairon::MediaType::GetBitsPerSample(*pmt));
        if ((dwBit & m_dwFormatMask) == 0) return S_FALSE;
        // The samples come at the board's rate, whatever a type asks: a type with another rate
        // would make the connection (and every rate downstream derives from it) lie.
        const double dBoardRate = BoardRateOr(0.0);
        if (dBoardRate > 0.0 && !(RateOf(*pmt, dBoardRate) == StoredRate(*pmt, dBoardRate))) return S_FALSE;
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstSourcePin::BuildMediaType(WORD wFormatTag, WORD wBitsPerSample, double dSamplesPerSec, CMediaType* pmt) {
    if (pmt == nullptr) return E_POINTER;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = wFormatTag;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = WaveRate(dSamplesPerSec);
    wfx.nBlockAlign = static_cast<WORD>(wBitsPerSample / 8);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
    wfx.wBitsPerSample = wBitsPerSample;
    wfx.cbSize = 0;
    pmt->ResetFormatBuffer();
    if (pmt->pUnk != nullptr) pmt->pUnk->Release();
    pmt->pUnk = nullptr;
    if (FAILED(CreateAudioMediaType(&wfx, pmt, TRUE))) return E_POINTER;
    return S_OK;
}

HRESULT CKstSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
    KAI_TRY("CKstSourcePin::GetMediaType") {
        KAI_THROW_IF_NULL(pmt);
        CAutoLock lock(m_pFilter->FilterLock());
        if (iPosition < 0) return E_INVALIDARG;
        if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
        // The board's rate, which is what the pin sends (its own rate can trail it after a rate
        // change whose reconnection failed).
        return BuildMediaType(m_wFormatTag.load(), m_wBitsPerSample.load(), BoardRateOr(m_dSamplesPerSec.load()), pmt);
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
    KAI_TRY("CKstSourcePin::DecideBufferSize") {
        KAI_THROW_IF_NULL(pAlloc);
        KAI_THROW_IF_NULL(pProperties);
        CAutoLock lock(m_pFilter->FilterLock());
        DWORD dwBlock = 0;
        KAI_THROW_IF_FAILED(m_pFilter->GetSamplesPerChannel(&dwBlock));
        double dRate = 0.0;
        KAI_THROW_IF_FAILED(m_pFilter->GetFrequency(&dRate));
        const ULONGLONG ullLength = m_pFilter->CalcMediaSampleLen(dRate);
        const ULONGLONG ullBuffer = static_cast<ULONGLONG>(m_wBitsPerSample.load() / 8) * ullLength;
        // Guards the steps below: a zero length would divide by zero, and a larger size would not
        // fit the LONG fields of the allocator properties.
        KAI_THROW_IF_FALSE(ullBuffer > 0 && ullBuffer <= 0x7FFFFFFF);
        const LONG cbBuffer = static_cast<LONG>(ullBuffer);

        // Enough buffers for a whole board block plus one more. A block of 10000 with media
        // samples of 1000 gives 11. If the total exceeds 50000000 bytes, the count is cut: 11
        // buffers of 8000000 bytes become 6.
        ULONGLONG ullCount = std::max<ULONGLONG>(dwBlock / ullLength + 1, 1);
        if (ullCount * ullBuffer > kMaxBufferBytes)
            ullCount = static_cast<ULONGLONG>(static_cast<double>(kMaxBufferBytes) / static_cast<double>(ullBuffer));
        // The clamp comes after the byte limit, so the minimum of two holds even for buffers of
        // 30000000 bytes.
        const LONG cBuffers = static_cast<LONG>(std::clamp<ULONGLONG>(ullCount, kMinBuffers, kMaxBuffers));

        // A larger count already requested is kept, while the buffer size is replaced by this
        // pin's own.
        pProperties->cBuffers = std::max(pProperties->cBuffers, cBuffers);
        pProperties->cbBuffer = cbBuffer;
        ALLOCATOR_PROPERTIES actual{};
        KAI_THROW_IF_FAILED(pAlloc->SetProperties(pProperties, &actual));
        // An allocator may succeed and still grant less than was asked, so the granted size is
        // checked too.
        return actual.cbBuffer < cbBuffer ? E_FAIL : S_OK;
    }
    KAI_CATCH_RETURN;
}

double CKstSourcePin::BoardRateOr(double dFallback) const {
    double dRate = 0.0;
    if (m_pFilter->m_pDaqBoard != nullptr && SUCCEEDED(m_pFilter->m_pDaqBoard->GetSamplesPerSec(&dRate)) && dRate > 0.0)
        return dRate;
    return dFallback;
}

DWORD CKstSourcePin::WaveRate(double dSamplesPerSec) noexcept {
    // Rates beyond the 32-bit field (never a board's) are stored as its largest value.
    const double dRounded = dSamplesPerSec + 0.5;
    return dRounded >= 4294967295.0 ? 0xFFFFFFFFu : (dRounded > 0.0 ? static_cast<DWORD>(dRounded) : 0u);
}

double CKstSourcePin::RateOf(const CMediaType& mt, double dDefault) noexcept {
    const bool bStandard = Kairon::MediaType::IsStandardAudioType(mt);
    if (bStandard && mt.cbFormat >= offsetof(WAVEFORMATEX, nSamplesPerSec) + sizeof(DWORD)) {
        DWORD dwRate = 0;
        std::memcpy(&dwRate, mt.pbFormat + offsetof(WAVEFORMATEX, nSamplesPerSec), sizeof dwRate);
        return dwRate;
    }
    if (!bStandard && Kairon::MediaType::IsDoubleRateType(mt) &&
        mt.cbFormat >= offsetof(KstWaveFormatDbl, dSamplesPerSec) + sizeof(double)) {
        double dRate = 0.0;
        std::memcpy(&dRate, mt.pbFormat + offsetof(KstWaveFormatDbl, dSamplesPerSec), sizeof dRate);
        return dRate;
    }
    return dDefault;
}

double CKstSourcePin::StoredRate(const CMediaType& mt, double dSamplesPerSec) noexcept {
    return Kairon::MediaType::IsStandardAudioType(mt) ? static_cast<double>(WaveRate(dSamplesPerSec)) : dSamplesPerSec;
}

HRESULT CKstSourcePin::AdoptMediaType(const CMediaType& mt) {
    KAI_TRY("CKstSourcePin::AdoptMediaType") {
        const bool bStandard = Kairon::MediaType::IsStandardAudioType(mt);
        if (!bStandard && !Kairon::MediaType::IsDoubleRateType(mt)) return VFW_E_TYPE_NOT_ACCEPTED;
        const WORD wFormatTag = Kairon::MediaType::GetFormatTag(mt);
        const WORD wBitsPerSample = Kairon::MediaType::GetBitsPerSample(mt);
        const double dRate = RateOf(mt, m_dSamplesPerSec.load());
        m_wFormatTag.store(wFormatTag);
        m_wBitsPerSample.store(wBitsPerSample);
        if (dRate > 0.0) m_dSamplesPerSec.store(dRate);
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstSourcePin::SetNewFormat(WORD wFormatTag, WORD wBitsPerSample, double dSamplesPerSec) {
    KAI_TRY("CKstSourcePin::SetNewFormat") {
        // An 18-byte wave format cannot describe the extensible format, and the samples are
        // whole bytes.
        if (wFormatTag == WAVE_FORMAT_EXTENSIBLE || wBitsPerSample == 0 || wBitsPerSample % 8 != 0) return E_INVALIDARG;
        if (wFormatTag == m_wFormatTag.load() && wBitsPerSample == m_wBitsPerSample.load() &&
            dSamplesPerSec == m_dSamplesPerSec.load())
            return S_OK;
        IPin* pConnected = GetConnected();
        if (pConnected == nullptr) {
            m_wFormatTag.store(wFormatTag);
            m_wBitsPerSample.store(wBitsPerSample);
            m_dSamplesPerSec.store(dSamplesPerSec);
            return S_OK;
        }
        // A connected pin sends what its connection says: the new format is taken only with a
        // new connection (SetMediaType adopts it), and a streaming filter cannot reconnect.
        if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
        const WORD wOldTag = m_wFormatTag.load();
        const WORD wOldBits = m_wBitsPerSample.load();
        const double dOldRate = m_dSamplesPerSec.load();
        CMediaType mt;
        KAI_THROW_IF_FAILED(BuildMediaType(wFormatTag, wBitsPerSample, dSamplesPerSec, &mt));
        if (pConnected->QueryAccept(&mt) != S_OK) return E_FAIL;
        const HRESULT hr = m_pFilter->ReconnectPin(static_cast<IPin*>(this), &mt);
        if (FAILED(hr)) {
            // The graph put the old connection back, or none is left: either way the old format.
            // The rate is the old one only while the old connection says it.
            m_wFormatTag.store(wOldTag);
            m_wBitsPerSample.store(wOldBits);
            m_dSamplesPerSec.store(IsConnected() ? dOldRate : dSamplesPerSec);
        }
        return hr;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstSourcePin::SetSignalInfo(int iKind, int iChannel) {
    IUnknown* pSignalInfo = nullptr;
    const HRESULT hr = GetSignalInfo(reinterpret_cast<void**>(&pSignalInfo));
    if (FAILED(hr)) return hr;
    if (pSignalInfo == nullptr) return E_NOINTERFACE;
    // The slot's own result is dropped; callers get the result of GetSignalInfo.
    CallSlot(pSignalInfo, kSlotSignalInfo, iKind, iChannel);
    pSignalInfo->Release();
    return hr;
}

HRESULT CKstSourcePin::SetFullScaleVoltage(double dVolts) {
    KAI_TRY("CKstSourcePin::SetFullScaleVoltage") {
        if (!IsConnected()) {
            m_dFullScaleVoltage = dVolts; // the scale factors follow at the next connection
            return S_OK;
        }
        // The volts per code change only with a new connection, which a streaming filter
        // cannot make: the voltage is not taken then.
        if (!m_pFilter->IsStopped()) return VFW_E_NOT_STOPPED;
        CMediaType mt;
        KAI_THROW_IF_FAILED(ConnectionMediaType(&mt));
        const double dOldVolts = m_dFullScaleVoltage;
        m_dFullScaleVoltage = dVolts;
        const HRESULT hr = m_pFilter->ReconnectPin(static_cast<IPin*>(this), &mt);
        if (FAILED(hr)) {
            // The graph's attempt to put the old connection back computed the scale factors
            // from the new voltage: with the old one back, the connection is made once more.
            m_dFullScaleVoltage = dOldVolts;
            if (IsConnected()) {
                CMediaType current;
                if (SUCCEEDED(ConnectionMediaType(&current)))
                    (void)m_pFilter->ReconnectPin(static_cast<IPin*>(this), &current);
            }
            KAI_THROW_HR(hr);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstSourcePin::SetMediaSample(int iSamples, BOOL bDiscontinuity, BOOL bPreroll, int s1, int s2, int s3, int s4,
                                      int s5, int s6, BOOL bOverrange, double d1, double d2, REFERENCE_TIME tStart,
                                      REFERENCE_TIME tStop, double d3, double d4) {
    if (m_pMediaSample == nullptr) return E_FAIL;
    KAI_TRY("CKstSourcePin::SetMediaSample") {
        IMediaSample* pSample = m_pMediaSample;
        // The product is formed in 64 bits before dividing: 100000000 samples of 32 bits make
        // 3200000000 bits, beyond an int, yet the 400000000 bytes fit.
        pSample->SetActualDataLength(static_cast<LONG>(static_cast<LONGLONG>(iSamples) * m_wBitsPerSample.load() / 8));
        pSample->SetDiscontinuity(bDiscontinuity);
        pSample->SetPreroll(bPreroll);
        pSample->SetTime(&tStart, &tStop);
        // Null pointers clear the standard media times; d1 and d2 travel as doubles through the
        // sample-properties interface instead.
        pSample->SetMediaTime(nullptr, nullptr);

        CComPtr<IUnknown> props;
        const HRESULT hr = pSample->QueryInterface(kIidSampleProperties, reinterpret_cast<void**>(&props));
        if (FAILED(hr) && hr != E_NOINTERFACE) KAI_THROW_HR(hr);
        // A sample without the properties interface, or a null pointer despite success, is
        // reported as E_POINTER; other query failures keep their code.
        if (FAILED(hr) || !props) KAI_THROW_HR(E_POINTER);

        // From here the first failing slot ends the stamping, leaving the values set so far on the
        // sample, which stays in m_pMediaSample.
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotSampleReset));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotOverrange, bOverrange));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotMediaTimes, d1, d2, 1));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotStartOfBlock, s5));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotEndOfBlock, s6));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotBlockIndex, s1));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotStartOfSequence, s2));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotEndOfSequence, s3));
        // A negative s4 is not sent, so the sample gets no sequence index from this call; 0 is a
        // valid index and is sent.
        if (s4 >= 0) KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotSequenceIndex, s4));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotSampleScaleNorm, m_dScaleNorm));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotSampleScaleVolt, m_dScaleVolt));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotSampleScaleVoltCopy, m_dScaleVoltCopy));
        KAI_THROW_IF_FAILED(CallSlot(props.p, kSlotExtraTimes, d3, d4));
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Clears what is counted per block and leaves m_dMediaTime alone, so media time can run on from
// one block to the next.
void CKstSourcePin::ClearBlockBookkeeping() noexcept {
    m_bBlockStarted = false;
    m_dwPrerollSkipped = 0;
    m_dwPrerollDone = 0;
    m_dwPostrollDone = 0;
    m_llBlockSamplesDone = 0;
}

// Also returns media time to zero and drops a pending discontinuity, so nothing carries over from
// the previous sequence. No lock is taken here.
void CKstSourcePin::ResetSequence() noexcept {
    ClearBlockBookkeeping();
    m_dMediaTime = 0.0;
    m_bDiscontinuityPending = false;
    m_cKaiSeqState.Reset();
}
