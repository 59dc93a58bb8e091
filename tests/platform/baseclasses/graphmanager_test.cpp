// Filters on the base classes driven by the runtime's filter graph manager: connect, run,
// deliver through an output queue, stop, disconnect, reconnect with another type, and the
// release of everything when the graph goes.
#include "test_filters.h"

#include <baseclasses/comptr.h>

#include <com_checks.h>

#include <gtest/gtest.h>

namespace {

using kst_test::AudioType;
using kst_test::CaptureEvent;
using kst_test::CCaptureSink;
using kst_test::CTestSourceFilter;
using Kind = kst_test::CaptureEvent::Kind;

class GraphManager : public ::testing::Test {
protected:
    void SetUp() override {
        m_baseline = CBaseObject::ObjectsActive();
        ASSERT_EQ(S_OK, m_graph.CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER));
        ASSERT_EQ(S_OK, m_graph.QueryInterface(&m_control));
        m_source = CTestSourceFilter::Create();
        m_sink = kst_test::CreateTestSink();
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_source, u"Source"));
        ASSERT_EQ(S_OK, m_graph->AddFilter(m_sink, u"Sink"));
    }
    void TearDown() override {
        // The graph stops and disconnects its filters and lets them go.
        m_control.Release();
        if (m_graph) {
            EXPECT_TRUE(kst_test::IsReleased(m_graph.Detach()));
        }
        EXPECT_EQ(nullptr, Out()->GetConnected());
        EXPECT_EQ(nullptr, In()->GetConnected());
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_source)));
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_sink)));
        EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive());
    }
    kst_test::CTestOutputPin* Out() { return m_source->Pin(); }
    kst_test::CCapturePin* In() { return m_sink->Pin(); }
    IPin* OutPin() { return static_cast<IPin*>(Out()); }
    IPin* InPin() { return static_cast<IPin*>(In()); }
    FILTER_STATE StateOf(IBaseFilter* filter) {
        FILTER_STATE fs = State_Stopped;
        EXPECT_EQ(S_OK, filter->GetState(0, &fs));
        return fs;
    }

    LONG m_baseline = 0;
    CComPtr<IFilterGraph2> m_graph;
    CComPtr<IMediaControl> m_control;
    CTestSourceFilter* m_source = nullptr;
    CCaptureSink* m_sink = nullptr;
};

TEST_F(GraphManager, ConnectsRunsDeliversStopsAndReconnects) {
    const CMediaType int16 = AudioType(0xB370, 16);
    const CMediaType float32 = AudioType(WAVE_FORMAT_IEEE_FLOAT, 32);
    Out()->m_proposed = {int16, float32};
    Out()->m_bUseQueue = true;
    In()->m_fnAccepts = kst_test::AcceptListed({int16, float32});

    // The filters know their graph and names.
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, m_source->QueryFilterInfo(&info));
    EXPECT_EQ(std::u16string(u"Source"), std::u16string(info.achName));
    EXPECT_EQ(static_cast<IFilterGraph*>(m_graph.p), info.pGraph);
    info.pGraph->Release();

    ASSERT_EQ(S_OK, m_graph->Connect(OutPin(), InPin()));
    EXPECT_TRUE(In()->CurrentMediaType() == int16);

    ASSERT_EQ(S_OK, m_control->Run());
    EXPECT_EQ(State_Running, StateOf(m_source));
    EXPECT_EQ(State_Running, StateOf(m_sink));
    OAFilterState fs = -1;
    EXPECT_EQ(S_OK, m_control->GetState(0, &fs));
    EXPECT_EQ(State_Running, fs);
    ASSERT_NE(nullptr, Out()->Queue());
    ASSERT_EQ(S_OK, Out()->SendSample(1, 100));
    ASSERT_EQ(S_OK, Out()->SendSample(2, 200));
    ASSERT_EQ(S_OK, Out()->DeliverEndOfStream());
    In()->WaitForEvents(3);
    std::vector<CaptureEvent> events = In()->Events();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(1, events[0].sample.FirstByte());
    EXPECT_EQ(2, events[1].sample.FirstByte());
    EXPECT_EQ(Kind::EndOfStream, events[2].kind);

    // A running connection cannot be changed.
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_graph->ReconnectEx(OutPin(), &float32));
    ASSERT_EQ(S_OK, m_control->Stop());
    EXPECT_EQ(State_Stopped, StateOf(m_source));
    EXPECT_EQ(State_Stopped, StateOf(m_sink));

    // Reconnected with another type; the old allocator goes, a new one comes.
    ASSERT_EQ(S_OK, m_graph->ReconnectEx(OutPin(), &float32));
    EXPECT_TRUE(Out()->CurrentMediaType() == float32);
    EXPECT_TRUE(In()->CurrentMediaType() == float32);
    ASSERT_EQ(S_OK, m_control->Run());
    ASSERT_EQ(S_OK, Out()->SendSample(3, 300));
    In()->WaitForEvents(4);
    EXPECT_EQ(3, In()->Events().back().sample.FirstByte());
    ASSERT_EQ(S_OK, m_control->Stop());

    // Disconnected end by end; then connected again directly with a given type.
    ASSERT_EQ(S_OK, m_graph->Disconnect(OutPin()));
    ASSERT_EQ(S_OK, m_graph->Disconnect(InPin()));
    EXPECT_EQ(nullptr, Out()->GetConnected());
    ASSERT_EQ(S_OK, m_graph->ConnectDirect(OutPin(), InPin(), &int16));
    EXPECT_TRUE(In()->CurrentMediaType() == int16);
}

TEST_F(GraphManager, RemovingARunningFilterStopsAndDisconnectsIt) {
    Out()->m_proposed = {AudioType(WAVE_FORMAT_PCM, 16)};
    ASSERT_EQ(S_OK, m_graph->Connect(OutPin(), InPin()));
    ASSERT_EQ(S_OK, m_control->Run());
    ASSERT_EQ(S_OK, m_graph->RemoveFilter(m_sink));
    EXPECT_EQ(State_Stopped, StateOf(m_sink));
    EXPECT_EQ(nullptr, In()->GetConnected());
    FILTER_INFO info{};
    ASSERT_EQ(S_OK, m_sink->QueryFilterInfo(&info));
    EXPECT_EQ(nullptr, info.pGraph);
    // The source is still running in the graph; it cannot deliver without a connection.
    EXPECT_EQ(State_Running, StateOf(m_source));
    ASSERT_EQ(S_OK, m_control->Stop());
    EXPECT_EQ(S_OK, m_graph->Disconnect(OutPin()));
}

} // namespace
