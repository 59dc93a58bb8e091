// The capturing sink filter of every suite: input pins on the platform's base classes that
// count every Receive call and record what arrives (media samples with their data, times, flags
// and the maker's sample properties; end of stream, flushes and new segments, in order). On
// request a pin refuses every type, answers one chosen call with a failure or a refusal, blocks
// inside a chosen call until the test lets it go, or holds every sample it recorded until
// released or a flush begins. A pin can also stand in for a pin of the filter framework
// (m_bKstPin: it answers the framework's pin interface and records what it is told), offer an
// allocator of the test's making, and count its own references for a filter that keeps its
// input pins in a list.
//
// Lock model: each pin's m_mutex guards its records, counts, fault and hold; the pin calls
// nothing (the base pin, hooks, the sample) while holding it, except that a blocked or held
// call waits on it by design. Hooks run on the calling thread, outside m_mutex. The switches
// marked "set while no sample flows" are read without a lock on the delivering thread.
#pragma once

#include <baseclasses/basefilter.h>
#include <baseclasses/inputpin.h>
#include <baseclasses/mediatype.h>
#include <kairon/kstcomponents.h>
#include <kairon/kstpin.h>

#include <any>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kst_test {

// How long a wait of the sink may take before the test counts it as hung; it only guards
// against a hang, and judges no speed.
inline constexpr std::chrono::milliseconds kCaptureHangGuard = std::chrono::seconds(30);

// One media sample as it reached the pin.
struct CapturedSample {
    std::vector<BYTE> data; // the actual data (empty when the pin keeps no data)
    LONG lActual = 0;
    REFERENCE_TIME tStart = 0;
    REFERENCE_TIME tStop = 0;
    DWORD dwFlags = 0; // AM_SAMPLE_* of the sample
    bool bTimeValid = false;
    bool bDiscontinuity = false;
    bool bPreroll = false;
    bool bSyncPoint = false;
    // The connection's wave format when the sample arrived (0 without a format block).
    WORD wFormatTag = 0;
    WORD wBitsPerSample = 0;
    // The maker's sample properties: what reading them answered, and the block when it was
    // there and large enough.
    HRESULT hrProperties = E_NOINTERFACE;
    bool bHasProperties = false;
    KAI_SAMPLE_PROPERTIES props{};
    // What the pin's m_fnDescribe took from the sample (empty without the hook).
    std::any extra;

    // The first byte of the data (0 without data).
    BYTE FirstByte() const { return data.empty() ? BYTE{0} : data.front(); }
    // The data as values of type T.
    template <class T>
    std::vector<T> Values() const {
        std::vector<T> values(data.size() / sizeof(T));
        if (!values.empty()) std::memcpy(values.data(), data.data(), values.size() * sizeof(T));
        return values;
    }
    // The data as doubles, read by the connection's format ("Float 64", "Float 32", 32- and
    // 16-bit integers; 64-bit floats when the connection had no format block).
    std::vector<double> Doubles() const;
};

// What reached a pin, in order.
struct CaptureEvent {
    enum class Kind { Sample, EndOfStream, BeginFlush, EndFlush, NewSegment };
    Kind kind = Kind::Sample;
    CapturedSample sample;                // Sample
    REFERENCE_TIME tStart = 0, tStop = 0; // NewSegment
    double dRate = 0.0;                   // NewSegment
};

// What a pin does with the Receive call of a given index (0 for the first call since the last
// Clear). A failing call answers hr without passing the sample to the base pin (S_FALSE
// refuses it); a blocking call waits before the base pin sees the sample, until Unblock.
struct ReceiveFault {
    enum class Kind { None, Fail, Block };
    Kind kind = Kind::None;
    std::size_t iCall = 0;
    HRESULT hr = S_OK; // the answer of a failing call
};

// The synthesizer's sample formats: audio with a wave format block, or the double-rate wave.
bool IsSampleFormat(const CMediaType& mt);
// A type check that accepts the types listed (any type when the list is empty).
std::function<bool(const CMediaType&)> AcceptListed(std::vector<CMediaType> types);
// A pin's proposal iPosition out of the types listed, in order.
HRESULT ProposeListed(const std::vector<CMediaType>& types, int iPosition, CMediaType* pmt);

class CCapturePin : public CBaseInputPin, public IKstPin {
public:
    CCapturePin(CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName);
    ~CCapturePin() override;

    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    // With m_bOwnReferences the pin's own count, else the filter's.
    ULONG NonDelegatingAddRef() override;
    ULONG NonDelegatingRelease() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
    // m_requirements when its cBuffers is set, else E_NOTIMPL.
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // m_hrCanBlock when set, else the base pin's answer.
    HRESULT ReceiveCanBlock() override;
    // m_fnMakeAllocator's allocator when set and none is there yet, then the base pin's answer.
    STDMETHODIMP GetAllocator(IMemAllocator** ppAllocator) override;
    STDMETHODIMP NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    // ---- Switches (set while no sample flows) ----
    // The types the pin accepts (connections and QueryAccept); the sample formats by default.
    std::function<bool(const CMediaType&)> m_fnAccepts = IsSampleFormat;
    // While set, the pin refuses every type.
    std::atomic<bool> m_bRefuseTypes{false};
    // Called first in every type check, on the asking thread.
    std::function<void()> m_onCheckMediaType;
    std::vector<CMediaType> m_proposed;    // proposed in order
    ALLOCATOR_PROPERTIES m_requirements{}; // used when cBuffers is set
    std::optional<HRESULT> m_hrCanBlock;
    // Off: accepted samples are counted only, not recorded, nor the other events.
    std::atomic<bool> m_bRecord{true};
    // Off: the maker's sample properties are not read (reading them allocates).
    std::atomic<bool> m_bReadProperties{true};
    // Fills CapturedSample::extra, on the delivering thread, for every recorded sample.
    std::function<std::any(IMediaSample*)> m_fnDescribe;
    // Called for every sample the base pin accepted, on the delivering thread, before it is
    // recorded.
    std::function<void(IMediaSample*)> m_onSample;
    // Called for every begin-flush, before the pin flushes.
    std::function<void()> m_onBeginFlush;
    // The answer to every sample the base pin accepted, once it is recorded.
    HRESULT m_hrReceive = S_OK;
    // Makes the allocator the pin offers (instead of the base pin's).
    std::function<HRESULT(IMemAllocator**)> m_fnMakeAllocator;
    // Set right after construction, before anything holds the pin: the pin counts its own
    // references and deletes itself at none.
    bool m_bOwnReferences = false;

    // ---- The framework's pin interface (answered while m_bKstPin) ----
    STDMETHODIMP GetPinProperties(IUnknown** ppProps) override;
    STDMETHODIMP SetSourceProperties(IUnknown* pProps) override;
    STDMETHODIMP DeliverPinProperties() override { return S_OK; }
    STDMETHODIMP GetChannelInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardChannelInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetSignalInfo(void**) override { return E_NOTIMPL; }
    STDMETHODIMP ForwardSignalInfo(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP GetEnabled(INT* pbEnabled) override;
    STDMETHODIMP SetEnabled(INT bEnabled) override;
    STDMETHODIMP DeliverEnabled() override { return S_OK; }
    STDMETHODIMP GetPrerollSampleCount(UINT* pdwCount) override;
    STDMETHODIMP SetPrerollSampleCount(UINT dwCount) override;
    STDMETHODIMP UpdatePrerollSampleCount() override { return S_OK; }
    bool m_bKstPin = false;
    HRESULT m_hrSetEnabled = S_OK;
    HRESULT m_hrGetPreroll = S_OK;
    UINT m_dwPrerollReport = 0; // what GetPrerollSampleCount answers
    // What the pin was told (set on the telling thread).
    std::atomic<INT> m_bEnabled{1};
    std::atomic<int> m_setEnabledCalls{0};
    IUnknown* m_pSourceProperties = nullptr; // referenced
    UINT m_dwPrerollSet = 0;

    // ---- The allocator it was told of (not referenced; compare only) ----
    std::atomic<int> m_notifyAllocatorCalls{0};
    IMemAllocator* m_pNotifiedAllocator = nullptr;
    BOOL m_bNotifiedReadOnly = TRUE;
    IMemAllocator* m_pOfferedAllocator = nullptr; // what GetAllocator answered last

    // ---- Faults ----
    void SetFault(const ReceiveFault& fault);
    // Lets a blocked call go on, and every later call that would block.
    void Unblock();
    // Holds every recorded sample's Receive call until Unhold; a flush lets a held call go
    // with S_FALSE.
    void Hold();
    void Unhold();

    // ---- Waits: false once kCaptureHangGuard (or the limit) has passed ----
    bool WaitForSamples(std::size_t n, std::chrono::milliseconds limit = kCaptureHangGuard);
    bool WaitForCalls(std::size_t n, std::chrono::milliseconds limit = kCaptureHangGuard);
    bool WaitForEvents(std::size_t n, std::chrono::milliseconds limit = kCaptureHangGuard);
    // Until a recorded sample satisfies the predicate (called under the pin's lock).
    bool WaitForSample(const std::function<bool(const CapturedSample&)>& predicate,
                       std::chrono::milliseconds limit = kCaptureHangGuard);
    bool WaitUntilBlocked(std::chrono::milliseconds limit = kCaptureHangGuard);
    bool WaitUntilHolding(std::chrono::milliseconds limit = kCaptureHangGuard);

    // ---- Records ----
    std::vector<CaptureEvent> Events();
    std::vector<CapturedSample> Samples();
    std::size_t SampleCount();       // samples the base pin accepted
    std::size_t Calls();             // Receive calls that have returned
    std::size_t Accepted();          // of those, the ones answered with S_OK
    std::size_t Refused();           // of those, the ones answered otherwise
    std::size_t WithoutProperties(); // accepted ones without the maker's sample properties
    std::size_t DataSamples();       // accepted ones with data
    std::size_t EndOfStreams();
    std::size_t BeginFlushes();
    std::size_t EndFlushes();
    // Forgets the records, the counts and a block (while no sample flows).
    void Clear();

    IMemAllocator* Allocator() const { return m_pAllocator; }
    IPin* AsPin() { return static_cast<IPin*>(this); }

private:
    CapturedSample Describe(IMediaSample* pSample, bool bRecord);
    void Record(CaptureEvent event);
    // One of the counts below, read under m_mutex.
    std::size_t Count(const std::size_t& count);

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<CaptureEvent> m_events; // guarded by m_mutex
    ReceiveFault m_fault;               // guarded by m_mutex
    bool m_bReleased = false;           // guarded by m_mutex: Unblock was called
    bool m_bBlocked = false;            // guarded by m_mutex: a call has entered its block
    bool m_bHold = false;               // guarded by m_mutex
    bool m_bHolding = false;            // guarded by m_mutex
    bool m_bFlushing = false;           // guarded by m_mutex: between begin- and end-flush
    std::size_t m_cEntered = 0;         // guarded by m_mutex
    std::size_t m_cCalls = 0;           // guarded by m_mutex
    std::size_t m_cAccepted = 0;        // guarded by m_mutex
    std::size_t m_cSamples = 0;         // guarded by m_mutex: recorded samples
    std::size_t m_cNoProperties = 0;    // guarded by m_mutex
    std::size_t m_cData = 0;            // guarded by m_mutex
    std::size_t m_cEndOfStreams = 0;    // guarded by m_mutex
    std::size_t m_cBeginFlushes = 0;    // guarded by m_mutex
    std::size_t m_cEndFlushes = 0;      // guarded by m_mutex
};

// A sink filter with capturing input pins; the test owns it (one reference from Create).
class CCaptureSink final : public CBaseFilter {
public:
    // nPins pins named "In1", "In2", ...
    static CCaptureSink* Create(int nPins = 1);
    // One pin a name.
    static CCaptureSink* CreateNamed(const std::vector<std::u16string>& names);
    ~CCaptureSink() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    CCapturePin* Pin(int n = 0);
    IBaseFilter* AsFilter() { return static_cast<IBaseFilter*>(this); }
    LONG RefCount() const { return m_cRef.load(); }
    // Sums over the pins.
    std::size_t Calls();
    std::size_t Accepted();

private:
    explicit CCaptureSink(const std::vector<std::u16string>& names);
    CCritSec m_csFilter;
    std::vector<std::unique_ptr<CCapturePin>> m_pins;
};

} // namespace kst_test
