// CKstMultipleChSynth: creation, pins, the worker hooks that drive the board and the channel
// pins, the per-channel settings stream and the board-specific control slots.
#include "kstmultiplechsynth.h"

#include "kstmuchsynthchannel.h"
#include "kstmultiplechsynth_strings.h"

#include <baseclasses/combstr.h>
#include <common/diagnostics/kaiexception.h>
#include <common/io/kaistreamimpl.h>
#include <common/text/kaitext.h>
#include <kairon/kstdaq.h>

#include <algorithm>
#include <cmath>
#include <new>

// Drives a simulated multi-channel source filter: a board object holds the gain and enable flag of
// each channel, and one output pin per channel holds its sample format and full-scale voltage.
// OpenDevice opens the board and fixes the channel count, and GetPin makes the pins on first use.
// For a run, PrepareActivePins collects the connected and enabled pins, StartBoard starts the
// board, FetchBlock takes over a block's buffers and DeliverBlock copies and sends them pin by
// pin. A pin's place in the active list is also the index of its buffer and its amplitude history,
// so these must stay in step. The sampling getters and setters work under m_csFilter, and the
// settings stream goes through the same methods.
KAI_SOURCE("source filter/kstmultiplechsynth/kstmultiplechsynth");

namespace {

constexpr int kInputRangeCount = 8;
// A gain code is the range index times this step, so the eight ranges have the codes 0, 10, 20 and
// so on up to 70.
constexpr int kGainStep = 10;
// An absolute difference in volts, not a relative one. For a table entry of 10.0, a request of
// 10.000005 still matches and 10.0001 does not.
constexpr double kRangeTolerance = 0.00001;
// Only reported to clients by GetChannelCountMax; the loops in this code run to m_iChannelCount,
// which comes from the board.
constexpr INT kChannelCountMax = 64;
constexpr INT kInputMode = 2;

// What a channel record holds when a getter does not answer.
constexpr BOOL kDefaultEnable = 0;
constexpr WORD kDefaultFormatTag = 0xB370;
constexpr WORD kDefaultBitsPerSample = 16;
constexpr double kDefaultInputRange = 10.0;

// Common answer of the getters that return one constant or one field: a null pointer gives
// E_POINTER and nothing is written.
template <class T>
HRESULT WriteValue(T* pValue, T value) {
    if (pValue == nullptr) return E_POINTER;
    *pValue = value;
    return S_OK;
}

} // namespace

// ---- Creation ----------------------------------------------------------------------------------

CUnknown* CKstMultipleChSynth::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    // The nothrow form turns a failed allocation into a null result. phr is written only in that
    // case, so the caller must set it to a success code beforehand.
    auto* pFilter = new (std::nothrow) CKstMultipleChSynth(pUnk);
    if (pFilter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
    return pFilter;
}

// The base class receives the address of m_cDaqBoard before that member is constructed. Until this
// constructor's body runs, the base may keep the pointer but must not use the board through it.
CKstMultipleChSynth::CKstMultipleChSynth(LPUNKNOWN pUnk) : CKstDaq(pUnk, CLSID_KstMultipleChSynth, &m_cDaqBoard) {
    m_iThreadPriority = 0;
}

CKstMultipleChSynth::~CKstMultipleChSynth() {
    // The vectors only refer to pins and m_pvecBuffers only points at what GetData handed over, so
    // these are dropped here and not deleted.
    m_vecActivePins.clear();
    m_vecActiveChannels.clear();
    m_pvecBuffers = nullptr;
}

// ---- Pins --------------------------------------------------------------------------------------

int CKstMultipleChSynth::GetPinCount() { return m_iChannelCount; }

// Makes all output pins on the first request. The first test runs without the lock; the second
// one, under m_csFilter, keeps a thread that had to wait there from adding another set of pins
// after the first thread has finished.
CBasePin* CKstMultipleChSynth::GetPin(int n) {
    if (GetOutputPin(0) == nullptr && m_iChannelCount > 0) {
        CAutoLock lock(&m_csFilter);
        if (GetOutputPin(0) == nullptr) {
            for (int i = 0; i < m_iChannelCount; ++i) {
                if (FAILED(AddOutputPin())) return nullptr;
            }
        }
    }
    // Tested after the creation step, so even a negative index makes the pins. An index that is
    // too high is left to the base class.
    if (n < 0) return nullptr;
    return CKstDaq::GetPin(n);
}

HRESULT CKstMultipleChSynth::CreateOutputPin(LPCWSTR /*pObjectName*/, LPCWSTR pPinName, int iNumber,
                                             CKaiOutputPin** ppPin) {
    if (ppPin == nullptr) return E_POINTER;
    *ppPin = nullptr;
    // Pin numbers start at 1 and channels at 0: number 3 makes the pin of channel 2. With 4
    // channels, number 4 is the last one accepted and 5 is refused.
    if (iNumber > m_iChannelCount) return E_OUTOFMEMORY; // no pin was produced
    HRESULT hr = S_OK;
    auto* pPin = new (std::nothrow) CKstMuChSynthChannel(this, &hr, pPinName, iNumber - 1);
    if (pPin == nullptr) return E_OUTOFMEMORY;
    TakeChannelRange(pPin);
    *ppPin = pPin;
    return FAILED(hr) ? hr : S_OK;
}

// Brings the pin's full-scale voltage in line with the gain in its channel's record. It is called
// when a pin is made and again when the device is opened, so it does not matter which of the two
// comes first. A connected pin keeps its voltage, and so does a pin whose record is missing or
// whose gain has no range.
void CKstMultipleChSynth::TakeChannelRange(CKstMuChSynthChannel* pPin) {
    const int iChannel = pPin->m_iChannel;
    if (pPin->IsConnected() || m_cDaqBoard.m_pcDaqChannel == nullptr || iChannel < 0 ||
        iChannel >= m_cDaqBoard.m_iChannels)
        return;
    double dVolts = 0.0;
    if (SUCCEEDED(CMultipleChSynth::GetInputRange(
            m_cDaqBoard.m_pcDaqChannel[static_cast<std::size_t>(iChannel)].m_sGain, &dVolts)))
        pPin->m_dFullScaleVoltage = dVolts;
}

HRESULT CKstMultipleChSynth::GetOutputPinName(int iNumber, BSTR* pbstrName) {
    KAI_TRY("CKstMultipleChSynth::GetOutputPinName") {
        if (pbstrName == nullptr) return E_POINTER;
        *pbstrName = nullptr;
        // Number 1 gives "Channel1". A number above the channel count is not an error: the caller
        // gets an allocated empty string and S_OK. The caller owns the string in both cases.
        const std::u16string name = iNumber <= m_iChannelCount ? Kairon::Text::Format(u"Channel%d", iNumber) : u"";
        *pbstrName = SysAllocString(name.c_str());
        return *pbstrName != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    KAI_CATCH_RETURN;
}

int CKstMultipleChSynth::GetPropertyPageCount() { return 1; }

void CKstMultipleChSynth::GetPropertyPages(int iCount, GUID* pPages) {
    if (iCount > 0 && pPages != nullptr) pPages[0] = CLSID_KstMuChSynthPropPage;
}

// Goes through GetPin, so a setting that arrives before the pins have been asked for makes them
// first. GetPin may then enter m_csFilter a second time while the calling setter holds it, so that
// lock has to be recursive. The callers turn a null result into E_INVALIDARG.
CKstMuChSynthChannel* CKstMultipleChSynth::ChannelPinOf(int iChannel) {
    if (iChannel < 0 || iChannel >= m_iChannelCount) return nullptr;
    return dynamic_cast<CKstMuChSynthChannel*>(GetPin(iChannel));
}

// ---- Worker ------------------------------------------------------------------------------------

DWORD CKstMultipleChSynth::ThreadProc() { return RunWorkerThread(); }

// A new worker starts without active pins or buffers from an earlier run; PrepareActivePins fills
// the lists again.
HRESULT CKstMultipleChSynth::OnThreadCreate() {
    m_iActivePinCount = 0;
    m_vecActivePins.clear();
    m_vecActiveChannels.clear();
    m_pvecBuffers = nullptr;
    return S_OK;
}

HRESULT CKstMultipleChSynth::OnThreadDestroy() {
    // A worker that ends while the filter is not stopped leaves the lists as they are; the next
    // OnThreadCreate clears them in any case.
    if (IsStopped()) {
        m_iActivePinCount = 0;
        m_vecActivePins.clear();
        m_vecActiveChannels.clear();
        m_pvecBuffers = nullptr;
    }
    return S_OK;
}

// Rebuilds the active lists from the present connection and enable state of each pin and carries
// that state over to the board's channel records. It must run before a pass of DeliverBlock can
// see a changed pin, because that method works from these lists and does not ask the pins again.
HRESULT CKstMultipleChSynth::PrepareActivePins() {
    KAI_TRY("CKstMultipleChSynth::PrepareActivePins") {
        m_iActivePinCount = 0;
        m_vecActivePins.clear();
        m_vecActiveChannels.clear();
        m_vecDeliveryPins.clear();
        for (int i = 0; i < m_iChannelCount; ++i) {
            auto* pPin = dynamic_cast<CKstMuChSynthChannel*>(GetOutputPin(i));
            if (pPin == nullptr) break; // the pin list ends here
            const bool bActive = pPin->IsConnected() && pPin->IsEnabled();
            const int iChannel = pPin->m_iChannel;
            // The pin's own channel number, not the loop index, selects the record, so it is
            // checked before it is used as an array index.
            if (iChannel < 0 || iChannel >= m_cDaqBoard.m_iChannels) return E_FAIL;
            KAI_THROW_IF_NULL(m_cDaqBoard.m_pcDaqChannel);
            CDaqChannel& cRecord = m_cDaqBoard.m_pcDaqChannel[static_cast<std::size_t>(iChannel)];
            // The flag and m_iActiveChannels change together and only when the state really
            // differs, so repeated calls do not count a channel twice. With two channels on,
            // dropping one and adding two gives 2 - 1 + 2 = 3.
            if (bActive && !cRecord.m_bEnabled) {
                cRecord.m_bEnabled = 1;
                ++m_cDaqBoard.m_iActiveChannels;
            } else if (!bActive && cRecord.m_bEnabled) {
                cRecord.m_bEnabled = 0;
                --m_cDaqBoard.m_iActiveChannels;
            }
            if (!bActive) continue;
            // The list stores the pin index, while its place in the list is what DeliverBlock
            // counts by. With pins 0, 2 and 5 active, pin 2 is at place 1 and gets buffer 1.
            m_vecActiveChannels.push_back(i);
            m_vecActivePins.push_back(pPin);
            pPin->ResetSequence();
            m_vecDeliveryPins.push_back(pPin);
            ++m_iActivePinCount;
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstMultipleChSynth::StartBoard() {
    // One block per tick: the timer keeps the block's exact duration, not the media sample
    // length rounded to whole milliseconds.
    m_cDaqBoard.m_ullTickNumerator = static_cast<std::uint64_t>(std::max(m_cDaqBoard.m_iSamplesPerChannel, 0));
    // The tick period is the quotient in seconds: 1000 samples at 44100 per second give about
    // 22.676 ms, where whole milliseconds would give 23. Both values are raised to at least 0
    // before the cast, since a negative number would become a huge unsigned one.
    m_cDaqBoard.m_ullTickDenominator = static_cast<std::uint64_t>(std::max(m_cDaqBoard.m_iSamplesPerSec, 0));
    const HRESULT hr = m_cDaqBoard.Start(this);
    // Told about a failed start as well, before the result goes back to the caller.
    OnBoardStarted(hr);
    return hr;
}

HRESULT CKstMultipleChSynth::FetchBlock() {
    // The board fills the members that a later DeliverBlock reads. There is one start index for
    // all channels, kept in element 0, so m_vec_iBufIndex must not be empty here. The result
    // passes through NotifyGetNewData, whose answer is what the caller sees.
    const HRESULT hr =
        m_cDaqBoard.GetData(&m_pvecBuffers, &m_vec_iBufIndex[0], &m_iBufSize, &m_iNewSamples, &m_bDiscontinuity);
    return NotifyGetNewData(hr);
}

// The block timer is periodic and goes on ticking by itself, so nothing has to be armed between
// two blocks.
HRESULT CKstMultipleChSynth::ArmNextBlock() { return S_OK; }

// Agrees with GetRingBufferLength and SetRingBufferLength, which both answer E_NOTIMPL.
bool CKstMultipleChSynth::HasRingBufferLength() { return false; }

// Takes the active pins one after the other: works out the sample range, flags and times, lets the
// pin copy its data, updates the amplitude history and sends the finished media sample. Failed
// bookkeeping ends the pass for the remaining pins too, while a failed copy or delivery affects
// one pin.
HRESULT CKstMultipleChSynth::DeliverBlock(int iSamples, bool bNotifyAmplitude) {
    KAI_TRY("CKstMultipleChSynth::DeliverBlock") {
        if (m_vecActiveChannels.empty()) return S_OK;
        const std::size_t cBuffers = m_pvecBuffers != nullptr ? m_pvecBuffers->size() : 0;
        // Read once, so that all pins of this pass are treated alike even if monitoring is
        // switched meanwhile.
        const bool bAmplOn = m_bSignalAmplOn.load();
        for (std::size_t k = 0; k < m_vecActivePins.size(); ++k) {
            // A pass without samples (the closing one of a board that never started) needs no
            // buffers.
            KAI_THROW_IF_FALSE_NAMED(k < cBuffers || iSamples <= 0, u"k < m_pvecBuffers->size()");
            CKstMuChSynthChannel* pPin = m_vecActivePins[k];
            const int iPin = static_cast<int>(k);

            // Set anew for each pin: PrerollManagment receives the count and the first index by
            // pointer and may change them, and a change made for one pin must not reach the next.
            DWORD dwSamples = iSamples > 0 ? static_cast<DWORD>(iSamples) : 0;
            int iFirst = m_vec_iBufIndex[0];
            BOOL bPreroll = FALSE, bSkip = FALSE, bStartOfBlock = FALSE, bEndOfBlock = FALSE;
            BOOL bStartOfSeq = FALSE, bEndOfSeq = FALSE, bDiscontinuity = FALSE;
            double dMediaStart = 0.0, dMediaStop = 0.0;
            REFERENCE_TIME tStart = 0, tStop = 0;
            // The bookkeeping failing means the pass cannot complete: the engine drops the block.
            const HRESULT hrBookkeeping =
                PrerollManagment(iPin, &dwSamples, &iFirst, &bPreroll, &bSkip, &bStartOfBlock, &bEndOfBlock,
                                 &bStartOfSeq, &bEndOfSeq, &bDiscontinuity, &dMediaStart, &dMediaStop, &tStart, &tStop);
            if (FAILED(hrBookkeeping)) return hrBookkeeping;

            // A pin's failed copy or refused delivery is that pin's loss only: the other pins get
            // their data, and the pin's next media sample is flagged as a discontinuity.
            double dPeak = 0.0;
            bool bDelivered = false;
            if (!bSkip) {
                // A missing or empty buffer is passed on as null. The check at the top of the loop
                // lets a missing one get this far only when iSamples is 0 or less.
                const double* pdBuffer =
                    k < cBuffers && !(*m_pvecBuffers)[k].empty() ? (*m_pvecBuffers)[k].data() : nullptr;
                const HRESULT hrCopy =
                    pPin->CopyDaqBuffer(pdBuffer, iFirst, m_iBufSize, static_cast<int>(dwSamples), bDiscontinuity,
                                        bPreroll, static_cast<int>(m_dwActBlockIndex.load()), bStartOfSeq, bEndOfSeq,
                                        m_iSequenceIndex.load(), bStartOfBlock, bEndOfBlock, dMediaStart, dMediaStop,
                                        tStart, tStop, m_dOverrangeThreshold.load(), &dPeak);
                if (FAILED(hrCopy)) {
                    pPin->m_bDiscontinuityPending = true;
                    continue;
                }
                bDelivered = dwSamples > 0; // only then was a peak measured
            }

            if (bAmplOn) {
                // A pin that took no samples has no peak: its history keeps the earlier ones.
                if (bDelivered) {
                    RecordSignalAmplitude(iPin, dPeak, bNotifyAmplitude);
                } else if (bNotifyAmplitude) {
                    // The flag is tested here because EvaluateSignalAmplitude has no such
                    // parameter and notifies whenever the pin has a history.
                    EvaluateSignalAmplitude(iPin);
                }
            }

            // Null means that this pass left the pin nothing to send.
            if (pPin->m_pMediaSample != nullptr) {
                IMediaSample* pSample = pPin->m_pMediaSample;
                // The pin gives up the sample before Deliver runs, so the field never refers to a
                // sample that has already been released. The reference it held is released below
                // whether or not the delivery succeeded.
                pPin->m_pMediaSample = nullptr;
                if (FAILED(pPin->Deliver(pSample))) pPin->m_bDiscontinuityPending = true;
                pSample->Release();
            }
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// Reports the highest peak in the history of one active pin: 0.2, 0.9, 0.5 gives 0.9. The
// parameter is a place in the active list. An index out of range or an empty history ends the call
// without a notification.
void CKstMultipleChSynth::EvaluateSignalAmplitude(int k) {
    if (k < 0 || static_cast<std::size_t>(k) >= m_vecAmplHistory.size()) return;
    const std::vector<double>& history = m_vecAmplHistory[static_cast<std::size_t>(k)];
    if (history.empty()) return;                                      // not prepared for monitoring
    const auto it = std::max_element(history.begin(), history.end()); // the first one on ties
    // Value and index are stored before the notification, so a client that reads them in response
    // finds the ones it was notified about.
    m_dActSignalAmpl = *it;
    m_iActSignalAmplChannel = k;
    NotifyClient(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE);
}

// ---- Settings stream ---------------------------------------------------------------------------

HRESULT CKstMultipleChSynth::WriteToStreamKst(IStream* pStream) {
    // Writes one record per channel: 4 bytes enable, 2 bytes format tag, 2 bytes bits per sample
    // and 8 bytes range, 16 in all, so 4 channels take 64 bytes. Fields are written singly, which
    // keeps structure padding out of the stream. Order and sizes must match ReadFromStreamKst.
    KAI_TRY("CKstMultipleChSynth::WriteToStreamKst") {
        using Kairon::IO::Detail::WriteStreamBuffer;
        for (int i = 0; i < m_iChannelCount; ++i) {
            BOOL bEnable = kDefaultEnable;
            // A getter that fails must not shorten the record. The reader takes fields by position
            // alone, so one that was left out would shift everything after it.
            if (FAILED(GetChannelEnable(i, &bEnable))) bEnable = kDefaultEnable;
            WORD wFormatTag = kDefaultFormatTag;
            WORD wBitsPerSample = kDefaultBitsPerSample;
            if (FAILED(GetSampleFormat(i, &wFormatTag, &wBitsPerSample))) {
                wFormatTag = kDefaultFormatTag;
                wBitsPerSample = kDefaultBitsPerSample;
            }
            double dRange = kDefaultInputRange;
            if (FAILED(GetChannelInputRange(i, &dRange))) dRange = kDefaultInputRange;

            // Copied to a type of fixed width, the same one the reader uses for this field.
            const std::int32_t iEnable = bEnable;
            WriteStreamBuffer(pStream, &iEnable, sizeof iEnable);
            WriteStreamBuffer(pStream, &wFormatTag, sizeof wFormatTag);
            WriteStreamBuffer(pStream, &wBitsPerSample, sizeof wBitsPerSample);
            WriteStreamBuffer(pStream, &dRange, sizeof dRange);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

HRESULT CKstMultipleChSynth::ReadFromStreamKst(IStream* pStream) {
    KAI_TRY("CKstMultipleChSynth::ReadFromStreamKst") {
        using Kairon::IO::Detail::ReadStreamBuffer;
        // Opening comes first because it sets m_iChannelCount, which decides how many records are
        // read. No count is stored with the records, so the stream must have been written with the
        // same number of channels.
        KAI_THROW_IF_FAILED(OpenDevice(0, 0));
        for (int i = 0; i < m_iChannelCount; ++i) {
            std::int32_t iEnable = 0;
            WORD wFormatTag = 0;
            WORD wBitsPerSample = 0;
            double dRange = 0.0;
            // All four fields are taken before the first is applied, so the stream position stays
            // right whatever the setters refuse.
            ReadStreamBuffer(pStream, &iEnable, sizeof iEnable);
            ReadStreamBuffer(pStream, &wFormatTag, sizeof wFormatTag);
            ReadStreamBuffer(pStream, &wBitsPerSample, sizeof wBitsPerSample);
            ReadStreamBuffer(pStream, &dRange, sizeof dRange);
            // A refused value leaves the channel as it was.
            SetChannelEnable(i, iEnable);
            SetSampleFormat(i, wFormatTag, wBitsPerSample);
            SetChannelInputRange(i, dRange);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// ---- IKstDaqCommon2 ------------------------------------------------------------------------------

STDMETHODIMP CKstMultipleChSynth::OpenDevice(INT /*iDevice*/, INT /*iOptions*/) {
    KAI_TRY("CKstMultipleChSynth::OpenDevice") {
        CAutoLock lock(&m_csFilter);
        KAI_THROW_IF_FAILED(m_cDaqBoard.Open());
        // Copied only after a successful Open. GetPin, PrepareActivePins and the settings stream
        // all run up to this number.
        m_iChannelCount = m_cDaqBoard.m_iChannels;
        // Pins made before the channel records existed take their channel's range now.
        for (int i = 0; i < m_iChannelCount; ++i) {
            // Uses GetOutputPin and not GetPin, so this loop only visits pins that exist and does
            // not cause new ones to be made.
            if (auto* pPin = dynamic_cast<CKstMuChSynthChannel*>(GetOutputPin(i))) TakeChannelRange(pPin);
        }
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

// ---- Notifications -------------------------------------------------------------------------------

HRESULT CKstMultipleChSynth::GetErrorDescription(int iError, BSTR* pbstrErrorDesc) {
    KAI_TRY("CKstMultipleChSynth::GetErrorDescription") {
        KAI_THROW_IF_NULL(pbstrErrorDesc);
        *pbstrErrorDesc = nullptr;
        // Other error codes have no text here: they leave through the catch below with the output
        // already null.
        if (iError != KSTERROR_INVALID_SETTINGS) KAI_THROW_TEXT(u"KstError not implemented.");
        const std::u16string text = Kairon::Text::LoadStringResource(IDS_KSTMULTIPLECHSYNTH_INVALIDSETTINGS);
        *pbstrErrorDesc = SysAllocString(text.c_str());
        return *pbstrErrorDesc != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    KAI_CATCH_RETURN;
}

// ---- IKstDaqSampling7 ----------------------------------------------------------------------------

STDMETHODIMP CKstMultipleChSynth::GetChannelInputRange(INT iChannel, double* pdRange) {
    KAI_TRY("CKstMultipleChSynth::GetChannelInputRange") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pdRange);
        // Looks at the board's records and not at the pins, so the range can be read before a pin
        // has been made.
        if (iChannel < 0 || iChannel >= m_cDaqBoard.m_iChannels || !m_cDaqBoard.m_pcDaqChannel) return E_INVALIDARG;
        return CMultipleChSynth::GetInputRange(m_cDaqBoard.m_pcDaqChannel[static_cast<std::size_t>(iChannel)].m_sGain,
                                               pdRange);
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstMultipleChSynth::GetInputRangeCount(INT* piCount) {
    CAutoLock lock(&m_csFilter);
    return WriteValue<INT>(piCount, kInputRangeCount);
}

STDMETHODIMP CKstMultipleChSynth::GetInputRangeValue(INT iIndex, double* pdRange) {
    CAutoLock lock(&m_csFilter);
    if (pdRange == nullptr) return E_POINTER;
    // A refused index also writes 0.0, so the caller's variable does not keep an old range.
    if (iIndex < 0 || iIndex >= kInputRangeCount) {
        *pdRange = 0.0;
        return E_INVALIDARG;
    }
    // Index 3 asks for gain code 30. SetChannelInputRange walks the same table, so a voltage
    // obtained here matches an entry there.
    return CMultipleChSynth::GetInputRange(iIndex * kGainStep, pdRange);
}

// Finds the gain code that belongs to the voltage, then sets the board's gain and after it the
// pin's full-scale voltage. The pin gets the table's value and not the caller's, so small rounding
// in dRange does not reach the scaling.
STDMETHODIMP CKstMultipleChSynth::SetChannelInputRange(INT iChannel, double dRange) {
    KAI_TRY("CKstMultipleChSynth::SetChannelInputRange") {
        CAutoLock lock(&m_csFilter);
        CKstMuChSynthChannel* pPin = ChannelPinOf(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        int iGainCode = -1;
        double dVolts = 0.0;
        // A dRange equal to the entry at index 2 ends with iGainCode 20. Without a match, which
        // includes NaN because its comparison is false, the code stays -1 and the call ends before
        // anything has changed.
        for (int i = 0; i < kInputRangeCount; ++i) {
            double dTable = 0.0;
            if (FAILED(CMultipleChSynth::GetInputRange(i * kGainStep, &dTable))) continue;
            if (std::fabs(dTable - dRange) <= kRangeTolerance) {
                iGainCode = i * kGainStep; // the last one that matches
                dVolts = dTable;
            }
        }
        if (iGainCode < 0) return E_INVALIDARG;
        // The gain and the pin's voltage change together or not at all: a voltage the pin
        // does not take puts the old gain back.
        if (m_cDaqBoard.m_pcDaqChannel == nullptr || iChannel >= m_cDaqBoard.m_iChannels)
            return m_cDaqBoard.SetGain(iChannel, iGainCode); // no channel record: the board refuses
        // Has to be read before SetGain replaces it.
        const int iOldGainCode = m_cDaqBoard.m_pcDaqChannel[static_cast<std::size_t>(iChannel)].m_sGain;
        HRESULT hr = m_cDaqBoard.SetGain(iChannel, iGainCode);
        if (FAILED(hr)) return hr;
        hr = pPin->SetFullScaleVoltage(dVolts);
        // The result of putting the gain back is dropped on purpose: the caller gets the pin's
        // refusal in hr.
        if (FAILED(hr)) (void)m_cDaqBoard.SetGain(iChannel, iOldGainCode);
        return hr;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstMultipleChSynth::GetInputMode(INT /*iChannel*/, INT* piMode) {
    CAutoLock lock(&m_csFilter);
    return WriteValue<INT>(piMode, kInputMode);
}

STDMETHODIMP CKstMultipleChSynth::SetInputMode(INT /*iChannel*/, INT iMode) {
    CAutoLock lock(&m_csFilter);
    // Any other mode is answered with S_FALSE, which counts as success for SUCCEEDED, so a caller
    // has to compare with S_OK to notice the refusal.
    return iMode == kInputMode ? S_OK : S_FALSE;
}

STDMETHODIMP CKstMultipleChSynth::GetInputModeCount(INT* piCount) {
    CAutoLock lock(&m_csFilter);
    return WriteValue<INT>(piCount, 1);
}

STDMETHODIMP CKstMultipleChSynth::GetInputModeDefault(BOOL bFlag, INT* piMode) {
    CAutoLock lock(&m_csFilter);
    const HRESULT hr = WriteValue<INT>(piMode, kInputMode);
    if (FAILED(hr)) return hr;
    // bFlag is looked at after the write: with a nonzero flag the caller gets the mode and
    // E_INVALIDARG together.
    return bFlag ? E_INVALIDARG : S_OK;
}

STDMETHODIMP CKstMultipleChSynth::GetFrequencyNearest(double* pdFrequency, INT iMode) {
    CAutoLock lock(&m_csFilter);
    return GetFrequencyNearestByMode(pdFrequency, iMode);
}

STDMETHODIMP CKstMultipleChSynth::SetFrequency(double dFrequency, INT iMode) {
    CAutoLock lock(&m_csFilter);
    return SetFrequencyByMode(dFrequency, iMode);
}

STDMETHODIMP CKstMultipleChSynth::GetChannelCountMax(INT* piCount) {
    CAutoLock lock(&m_csFilter);
    return WriteValue<INT>(piCount, kChannelCountMax);
}

STDMETHODIMP CKstMultipleChSynth::GetChannelCount(INT* piCount) {
    CAutoLock lock(&m_csFilter);
    // Read from the board itself; m_iChannelCount is the copy that OpenDevice makes of it.
    return WriteValue<INT>(piCount, m_cDaqBoard.m_iChannels);
}

STDMETHODIMP CKstMultipleChSynth::GetRingBufferLength(DWORD* /*pdwSamples*/) {
    CAutoLock lock(&m_csFilter);
    return E_NOTIMPL;
}

STDMETHODIMP CKstMultipleChSynth::SetRingBufferLength(DWORD /*dwSamples*/) {
    CAutoLock lock(&m_csFilter);
    return E_NOTIMPL;
}

STDMETHODIMP CKstMultipleChSynth::SetBufferLenTime(double dSeconds) {
    CAutoLock lock(&m_csFilter);
    return ChangeBufferLenTime(dSeconds);
}

STDMETHODIMP CKstMultipleChSynth::SetMediaSampleLenTime(double dSeconds) {
    CAutoLock lock(&m_csFilter);
    DWORD dwSamplesPerSec = 0;
    const HRESULT hr = StoreMediaSampleLenTime(dSeconds, &dwSamplesPerSec);
    if (FAILED(hr)) return hr;
    // Reached only when the length was accepted, so a refused one leaves the timer period and the
    // sample rate untouched.
    m_cDaqBoard.m_iTimerPeriod = static_cast<std::int32_t>(MediaSampleTimerPeriod(dSeconds));
    SetSamplesPerSec(static_cast<double>(dwSamplesPerSec)); // the result is not looked at
    return S_OK;
}

STDMETHODIMP CKstMultipleChSynth::GetSampleFormat(INT iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) {
    KAI_TRY("CKstMultipleChSynth::GetSampleFormat") {
        CAutoLock lock(&m_csFilter);
        KAI_REPORT_IF_NULL(pwFormatTag);
        KAI_REPORT_IF_NULL(pwBitsPerSample);
        // Both outputs are written only once the pin is found; after E_INVALIDARG the caller's
        // variables are unchanged.
        CKstMuChSynthChannel* pPin = ChannelPinOf(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        *pwFormatTag = pPin->m_wFormatTag.load();
        *pwBitsPerSample = pPin->m_wBitsPerSample.load();
        return S_OK;
    }
    KAI_CATCH_RETURN;
}

STDMETHODIMP CKstMultipleChSynth::SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) {
    KAI_TRY("CKstMultipleChSynth::SetSampleFormat") {
        CAutoLock lock(&m_csFilter);
        CKstMuChSynthChannel* pPin = ChannelPinOf(iChannel);
        if (pPin == nullptr) return E_INVALIDARG;
        // The pin's present sample rate is handed back to it, so the call asks for a new tag and
        // sample size only. The pin may still refuse, and its result is returned.
        return pPin->SetNewFormat(wFormatTag, wBitsPerSample, pPin->m_dSamplesPerSec.load());
    }
    KAI_CATCH_RETURN;
}

// ---- IKstTrigger5 --------------------------------------------------------------------------------

STDMETHODIMP CKstMultipleChSynth::TriggerReserved11(INT* pValue) { return WriteValue<INT>(pValue, 0); }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved12(INT /*iValue*/, INT* pValue) { return WriteValue<INT>(pValue, 0); }
STDMETHODIMP CKstMultipleChSynth::GetTriggerSource(INT* piSource) { return WriteValue<INT>(piSource, 0); }
// Accepts every source and stores none, so GetTriggerSource goes on answering 0.
STDMETHODIMP CKstMultipleChSynth::SetTriggerSource(INT /*iSource*/) { return S_OK; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved15(INT /*iValue*/, INT* pValue) { return WriteValue<INT>(pValue, 0); }
// This slot and those after it do nothing but answer E_NOTIMPL.
STDMETHODIMP CKstMultipleChSynth::TriggerReserved16() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved17() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved18() { return E_NOTIMPL; }
// The output is not written, so a caller must test the result before using its variable.
STDMETHODIMP CKstMultipleChSynth::GetTriggerChannel(INT* /*piChannel*/) { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved20() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved21() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved22() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved23() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved24() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved25() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved26() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved27() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved28() { return E_NOTIMPL; }
STDMETHODIMP CKstMultipleChSynth::TriggerReserved29() { return E_NOTIMPL; }
