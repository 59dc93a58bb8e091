// CKstSourcePin: the output pin of a DAQ source filter, one channel per pin. Adds to the
// maker's output pin a sample format (tag, bits, rate), a full-scale voltage, the media type
// built from them and the rules for accepting proposed types, the buffer sizing, and the
// stamping of each outgoing media sample. A concrete channel pin supplies SetMediaType (the
// scale factors) and the conversion of board values into m_pMediaSample.
//
// Threads and locks: CheckMediaType, GetMediaType and DecideBufferSize run on graph threads
// under the filter lock; SetNewFormat and SetFullScaleVoltage on client threads under the
// filter lock held by the calling interface method; SetMediaSample and the block bookkeeping
// on the engine's worker without it. The sample format is atomic because a client may change
// it while the worker stamps samples; the scale factors change only with a connection, which
// needs the filter stopped. The format and the full-scale voltage of a connected pin change
// only together with its connection (SetMediaType adopts the connected type's format), so the
// connection's type, the getters and the samples' data and scale factors always agree.
#pragma once

#include <baseclasses/mediatype.h>
#include <kstbaseclasses/kaioutputpin.h>
#include <kstbaseclasses/kaisequencestate.h>
#include <platform/dshow.h>

#include <atomic>

class CKstDaq;

class CKstSourcePin : public CKaiOutputPin {
public:
    // Sample-format bits of m_dwFormatMask.
    static constexpr DWORD FormatInt16 = 0x01;
    static constexpr DWORD FormatInt32 = 0x02;
    static constexpr DWORD FormatFloat32 = 0x04;
    static constexpr DWORD FormatFloat64 = 0x08;

    // Construction configures the pin-properties component when the base created one.
    CKstSourcePin(CKstDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel);
    ~CKstSourcePin() override;

    // Connection changes, refused with VFW_E_NOT_STOPPED while a stop waits for the worker
    // (CKstDaq::WorkerStopping): the worker may still be inside a delivery on this pin.
    STDMETHODIMP Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    STDMETHODIMP Disconnect() override;

    // Delivery through an output queue with its own thread (parameters FALSE, TRUE, 1, FALSE,
    // 10, 0), then the base's activation.
    HRESULT Active() override;
    // S_OK for a standard-audio or double-rate wave type whose format is one of the four
    // sample formats and allowed by m_dwFormatMask, at the board's rate, else S_FALSE.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    // Supplied by the channel pin: the scale factors, then the connection type.
    HRESULT SetMediaType(const CMediaType* pmt) override = 0;
    // Position 0: the pin's format at the board's rate; VFW_S_NO_MORE_ITEMS after it,
    // E_INVALIDARG before it.
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // Buffers of one media sample each, enough for a board block (2 to 100, at most about 50 MB).
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) override;

    // Changes the sample format. An unconnected pin stores it; a connected one takes it only
    // with a new connection (its peer must accept the type, else E_FAIL), so a refused or
    // failed reconnection, or a filter that is not stopped (VFW_E_NOT_STOPPED), leaves the old
    // format. The extensible tag and bit counts that are no non-zero multiple of 8 are refused
    // with E_INVALIDARG.
    virtual HRESULT SetNewFormat(WORD wFormatTag, WORD wBitsPerSample, double dSamplesPerSec);
    // Passes a kind code and a channel number to the component's signal information interface.
    virtual HRESULT SetSignalInfo(int iKind, int iChannel);

    // Stores the voltage; a connected pin is reconnected with its type so that SetMediaType
    // recomputes the scale factors. A connected pin of a filter that is not stopped
    // (VFW_E_NOT_STOPPED) or whose reconnection fails keeps its old voltage and factors.
    HRESULT SetFullScaleVoltage(double dVolts);
    // Stamps m_pMediaSample: length, flags, reference times, then the sample properties (block
    // index s1, start of sequence s2, end of sequence s3, sequence index s4, start of block s5,
    // end of block s6, overrange, media times d1 and d2, the scale factors). E_FAIL without a
    // pending sample, E_POINTER when the sample has no sample-properties interface.
    HRESULT SetMediaSample(int iSamples, BOOL bDiscontinuity, BOOL bPreroll, int s1, int s2, int s3, int s4, int s5,
                           int s6, BOOL bOverrange, double d1, double d2, REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                           double d3, double d4);

    // Takes the format tag, bits and rate of a type being connected (for SetMediaType, before
    // the buffers are sized): the pin sends what its connection says.
    HRESULT AdoptMediaType(const CMediaType& mt);
    // The media type of a format: one channel, a WAVEFORMATEX of 18 bytes.
    static HRESULT BuildMediaType(WORD wFormatTag, WORD wBitsPerSample, double dSamplesPerSec, CMediaType* pmt);
    // The board's rate, or dFallback when there is no board or it gives no positive rate.
    double BoardRateOr(double dFallback) const;
    // The rate a wave format stores for a rate: rounded to whole samples per second.
    static DWORD WaveRate(double dSamplesPerSec) noexcept;
    // The rate a type describes: the wave format's whole samples per second, or the double-rate
    // format's; dDefault when its format block is too short to say.
    static double RateOf(const CMediaType& mt, double dDefault) noexcept;
    // dSamplesPerSec as a type of mt's kind stores it.
    static double StoredRate(const CMediaType& mt, double dSamplesPerSec) noexcept;
    // The format bit (FormatInt16 ...) of a (tag, bits) pair, 0 when it is none of the four.
    static DWORD FormatBit(WORD wFormatTag, WORD wBitsPerSample) noexcept;

    // The pin's preroll sample count (read at every use: a client may change it at any time).
    DWORD PrerollSamples() const noexcept { return m_dwPrerollSamples.load(std::memory_order_relaxed); }
    // Clears the block bookkeeping (between blocks).
    void ClearBlockBookkeeping() noexcept;
    // Clears the bookkeeping, the media time, the pending discontinuity and the sequence state
    // (at the start of a sequence).
    void ResetSequence() noexcept;

    // ---- Block bookkeeping of the engine (worker thread) --------------------------------------
    DWORD m_dwPrerollSkipped = 0; // leading samples skipped to align this pin
    DWORD m_dwPrerollDone = 0;    // preroll delivered before the block's data
    DWORD m_dwPostrollDone = 0;   // preroll delivered after the block's data
    ULONGLONG m_llBlockSamplesDone = 0;
    bool m_bBlockStarted = false; // the block's first media sample has gone out
    double m_dMediaTime = 0.0;    // media time just after the last delivered sample
    bool m_bDiscontinuityPending = false;
    CKaiSequenceState m_cKaiSeqState;

    // ---- Format and stamping ------------------------------------------------------------------
    DWORD m_dwFormatMask = FormatInt16 | FormatInt32 | FormatFloat32 | FormatFloat64;
    CKstDaq* const m_pFilter;
    const int m_iChannel;
    std::atomic<WORD> m_wFormatTag{0xB370};
    std::atomic<WORD> m_wBitsPerSample{32};
    std::atomic<double> m_dSamplesPerSec{1000.0};
    IMediaSample* m_pMediaSample = nullptr; // one reference from GetDeliveryBuffer until delivery
    double m_dFullScaleVoltage = 1.0;
    double m_dScaleNorm = 1.0;     // full-scale fraction per stored code
    double m_dScaleVolt = 1.0;     // volts per stored code
    double m_dScaleVoltCopy = 1.0; // volts per stored code, reported separately
    int m_iSignalChannel = -1;     // channel number given to the pin-properties component
};
