// Fixtures of the synthesizer filter tests: the filter made in-process, a graph with a
// capturing sink, ticks of the board's timer on the manual clock followed by a worker barrier,
// and a client sink that counts notifications.
#pragma once

#include "capture_sink.h"

#include <kstmultiplechsynth.h>

#include <error_info.h>
#include <notify_client.h>
#include <synth_filter.h>

#include <baseclasses/comptr.h>
#include <kairon/kstnotify.h>
#include <platform/com.h>
#include <platform/dshow.h>

#include <gtest/gtest.h>

namespace synthfilter_test {

using kst_test::CAdvise;
using kst_test::CNotifyCounter;
using kst_test::NewOpenedSynthFilter;
using kst_test::NewSynthFilter;
using kst_test::PublishedError;
using kst_test::TakeError;

// A filter in a graph with a 16-pin capturing sink, on the manual timer clock. Every test
// ends with the graph stopped, everything released and no timer thread left.
class SynthGraphTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects the filter's pin of channel index i to sink pin i.
    void Connect(int i);
    // One tick of the board's timer, then the barrier: exactly one board block delivered.
    void Tick();
    // Returns once the worker has finished everything before this call, the delivery of the
    // last tick's block included (new-data requests that find no new tick fetch nothing).
    // Delivered means handed to the pins' output queues: the sink's pins receive the media
    // samples later, on the queues' own threads, so wait for them with WaitForSamples before
    // reading what a pin received.
    void Barrier();
    IMediaControl* Control() { return m_control; }
    // Ten samples per media sample and tick: 1000 samples/s in 10 ms media samples.
    void UseTenSamplesPerTick();
    // Runs the graph and starts a sequence; returns once the board is started.
    void RunAndActivate();

    CKstMultipleChSynth* m_pFilter = nullptr; // one reference of the fixture
    kst_test::CCaptureSink* m_pSink = nullptr;
    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
};

} // namespace synthfilter_test
