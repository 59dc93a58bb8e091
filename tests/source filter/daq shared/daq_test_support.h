// Fixtures of the engine tests: stand-ins for the maker's pin-properties component and
// allocator (same class and interface identifiers and slots, recording what they are given), a
// scripted board, a small concrete DAQ filter with its channel pins, the capturing sink set up
// for them, and a rig that connects them and advises a notification counter. Ticks and
// requests are driven by hand, so every scenario is deterministic.
#pragma once

#include "capture_sink.h"
#include "kstdaq.h"
#include "kstsourcepin.h"
#include "notify_client.h"
#include "stub_slots_board.h"
#include "stub_slots_daq.h"

#include <baseclasses/allocator.h>
#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <baseclasses/mediasample.h>
#include <kairon/kstnotify.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace daq_test {

// ---- Stand-in components ------------------------------------------------------------------------

PLATFORM_DEFINE_GUID(CLSID_StandInPinProperties, 0x1D1798E1, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(CLSID_StandInAllocator, 0x1D1798E0, 0xFE3C, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);
PLATFORM_DEFINE_GUID(IID_PinPropertiesMain, 0xD23D42A3, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_ChannelInfo, 0x99825EDE, 0x3394, 0x11D3, 0x8E, 0xAD, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_SignalInfo, 0xE68EA16E, 0x8AD4, 0x11D3, 0x8F, 0x08, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_AllocatorMarker, 0xD23D42A0, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24, 0xB2);
PLATFORM_DEFINE_GUID(IID_SampleProperties, 0xDFA51A03, 0x40FE, 0x46EC, 0x87, 0xFB, 0x99, 0x5A, 0xE1, 0x8E, 0xFC, 0x10);
PLATFORM_DEFINE_GUID(IID_SamplePropertiesBase, 0xD23D42A1, 0xFE39, 0x11D2, 0x8E, 0x84, 0x00, 0x10, 0x4B, 0xB9, 0x24,
                     0xB2);

// A call a stand-in received: the interface ('M' main, 'C' channel, 'S' signal), the slot and
// its arguments as text.
struct SlotCall {
    char itf;
    int slot;
    std::string args;
    bool operator==(const SlotCall&) const = default;
};
std::ostream& operator<<(std::ostream& os, const SlotCall& call);

// The pin-properties component's three interfaces, each slot recording its call.
class CStandInPinProperties;
// The calls the component created last received (in order); cleared with ClearCalls.
std::vector<SlotCall> PinPropertiesCalls(IUnknown* pComponent);

// What a stamped media sample carries in its sample properties.
struct SampleProps {
    std::vector<int> slotOrder; // slots in the order they were called
    BOOL bOverrange = FALSE;
    double dMediaStart = 0.0, dMediaStop = 0.0;
    int iMediaTimeFlag = 0;
    int iStartOfBlock = 0, iEndOfBlock = 0, iBlockIndex = 0, iStartOfSeq = 0, iEndOfSeq = 0;
    int iSequenceIndex = -1000; // -1000: slot 16 was not called
    double dScaleNorm = 0.0, dScaleVolt = 0.0, dScaleVoltCopy = 0.0;
    double dExtra1 = -1.0, dExtra2 = -1.0;
};

// Switches of the stand-in allocator, for every allocator made while they are set.
struct AllocatorSwitches {
    // Samples without the sample-properties interface.
    std::atomic<bool> bNoSampleProperties{false};
    // A slot of the sample-properties interface that fails with E_UNEXPECTED (0: none).
    std::atomic<int> iFailingSlot{0};
};
AllocatorSwitches& Allocators();

// The sample properties a stand-in sample recorded; false for a sample without them.
bool ReadSampleProps(IMediaSample* pSample, SampleProps* pProps);

// Registers the two stand-in classes for the test program (a GoogleTest environment).
bool UseStandInComponents();
// When false, creating the pin-properties component fails with REGDB_E_CLASSNOTREG.
void SetPinPropertiesAvailable(bool bAvailable);

// ---- Scripted board -------------------------------------------------------------------------------

// A block the board hands out on its next fetch.
struct ScriptedBlock {
    int iSamples = 0;
    HRESULT hr = S_OK;        // the fetch's result
    bool bFailedFlag = false; // the fetch sets the engine's failure flag
    int iFirst = 0;           // position of the block in the ring
    int iRingLength = 0;      // 0: the block size
};

class CScriptedBoard : public CStubSlotsBoard {
public:
    CScriptedBoard();

    BOOL IsOpen() override { return TRUE; }
    HRESULT Open() override { return S_OK; }
    HRESULT Stop() override;
    HRESULT SetSamplesPerChannel(DWORD dwSamples) override;
    HRESULT GetSamplesPerChannel(DWORD* pdwSamples) override;
    HRESULT SetSamplesPerSec(double dSamplesPerSec) override;
    HRESULT SetSamplesPerSec(DWORD dwSamplesPerSec) override;
    using CDaqBoard::GetSamplesPerSec;
    HRESULT GetSamplesPerSec(DWORD* pdwSamplesPerSec) override;
    HRESULT GetReservedQuery14(DWORD* pdwValue) override;
    using CDaqBoard::GetSamplesPerSecMin;
    HRESULT GetSamplesPerSecMin(DWORD* pdw) override;
    using CDaqBoard::GetSamplesPerSecMax;
    HRESULT GetSamplesPerSecMax(DWORD* pdw) override;
    HRESULT GetSamplesPerBlockMin(DWORD* pdw) override;
    HRESULT GetSamplesPerBlockMax(DWORD* pdw) override;
    HRESULT GetCounterCount(int* piCount) override;
    HRESULT GetTriggerMode(DWORD* pdwMode) override;
    // Only the new-data request asks, right before its answer: the deliveries completed then
    // tell a waiting test which delivery belongs to that request.
    BOOL IsStarted() override {
        if (m_pDeliveries != nullptr) m_iDeliveriesAtNewData = m_pDeliveries->load();
        return m_bStarted.load();
    }
    BOOL IsWaitingForTrigger() override { return m_bWaitingForTrigger.load(); }
    DWORD GetSamplesPerBlockStep() override { return m_dwStep.load(); }

    // Generation, called by the test filter on the worker.
    HRESULT Start();
    HRESULT GetData(std::vector<std::vector<double>>** ppvecBuffers, int* piFirstSample, int* piBufferSamples,
                    int* piNewSamples, int* pbFailed);

    // Script (test thread).
    void QueueBlock(const ScriptedBlock& block);
    std::size_t QueuedBlocks();

    // Value of sample g (counted over the acquisition) of active channel c.
    std::function<double(long long g, int c)> m_fnValue = [](long long g, int) { return static_cast<double>(g); };

    std::atomic<DWORD> m_dwSamplesPerSec{500};
    std::atomic<DWORD> m_dwSamplesPerChannel{1024};
    std::atomic<DWORD> m_dwStep{1};
    std::atomic<DWORD> m_dwTriggerMode{0};
    std::atomic<BOOL> m_bWaitingForTrigger{FALSE};
    std::atomic<BOOL> m_bStarted{FALSE};
    std::atomic<int> m_iActiveChannels{0};
    std::atomic<int> m_iStops{0};
    std::atomic<int> m_iStarts{0};
    std::atomic<HRESULT> m_hrStart{S_OK};
    std::atomic<HRESULT> m_hrGetRate{S_OK};
    std::atomic<HRESULT> m_hrSetRate{S_OK};
    std::atomic<HRESULT> m_hrSetBlock{S_OK};
    std::atomic<HRESULT> m_hrTriggerMode{S_OK};
    std::vector<std::vector<double>> m_vecBuffers; // worker thread
    std::atomic<int>* m_pDeliveries = nullptr;     // the filter's count of completed deliveries
    std::atomic<int> m_iDeliveriesAtNewData{0};

private:
    std::mutex m_mutex;
    std::deque<ScriptedBlock> m_blocks; // guarded by m_mutex
    long long m_llGenerated = 0;        // worker thread
};

// ---- Test filter and channel pin ------------------------------------------------------------------

class CTestDaq;

// A channel pin: scale factors as the synthesizer's, the board values written as the pin's
// sample format ("Int 16", "Int 32": the value times the code range; floats as they are).
class CTestChannelPin : public CKstSourcePin {
public:
    CTestChannelPin(CTestDaq* pFilter, HRESULT* phr, LPCWSTR pName, int iChannel);
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CopyDaqBuffer(const double* pdBuffer, int iFirst, int iRingLength, int iSamples, BOOL bDiscontinuity,
                          BOOL bPreroll, int s1, int s2, int s3, int s4, int s5, int s6, double d1, double d2,
                          REFERENCE_TIME tStart, REFERENCE_TIME tStop, double* pdPeak);
    // CopyDaqBuffer's work on the sample it got.
    HRESULT FillSample(const double* pdBuffer, int iFirst, int iRingLength, int iSamples, BOOL bDiscontinuity,
                       BOOL bPreroll, int s1, int s2, int s3, int s4, int s5, int s6, double d1, double d2,
                       REFERENCE_TIME tStart, REFERENCE_TIME tStop, double* pdPeak);
    // The output queue as the pin's activation configured it.
    bool UsesQueue() const { return m_bUseOutputQueue != FALSE; }
    bool HasQueue() const { return m_pOutputQueue != nullptr; }
    std::vector<LONG> QueueParams() const {
        return {bAuto, bQueue, lBatchSize, bBatchExact, lListSize, static_cast<LONG>(dwPriority)};
    }
    // Runs m_fnOnInactive first (on the stopping thread, inside the base filter's stop).
    HRESULT Inactive() override;
    std::atomic<int> m_iSetMediaTypeCalls{0};
    std::function<void()> m_fnOnInactive; // set while the pin is not streaming
};

// The engine with a scripted board and N channel pins; the concrete operations follow the
// synthesizer filter's rules in short.
class CTestDaq : public CStubSlotsDaq {
public:
    static constexpr CLSID Clsid = {0x6D1E0A10, 0x4B2C, 0x4A3D, {0x9E, 0x01, 0x11, 0x22, 0x33, 0x44, 0x66, 0x01}};

    // A new filter with one reference; bNullBoard hands the engine no board.
    static CTestDaq* Create(int iPins, bool bNullBoard = false);

    int GetPinCount() override;
    HRESULT CreateOutputPin(LPCWSTR pObjectName, LPCWSTR pPinName, int iNumber, CKaiOutputPin** ppPin) override;
    HRESULT GetErrorDescription(int iError, BSTR* pbstrErrorDesc) override;

    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT PrepareActivePins() override;
    HRESULT DeliverBlock(int iSamples, bool bNotifyAmplitude) override;
    HRESULT StartBoard() override;
    HRESULT FetchBlock() override;
    HRESULT ArmNextBlock() override;

    // The concrete filter's slots of IKstDaqSampling7 (the synthesizer's rules where the
    // engine supplies them, fixed answers otherwise).
    STDMETHODIMP GetFrequencyNearest(double* pdFrequency, INT iMode) override;
    STDMETHODIMP SetFrequency(double dFrequency, INT iMode) override;
    STDMETHODIMP GetChannelCountMax(INT* piCount) override {
        *piCount = 64;
        return S_OK;
    }
    STDMETHODIMP GetChannelCount(INT* piCount) override;
    STDMETHODIMP SetBufferLenTime(double dSeconds) override;
    STDMETHODIMP SetMediaSampleLenTime(double dSeconds) override;
    STDMETHODIMP SetSampleFormat(INT iChannel, WORD wFormatTag, WORD wBitsPerSample) override;
    // IKstTrigger5 slots of the concrete filter.
    STDMETHODIMP GetTriggerSource(INT* piSource) override;
    STDMETHODIMP SetTriggerSource(INT iSource) override;
    STDMETHODIMP GetTriggerChannel(INT* piChannel) override;

    CTestChannelPin* Pin(int i);
    static DWORD TimerPeriod(double dSeconds) { return MediaSampleTimerPeriod(dSeconds); }
    // The CAMThread part's request (CallWorker) as a result code.
    HRESULT Call(DWORD dwRequest) { return static_cast<HRESULT>(CallWorker(dwRequest)); }
    // One timer tick with a block of iSamples (the board hands it out on the fetch), then a
    // second new-data request, answered only once the tick's delivery is over.
    void Tick(int iSamples);
    void Tick(const ScriptedBlock& block);
    // A new-data request, then a wait until the delivery that follows it is over: the worker is
    // idle afterwards, waiting for the next request, and everything it did is visible.
    void Sync();
    // Counts the deliveries (each request is followed by one).
    HRESULT GetAndDeliverData() override;
    LONG RefCount() const { return m_cRef.load(); }
    bool WorkerExists() const { return ThreadExists() != FALSE; }
    HANDLE RequestThread() const { return m_hRequestThread; }

    CScriptedBoard m_cBoard;
    std::vector<std::vector<double>>* m_pvecBuffers = nullptr;
    std::atomic<int> m_iArmCalls{0};
    std::atomic<HRESULT> m_hrThreadCreate{S_OK};
    std::atomic<int> m_iTriggerSource{0};
    std::atomic<int> m_iTriggerChannel{0};
    std::atomic<int> m_iDeliverFailures{0}; // pins' failed copies and deliveries
    std::atomic<int> m_iDeliveries{0};      // GetAndDeliverData calls completed

private:
    CTestDaq(bool bNullBoard);
    DWORD ThreadProc() override { return RunWorkerThread(); }
    std::mutex m_mutexDeliveries;
    std::condition_variable m_cvDeliveries;
};

// ---- Capturing sink -------------------------------------------------------------------------------

// The engine suites' view of a media sample as it reached the capturing sink: its data as
// doubles and the stand-in allocator's sample properties.
struct Captured {
    REFERENCE_TIME tStart = 0, tStop = 0;
    bool bTimeValid = false; // start and stop time
    bool bDiscontinuity = false;
    bool bPreroll = false;
    LONG lActual = 0;
    std::vector<double> values; // the data as doubles, read by the connection's format
    bool bHasProps = false;
    SampleProps props;
    int Samples() const { return static_cast<int>(values.size()); }
};

// A capturing sink with iPins pins that accept every audio type, answer that their Receive does
// not block, and take the stand-in allocator's sample properties from every sample; one reference.
kst_test::CCaptureSink* CreateCaptureSink(int iPins);
// What the pin received so far.
std::vector<Captured> Samples(kst_test::CCapturePin* pPin);
// Waits until a media sample ending with the value v has arrived (the test boards count their
// samples); false after a bound that only guards against a hang.
bool WaitForValue(kst_test::CCapturePin* pPin, double v);

// ---- Rig: filter, sink, connections, streaming ------------------------------------------------------

// Options of a rig: pins, their prerolls, the sample format and the engine's configuration.
struct RigOptions {
    int iPins = 1;
    std::vector<DWORD> prerolls; // per pin (missing ones 0)
    WORD wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    WORD wBitsPerSample = 64;
    DWORD dwRate = 500; // with 0.1 s: 50 samples per media sample
    double dMediaSampleLen = 0.1;
    LONGLONG llSamplesPerBlock = 0; // 0 continuous
    int iBlockCount = 1;
    int iSequenceIndex = -1;
    DWORD dwTriggerMode = 0;
    bool bAmplitude = false;
    double dAmplInterval = 0.0;
    std::vector<int> connected; // pins to connect (empty: all)
};

// A test filter connected to a capturing sink, with a notification counter. The destructor
// stops both filters, disconnects and releases everything, checking that nothing is left.
class CRig {
public:
    explicit CRig(const RigOptions& options);
    ~CRig();
    CRig(const CRig&) = delete;
    CRig& operator=(const CRig&) = delete;

    // Sink, then filter (the graph's order); the filter's result.
    HRESULT Pause();
    // Filter, then sink; the filter's result.
    HRESULT Stop();
    HRESULT Activate(double dTime = 0.0);
    // A stop request sent straight to the worker (not through the request thread), answered
    // before it returns; Sync then waits for the work.
    void StopRequest(double dStopTime);
    // The samples pin i received once n have arrived.
    std::vector<Captured> Received(int iPin, std::size_t n);

    CTestDaq* filter = nullptr;
    kst_test::CCaptureSink* sink = nullptr;
    kst_test::CNotifyCounter* notify = nullptr; // advised on both points while the rig lives

private:
    std::unique_ptr<kst_test::CAdvise> m_advise;
};

// The system time now, as a reference time.
REFERENCE_TIME Now();

// COM on the test thread, so that failures publish their error information.
class CComThreadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }

    // The thread's error information as ASCII text (other characters as '?', empty when there
    // is none): its description, and with bWithSource the source right after it. Taking it
    // clears it.
    static std::string LastError(bool bWithSource = false);
};

} // namespace daq_test
