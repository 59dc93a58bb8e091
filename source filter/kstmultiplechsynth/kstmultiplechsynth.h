// CKstMultipleChSynth: the source filter "Kairon Multiple Channel Synthesizer". The acquisition
// engine specialised for the synthesizer board: it embeds the board, creates one channel pin
// per board channel, chooses the pins of an acquisition, starts the board, fetches its blocks
// and hands them to the pins; it also supplies the board-specific slots of the control
// interfaces and the per-channel part of the settings stream.
//
// Lock model (see the engine for the whole picture)
//   m_csFilter (base filter): the configuration slots below, OpenDevice and the pin creation
//     in GetPin. Taken after the worker's access lock, never before it.
//   The worker hooks (OnThreadCreate, OnThreadDestroy, PrepareActivePins, StartBoard,
//     FetchBlock, DeliverBlock, ArmNextBlock, ThreadProc) run on the engine's worker without
//     the filter lock; they read the output pin list through its leaf lock, which is safe
//     because pins are only added before streaming.
//   m_vecActivePins, m_vecActiveChannels and m_pvecBuffers are worker state: written by the
//     worker while it exists, by the client thread that constructs or destroys the filter
//     otherwise.
#pragma once

#include "kstdaq.h"
#include "multiplechsynth.h"

#include <vector>

class CKstMuChSynthChannel;

class CKstMultipleChSynth : public CKstDaq {
public:
    // The creation function of the class factory: E_OUTOFMEMORY in *phr when the object
    // cannot be allocated.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    // No pins and a closed board; the worker priority is 0 (normal).
    explicit CKstMultipleChSynth(LPUNKNOWN pUnk);
    // The filter must be stopped first.
    ~CKstMultipleChSynth() override;

    // ---- Base filter --------------------------------------------------------------------------
    // The channel count: 0 before OpenDevice, 16 after.
    int GetPinCount() override;
    // Creates the channel pins on first use (all of them; null after a failed creation).
    CBasePin* GetPin(int n) override;
    // A channel pin with channel index iNumber - 1; E_OUTOFMEMORY and no pin beyond the
    // channel count. A failed construction is returned with the pin in *ppPin.
    HRESULT CreateOutputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) override;
    // "Channel%d" with the number, the empty name beyond the channel count.
    HRESULT GetOutputPinName(int iNumber, BSTR* pbstrName) override;
    // One page of its own: the synthesizer's property page.
    int GetPropertyPageCount() override;
    void GetPropertyPages(int iCount, GUID* pPages) override;

    // ---- Engine hooks (worker thread) ---------------------------------------------------------
    HRESULT OnThreadCreate() override;
    // Clears the active lists only while the filter is stopped.
    HRESULT OnThreadDestroy() override;
    // The connected and enabled pins take part; the board's channel records follow them.
    // E_FAIL for a pin whose channel index is not one of the board's channels.
    HRESULT PrepareActivePins() override;
    // Hands the fetched block to the active pins in pin order: board buffer k goes to active
    // pin k. With amplitude monitoring, a pin's peak enters its history only when the pin
    // delivered samples in this pass; the evaluation runs for every pin when bNotifyAmplitude.
    // Stops at the first failing pin.
    HRESULT DeliverBlock(int iSamples, bool bNotifyAmplitude) override;
    HRESULT StartBoard() override;
    HRESULT FetchBlock() override;
    // The board needs no arming: S_OK.
    HRESULT ArmNextBlock() override;
    // One record per channel: enable switch (int32), format tag and bits (uint16 each) and
    // input range (double).
    HRESULT WriteToStreamKst(IStream* pStream) override;
    // Opens the device, then reads the records and applies them through the setters; a value
    // a setter refuses leaves the channel's previous setting.
    HRESULT ReadFromStreamKst(IStream* pStream) override;
    // The board keeps no ring buffer that a client may size.
    bool HasRingBufferLength() override;

    // ---- IKstDaqCommon2 -----------------------------------------------------------------------
    // Opens the board and takes over its channel count; the arguments are not used.
    STDMETHODIMP OpenDevice(INT iDevice, INT iOptions) override;

    // ---- Notifications ------------------------------------------------------------------------
    // Code 1: resource string 1005 ("Invalid settings!") in the user's language; any other
    // code fails with 0x80430000 "KstError not implemented.".
    HRESULT GetErrorDescription(int iError, BSTR* pbstrErrorDesc) override;

    // ---- IKstDaqSampling7: the synthesizer's slots --------------------------------------------
    // The full-scale voltage of the channel's gain code; E_INVALIDARG for a channel the board
    // does not have (also before OpenDevice), the output untouched.
    STDMETHODIMP GetChannelInputRange(INT iChannel, double* pdRange) override;
    STDMETHODIMP GetInputRangeCount(INT* piCount) override;
    // Index 0 to 7; any other writes 0.0 and answers E_INVALIDARG.
    STDMETHODIMP GetInputRangeValue(INT iIndex, double* pdRange) override;
    // The gain code whose voltage lies within 0.00001 of dRange, then the pin's full-scale
    // voltage; E_INVALIDARG for an unknown channel or a voltage that is no input range.
    STDMETHODIMP SetChannelInputRange(INT iChannel, double dRange) override;
    STDMETHODIMP GetInputMode(INT iChannel, INT* piMode) override;
    STDMETHODIMP SetInputMode(INT iChannel, INT iMode) override;
    STDMETHODIMP GetInputModeCount(INT* piCount) override;
    STDMETHODIMP GetInputModeDefault(BOOL bFlag, INT* piMode) override;
    STDMETHODIMP GetFrequencyNearest(double* pdFrequency, INT iMode) override;
    STDMETHODIMP SetFrequency(double dFrequency, INT iMode) override;
    STDMETHODIMP GetChannelCountMax(INT* piCount) override;
    STDMETHODIMP GetChannelCount(INT* piCount) override;
    STDMETHODIMP GetRingBufferLength(DWORD* pdwSamples) override;
    STDMETHODIMP SetRingBufferLength(DWORD dwSamples) override;
    STDMETHODIMP SetBufferLenTime(double dSeconds) override;
    // Also sets the board's timer period: one block per media sample.
    STDMETHODIMP SetMediaSampleLenTime(double dSeconds) override;
    STDMETHODIMP GetSampleFormat(INT iChannel, WORD* pwFormatTag, WORD* pwBitsPerSample) override;
    STDMETHODIMP SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) override;

    // ---- IKstTrigger5: the synthesizer's slots (no trigger) -----------------------------------
    STDMETHODIMP TriggerReserved11(INT* pValue) override;
    STDMETHODIMP TriggerReserved12(INT iValue, INT* pValue) override;
    STDMETHODIMP GetTriggerSource(INT* piSource) override;
    STDMETHODIMP SetTriggerSource(INT iSource) override;
    STDMETHODIMP TriggerReserved15(INT iValue, INT* pValue) override;
    STDMETHODIMP TriggerReserved16() override;
    STDMETHODIMP TriggerReserved17() override;
    STDMETHODIMP TriggerReserved18() override;
    STDMETHODIMP GetTriggerChannel(INT* piChannel) override;
    STDMETHODIMP TriggerReserved20() override;
    STDMETHODIMP TriggerReserved21() override;
    STDMETHODIMP TriggerReserved22() override;
    STDMETHODIMP TriggerReserved23() override;
    STDMETHODIMP TriggerReserved24() override;
    STDMETHODIMP TriggerReserved25() override;
    STDMETHODIMP TriggerReserved26() override;
    STDMETHODIMP TriggerReserved27() override;
    STDMETHODIMP TriggerReserved28() override;
    STDMETHODIMP TriggerReserved29() override;

    // ---- State --------------------------------------------------------------------------------
    CMultipleChSynth m_cDaqBoard;                              // the engine's m_pDaqBoard points here
    std::vector<CKstMuChSynthChannel*> m_vecActivePins;        // worker state: pins of the acquisition
    std::vector<int> m_vecActiveChannels;                      // worker state: their pin positions
    std::vector<std::vector<double>>* m_pvecBuffers = nullptr; // worker state: the board's buffers

protected:
    // The worker: CMD_INIT, OnThreadCreate, the request loop, OnThreadDestroy.
    DWORD ThreadProc() override;

private:
    // An unconnected pin's full-scale voltage becomes its channel's input range, so that its
    // scale factors agree with what GetChannelInputRange reports (when the board's records exist).
    void TakeChannelRange(CKstMuChSynthChannel* pPin);
    // The channel pin of a channel index within the channel count, or null.
    CKstMuChSynthChannel* ChannelPinOf(int iChannel);
    // The amplitude evaluation of active pin k without a new peak.
    void EvaluateSignalAmplitude(int k);
};
