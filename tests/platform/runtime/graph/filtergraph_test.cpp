// The filter graph manager: membership and names, connections, reconnection, state order and
// the release of everything it held.
#include "graph_test_support.h"

#include "com_checks.h"

#include <gtest/gtest.h>

#include <thread>

using graph_test::CallLog;
using graph_test::SimpleType;
using graph_test::TestFilter;
using graph_test::TestPin;
using kst_test::IsReleased;

namespace {

// Drives the filter graph manager through its COM interfaces, with TestFilter and TestPin standing
// in for real filters and recording their calls in a shared CallLog. The FilterGraph fixture
// creates the graph and owns one reference to each filter it makes; GraphOrder adds a connected
// chain and an unrelated filter, then compares exact call sequences. At the end the graph must go
// before the filters, because it holds references to its members. NameOf reads the name a filter
// was given on joining and drops the graph reference that comes with QueryFilterInfo.
std::u16string NameOf(IBaseFilter* filter) {
    FILTER_INFO info{};
    EXPECT_EQ(S_OK, filter->QueryFilterInfo(&info));
    if (info.pGraph != nullptr) info.pGraph->Release();
    return std::u16string(info.achName);
}

class FilterGraph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterGraph2,
                                         reinterpret_cast<void**>(&graph)));
        ASSERT_EQ(S_OK, graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)));
    }
    // Order matters: control is a second reference to the graph's object, so it goes first for the
    // graph check to see the last one. Filters follow once the graph has let go of them. The null
    // checks allow for a failed SetUp and for tests that release the graph themselves.
    void TearDown() override {
        if (control != nullptr) control->Release();
        if (graph != nullptr) {
            EXPECT_TRUE(IsReleased(graph));
        }
        for (TestFilter* f : filters)
            EXPECT_TRUE(IsReleased(f));
    }
    // A filter owned by the test (released at the end) with an input and an output pin
    // as asked.
    TestFilter* NewFilter(const std::string& name, bool input, bool output) {
        auto* f = new TestFilter(name, &log);
        // The input is added first, so a filter with both has its input at index 0 and its output
        // at index 1.
        if (input) f->AddPin(u"In", PINDIR_INPUT);
        if (output) f->AddPin(u"Out", PINDIR_OUTPUT);
        filters.push_back(f);
        return f;
    }

    IFilterGraph2* graph = nullptr;
    IMediaControl* control = nullptr;
    std::vector<TestFilter*> filters;
    // Filters keep a pointer to this log, and TearDown releases them before the fixture's members
    // are destroyed.
    CallLog log;
};

TEST_F(FilterGraph, AddsNamesAndFindsFilters) {
    TestFilter* a = NewFilter("A", false, true);
    TestFilter* b = NewFilter("B", true, false);
    TestFilter* c = NewFilter("C", true, false);
    EXPECT_EQ(S_OK, graph->AddFilter(a, u"Source"));
    EXPECT_EQ(2u, a->Count()); // the graph holds a reference
    EXPECT_EQ(static_cast<IFilterGraph*>(graph), a->Graph());
    // A success code: the filter has joined, under a name made unique with a number.
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(b, u"Source"));
    EXPECT_EQ(u"Source 0001", NameOf(b));
    EXPECT_EQ(S_OK, graph->AddFilter(c, nullptr)); // a generated name
    EXPECT_FALSE(NameOf(c).empty());
    // The filter is already a member, so a different name does not help.
    EXPECT_EQ(E_INVALIDARG, graph->AddFilter(a, u"Again"));
    EXPECT_EQ(E_POINTER, graph->AddFilter(nullptr, u"None"));

    IBaseFilter* found = nullptr;
    ASSERT_EQ(S_OK, graph->FindFilterByName(u"Source 0001", &found));
    EXPECT_EQ(static_cast<IBaseFilter*>(b), found);
    found->Release();
    // Any non-null value will do; the null check below shows that a failed search clears the
    // output.
    found = reinterpret_cast<IBaseFilter*>(1);
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->FindFilterByName(u"Nothing", &found));
    EXPECT_EQ(nullptr, found);

    // Long names are cut to fit, and still made unique.
    TestFilter* d = NewFilter("D", false, false);
    TestFilter* e = NewFilter("E", false, false);
    const std::u16string longName(200, u'x');
    EXPECT_EQ(S_OK, graph->AddFilter(d, longName.c_str()));
    // MAX_FILTER_NAME counts the terminating null, so one character fewer fits.
    EXPECT_EQ(std::u16string(MAX_FILTER_NAME - 1, u'x'), NameOf(d));
    EXPECT_EQ(VFW_S_DUPLICATE_NAME, graph->AddFilter(e, longName.c_str()));
    // The suffix " 0001" takes 5 characters and the null 1, hence 6 fewer: the x's are cut further
    // to make room for the number.
    EXPECT_EQ(std::u16string(MAX_FILTER_NAME - 6, u'x') + u" 0001", NameOf(e));
}

TEST_F(FilterGraph, EnumFiltersFallsOutOfSyncWhenTheGraphChanges) {
    TestFilter* a = NewFilter("A", false, false);
    TestFilter* b = NewFilter("B", false, false);
    ASSERT_EQ(S_OK, graph->AddFilter(a, u"A"));
    ASSERT_EQ(S_OK, graph->AddFilter(b, u"B"));
    IEnumFilters* list = nullptr;
    ASSERT_EQ(S_OK, graph->EnumFilters(&list));
    IBaseFilter* got[3] = {};
    ULONG fetched = 0;
    // Three are asked for and two exist, so the call returns both with S_FALSE.
    EXPECT_EQ(S_FALSE, list->Next(3, got, &fetched));
    ASSERT_EQ(2u, fetched);
    EXPECT_EQ(static_cast<IBaseFilter*>(a), got[0]);
    EXPECT_EQ(static_cast<IBaseFilter*>(b), got[1]);
    got[0]->Release();
    got[1]->Release();

    ASSERT_EQ(S_OK, graph->RemoveFilter(a));
    // Removing A made the list stale, and Reset brings it up to date. The clone taken next starts
    // in step as well, so adding C is what puts both out of sync.
    EXPECT_EQ(S_OK, list->Reset());
    IEnumFilters* clone = nullptr;
    ASSERT_EQ(S_OK, list->Clone(&clone));
    TestFilter* c = NewFilter("C", false, false);
    ASSERT_EQ(S_OK, graph->AddFilter(c, u"C"));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, list->Next(1, got, nullptr));
    EXPECT_EQ(VFW_E_ENUM_OUT_OF_SYNC, clone->Skip(1));
    EXPECT_EQ(S_OK, list->Reset());
    // The members are now B and C: skipping one passes B, and Next returns C.
    EXPECT_EQ(S_OK, list->Skip(1));
    EXPECT_EQ(S_OK, list->Next(1, got, nullptr));
    EXPECT_EQ(static_cast<IBaseFilter*>(c), got[0]);
    got[0]->Release();
    EXPECT_TRUE(IsReleased(clone));
    EXPECT_TRUE(IsReleased(list));
}

TEST_F(FilterGraph, ConnectsDirectlyAndChecksItsPins) {
    TestFilter* src = NewFilter("Src", false, true);
    TestFilter* sink = NewFilter("Sink", true, false);
    TestFilter* outside = NewFilter("Outside", true, false);
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Src"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
    TestPin* out = src->Pin(0);
    TestPin* in = sink->Pin(0);

    const AM_MEDIA_TYPE floatType = SimpleType(MEDIASUBTYPE_IEEE_FLOAT);
    // Cases: wrong direction either way, a pin of a filter outside the graph, null pins.
    EXPECT_EQ(VFW_E_INVALID_DIRECTION, graph->ConnectDirect(in, out, nullptr));
    EXPECT_EQ(VFW_E_NOT_IN_GRAPH, graph->ConnectDirect(out, outside->Pin(0), nullptr));
    EXPECT_EQ(E_POINTER, graph->ConnectDirect(nullptr, in, nullptr));
    // None of the refused calls may leave the output pin half connected.
    EXPECT_FALSE(out->IsConnected());

    ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, &floatType));
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, in->ConnectedSubtype());
    EXPECT_EQ(VFW_E_ALREADY_CONNECTED, graph->Connect(out, in));

    // Disconnect acts on one end only.
    EXPECT_EQ(S_OK, graph->Disconnect(out));
    EXPECT_FALSE(out->IsConnected());
    EXPECT_TRUE(in->IsConnected());
    // Both ends have to be freed before the pins can be connected again.
    EXPECT_EQ(S_OK, graph->Disconnect(in));
    ASSERT_EQ(S_OK, graph->Connect(out, in)); // negotiated: the output's proposal
    EXPECT_EQ(MEDIASUBTYPE_PCM, in->ConnectedSubtype());
}

TEST_F(FilterGraph, ReconnectsWithANewOrTheCurrentType) {
    TestFilter* src = NewFilter("Src", false, true);
    TestFilter* sink = NewFilter("Sink", true, false);
    ASSERT_EQ(S_OK, graph->AddFilter(src, u"Src"));
    ASSERT_EQ(S_OK, graph->AddFilter(sink, u"Sink"));
    TestPin* out = src->Pin(0);
    TestPin* in = sink->Pin(0);
    // Limits the input to these two types, which lets the refusal further down happen.
    in->Accept(MEDIASUBTYPE_PCM);
    in->Accept(MEDIASUBTYPE_IEEE_FLOAT);
    ASSERT_EQ(S_OK, graph->ConnectDirect(out, in, nullptr));
    ASSERT_EQ(MEDIASUBTYPE_PCM, in->ConnectedSubtype());

    const AM_MEDIA_TYPE floatType = SimpleType(MEDIASUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(S_OK, graph->ReconnectEx(out, &floatType));
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, out->ConnectedSubtype());
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, in->ConnectedSubtype());

    // From the input end, without a type: the current one is kept.
    EXPECT_EQ(S_OK, graph->Reconnect(in));
    // A fresh negotiation would have given PCM, as the first connection did, so float shows that
    // the current type was carried over.
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, in->ConnectedSubtype());

    // A type the input refuses fails and the old connection is put back.
    const AM_MEDIA_TYPE other = SimpleType(graph_test::NewGuid());
    // The type has a newly made GUID, so it cannot be among the two the input accepts.
    EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED, graph->ReconnectEx(out, &other));
    EXPECT_EQ(MEDIASUBTYPE_IEEE_FLOAT, in->ConnectedSubtype());

    // Reconnecting needs an existing connection to start from, so both ends are freed to provoke
    // the error.
    EXPECT_EQ(S_OK, graph->Disconnect(out));
    EXPECT_EQ(S_OK, graph->Disconnect(in));
    EXPECT_EQ(VFW_E_NOT_CONNECTED, graph->Reconnect(out));
    EXPECT_EQ(E_POINTER, graph->ReconnectEx(nullptr, nullptr));
}

// Src -> Mid -> Sink, added in the order Mid, Lone, Sink, Src (Lone is connected to
// nothing): downstream filters come first, unrelated ones keep the order they were added in.
class GraphOrder : public FilterGraph {
protected:
    void SetUp() override {
        FilterGraph::SetUp();
        mid = NewFilter("Mid", true, true);
        lone = NewFilter("Lone", false, false);
        sink = NewFilter("Sink", true, false);
        src = NewFilter("Src", false, true);
        for (TestFilter* f : {mid, lone, sink, src})
            ASSERT_EQ(S_OK, graph->AddFilter(f, nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(src->Pin(0), mid->Pin(0), nullptr));
        // Pin 1 is Mid's output; its input, pin 0, was connected just above.
        ASSERT_EQ(S_OK, graph->ConnectDirect(mid->Pin(1), sink->Pin(0), nullptr));
        // Throws away what joining and connecting logged, so that tests see their own calls alone.
        log.Take();
    }
    // The expected order, one entry per filter. Of Mid, Lone, Sink, Src as added, Sink moves ahead
    // of Mid, which feeds it, while Lone and Src keep their places. Each("Stop") gives Sink:Stop,
    // Mid:Stop, Lone:Stop, Src:Stop.
    static std::vector<std::string> Each(const char* change) {
        std::vector<std::string> out;
        for (const char* name : {"Sink", "Mid", "Lone", "Src"})
            out.push_back(std::string(name) + ":" + change);
        return out;
    }
    static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }
    OAFilterState GraphState() {
        // Not a valid state, so an unwritten output cannot pass for one.
        OAFilterState fs = -1;
        EXPECT_EQ(S_OK, control->GetState(0, &fs));
        return fs;
    }

    TestFilter *mid = nullptr, *lone = nullptr, *sink = nullptr, *src = nullptr;
};

TEST_F(GraphOrder, DownstreamFiltersChangeStateFirst) {
    // Run from stopped pauses every filter first.
    EXPECT_EQ(S_OK, control->Run());
    // Eight entries: all four filters pause before the first one runs. Take also empties the log
    // for the next step.
    EXPECT_EQ(Join(Each("Pause"), Each("Run")), log.Take());
    EXPECT_EQ(State_Running, GraphState());
    EXPECT_EQ(S_OK, control->Run()); // already running: nothing to do
    EXPECT_TRUE(log.Take().empty());

    EXPECT_EQ(S_OK, control->Pause());
    EXPECT_EQ(Each("Pause"), log.Take());
    EXPECT_EQ(State_Paused, GraphState());
    EXPECT_EQ(S_OK, control->Stop());
    EXPECT_EQ(Each("Stop"), log.Take());
    EXPECT_EQ(State_Stopped, GraphState());

    EXPECT_EQ(S_OK, control->StopWhenReady());
    // From stopped, the graph pauses fully and then stops, without running in between.
    EXPECT_EQ(Join(Each("Pause"), Each("Stop")), log.Take());
}

TEST_F(GraphOrder, AFailingFilterStopsTheGraphAgain) {
    mid->FailOn("Run");
    EXPECT_EQ(E_FAIL, control->Run());
    // Ten entries: four pauses, the runs of Sink and Mid, then four stops. Lone and Src come after
    // Mid and so never get Run, but they were paused and must be stopped too.
    const std::vector<std::string> expected = Join(Join(Each("Pause"), {"Sink:Run", "Mid:Run"}), Each("Stop"));
    // Nothing upstream of the failure was started.
    EXPECT_EQ(expected, log.Take());
    EXPECT_EQ(State_Stopped, GraphState());
    for (TestFilter* f : filters)
        EXPECT_EQ(State_Stopped, f->State());
}

TEST_F(GraphOrder, GetStateReportsAFilterOnItsWay) {
    ASSERT_EQ(S_OK, control->Pause());
    // Makes Sink claim to be stopped while the graph is paused, like a filter still changing
    // state.
    sink->ReportState(State_Stopped);
    OAFilterState fs = -1;
    EXPECT_EQ(VFW_S_STATE_INTERMEDIATE, control->GetState(0, &fs));
    // The state given is the one the graph is heading for, not the one Sink reports.
    EXPECT_EQ(State_Paused, fs);
    EXPECT_EQ(E_POINTER, control->GetState(0, nullptr));
}

TEST_F(GraphOrder, RemoveStopsDisconnectsAndReleasesTheFilter) {
    ASSERT_EQ(S_OK, control->Run());
    log.Take();
    EXPECT_EQ(S_OK, graph->RemoveFilter(mid));
    // Only the removed filter is stopped, and that happens before it leaves; its neighbours get no
    // call.
    EXPECT_EQ((std::vector<std::string>{"Mid:Stop", "Mid:Leave"}), log.Take());
    EXPECT_EQ(nullptr, mid->Graph());
    // Unlike Disconnect, removal frees the pins at the far ends as well.
    EXPECT_FALSE(src->Pin(0)->IsConnected());
    EXPECT_FALSE(sink->Pin(0)->IsConnected());
    EXPECT_FALSE(mid->Pin(0)->IsConnected());
    EXPECT_EQ(1u, mid->Count()); // neither the graph nor a peer pin holds it now
    EXPECT_EQ(VFW_E_NOT_FOUND, graph->RemoveFilter(mid));
}

TEST_F(GraphOrder, ReleasingTheGraphStopsAndReleasesItsFilters) {
    ASSERT_EQ(S_OK, control->Run());
    log.Take();
    control->Release();
    // Cleared, like graph below, so that TearDown does not release it a second time.
    control = nullptr;
    EXPECT_TRUE(IsReleased(graph));
    graph = nullptr;
    const std::vector<std::string> calls = log.Take();
    // Guards the begin() + 4 below. Entries after the four stops are not compared.
    ASSERT_GE(calls.size(), 4u);
    EXPECT_EQ(Each("Stop"), std::vector<std::string>(calls.begin(), calls.begin() + 4));
    for (TestFilter* f : filters) {
        EXPECT_EQ(nullptr, f->Graph());
        // The one left is the test's own, which TearDown releases.
        EXPECT_EQ(1u, f->Count());
    }
    EXPECT_FALSE(src->Pin(0)->IsConnected());
    EXPECT_FALSE(sink->Pin(0)->IsConnected());
}

TEST_F(GraphOrder, DefaultSyncSourceWithoutAClockSetsNone) {
    EXPECT_EQ(S_OK, graph->SetDefaultSyncSource());
    for (TestFilter* f : filters)
        EXPECT_EQ(1, f->SyncSourceCalls());
    ASSERT_EQ(S_OK, control->Pause());
    // The sync source may change only while the graph is stopped.
    EXPECT_EQ(VFW_E_NOT_STOPPED, graph->SetDefaultSyncSource());
}

TEST(GraphClasses, CreatedThroughTheClassTable) {
    const CLSID* classes[] = {&CLSID_FilterGraph, &CLSID_FilterMapper2, &CLSID_FilterMapper, &CLSID_SystemDeviceEnum};
    for (const CLSID* clsid : classes) {
        IUnknown* object = nullptr;
        ASSERT_EQ(S_OK, CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                         reinterpret_cast<void**>(&object)));
        EXPECT_TRUE(IsReleased(object));
    }
    IUnknown* object = nullptr;
    // Any non-null pointer can serve as the outer object here, since the call is expected to
    // refuse it without using it.
    IUnknown* outer = reinterpret_cast<IUnknown*>(&object);
    EXPECT_EQ(CLASS_E_NOAGGREGATION, CoCreateInstance(CLSID_FilterGraph, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                                      reinterpret_cast<void**>(&object)));

    IFilterGraph2* graph = nullptr;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // All of these interfaces must be reachable from the one graph object.
    for (const IID* iid : {&IID_IFilterGraph, &IID_IGraphBuilder, &IID_IFilterGraph2, &IID_IMediaControl,
                           &IID_IDispatch, &IID_IMediaEventSink}) {
        EXPECT_TRUE(kst_test::SupportsInterface(graph, *iid));
    }
    EXPECT_TRUE(IsReleased(graph));
}

// Filters join and leave on several threads while another one enumerates and changes state.
TEST_F(FilterGraph, ConcurrentMembershipAndStateChanges) {
    constexpr int kThreads = 3;
    constexpr int kRounds = 50;
    // Filters are made before any thread starts, because NewFilter appends to the fixture's
    // unguarded vector.
    std::vector<TestFilter*> own;
    for (int t = 0; t < kThreads; ++t)
        own.push_back(NewFilter("T" + std::to_string(t), false, false));
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // f is copied when the thread is created. Reading own[t] inside the thread would be wrong,
        // as t is captured by reference and moves on.
        threads.emplace_back([&, f = own[static_cast<std::size_t>(t)]] {
            for (int i = 0; i < kRounds; ++i) {
                // The threads share one name, so VFW_S_DUPLICATE_NAME is a normal outcome and only
                // failure codes count.
                if (FAILED(graph->AddFilter(f, u"Worker"))) failed = true;
                if (graph->RemoveFilter(f) != S_OK) failed = true;
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            IEnumFilters* list = nullptr;
            if (graph->EnumFilters(&list) != S_OK) failed = true;
            IBaseFilter* f = nullptr;
            // Any result but S_OK ends the walk. VFW_E_ENUM_OUT_OF_SYNC is expected while others
            // join and leave, so it is not a failure.
            while (list->Next(1, &f, nullptr) == S_OK)
                f->Release();
            list->Release();
            if (FAILED(control->Pause()) || FAILED(control->Stop())) failed = true;
        }
    });
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(failed);
}

} // namespace
