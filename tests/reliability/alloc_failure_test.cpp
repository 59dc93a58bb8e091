// Allocation failures: one whole session of the synthesizer as an application runs it (created
// through COM, opened and configured, its 16 pins connected to counting sinks in a graph, 100
// blocks streamed on the manual timer clock, stopped, its settings saved to a stream and loaded
// into a second filter, everything released), run once for each allocation N made to fail. Each
// run must end without a crash, an escaping exception or a leak; a failing call must answer
// E_OUTOFMEMORY or the out-of-memory code of the module's catch sequence; and a clean session
// must work again afterwards in the same process.
//
// KST_ALLOC_STRIDE=k fails every k-th allocation only (the default keeps the suite short);
// KST_ALLOC_STRIDE=1 fails every allocation of the session, one per run.
#include "alloc_injection.h"

#include <capture_sink.h>
#include <com_checks.h>
#include <mmtimer_testing.h>
#include <result_codes.h>
#include <server_modules.h>
#include <temp_registry.h>

#include <baseclasses/basefilter.h>
#include <baseclasses/comptr.h>
#include <baseclasses/mediatype.h>
#include <kairon/kstdaq.h>
#include <kairon/kstmediatypes.h>
#include <kairon/kstnotify.h>
#include <platform/dshow.h>
#include <platform/kernel.h>
#include <platform/ole.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using kst_test::HresultText;

// The code the module's catch sequence answers for std::bad_alloc, with this description.
using kst_test::kGenericCode;
constexpr std::u16string_view kOutOfMemoryText = u"Out of memory - bad_alloc";
// The code of the module's NULL-pointer and condition errors.
using kst_test::kAssertionCode;

// ---- An exception that leaves a function that may not throw ends the run with a message ----

[[noreturn]] void OnTerminate() {
    std::fputs("alloc_failure_test: std::terminate: an exception left a COM method or a thread routine", stderr);
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            std::fprintf(stderr, " (%s)", e.what());
        } catch (...) {}
    }
    std::fputs("\n", stderr);
    std::fflush(stderr);
    std::abort();
}
const std::terminate_handler kPreviousTerminate = std::set_terminate(OnTerminate);

// ---- Both server modules, loaded by file and registered in the program's private store -------

// The private store must be in place before the modules register themselves in it.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kModules = kst_test::UseRegisteredServerModules(KST_COMPONENTS_MODULE, KST_SYNTH_MODULE);

// ---- Counting sink -----------------------------------------------------------------------------

constexpr int kSinkPins = 16;

// A sink whose pins accept the synthesizer's formats and only count the samples they accept:
// they allocate nothing of their own while samples flow.
kst_test::CCaptureSink* CreateCountingSink() {
    kst_test::CCaptureSink* pSink = kst_test::CCaptureSink::Create(kSinkPins);
    for (int i = 0; i < kSinkPins; ++i) {
        pSink->Pin(i)->m_bRecord = false;
        pSink->Pin(i)->m_bReadProperties = false;
    }
    return pSink;
}

// The smallest count of data samples over the sink's pins.
std::size_t LeastData(kst_test::CCaptureSink* pSink) {
    std::size_t least = SIZE_MAX;
    for (int i = 0; i < kSinkPins; ++i)
        least = std::min(least, pSink->Pin(i)->DataSamples());
    return least;
}

// A notification client that counts what it hears, without allocating.
class CNotifyCounter final : public IKstNotifyClient {
public:
    static CNotifyCounter* Create() { return new CNotifyCounter(); }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr) return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_IKstNotifyClient) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<IKstNotifyClient*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
    STDMETHODIMP_(ULONG) Release() override {
        const ULONG n = --m_cRef;
        if (n == 0) delete this;
        return n;
    }
    STDMETHODIMP OnNotify(IUnknown*, REFIID, INT) override {
        ++m_cNotifications;
        return S_OK;
    }

private:
    CNotifyCounter() = default;
    ~CNotifyCounter() = default;
    std::atomic<ULONG> m_cRef{1};
    std::atomic<int> m_cNotifications{0};
};

// ---- The session ------------------------------------------------------------------------------

// The calls of one session, in order; the first that does not answer S_OK ends it.
enum Step : int {
    kCreate,
    kQueryControls,
    kOpenDevice,
    kSetFrequency,
    kSetMediaSampleLen,
    kSetSamplesPerBlock,
    kSetBlockCount,
    kFindConnectionPoint,
    kAdvise,
    kCreateGraph,
    kAddSynthesizer,
    kAddSink,
    kEnumPins,
    kNextPin,
    kConnect,
    kQueryMediaControl,
    kRun,
    kStartSequence,
    kActivate,
    kStream, // 100 data samples on every pin
    kStop,
    kUnadvise,
    kCreateStream,
    kQueryPersist,
    kSave,
    kCreateSecond,
    kQueryPersistSecond,
    kRewind,
    kLoad,
    kQuerySecondControls,
    kLoadedSettings, // the second filter reads back what was saved
    kStepCount
};

const char* const kStepNames[kStepCount] = {
    "CoCreateInstance(synthesizer)",
    "QueryInterface(control interfaces)",
    "OpenDevice",
    "SetFrequency",
    "SetMediaSampleLenTime",
    "SetSamplesPerBlock",
    "SetBlockCount",
    "FindConnectionPoint",
    "Advise",
    "CoCreateInstance(filter graph)",
    "AddFilter(synthesizer)",
    "AddFilter(sink)",
    "EnumPins",
    "IEnumPins::Next",
    "ConnectDirect",
    "QueryInterface(IMediaControl)",
    "IMediaControl::Run",
    "StartSequence",
    "Activate",
    "streaming 100 blocks",
    "IMediaControl::Stop",
    "Unadvise",
    "CreateStreamOnHGlobal",
    "QueryInterface(IPersistStream)",
    "IPersistStream::Save",
    "CoCreateInstance(second synthesizer)",
    "QueryInterface(second IPersistStream)",
    "IStream::Seek",
    "IPersistStream::Load",
    "QueryInterface(second control interfaces)",
    "loaded settings",
};

constexpr double kRate = 1000.0;
constexpr double kMediaSampleLen = 0.01; // ten samples per media sample: one every 10 ms tick
constexpr DWORD kTickMs = 10;
constexpr std::size_t kBlocks = 100;
constexpr int kMaxTicks = 1000;

// What one session did; filled without allocating while the countdown runs.
struct Outcome {
    int iFailedStep = -1;                    // the first call that did not answer S_OK (-1: none)
    HRESULT hr = S_OK;                       // its answer
    bool bThrew = false;                     // an exception came out of it
    std::array<char16_t, 160> description{}; // its error information's description (cut short)
    std::size_t cLeastBlocks = 0;            // data samples on the pin that received fewest
    int cUnreleased = 0;                     // objects whose last Release did not answer 0
    std::array<const char*, 8> unreleased{};
    bool bTimersLeft = false;     // a timer thread outlived the session
    bool bModulesBusy = false;    // a module still had objects
    std::int64_t cLiveBefore = 0; // blocks of the program's operator new alive before the session
    std::int64_t cLiveAfter = 0;  // and after it
    kst_alloc::Tally tally;
};

template <class T>
HRESULT Query(IUnknown* p, REFIID riid, CComPtr<T>& out) {
    return p->QueryInterface(riid, reinterpret_cast<void**>(&out));
}

class CSession {
public:
    explicit CSession(Outcome& outcome) : m_out(outcome) {}

    // One whole session; the countdown runs from before the first call to after the last
    // Release.
    [[gnu::noinline]] void Run(std::uint64_t iFail, bool bRecordSites) {
        const kst_alloc::StackBase base;
        m_out.cLiveBefore = kst_alloc::LiveAllocations();
        {
            kst_alloc::Exempt exempt; // the test's own peers
            m_sink = CreateCountingSink();
            m_notify = CNotifyCounter::Create();
        }
        kst_alloc::Arm(iFail, bRecordSites);
        try {
            Calls();
        } catch (...) {
            m_out.bThrew = true;
        }
        try {
            Release();
        } catch (...) {
            m_out.bThrew = true;
        }
        m_out.tally = kst_alloc::Disarm();
        MmTimerTestWaitIdle();
        m_out.bTimersLeft = MmTimerTestLiveThreads() != 0;
        m_out.bModulesBusy = kst_test::SynthesizerModule().pfnCanUnloadNow() != S_OK ||
                             kst_test::ComponentsModule().pfnCanUnloadNow() != S_OK;
        // Error information a failure left on the thread is no leak.
        SetErrorInfo(0, nullptr);
        m_out.cLiveAfter = kst_alloc::LiveAllocations();
    }

private:
    // Records a call's answer; false ends the session.
    bool Check(Step step, HRESULT hr) {
        if (hr == S_OK) return true;
        m_out.iFailedStep = step;
        m_out.hr = hr;
        kst_alloc::Exempt exempt; // reading the error information is the test's business
        CComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, &info) == S_OK && info) {
            BSTR description = nullptr;
            if (SUCCEEDED(info->GetDescription(&description)) && description != nullptr) {
                std::size_t i = 0;
                for (; i + 1 < m_out.description.size() && description[i] != 0; ++i)
                    m_out.description[i] = description[i];
                m_out.description[i] = 0;
            }
            SysFreeString(description);
        }
        return false;
    }
    // Calls a step; an exception out of it counts as a failure of that step.
    template <class F>
    bool Do(Step step, F&& call) {
        HRESULT hr = E_UNEXPECTED;
        try {
            hr = call();
        } catch (...) {
            m_out.bThrew = true;
            m_out.iFailedStep = step;
            m_out.hr = E_UNEXPECTED;
            return false;
        }
        return Check(step, hr);
    }

    void Calls() {
        if (!Do(kCreate, [&] {
                return CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&m_filter));
            }))
            return;
        if (!Do(kQueryControls, [&] {
                HRESULT hr = Query(m_filter, IID_IKstDaqCommon2, m_common);
                if (hr == S_OK) hr = Query(m_filter, IID_IKstDaqSampling7, m_sampling);
                if (hr == S_OK) hr = Query(m_filter, IID_IKstTrigger5, m_trigger);
                if (hr == S_OK) hr = Query(m_filter, IID_IKstSequence2, m_sequence);
                if (hr == S_OK) hr = Query(m_filter, IID_IConnectionPointContainer, m_container);
                return hr;
            }))
            return;
        if (!Do(kOpenDevice, [&] { return m_common->OpenDevice(0, 0); })) return;
        if (!Do(kSetFrequency, [&] { return m_sampling->SetFrequency(kRate, 0); })) return;
        if (!Do(kSetMediaSampleLen, [&] { return m_sampling->SetMediaSampleLenTime(kMediaSampleLen); })) return;
        // Continuous: one endless block.
        if (!Do(kSetSamplesPerBlock, [&] { return m_trigger->SetSamplesPerBlock(0, 0); })) return;
        if (!Do(kSetBlockCount, [&] { return m_trigger->SetBlockCount(1); })) return;
        if (!Do(kFindConnectionPoint, [&] { return m_container->FindConnectionPoint(IID_IKstNotifyClient, &m_point); }))
            return;
        if (!Do(kAdvise, [&] { return m_point->Advise(static_cast<IKstNotifyClient*>(m_notify), &m_dwCookie); }))
            return;
        m_bAdvised = true;

        if (!Do(kCreateGraph, [&] {
                return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                        reinterpret_cast<void**>(&m_graph));
            }))
            return;
        if (!Do(kAddSynthesizer, [&] { return m_graph->AddFilter(m_filter, u"Synthesizer"); })) return;
        if (!Do(kAddSink, [&] { return m_graph->AddFilter(m_sink, u"Sink"); })) return;
        CComPtr<IEnumPins> pins;
        if (!Do(kEnumPins, [&] { return m_filter->EnumPins(&pins); })) return;
        for (int i = 0; i < kSinkPins; ++i) {
            CComPtr<IPin> pin;
            if (!Do(kNextPin, [&] { return pins->Next(1, &pin, nullptr); })) return;
            if (!Do(kConnect, [&] { return m_graph->ConnectDirect(pin, m_sink->Pin(i), nullptr); })) return;
        }
        if (!Do(kQueryMediaControl, [&] { return Query(m_graph, IID_IMediaControl, m_control); })) return;

        if (!Do(kRun, [&] { return m_control->Run(); })) return;
        if (!Do(kStartSequence, [&] { return m_sequence->StartSequence(1, 0.0); })) return;
        if (!Do(kActivate, [&] { return m_trigger->Activate(0.0); })) return;
        for (int tick = 0; tick < kMaxTicks && LeastData(m_sink) < kBlocks; ++tick)
            MmTimerTestStep(kTickMs);
        m_out.cLeastBlocks = LeastData(m_sink);
        if (!Do(kStream, [&] { return m_out.cLeastBlocks >= kBlocks ? S_OK : S_FALSE; })) return;
        if (!Do(kStop, [&] { return m_control->Stop(); })) return;
        if (!Do(kUnadvise, [&] { return m_point->Unadvise(m_dwCookie); })) return;
        m_bAdvised = false;

        if (!Do(kCreateStream, [&] { return CreateStreamOnHGlobal(nullptr, TRUE, &m_stream); })) return;
        if (!Do(kQueryPersist, [&] { return Query(m_filter, IID_IPersistStream, m_persist); })) return;
        if (!Do(kSave, [&] { return m_persist->Save(m_stream, TRUE); })) return;
        if (!Do(kCreateSecond, [&] {
                return CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                        reinterpret_cast<void**>(&m_second));
            }))
            return;
        if (!Do(kQueryPersistSecond, [&] { return Query(m_second, IID_IPersistStream, m_persistSecond); })) return;
        if (!Do(kRewind, [&] { return m_stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr); })) return;
        if (!Do(kLoad, [&] { return m_persistSecond->Load(m_stream); })) return;
        CComPtr<IKstDaqSampling7> sampling;
        CComPtr<IKstTrigger5> trigger;
        if (!Do(kQuerySecondControls, [&] {
                HRESULT hr = Query(m_second, IID_IKstDaqSampling7, sampling);
                if (hr == S_OK) hr = Query(m_second, IID_IKstTrigger5, trigger);
                return hr;
            }))
            return;
        Do(kLoadedSettings, [&] {
            double dRate = 0.0, dLen = 0.0;
            INT iBlocks = 0;
            if (sampling->GetFrequency(&dRate) != S_OK || sampling->GetMediaSampleLenTime(&dLen) != S_OK ||
                trigger->GetBlockCount(&iBlocks) != S_OK)
                return E_FAIL;
            return dRate == kRate && dLen == kMediaSampleLen && iBlocks == 1 ? S_OK : S_FALSE;
        });
    }

    // Drops every reference; each object must go away with its last one.
    void Release() {
        if (m_control) m_control->Stop();
        if (m_bAdvised) m_point->Unadvise(m_dwCookie);
        m_point.Release();
        m_container.Release();
        m_control.Release();
        m_common.Release();
        m_sampling.Release();
        m_trigger.Release();
        m_sequence.Release();
        m_persist.Release();
        m_persistSecond.Release();
        Last("the filter graph", m_graph.Detach());
        Last("the stream", m_stream.Detach());
        Last("the sink", static_cast<IBaseFilter*>(std::exchange(m_sink, nullptr)));
        Last("the synthesizer", m_filter.Detach());
        Last("the second synthesizer", m_second.Detach());
        Last("the notification client", static_cast<IKstNotifyClient*>(std::exchange(m_notify, nullptr)));
    }
    void Last(const char* what, IUnknown* p) {
        if (p == nullptr || p->Release() == 0) return;
        if (static_cast<std::size_t>(m_out.cUnreleased) < m_out.unreleased.size())
            m_out.unreleased[static_cast<std::size_t>(m_out.cUnreleased)] = what;
        ++m_out.cUnreleased;
    }

    Outcome& m_out;
    kst_test::CCaptureSink* m_sink = nullptr;
    CNotifyCounter* m_notify = nullptr;
    CComPtr<IBaseFilter> m_filter;
    CComPtr<IKstDaqCommon2> m_common;
    CComPtr<IKstDaqSampling7> m_sampling;
    CComPtr<IKstTrigger5> m_trigger;
    CComPtr<IKstSequence2> m_sequence;
    CComPtr<IConnectionPointContainer> m_container;
    CComPtr<IConnectionPoint> m_point;
    DWORD m_dwCookie = 0;
    bool m_bAdvised = false;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CComPtr<IStream> m_stream;
    CComPtr<IPersistStream> m_persist;
    CComPtr<IBaseFilter> m_second;
    CComPtr<IPersistStream> m_persistSecond;
};

Outcome RunSession(std::uint64_t iFail, bool bRecordSites = false) {
    Outcome outcome;
    CSession(outcome).Run(iFail, bRecordSites);
    return outcome;
}

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return end != nullptr && *end == '\0' && value > 0 ? value : fallback;
}

// What is wrong with a session's end, whatever happened in it ("" when nothing).
std::string Aftermath(const Outcome& o) {
    std::ostringstream text;
    if (o.bThrew) text << " an exception came out of a call;";
    for (int i = 0; i < o.cUnreleased && static_cast<std::size_t>(i) < o.unreleased.size(); ++i)
        text << " " << o.unreleased[static_cast<std::size_t>(i)] << " was not released;";
    if (o.bTimersLeft) text << " a timer thread outlived the session;";
    if (o.bModulesBusy) text << " a module still has objects;";
    return text.str();
}

std::string Describe(const Outcome& o) {
    if (o.iFailedStep < 0) return "completed";
    return std::string(kStepNames[o.iFailedStep]) + " answered " + HresultText(o.hr) +
           (o.iFailedStep == kStream ? " (" + std::to_string(o.cLeastBlocks) + " blocks)" : std::string());
}

const char* SourceName(kst_alloc::Source source) {
    switch (source) {
    case kst_alloc::Source::New:
        return "operator new";
    case kst_alloc::Source::TaskMem:
        return "CoTaskMemAlloc";
    case kst_alloc::Source::Bstr:
        return "SysAllocString";
    }
    return "?";
}

// How a failed call answered.
enum class Answer {
    OutOfMemory,  // E_OUTOFMEMORY, or the catch sequence's code for std::bad_alloc with its text
    MissingPin,   // the pins could not be made, so the rate setting met no pin ("pcChannel")
    BoardStopped, // a failure on the board's threads: the board stopped, the pins got no more
    NoWorker,     // the engine's worker thread could not be created: its pause answers E_FAIL
    NoTypes,      // the source pin could not build its media type (E_POINTER): no acceptable types
    Other
};

std::u16string_view DescriptionOf(const Outcome& o) { return std::u16string_view(o.description.data()); }

Answer Classify(const Outcome& o) {
    const std::u16string_view description = DescriptionOf(o);
    // E_OUTOFMEMORY, or the system's not-enough-memory error as a result code.
    if (o.hr == E_OUTOFMEMORY || o.hr == HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)) return Answer::OutOfMemory;
    if (o.hr == kGenericCode && description == kOutOfMemoryText) return Answer::OutOfMemory;
    // Setting the rate creates the pins on first use (also when a stream is loaded); a pin that
    // could not be made fails the rate with the NULL-pointer error that names it.
    if ((o.iFailedStep == kSetFrequency || o.iFailedStep == kLoad) && o.hr == kAssertionCode &&
        description.find(u"'pcChannel'") != description.npos)
        return Answer::MissingPin;
    if (o.iFailedStep == kStream && !o.tally.bFailedOnCaller) return Answer::BoardStopped;
    if (o.iFailedStep == kRun && o.hr == E_FAIL) return Answer::NoWorker;
    if (o.iFailedStep == kConnect && o.hr == VFW_E_NO_ACCEPTABLE_TYPES &&
        o.tally.failedSource == kst_alloc::Source::TaskMem)
        return Answer::NoTypes;
    return Answer::Other;
}

const char* AnswerName(Answer answer) {
    switch (answer) {
    case Answer::OutOfMemory:
        return "(out of memory)";
    case Answer::MissingPin:
        return "(no pin: 'pcChannel')";
    case Answer::BoardStopped:
        return "(board stopped)";
    case Answer::NoWorker:
        return "(no worker thread)";
    case Answer::NoTypes:
        return "(no media type)";
    case Answer::Other:
        return "(UNEXPECTED)";
    }
    return "?";
}

std::string Narrow(std::u16string_view text) {
    std::string narrow;
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs"; }
    void TearDown() override { MmTimerTestUseManualClock(FALSE); }
};

// A clean session completes: every pin gets its blocks, the second filter reads back the saved
// settings, and nothing is left. It is also the session the failing runs count against.
TEST_F(AllocationFailure, CleanSessionCompletes) {
    // The first session of the process also fills the caches that live for the process.
    EXPECT_EQ("completed", Describe(RunSession(0)));
    const Outcome o = RunSession(0);
    EXPECT_EQ("completed", Describe(o));
    EXPECT_EQ("", Aftermath(o));
    EXPECT_EQ(0u, o.tally.cFailed);
    EXPECT_GT(o.tally.cAllocations, 0u) << "the modules do not allocate through the program's operator new";
}

// The countdown fails exactly the chosen allocation, of each kind the session uses.
TEST_F(AllocationFailure, CountdownFailsTheChosenAllocation) {
    kst_alloc::Arm(2);
    void* first = ::operator new(16);
    EXPECT_THROW(static_cast<void>(::operator new(16)), std::bad_alloc);
    void* third = ::operator new(16, std::nothrow);
    kst_alloc::Arm(1);
    void* none = ::operator new (16, std::align_val_t{64}, std::nothrow);
    LPVOID task = CoTaskMemAlloc(8);
    kst_alloc::Arm(1);
    LPVOID noTask = CoTaskMemAlloc(8);
    BSTR text = SysAllocString(u"text");
    kst_alloc::Arm(1);
    BSTR noText = SysAllocStringLen(u"text", 4);
    const kst_alloc::Tally tally = kst_alloc::Disarm();
    EXPECT_NE(nullptr, first);
    EXPECT_NE(nullptr, third);
    EXPECT_EQ(nullptr, none);
    EXPECT_NE(nullptr, task);
    EXPECT_EQ(nullptr, noTask);
    EXPECT_EQ(4u, SysStringLen(text));
    EXPECT_EQ(nullptr, noText);
    EXPECT_EQ(1u, tally.cFailed);
    EXPECT_EQ(kst_alloc::Source::Bstr, tally.failedSource);
    ::operator delete(first);
    ::operator delete(third);
    CoTaskMemFree(task);
    SysFreeString(text);
}

// Every allocation of the session, one per run (every KST_ALLOC_STRIDE-th one), made to fail.
TEST_F(AllocationFailure, EveryAllocationFailingOnce) {
    // The first session fills the caches that live for the process; the second counts the
    // allocations and records their sites.
    const Outcome warm = RunSession(0);
    ASSERT_EQ("completed", Describe(warm));
    const Outcome clean = RunSession(0, true);
    ASSERT_EQ("completed", Describe(clean));
    ASSERT_EQ("", Aftermath(clean));
    const std::uint64_t cTotal = clean.tally.cAllocations;
    ASSERT_GT(cTotal, 0u);
    const std::uint64_t stride = EnvNumber("KST_ALLOC_STRIDE", 97);

    std::vector<std::uint64_t> failures;
    if (const std::uint64_t only = EnvNumber("KST_ALLOC_ONLY", 0); only != 0) {
        // One chosen allocation, with its call stack printed.
        failures.push_back(only);
        kst_alloc::PrintFailedStack(true);
    } else {
        for (std::uint64_t n = 1; n <= cTotal; n += stride)
            failures.push_back(n);
        if (failures.back() != cTotal) failures.push_back(cTotal);
    }

    std::map<std::string, std::map<std::string, int>> table; // step -> answer -> runs
    std::set<std::uint64_t> sitesFailed;
    std::set<std::uint64_t> sitesFailedUnrecorded;
    std::map<std::string, int> sources;
    std::uint64_t cCleanMin = cTotal, cCleanMax = cTotal;
    int cAbsorbed = 0, cNotReached = 0;
    std::int64_t cDrift = 0; // blocks alive after a failing session that were not before it
    for (const std::uint64_t n : failures) {
        const Outcome o = RunSession(n);
        // The process is still sound: a clean session works and leaves nothing behind.
        const Outcome again = RunSession(0);

        cDrift += std::max<std::int64_t>(0, o.cLiveAfter - o.cLiveBefore);
        const std::string where = "allocation " + std::to_string(n) + " of " + std::to_string(cTotal) + ": ";
        EXPECT_EQ("", Aftermath(o)) << where << Describe(o);
        if (o.tally.cFailed == 0) {
            // The session made fewer allocations this time (threads interleave differently).
            ++cNotReached;
            EXPECT_EQ("completed", Describe(o)) << where << "nothing was made to fail";
        } else {
            sitesFailed.insert(o.tally.failedSite);
            if (!kst_alloc::IsRecordedSite(o.tally.failedSite)) sitesFailedUnrecorded.insert(o.tally.failedSite);
            ++sources[SourceName(o.tally.failedSource)];
            if (o.iFailedStep < 0) {
                ++cAbsorbed;
            } else {
                const Answer answer = Classify(o);
                EXPECT_NE(Answer::Other, answer)
                    << where << Describe(o) << " after " << SourceName(o.tally.failedSource) << " failed: \""
                    << Narrow(DescriptionOf(o)) << "\"";
                ++table[kStepNames[o.iFailedStep]][HresultText(o.hr) + " " + AnswerName(answer)];
            }
        }
        EXPECT_EQ("completed", Describe(again)) << where << "the clean session after it";
        EXPECT_EQ("", Aftermath(again)) << where << "the clean session after it";
        cCleanMin = std::min(cCleanMin, again.tally.cAllocations);
        cCleanMax = std::max(cCleanMax, again.tally.cAllocations);
        if (::testing::Test::HasFailure() && std::getenv("KST_ALLOC_KEEP_GOING") == nullptr) break;
    }

    std::ostringstream report;
    report << "allocations per clean session: " << cTotal << " (later clean sessions " << cCleanMin << ".." << cCleanMax
           << "); sites: " << kst_alloc::RecordedSites() << " call stacks, " << kst_alloc::RecordedCallers()
           << " callers\n"
           << "runs: " << failures.size() << " (stride " << stride << "); failed sites: " << sitesFailed.size()
           << " distinct call stacks (" << sitesFailedUnrecorded.size() << " not seen in the counting session)"
           << "; absorbed without a failed call: " << cAbsorbed << "; failure not reached: " << cNotReached
           << "; blocks alive after failing sessions that were not before: " << cDrift << "\n"
           << "failed allocations by source:";
    for (const auto& [source, count] : sources)
        report << " " << source << " " << count << ";";
    report << "\nstep -> answers (runs):\n";
    for (const auto& [step, answers] : table) {
        report << "  " << step << ":";
        for (const auto& [answer, count] : answers)
            report << " " << answer << " x" << count << ";";
        report << "\n";
    }
    std::printf("%s", report.str().c_str());
    RecordProperty("allocations", std::to_string(cTotal));
    RecordProperty("runs", std::to_string(failures.size()));
    RecordProperty("sites", std::to_string(kst_alloc::RecordedSites()));
    RecordProperty("failed_sites", std::to_string(sitesFailed.size()));
}

} // namespace
