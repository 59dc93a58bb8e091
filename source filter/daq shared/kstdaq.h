// CKstDaq: the acquisition engine. An abstract source filter that turns a data-acquisition
// board into media samples, one output pin per channel: the configuration all board-backed
// filters share, the worker and request threads, block delivery, preroll and sequence
// bookkeeping, and the control interfaces. A concrete filter supplies pins, board start, block
// fetch and distribution.
//
// Lock model
//   m_AccessLock (CAMThread): serialises the request/answer handshake with the worker; held
//     while a request is out. Taken first.
//   m_csFilter (base filter): pin lists, Pause, Stop, connections and the configuration
//     methods of the control interfaces. Taken after m_AccessLock, never before it.
//   The worker never takes the filter lock (it answers requests while a client holds it), so
//   the hooks that run on it (PrepareActivePins, StartBoard, FetchBlock, DeliverBlock,
//   ArmNextBlock, OnThreadCreate, OnThreadDestroy) must not take it either: they read the pin
//   list without it, which is safe because pins are only added before streaming.
//   Calls out of the filter under the filter lock, and why none can close a cycle with a
//     downstream filter that passes enable switches or preroll counts along under its own
//     lock: nothing such a filter calls on this filter or its pins takes the filter lock
//     (OutputPrerollSampleCountChanged copies the pin list under the leaf lock m_csPinLists;
//     the pins' enable switch and preroll count are atomics; collecting the next pins takes no
//     lock), so the filter lock is never the second lock of a downstream thread.
//     - SetChannelEnable passes the switch downstream after releasing the filter lock.
//     - QueryAccept and the graph's ReconnectEx (SetNewFormat, SetFullScaleVoltage, the rate
//       change in SetSamplesPerSec) stay under it: the reconnection runs the platform's
//       Connect, which takes the same (reentrant) lock on this thread anyway, and the setter
//       must restore its old values before another setter can see them.
//     - The enable switch and preroll exchange of CompleteConnect runs inside the platform's
//       Connect, under the lock by the platform's design.
//   Configuration that clients write while the worker reads it is atomic (relaxed): each value
//   is read whole at its next use, without ordering between values. The state values clients
//   read (trigger, stop and trigger-wait state, block index, the last signal amplitude) are
//   atomic too. Everything else below "worker state" belongs to the worker while it exists.
//
// Worker-thread contract
//   Pause (client, both locks): CMD_INIT when it creates the worker (answered by ThreadProc
//     before the loop), then CMD_PAUSE (answered at once, then the acquisition is prepared).
//     A worker or request thread that cannot be created fails the pause, which then stops the
//     filter again after releasing both locks (Stop's CMD_STOP, as below).
//   Activate / StartSequence (client, access lock only): CMD_ACTIVATE, answered at once, then
//     the sequence is reset and the board started. StartSequence's index is handed over with the
//     request (read by the worker before it answers), so an ignored activation changes nothing.
//   The board's timer thread: CMD_NEWDATA on every tick, answered after IsStarted was read.
//   The request thread: CMD_STOPREQUEST when RequestStop set m_hRequestEvent, answered at once.
//   Stop (client): the base's stop under both locks, then CMD_STOP under the access lock only,
//     answered after the board stopped; the loop ends. The worker may be inside a client's
//     callback that takes the filter lock, so nothing waits for the worker holding that lock.
//     The request thread is taken over and told to quit under the access lock (as Pause starts
//     it), and joined after the locks are released.
//   Pause, Stop, Activate and StartSequence called on the worker thread (from a client's
//     callback inside a notification) answer VFW_E_WRONG_STATE: the worker cannot wait for its
//     own answer.
//   After every request the worker runs one delivery (GetAndDeliverData). Unknown requests
//   are answered with E_NOTIMPL (and stop the board, like every failed request).
#pragma once

#include "daqboard.h"

#include <baseclasses/amthread.h>
#include <kairon/kstdaq.h>
#include <kstbaseclasses/kaisourcefilter.h>
#include <kstbaseclasses/kstnotifyimpl.h>

#include <atomic>
#include <vector>

class CKstSourcePin;

class CKstDaq : public CKaiSourceFilter,
                public CAMThread,
                public IKstDaqCommon2,
                public IKstDaqSampling7,
                public IKstSequence2,
                public IKstTrigger5,
                public IKstDaqCounter2,
                public CKstNotifyImpl,
                public IKstSignalDelay2 {
public:
    // Worker requests (the CallWorker parameter).
    enum Command : DWORD {
        CMD_INIT = 0,
        CMD_PAUSE = 1,
        CMD_STOP = 3,
        CMD_NEWDATA = 4,
        CMD_ACTIVATE = 5,
        CMD_STOPREQUEST = 6,
    };

    // Flags forced onto the next zero-length delivery (m_dwSpecialCaseFlags).
    static constexpr DWORD SpecialDiscontinuity = 0x01;
    static constexpr DWORD SpecialStartOfSequence = 0x02;
    static constexpr DWORD SpecialEndOfSequence = 0x04;
    static constexpr DWORD SpecialStartOfBlock = 0x08;
    static constexpr DWORD SpecialEndOfBlock = 0x10;

    // Acquisition states (m_iAcqState).
    enum AcquisitionState : int {
        AcqIdle = 0,
        AcqRunning = 1,
        AcqStopRequested = 2, // the next delivery decides how the sequence ends
        AcqStopping = 3,
    };

    // Rounding modes of the frequency setter and the nearest-frequency query.
    enum FrequencyMode : int {
        FrequencyExact = 0, // integral within 0.00001, else refused
        FrequencyNearest = 1,
        FrequencyUp = 2,
        FrequencyDown = 3,
    };

    // Sequence states (m_iSeqState).
    enum SequenceState : int {
        SeqPrepared = 0,
        SeqWaitingForData = 1,
        SeqPrerollFirstBlock = 2,
        SeqPrerollLaterBlock = 3,
        SeqDataBeginsFirstBlock = 4,
        SeqDataBeginsLaterBlock = 5,
        SeqData = 6,
        SeqPostrollBegins = 7,
        SeqPostroll = 8,
        SeqBlockDone = 9,
        SeqBlockClosed = 10,
        SeqClosed = 11,
    };

    // The board is not owned (the concrete filter embeds it); it may be null, in which case
    // every board-dependent operation fails with the NULL-pointer error naming "m_pDaqBoard".
    CKstDaq(LPUNKNOWN pUnk, REFCLSID clsid, CDaqBoard* pDaqBoard);
    // The filter must be stopped first: neither the board nor the threads are stopped here.
    ~CKstDaq() override;
    CKstDaq(const CKstDaq&) = delete;
    CKstDaq& operator=(const CKstDaq&) = delete;

    DECLARE_IUNKNOWN
    // The control interfaces, the connection-point container, then the base filter's.
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // ---- IMediaFilter -------------------------------------------------------------------------
    // From stopped: the base's pause, then the worker (CMD_INIT, CMD_PAUSE) and the request thread.
    // When either thread cannot be created (a thread limit), the filter is stopped again and
    // the creation's error returned (HRESULT_FROM_WIN32(ERROR_MAX_THRDS_REACHED) for a limit).
    STDMETHODIMP Pause() override;
    // The base's stop, then CMD_STOP; both threads end.
    STDMETHODIMP Stop() override;
    // From the moment Stop has stopped the pins until the worker has answered its CMD_STOP:
    // the worker may still be inside a delivery on a pin, so the pins take no connection
    // change (read under the filter lock, which Stop holds while it sets this).
    [[nodiscard]] bool WorkerStopping() const noexcept { return m_bWorkerStopping.load(); }
    // The base's run, with the access lock taken first (lock order). Running from stopped pauses
    // first, before the base's run takes the filter lock, so that a failed pause can stop the
    // worker; the access lock keeps the filter paused until the base's run.
    STDMETHODIMP Run(REFERENCE_TIME tStart) override;

    // ---- Settings stream (after the version header) --------------------------------------------
    // The engine's fields from the getters, then WriteToStreamKst; a failing getter or write
    // ends the saving with its code.
    HRESULT WriteToStream(IStream* pStream) override;
    // The engine's fields, each applied at once through its setter, then ReadFromStreamKst. A
    // short read or a refusing setter ends the loading with its code; the fields before it
    // stay applied.
    HRESULT ReadFromStream(IStream* pStream) override;

    // ---- Base filter overrides ----------------------------------------------------------------
    // FALSE (and an error notification) when a channel trigger names an unusable channel.
    BOOL CheckSettings(int* piError) override;
    // Recomputes the largest preroll of the connected and enabled pins.
    HRESULT OutputPrerollSampleCountChanged(CKaiOutputPin* pPin, unsigned dwCount) override;

    // ---- IKstDaqCommon2 -----------------------------------------------------------------------
    STDMETHODIMP OpenDevice(INT iDevice, INT iOptions) override;
    STDMETHODIMP GetMaxPrerollTime(double* pdMaxPrerollTime) override;
    STDMETHODIMP OpenDeviceReserved(INT iDevice, INT iOptions) override;

    // ---- IKstDaqSampling7 (the slots the concrete filter supplies stay abstract) ---------------
    STDMETHODIMP GetFrequency(double* pdFrequency) override;
    STDMETHODIMP GetFrequencyMax(double* pdMaxFrequency) override;
    STDMETHODIMP GetFrequencyMin(double* pdMinFrequency) override;
    STDMETHODIMP GetSamplingOption16(INT* pValue) override;
    STDMETHODIMP GetSamplingOption17(INT* pValue) override;
    STDMETHODIMP GetSamplingOption18(INT* pValue) override;
    STDMETHODIMP GetSamplingOption19(INT* pValue) override;
    STDMETHODIMP SamplingReserved20() override;
    STDMETHODIMP GetChannelEnable(INT iChannel, BOOL* pbEnable) override;
    STDMETHODIMP SetChannelEnable(INT iChannel, BOOL bEnable) override;
    STDMETHODIMP GetBufferLenTime(double* pdSeconds) override;
    STDMETHODIMP GetMediaSampleLenTime(double* pdSeconds) override;
    STDMETHODIMP GetOverrangeThreshold(double* pdPercent) override;
    STDMETHODIMP SetOverrangeThreshold(double dPercent) override;
    STDMETHODIMP SamplingReserved35() override;
    STDMETHODIMP SamplingReserved36() override;
    STDMETHODIMP GetSignalAmplOn(BOOL* pbSignalAmplOn) override;
    STDMETHODIMP SetSignalAmplOn(BOOL bOn) override;
    STDMETHODIMP GetSignalAmplInterval(double* pdIntervalInSec) override;
    STDMETHODIMP SetSignalAmplInterval(double dIntervalInSec) override;
    STDMETHODIMP GetActSignalAmpl(INT* piChannel, double* pdSignalAmpl) override;
    STDMETHODIMP SamplingReserved42() override;
    STDMETHODIMP SamplingReserved43() override;
    STDMETHODIMP SamplingReserved44() override;
    STDMETHODIMP SamplingReserved45() override;
    STDMETHODIMP SamplingReserved46() override;
    STDMETHODIMP SamplingReserved47() override;
    STDMETHODIMP SamplingReserved48() override;
    STDMETHODIMP SamplingReserved49() override;
    STDMETHODIMP SamplingReserved50() override;
    STDMETHODIMP SamplingReserved51() override;
    STDMETHODIMP SamplingReserved52() override;
    STDMETHODIMP SamplingReserved53() override;
    STDMETHODIMP SamplingReserved54() override;
    STDMETHODIMP SamplingReserved55() override;

    // ---- IKstSequence2 ------------------------------------------------------------------------
    STDMETHODIMP StartSequence(INT iSequenceIndex, double dTime) override;
    STDMETHODIMP Stop(double dStopTime) override;
    STDMETHODIMP StopSequence(double dStopTime) override;

    // ---- IKstTrigger5 (the slots the concrete filter supplies stay abstract) -------------------
    STDMETHODIMP RequestStop(double dStopTime, BOOL bFlag) override;
    STDMETHODIMP Activate(double dTime) override;
    STDMETHODIMP GetActivateTimeMax(double* pdTime) override;
    STDMETHODIMP TriggerReserved6(BOOL bValue) override;
    STDMETHODIMP TriggerReserved7(INT* pValue) override;
    STDMETHODIMP GetTriggerStatus(DWORD* pdwStatus) override;
    STDMETHODIMP TriggerReserved9() override;
    STDMETHODIMP TriggerReserved10(INT* pValue) override;
    STDMETHODIMP GetSamplesPerBlock(DWORD* pdwSamples) override;
    STDMETHODIMP SetSamplesPerBlock(DWORD dwSamples, INT iMode) override;
    STDMETHODIMP GetSamplesPerBlockMin(DWORD* pdwSamples) override;
    STDMETHODIMP GetSamplesPerBlockMax(DWORD* pdwSamples) override;
    STDMETHODIMP GetSamplesPerBlockNearest(DWORD* pdwSamples) override;
    STDMETHODIMP GetBlockCount(INT* piCount) override;
    STDMETHODIMP SetBlockCount(INT iCount) override;
    STDMETHODIMP GetSequenceIndex(INT* piIndex) override;
    STDMETHODIMP SetSequenceIndex(INT iIndex) override;
    STDMETHODIMP TriggerReserved39() override;
    STDMETHODIMP TriggerReserved40() override;
    STDMETHODIMP GetTriggerState(INT* piState) override;
    STDMETHODIMP GetStopState(INT* piState) override;
    STDMETHODIMP GetSamplesPerBlockLarge(ULONGLONG* pullSamples) override;
    STDMETHODIMP SetSamplesPerBlockLarge(ULONGLONG ullSamples, INT iMode) override;
    STDMETHODIMP GetSamplesPerBlockMinLarge(ULONGLONG* pullSamples) override;
    STDMETHODIMP GetSamplesPerBlockMaxLarge(ULONGLONG* pullSamples) override;
    STDMETHODIMP GetSamplesPerBlockNearestLarge(ULONGLONG* pullSamples) override;
    STDMETHODIMP TriggerReserved48() override;
    STDMETHODIMP TriggerReserved49() override;
    STDMETHODIMP TriggerReserved50() override;
    STDMETHODIMP TriggerReserved51() override;
    STDMETHODIMP TriggerReserved52() override;
    STDMETHODIMP TriggerReserved53() override;
    STDMETHODIMP TriggerReserved54() override;
    STDMETHODIMP TriggerReserved55() override;
    STDMETHODIMP TriggerReserved56() override;
    STDMETHODIMP TriggerReserved57() override;

    // ---- IKstDaqCounter2 (present, answered only with m_bCounterSupported / m_bCounter2Supported)
    STDMETHODIMP GetCounterCount(INT* piCount) override;
    STDMETHODIMP GetCounterSource(INT iCounter, INT* piSource) override;
    STDMETHODIMP CounterReserved5() override;
    STDMETHODIMP CounterReserved6() override;
    STDMETHODIMP SetCounterSource(INT iCounter, INT iSource) override;
    STDMETHODIMP GetSelectCounter(INT iChannel, BOOL* pbSelected) override;
    STDMETHODIMP SetSelectCounter(INT iChannel, BOOL bSelected) override;
    STDMETHODIMP GetCounterPolarity(INT iCounter, INT* piPolarity) override;
    STDMETHODIMP SetCounterPolarity(INT iCounter, INT iPolarity) override;
    STDMETHODIMP GetCounterPrescaling(INT iCounter, INT* piPrescaling) override;
    STDMETHODIMP SetCounterPrescaling(INT iCounter, INT iPrescaling) override;
    STDMETHODIMP GetCounterGate(INT iCounter, INT* piGate) override;
    STDMETHODIMP CounterReserved15() override;
    STDMETHODIMP CounterReserved16() override;
    STDMETHODIMP SetCounterGate(INT iCounter, INT iGate) override;
    STDMETHODIMP GetCounterGatePolarity(INT iCounter, INT* piPolarity) override;
    STDMETHODIMP SetCounterGatePolarity(INT iCounter, INT iPolarity) override;

    // ---- IKstSignalDelay2 ---------------------------------------------------------------------
    STDMETHODIMP SignalDelayReserved3() override;
    STDMETHODIMP SignalDelayReserved4() override;
    STDMETHODIMP SignalDelayReserved5() override;
    STDMETHODIMP SignalDelayReserved6() override;

    // ---- Virtual operations added, in virtual-table order after CKaiSourceFilter's -------------
    // Worker start and end hooks (worker thread).
    virtual HRESULT OnThreadCreate() = 0;
    virtual HRESULT OnThreadDestroy() = 0;
    // Chooses the pins of the acquisition: fills m_vecDeliveryPins and m_iActivePinCount and
    // resets their bookkeeping (worker thread, without the filter lock).
    virtual HRESULT PrepareActivePins() = 0;
    // Fetches what the board has and delivers it in passes of at most one media sample per pin.
    virtual HRESULT GetAndDeliverData();
    // Hands iSamples samples of the current board block to every delivery pin (PrerollManagment,
    // conversion, Deliver) and records the peaks through RecordSignalAmplitude.
    virtual HRESULT DeliverBlock(int iSamples, bool bNotifyAmplitude) = 0;
    // Starts the board and hands its result to OnBoardStarted; returns the board's result.
    virtual HRESULT StartBoard() = 0;
    // Calls the board's block fetch with &m_vec_iBufIndex[0], &m_iBufSize, &m_iNewSamples and
    // &m_bDiscontinuity, and returns NotifyGetNewData(result).
    virtual HRESULT FetchBlock() = 0;
    // Called when the acquisition of a block is to begin (boards that arm per block).
    virtual HRESULT ArmNextBlock() = 0;
    // The concrete filter's part of the settings stream.
    virtual HRESULT WriteToStreamKst(IStream* pStream) = 0;
    virtual HRESULT ReadFromStreamKst(IStream* pStream) = 0;
    virtual void SetSequenceState(int iState);
    // The board's current block size.
    virtual HRESULT GetSamplesPerChannel(DWORD* pdwSamples);
    // The block size the board is to produce: one media sample's worth at the board's rate.
    virtual HRESULT ComputeDaqSamplesPerChannel(DWORD* pdwSamples);
    // Sets the rate on the board, the pins (format, reconnection) and the block size, then
    // reconnects every connected pin. Client thread, filter lock held.
    virtual HRESULT SetSamplesPerSec(double dSamplesPerSec);
    // Sizes the amplitude histories from the interval and the media sample length.
    virtual HRESULT PrepareAmplHistory();
    // True when a client may set the length of the board's ring buffer.
    virtual bool HasRingBufferLength();

    // ---- Sizes (any thread) -------------------------------------------------------------------
    // Samples per media sample at a rate, rounded up to the board's block step. Raises.
    [[nodiscard]] ULONGLONG CalcMediaSampleLen(double dSamplesPerSec);
    // The media sample length the data keeps: whole samples per media sample at the board's
    // rate (CalcMediaSampleLen / rate), which the board's timer paces exactly. The length as
    // set (m_dMediaSampleLenTime) when the board cannot say.
    [[nodiscard]] double EffectiveMediaSampleLenTime() noexcept;

    // ---- Worker (worker thread) ---------------------------------------------------------------
    // The worker's loop after CMD_INIT: requests and deliveries until CMD_STOP.
    HRESULT RunRequestLoop();
    // Handles one request, answering it (see the contract above).
    HRESULT RequestProcessing(DWORD dwRequest);
    // The request thread's procedure; pv is the engine.
    static DWORD RequestThreadProc(LPVOID pv);
    // Advances the sequence state as far as the delivery pins allow; the new state.
    int UpdateSequenceState();
    // The bookkeeping of one delivery pin for one pass (see kstdaq.cpp).
    HRESULT PrerollManagment(int iPin, DWORD* pdwSamples, int* piFirst, BOOL* pbPreroll, BOOL* pbSkip,
                             BOOL* pbStartOfBlock, BOOL* pbEndOfBlock, BOOL* pbStartOfSeq, BOOL* pbEndOfSeq,
                             BOOL* pbDiscontinuity, double* pdMediaStart, double* pdMediaStop, REFERENCE_TIME* ptStart,
                             REFERENCE_TIME* ptStop);
    // Whether pin iPin's next media sample is a discontinuity (spreads m_bDiscontinuity first).
    bool TakeDiscontinuity(int iPin);
    // Decides how a pending stop request ends the sequence (m_iAcqState 2).
    void ProcessStopRequest();
    // Moves to the next block once every pin has closed the current one.
    HRESULT PrepareForNextBlock();
    // The result of the board's block fetch: a failure closes the sequence; success may fire
    // the trigger. Returns hr or the closing delivery's result.
    HRESULT NotifyGetNewData(HRESULT hr);
    // The result of the board's start: a failure ends the acquisition (EndOnBoardFailure);
    // success may announce the armed trigger.
    void OnBoardStarted(HRESULT hr);
    // The board failed (start or fetch): the board stops, clients hear the error once per
    // acquisition (with hr named), and a running sequence is closed on every pin with an empty
    // media sample. Returns hr, or the closing delivery's result.
    HRESULT EndOnBoardFailure(HRESULT hr);
    // Amplitude evaluation for delivery pin k: stores the peak (percent of full scale) in its
    // history and, with bNotify, takes the history's largest value as the signal amplitude and
    // notifies clients. Nothing while the histories were not prepared for monitoring.
    void RecordSignalAmplitude(int k, double dPeakPercent, bool bNotify);

protected:
    // The body of a concrete filter's ThreadProc: waits for CMD_INIT (answering anything else
    // with E_UNEXPECTED), OnThreadCreate, the thread priority, RunRequestLoop, OnThreadDestroy.
    DWORD RunWorkerThread();

    // Shared logic of the setters the concrete filter supplies (filter lock held by the caller).
    // The frequency setter: iMode 0 exact, 1 nearest, 2 up, 3 down, within the board's limits.
    HRESULT SetFrequencyByMode(double dFrequency, int iMode);
    // The nearest-frequency query.
    HRESULT GetFrequencyNearestByMode(double* pdFrequency, int iMode);
    // Stores a media sample length (0.001 to 2.0 s) and reads the board's rate; the caller
    // then sets the board's timer period (MediaSampleTimerPeriod) and calls SetSamplesPerSec.
    HRESULT StoreMediaSampleLenTime(double dSeconds, DWORD* pdwSamplesPerSec);
    static DWORD MediaSampleTimerPeriod(double dSeconds) noexcept;
    // The buffer length setter: at least the media sample length; the rate is applied again.
    HRESULT ChangeBufferLenTime(double dSeconds);

    // True on the worker thread (a client's callback inside a notification of the worker).
    [[nodiscard]] bool OnWorkerThread() const noexcept;
    // Starts the request thread unless it runs (both locks held, as Pause holds them); the
    // thread's creation error when it cannot be started.
    HRESULT StartRequestThread();
    // The worker's body between its start and its end (RunWorkerThread notes the thread).
    DWORD RunWorker();
    // Activate and StartSequence: CMD_ACTIVATE, with the sequence index when bWithIndex.
    HRESULT ActivateWithIndex(double dTime, bool bWithIndex, int iSequenceIndex);

    // Resets the block bookkeeping and the sequence state of every delivery pin.
    void ResetDeliveryPins();
    // DeliverBlock with a fresh pass (pass counters cleared first, special-case flags after).
    HRESULT DeliverPass(int iSamples, bool bNotifyAmplitude);
    // Gives up the rest of the board block after a pass that could not complete.
    void DropBoardBlock();
    // The pin of channel iChannel as a maker's output pin, or null.
    CKaiOutputPin* ChannelPin(int iChannel);

    // Shared bodies of the getters (see kstdaq_control.cpp).
    template <class T>
    HRESULT ReportBoardValue(const char* pszOperation, const WCHAR* pszArgument, T* pValue,
                             HRESULT (CDaqBoard::*pGetter)(T*), bool bPassResult);
    HRESULT WriteOneLocked(INT* pValue);

public:
    // ---- State (table order) ------------------------------------------------------------------
    std::atomic<int> m_iTriggerState{KSTTRIGGERSTATE_NOT_ARMED};
    std::atomic<int> m_iStopState{KSTSTOPSTATE_NONE};
    int m_iThreadPriority = 0;
    std::atomic<LONGLONG> m_llSamplesPerBlock{0};
    std::atomic<double> m_dBufferLenTime{1.0};
    std::atomic<double> m_dOverrangeThreshold{99.85};
    std::atomic<DWORD> m_dwMaxPrerollSamples{0};
    std::atomic<DWORD> m_dwActBlockIndex{0};
    std::atomic<int> m_iBlockCount{1};
    int m_iActBlockCount = 1; // worker state
    std::atomic<int> m_iSequenceIndex{-1};
    std::atomic<int> m_iTriggerWait{0};
    int m_iAcqState = AcqIdle;      // worker state
    int m_iSeqState = 0;            // worker state
    DWORD m_dwSpecialCaseFlags = 0; // worker state
    std::atomic<double> m_dMediaSampleLenTime{0.1};
    std::atomic<double> m_dStopTime{0.0};
    DWORD m_dwRequestThreadId = 0;        // guarded by m_AccessLock
    HANDLE m_hRequestThread = nullptr;    // guarded by m_AccessLock
    HANDLE m_hRequestQuitEvent = nullptr; // guarded by m_AccessLock; the running request thread's quit
    HANDLE m_hRequestEvent = nullptr;
    std::vector<int> m_vec_iBufIndex; // worker state; exactly one element
    CDaqBoard* m_pDaqBoard;
    bool m_bCounterSupported = false;
    bool m_bCounter2Supported = false;
    std::atomic<bool> m_bWorkerStopping{false}; // set by Stop under m_csFilter, see WorkerStopping
    std::atomic<bool> m_bBlockLimited{false};
    int m_bDiscontinuity = 1;               // worker state
    bool m_bNewData = false;                // worker state
    bool m_bNotifyBoardError = true;        // worker state
    REFERENCE_TIME m_llBlockStartTime = 0;  // worker state
    REFERENCE_TIME m_llBlockEndTime = 0;    // worker state
    REFERENCE_TIME m_llStreamStartTime = 0; // worker state
    LONGLONG m_llStreamSamples = 0;         // worker state; samples passed since m_llStreamStartTime
    int m_iChannelCount = 0;
    int m_iActivePinCount = 0;         // worker state
    int m_iNewSamples = 0;             // worker state
    LONGLONG m_llRemainingSamples = 0; // worker state
    int m_iBufSize = 0;                // worker state
    int m_iPassPinIndex = 0;           // worker state
    DWORD m_dwPassSamples = 0;         // worker state
    std::atomic<bool> m_bSignalAmplOn{false};
    std::atomic<double> m_dSignalAmplInterval{0.0};
    int m_iAmplHistoryIndex = 0;                       // worker state
    int m_iAmplHistoryLength = 0;                      // worker state
    std::vector<std::vector<double>> m_vecAmplHistory; // worker state
    std::atomic<double> m_dActSignalAmpl{0.0};
    std::atomic<int> m_iActSignalAmplChannel{0};
    std::vector<CKstSourcePin*> m_vecDeliveryPins; // worker state; owned by the output pin list

    // The worker thread's identifier while it runs (0 otherwise).
    std::atomic<DWORD> m_dwWorkerThreadId{0};
    // The sequence index sent with CMD_ACTIVATE by StartSequence; guarded by m_AccessLock and
    // read by the worker before it answers.
    bool m_bActivateWithIndex = false;
    int m_iActivateSequenceIndex = -1;

    // Longest amplitude history (media samples), so that a long interval cannot exhaust memory.
    static constexpr int MaxAmplHistoryLength = 1000000;
};
