// Program-wide set-up of the synthesizer filter tests and their fixtures: a private settings
// store with the maker's components registered in it, COM on the main thread, English texts.
#include "synthfilter_support.h"

#include <com_checks.h>
#include <english_texts.h>
#include <mmtimer_testing.h>
#include <server_modules.h>
#include <temp_registry.h>

#include <string>

namespace synthfilter_test {

namespace {

// The components module registered in the program's store, so that the pins find the
// pin-properties component and the allocator by class identifier.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
const bool kComponents = kst_test::UseRegisteredComponents(KST_COMPONENTS_MODULE, kst_test::UseEnglishTexts);

} // namespace

// ---- SynthGraphTest ------------------------------------------------------------------------------

void SynthGraphTest::SetUp() {
    ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs";
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&m_graph)));
    ASSERT_EQ(S_OK, m_graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&m_control)));
    m_pFilter = kst_test::NewOpenedSynthFilter();
    ASSERT_NE(nullptr, m_pFilter);
    m_pSink = kst_test::CCaptureSink::Create(16);
    ASSERT_EQ(S_OK, m_graph->AddFilter(m_pFilter, u"Synthesizer"));
    ASSERT_EQ(S_OK, m_graph->AddFilter(m_pSink, u"Sink"));
}

// The order matters: stop the graph, drop the control interface, which is a reference to the
// graph, then release the graph, which lets go of both filters. Only then can the fixture's
// references be the last ones. The null checks cover a SetUp that ended early.
void SynthGraphTest::TearDown() {
    if (m_control) {
        EXPECT_EQ(S_OK, m_control->Stop());
    }
    m_control.Release();
    if (m_graph) {
        // Detach passes the reference on to the check, so the smart pointer does not release it a
        // second time.
        EXPECT_TRUE(kst_test::IsReleased(m_graph.Detach()));
    }
    if (m_pSink != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_pSink)));
    }
    if (m_pFilter != nullptr) {
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_pFilter)));
    }
    MmTimerTestWaitIdle();
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    MmTimerTestUseManualClock(FALSE);
}

// Equal indexes are paired, and the null media type leaves the format to the two pins. A failed
// ASSERT here leaves only this helper, not the calling test.
void SynthGraphTest::Connect(int i) {
    CBasePin* pOut = m_pFilter->GetPin(i);
    ASSERT_NE(nullptr, pOut);
    ASSERT_EQ(S_OK, m_graph->ConnectDirect(pOut, m_pSink->Pin(i), nullptr)) << "channel index " << i;
}

void SynthGraphTest::Tick() {
    // The period is read at every call, so the step still equals one tick after a test changes the
    // media sample length. A length of 0.05 s, for example, gives a step of 50.
    MmTimerTestStep(static_cast<DWORD>(m_pFilter->m_cDaqBoard.m_iTimerPeriod));
    Barrier();
}

void SynthGraphTest::UseTenSamplesPerTick() {
    ASSERT_EQ(S_OK, m_pFilter->SetFrequency(1000.0, 0));
    ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(0.01));
}

void SynthGraphTest::RunAndActivate() {
    ASSERT_EQ(S_OK, Control()->Run());
    Barrier();
    ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
    Barrier();
    ASSERT_TRUE(m_pFilter->m_cDaqBoard.IsStarted());
}

void SynthGraphTest::Barrier() {
    // The worker answers a request before its delivery, so the first request only waits for
    // what came before it; its own delivery may still take the tick's block. The second waits
    // for that delivery and finds nothing new.
    m_pFilter->CallWorker(CKstDaq::CMD_NEWDATA);
    m_pFilter->CallWorker(CKstDaq::CMD_NEWDATA);
}

} // namespace synthfilter_test
