// A filter in a graph: membership (not referenced), filter information, reconnection through
// the graph, events to the graph's sink, the reference clock, and the streaming checks of
// an input pin that report to the graph.
#include "test_filters.h"

#include <com_checks.h>
#include <temp_registry.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Checks the base classes' filters and input pin against a fake graph and a fake clock that sit on
// the test's stack and record what is done to them. Neither fake deletes itself when its count
// falls, so a test can read the count after a call and see whether a reference was kept. Where a
// graph is used, the filter joins it, is exercised, and leaves it by joining null before the final
// release check, since the fake dies with the test body. The initializer below calls
// UseTemporaryRegistry during static initialization, ahead of the test bodies.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

using kst_test::AudioType;
using kst_test::CCaptureSink;
using kst_test::CTestSourceFilter;

// A graph that records reconnections and events; it offers IFilterGraph2 only when asked to.
class CFakeGraph final : public IFilterGraph2, public IMediaEventSink {
public:
    explicit CFakeGraph(bool bGraph2) : m_bGraph2(bGraph2) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        // The object inherits IUnknown twice, once through each base, so a plain cast to it would
        // be ambiguous. IUnknown is answered through the IFilterGraph branch, which gives callers
        // one stable identity pointer.
        if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
            *ppv = static_cast<IFilterGraph*>(this);
        } else if (m_bGraph2 && (riid == IID_IGraphBuilder || riid == IID_IFilterGraph2)) {
            *ppv = static_cast<IFilterGraph2*>(this);
        } else if (riid == IID_IMediaEventSink) {
            *ppv = static_cast<IMediaEventSink*>(this);
        } else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // AddRef and Release only count. The object lives on the stack, so reaching zero must not
    // delete it.
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    // IFilterGraph
    HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
    HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
    HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT Reconnect(IPin* ppin) override {
        m_reconnected = ppin;
        // Cleared so that a test can tell this route from ReconnectEx, which sets the flag when it
        // is given a type.
        m_bWithType = false;
        return S_OK;
    }
    HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
    HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
    // IGraphBuilder
    HRESULT Connect(IPin*, IPin*) override { return E_NOTIMPL; }
    HRESULT Render(IPin*) override { return E_NOTIMPL; }
    HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT SetLogFile(DWORD_PTR) override { return E_NOTIMPL; }
    HRESULT Abort() override { return E_NOTIMPL; }
    HRESULT ShouldOperationContinue() override { return E_NOTIMPL; }
    // IFilterGraph2
    HRESULT AddSourceFilterForMoniker(IMoniker*, IBindCtx*, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
    HRESULT ReconnectEx(IPin* ppin, const AM_MEDIA_TYPE* pmt) override {
        m_reconnected = ppin;
        m_bWithType = pmt != nullptr;
        if (pmt != nullptr) {
            // Stored in the fake so that the test can compare the type after the call has
            // returned.
            m_type = *pmt;
        }
        return S_OK;
    }
    HRESULT RenderEx(IPin*, DWORD, DWORD*) override { return E_NOTIMPL; }
    // IMediaEventSink
    HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override {
        // Parameters are stored raw. A pointer among them is not referenced, so it is good only
        // for comparing.
        m_events.push_back({EventCode, EventParam1, EventParam2});
        return S_OK;
    }

    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    // When false, QueryInterface refuses IGraphBuilder and IFilterGraph2 although the class
    // implements both, which forces the filter onto plain IFilterGraph.
    const bool m_bGraph2;
    // Starts at one for the test itself, so any count above one is a reference held by somebody
    // else.
    std::atomic<ULONG> m_refs{1};
    IPin* m_reconnected = nullptr;
    bool m_bWithType = false;
    CMediaType m_type;
    std::vector<Event> m_events;
};

// A clock standing at a time the test sets.
class CFakeClock final : public IReferenceClock {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IReferenceClock) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override { return --m_refs; }
    // Time moves only when a test writes m_now, which makes stream times exact instead of
    // dependent on scheduling.
    HRESULT GetTime(REFERENCE_TIME* pTime) override {
        *pTime = m_now;
        return S_OK;
    }
    HRESULT AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HEVENT, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
    HRESULT Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    std::atomic<ULONG> m_refs{1};
    REFERENCE_TIME m_now = 0;
};

TEST(GraphTest, JoiningAGraphKeepsNoReferenceAndNamesTheFilter) {
    CFakeGraph graph(true);
    CTestSourceFilter* source = CTestSourceFilter::Create();
    IBaseFilter* pFilter = source;
    ASSERT_EQ(S_OK, pFilter->JoinFilterGraph(&graph, u"My source"));
    // Still only the test's own reference. A graph holds its filters, so a counted pointer back
    // would form a cycle that keeps both alive.
    EXPECT_EQ(1u, graph.m_refs.load());
    EXPECT_EQ(static_cast<IFilterGraph*>(&graph), source->GetFilterGraph());

    FILTER_INFO info{};
    ASSERT_EQ(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_EQ(std::u16string(u"My source"), info.achName);
    EXPECT_EQ(static_cast<IFilterGraph*>(&graph), info.pGraph);
    EXPECT_EQ(2u, graph.m_refs.load()); // the caller's reference
    // QueryFilterInfo hands out a counted pGraph. It must be released before info is filled again,
    // or the pointer is overwritten and the reference lost.
    info.pGraph->Release();

    // A name longer than the record is cut to fit.
    const std::u16string longName(300, u'x');
    // Joining again without leaving first replaces the name. Of the 300 characters,
    // MAX_FILTER_NAME - 1 remain, because the last place in achName holds the terminator.
    ASSERT_EQ(S_OK, pFilter->JoinFilterGraph(&graph, longName.c_str()));
    ASSERT_EQ(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_EQ(std::u16string(MAX_FILTER_NAME - 1, u'x'), info.achName);
    info.pGraph->Release();

    // A null graph means leaving. The stored name is emptied too, and with pGraph null there is
    // nothing to release after the query.
    ASSERT_EQ(S_OK, pFilter->JoinFilterGraph(nullptr, nullptr));
    ASSERT_EQ(S_OK, pFilter->QueryFilterInfo(&info));
    EXPECT_EQ(std::u16string(), info.achName);
    EXPECT_EQ(nullptr, info.pGraph);
    EXPECT_EQ(E_POINTER, pFilter->QueryFilterInfo(nullptr));
    LPWSTR vendor = nullptr;
    EXPECT_EQ(E_NOTIMPL, pFilter->QueryVendorInfo(&vendor));

    CLSID clsid{};
    ASSERT_EQ(S_OK, pFilter->GetClassID(&clsid));
    EXPECT_NE(CLSID_NULL, clsid);
    EXPECT_EQ(E_POINTER, pFilter->GetClassID(nullptr));
    IAMovieSetup* pSetup = nullptr;
    ASSERT_EQ(S_OK, pFilter->QueryInterface(IID_PPV_ARGS(&pSetup)));
    EXPECT_EQ(S_FALSE, pSetup->Register()); // no setup data
    EXPECT_EQ(S_FALSE, pSetup->Unregister());
    pSetup->Release();
    EXPECT_TRUE(kst_test::IsReleased(pFilter));
}

// ReconnectPin goes through IFilterGraph2::ReconnectEx with the type when the graph has it,
// else through IFilterGraph::Reconnect; outside a graph there is nobody to ask.
TEST(GraphTest, ReconnectPinAsksTheGraph) {
    CTestSourceFilter* source = CTestSourceFilter::Create();
    IPin* pPin = static_cast<IPin*>(source->Pin());
    const CMediaType type = AudioType(WAVE_FORMAT_PCM, 16);
    EXPECT_EQ(E_NOINTERFACE, source->ReconnectPin(pPin, &type));

    CFakeGraph graph2(true);
    source->JoinFilterGraph(&graph2, u"source");
    ASSERT_EQ(S_OK, source->ReconnectPin(pPin, &type));
    EXPECT_EQ(pPin, graph2.m_reconnected);
    EXPECT_TRUE(graph2.m_bWithType);
    EXPECT_TRUE(graph2.m_type == type);
    // Back at one: the reference obtained by asking the graph for IFilterGraph2 was given back
    // after the call.
    EXPECT_EQ(1u, graph2.m_refs.load());

    CFakeGraph graph1(false);
    source->JoinFilterGraph(&graph1, u"source");
    ASSERT_EQ(S_OK, source->ReconnectPin(pPin, &type));
    EXPECT_EQ(pPin, graph1.m_reconnected);
    // The flag is false by default as well, so it is the recorded pin above that proves Reconnect
    // was called. The requested type is not passed on by this route.
    EXPECT_FALSE(graph1.m_bWithType);
    source->JoinFilterGraph(nullptr, nullptr);
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(source)));
}

TEST(GraphTest, EventsGoToTheGraphsSink) {
    CTestSourceFilter* source = CTestSourceFilter::Create();
    // Without a graph there is no sink to notify, and the caller is told so by an error code.
    EXPECT_EQ(E_NOTIMPL, source->NotifyEvent(EC_COMPLETE, S_OK, 0));
    CFakeGraph graph(true);
    source->JoinFilterGraph(&graph, u"source");
    ASSERT_EQ(S_OK, source->NotifyEvent(EC_COMPLETE, S_OK, 0));
    ASSERT_EQ(S_OK, source->NotifyEvent(EC_ERRORABORT, E_FAIL, 5));
    ASSERT_EQ(2u, graph.m_events.size());
    EXPECT_EQ(EC_COMPLETE, graph.m_events[0].code);
    // EC_COMPLETE was sent with 0 as its second parameter, yet the sink sees the filter's
    // IBaseFilter pointer there. The 5 sent with EC_ERRORABORT arrives unchanged.
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(source)), graph.m_events[0].param2);
    EXPECT_EQ(5, graph.m_events[1].param2);
    source->JoinFilterGraph(nullptr, nullptr);
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(source)));
}

TEST(GraphTest, ClockAndStreamTime) {
    CTestSourceFilter* source = CTestSourceFilter::Create();
    REFERENCE_TIME t = 0;
    EXPECT_EQ(VFW_E_NO_CLOCK, source->StreamTime(t));
    CFakeClock clock;
    ASSERT_EQ(S_OK, source->SetSyncSource(&clock));
    // One reference for the test and one for the filter: unlike the graph, the clock is counted.
    EXPECT_EQ(2u, clock.m_refs.load());
    IReferenceClock* pClock = nullptr;
    ASSERT_EQ(S_OK, source->GetSyncSource(&pClock));
    EXPECT_EQ(&clock, pClock);
    pClock->Release();
    EXPECT_EQ(E_POINTER, source->GetSyncSource(nullptr));

    ASSERT_EQ(S_OK, source->Run(1000)); // unconnected: nothing to activate
    FILTER_STATE state = State_Stopped;
    ASSERT_EQ(S_OK, source->GetState(0, &state));
    EXPECT_EQ(State_Running, state);
    // Stream time is the clock's time less the start time given to Run: 1500 - 1000 = 500.
    clock.m_now = 1500;
    ASSERT_EQ(S_OK, source->StreamTime(t));
    EXPECT_EQ(500, t);
    ASSERT_EQ(S_OK, source->Stop());
    ASSERT_EQ(S_OK, source->GetState(0, &state));
    EXPECT_EQ(State_Stopped, state);
    EXPECT_EQ(E_POINTER, source->GetState(0, nullptr));

    ASSERT_EQ(S_OK, source->SetSyncSource(nullptr));
    EXPECT_EQ(1u, clock.m_refs.load());
    // Set once more so that the filter is destroyed while holding a clock. The count goes from 1
    // to 2 and must fall back to 1.
    ASSERT_EQ(S_OK, source->SetSyncSource(&clock));
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(source)));
    EXPECT_EQ(1u, clock.m_refs.load()); // released with the filter
}

// The input pin's checks on Receive: wrong state, flushing, and a media type change it
// refuses, which is a run-time error reported to the graph until the flush ends.
TEST(GraphTest, InputPinReceiveChecks) {
    CCaptureSink* sink = kst_test::CreateTestSink();
    CFakeGraph graph(true);
    sink->JoinFilterGraph(&graph, u"sink");
    const CMediaType accepted = AudioType(WAVE_FORMAT_PCM, 16);
    sink->Pin()->m_fnAccepts = kst_test::AcceptListed({accepted});
    IMemInputPin* pInput = nullptr;
    ASSERT_EQ(S_OK, static_cast<IPin*>(sink->Pin())->QueryInterface(IID_PPV_ARGS(&pInput)));
    IMemAllocator* pAlloc = nullptr;
    ASSERT_EQ(S_OK, pInput->GetAllocator(&pAlloc)); // made on first request, the same after
    IMemAllocator* pAgain = nullptr;
    ASSERT_EQ(S_OK, pInput->GetAllocator(&pAgain));
    EXPECT_EQ(pAlloc, pAgain);
    pAgain->Release();
    EXPECT_EQ(E_NOTIMPL, pInput->GetAllocatorRequirements(nullptr));
    // Two buffers of 8 bytes, aligned to 1, with no prefix. The properties are set before Commit,
    // and GetBuffer needs a committed allocator.
    ALLOCATOR_PROPERTIES request{2, 8, 1, 0}, actual{};
    ASSERT_EQ(S_OK, pAlloc->SetProperties(&request, &actual));
    ASSERT_EQ(S_OK, pAlloc->Commit());
    IMediaSample* pSample = nullptr;
    ASSERT_EQ(S_OK, pAlloc->GetBuffer(&pSample, nullptr, nullptr, 0));

    // The sink has not left the stopped state yet, so even a good sample is refused.
    EXPECT_EQ(VFW_E_WRONG_STATE, pInput->Receive(pSample));
    EXPECT_EQ(E_POINTER, pInput->Receive(nullptr));
    ASSERT_EQ(S_OK, sink->Pause());
    EXPECT_EQ(S_OK, pInput->Receive(pSample));
    ASSERT_EQ(S_OK, static_cast<IPin*>(sink->Pin())->BeginFlush());
    EXPECT_TRUE(sink->Pin()->IsFlushing());
    // S_FALSE is a success code: the sample is turned away during a flush, but no error is raised.
    EXPECT_EQ(S_FALSE, pInput->Receive(pSample));
    ASSERT_EQ(S_OK, static_cast<IPin*>(sink->Pin())->EndFlush());

    // An accepted change of type passes; a refused one is a run-time error.
    CMediaType changed = accepted;
    // The type travels on the sample and stays there until it is replaced or cleared, so each
    // later Receive of this sample presents it again.
    pSample->SetMediaType(&changed);
    EXPECT_EQ(S_OK, pInput->Receive(pSample));
    EXPECT_TRUE(graph.m_events.empty());
    // Only the 16-bit type is on the accepted list, so 8-bit PCM is refused.
    changed = AudioType(WAVE_FORMAT_PCM, 8);
    pSample->SetMediaType(&changed);
    EXPECT_EQ(VFW_E_INVALIDMEDIATYPE, pInput->Receive(pSample));
    ASSERT_EQ(1u, graph.m_events.size());
    EXPECT_EQ(EC_ERRORABORT, graph.m_events[0].code);
    // The two codes differ: the caller of Receive gets VFW_E_INVALIDMEDIATYPE, while the graph is
    // told VFW_E_TYPE_NOT_ACCEPTED.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, graph.m_events[0].param1);
    // With the type removed the sample itself is acceptable again, so the next failure shows that
    // the error is remembered by the pin.
    pSample->SetMediaType(nullptr);
    EXPECT_EQ(VFW_E_RUNTIME_ERROR, pInput->Receive(pSample));
    static_cast<IPin*>(sink->Pin())->BeginFlush();
    static_cast<IPin*>(sink->Pin())->EndFlush();
    EXPECT_EQ(S_OK, pInput->Receive(pSample));

    // Several at once stop at the first that is not taken.
    IMediaSample* samples[2] = {pSample, pSample};
    // Starts at a value no call reports, so that the 2 must have been written by ReceiveMultiple.
    LONG processed = -1;
    EXPECT_EQ(S_OK, pInput->ReceiveMultiple(samples, 2, &processed));
    EXPECT_EQ(2, processed);
    ASSERT_EQ(S_OK, sink->Stop());
    // Stopped again, the pin refuses the first sample, and the count is rewritten from 2 to 0.
    EXPECT_EQ(VFW_E_WRONG_STATE, pInput->ReceiveMultiple(samples, 2, &processed));
    EXPECT_EQ(0, processed);

    // The sample goes back before Decommit, because an allocator can free its buffers only once
    // all of them have been returned.
    pSample->Release();
    pAlloc->Decommit();
    pAlloc->Release();
    pInput->Release();
    sink->JoinFilterGraph(nullptr, nullptr);
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(sink)));
}

} // namespace
