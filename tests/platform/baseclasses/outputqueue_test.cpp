// COutputQueue on its own, in front of a paused capturing sink: direct and threaded
// delivery, batches, the sticky downstream result, flushing and the samples it releases.
#include "test_filters.h"

#include <com_checks.h>

#include <gtest/gtest.h>

namespace {

using kst_test::CaptureEvent;
using kst_test::CCaptureSink;
using Kind = kst_test::CaptureEvent::Kind;

class OutputQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_sink = kst_test::CreateTestSink();
        ASSERT_EQ(S_OK, m_sink->Pause());
        HRESULT hr = S_OK;
        auto* allocator = new CMemAllocator(u"queue test allocator", nullptr, &hr);
        ASSERT_EQ(S_OK, allocator->NonDelegatingQueryInterface(IID_PPV_ARGS(&m_pAlloc)));
        ALLOCATOR_PROPERTIES request{kBuffers, 4, 1, 0}, actual{};
        ASSERT_EQ(S_OK, m_pAlloc->SetProperties(&request, &actual));
        ASSERT_EQ(S_OK, m_pAlloc->Commit());
        ASSERT_EQ(S_OK, m_pAlloc->QueryInterface(IID_PPV_ARGS(&m_pCount)));
    }
    void TearDown() override {
        EXPECT_EQ(kBuffers, FreeCount()); // every sample given to a queue came back
        m_pCount->Release();
        m_pAlloc->Decommit();
        EXPECT_TRUE(kst_test::IsReleased(m_pAlloc));
        m_sink->Stop();
        EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(m_sink)));
    }
    IPin* In() { return static_cast<IPin*>(m_sink->Pin()); }
    // A sample whose first byte is value.
    IMediaSample* Sample(BYTE value) {
        IMediaSample* pSample = nullptr;
        EXPECT_EQ(S_OK, m_pAlloc->GetBuffer(&pSample, nullptr, nullptr, AM_GBF_NOWAIT));
        BYTE* p = nullptr;
        pSample->GetPointer(&p);
        p[0] = value;
        return pSample;
    }
    LONG FreeCount() {
        LONG free = -1;
        m_pCount->GetFreeCount(&free);
        return free;
    }
    std::vector<BYTE> Received() {
        std::vector<BYTE> values;
        for (const CaptureEvent& e : m_sink->Pin()->Events()) {
            if (e.kind == Kind::Sample) {
                values.push_back(e.sample.FirstByte());
            }
        }
        return values;
    }

    static constexpr LONG kBuffers = 6;
    CCaptureSink* m_sink = nullptr;
    IMemAllocator* m_pAlloc = nullptr;
    IMemAllocatorCallbackTemp* m_pCount = nullptr;
};

TEST_F(OutputQueueTest, DirectDeliveryHappensOnTheCallersThread) {
    HRESULT hr = S_OK;
    {
        COutputQueue queue(In(), &hr, FALSE, FALSE);
        ASSERT_EQ(S_OK, hr);
        EXPECT_EQ(S_OK, queue.Receive(Sample(1)));
        EXPECT_EQ((std::vector<BYTE>{1}), Received()); // already there
        EXPECT_EQ(kBuffers, FreeCount());
        IMediaSample* batch[2] = {Sample(2), Sample(3)};
        LONG processed = 0;
        EXPECT_EQ(S_OK, queue.ReceiveMultiple(batch, 2, &processed));
        EXPECT_EQ(2, processed);
        queue.NewSegment(0, 100, 1.0);
        queue.EOS();
        EXPECT_TRUE(queue.IsIdle());
    }
    const std::vector<CaptureEvent> events = m_sink->Pin()->Events();
    ASSERT_EQ(5u, events.size());
    EXPECT_EQ(Kind::NewSegment, events[3].kind);
    EXPECT_EQ(Kind::EndOfStream, events[4].kind);
}

// bAuto asks the pin: one that cannot block is called directly even when a queue was asked.
TEST_F(OutputQueueTest, AutoModeFollowsReceiveCanBlock) {
    m_sink->Pin()->m_hrCanBlock = S_FALSE;
    HRESULT hr = S_OK;
    COutputQueue queue(In(), &hr, TRUE, TRUE);
    ASSERT_EQ(S_OK, hr);
    EXPECT_EQ(S_OK, queue.Receive(Sample(9)));
    EXPECT_EQ((std::vector<BYTE>{9}), Received());
}

TEST_F(OutputQueueTest, ThreadedDeliveryKeepsDataAndControlInOrder) {
    HRESULT hr = S_OK;
    {
        COutputQueue queue(In(), &hr, FALSE, TRUE, 2, FALSE, 1); // a small list grows as needed
        ASSERT_EQ(S_OK, hr);
        for (BYTE v = 1; v <= 3; ++v) {
            EXPECT_EQ(S_OK, queue.Receive(Sample(v)));
        }
        queue.NewSegment(5, 6, 1.0);
        EXPECT_EQ(S_OK, queue.Receive(Sample(4)));
        queue.EOS();
        m_sink->Pin()->WaitForEvents(6);
    }
    const std::vector<CaptureEvent> events = m_sink->Pin()->Events();
    ASSERT_EQ(6u, events.size());
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), Received());
    EXPECT_EQ(Kind::NewSegment, events[3].kind);
    EXPECT_EQ(5, events[3].tStart);
    EXPECT_EQ(Kind::EndOfStream, events[5].kind);
}

// With exact batches only full batches go down, until SendAnyway or EOS.
TEST_F(OutputQueueTest, ExactBatchesWaitUntilFullOrSentAnyway) {
    HRESULT hr = S_OK;
    COutputQueue queue(In(), &hr, FALSE, FALSE, 3, TRUE);
    ASSERT_EQ(S_OK, hr);
    queue.Receive(Sample(1));
    queue.Receive(Sample(2));
    EXPECT_TRUE(Received().empty());
    EXPECT_FALSE(queue.IsIdle());
    EXPECT_EQ(kBuffers - 2, FreeCount()); // held in the batch
    queue.Receive(Sample(3));
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), Received());
    queue.Receive(Sample(4));
    queue.SendAnyway();
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4}), Received());
    EXPECT_TRUE(queue.IsIdle());
    queue.Receive(Sample(5));
    queue.EOS();
    EXPECT_EQ((std::vector<BYTE>{1, 2, 3, 4, 5}), Received());
}

// Samples still held when the queue goes are released, not delivered.
TEST_F(OutputQueueTest, DestructionReleasesHeldSamples) {
    HRESULT hr = S_OK;
    {
        COutputQueue direct(In(), &hr, FALSE, FALSE, 4, TRUE);
        direct.Receive(Sample(1));
        direct.Receive(Sample(2));
        EXPECT_EQ(kBuffers - 2, FreeCount());
    }
    {
        // Threaded with exact batches of 4: two samples never make a batch.
        COutputQueue threaded(In(), &hr, FALSE, TRUE, 4, TRUE);
        ASSERT_EQ(S_OK, hr);
        threaded.Receive(Sample(3));
        threaded.Receive(Sample(4));
    }
    EXPECT_TRUE(Received().empty());
    EXPECT_EQ(kBuffers, FreeCount());
}

// A refusal downstream sticks: later samples are released at once with that result, until
// Reset (or a flush) clears it.
TEST_F(OutputQueueTest, DownstreamFailureIsStickyUntilReset) {
    for (BOOL bQueue : {FALSE, TRUE}) {
        SCOPED_TRACE(bQueue ? "threaded" : "direct");
        ASSERT_EQ(S_OK, m_sink->Stop());
        HRESULT hr = S_OK;
        COutputQueue queue(In(), &hr, FALSE, bQueue);
        ASSERT_EQ(S_OK, hr);
        const HRESULT first = queue.Receive(Sample(1));
        if (bQueue) {
            EXPECT_EQ(S_OK, first); // queued; the refusal comes later
            queue.EOS();            // not passed on after a refusal: nothing to wait for but the sample
            queue.Reset();          // waits until the thread has passed the refusal and the reset
            ASSERT_EQ(S_OK, m_sink->Pause());
            EXPECT_EQ(S_OK, queue.Receive(Sample(2)));
            queue.EOS();
            m_sink->Pin()->WaitForEvents(2);
        } else {
            EXPECT_EQ(VFW_E_WRONG_STATE, first);
            EXPECT_EQ(VFW_E_WRONG_STATE, queue.Receive(Sample(2)));
            EXPECT_EQ(kBuffers, FreeCount());
            queue.Reset();
            ASSERT_EQ(S_OK, m_sink->Pause());
            EXPECT_EQ(S_OK, queue.Receive(Sample(3)));
            queue.EOS();
        }
        const std::vector<CaptureEvent> events = m_sink->Pin()->Events();
        ASSERT_EQ(2u, events.size());
        EXPECT_EQ(bQueue ? 2 : 3, events[0].sample.FirstByte());
        EXPECT_EQ(Kind::EndOfStream, events[1].kind);
        m_sink->Stop();
        m_sink->Release();
        m_sink = kst_test::CreateTestSink();
        ASSERT_EQ(S_OK, m_sink->Pause());
    }
}

// A flush while the thread is held downstream: the queued samples are dropped, the held one
// is refused, and after EndFlush delivery goes on.
TEST_F(OutputQueueTest, FlushDropsQueuedSamples) {
    HRESULT hr = S_OK;
    COutputQueue queue(In(), &hr, FALSE, TRUE);
    ASSERT_EQ(S_OK, hr);
    m_sink->Pin()->Hold();
    queue.Receive(Sample(1));
    m_sink->Pin()->WaitUntilHolding();
    queue.Receive(Sample(2));
    queue.Receive(Sample(3));
    queue.EOS();
    EXPECT_EQ(kBuffers - 3, FreeCount());
    queue.BeginFlush();
    EXPECT_EQ(S_FALSE, queue.Receive(Sample(4))); // refused while flushing, and released
    queue.EndFlush();
    EXPECT_EQ(kBuffers, FreeCount());
    m_sink->Pin()->Unhold();
    queue.Receive(Sample(5));
    queue.EOS();
    m_sink->Pin()->WaitForEvents(5);
    const std::vector<CaptureEvent> events = m_sink->Pin()->Events();
    ASSERT_EQ(5u, events.size());
    EXPECT_EQ(1, events[0].sample.FirstByte());
    EXPECT_EQ(Kind::BeginFlush, events[1].kind);
    EXPECT_EQ(Kind::EndFlush, events[2].kind);
    EXPECT_EQ(5, events[3].sample.FirstByte());
    EXPECT_EQ(Kind::EndOfStream, events[4].kind);
    queue.EndFlush(); // without a flush: nothing happens
}

TEST_F(OutputQueueTest, ConstructionChecksThePin) {
    HRESULT hr = S_OK;
    {
        // An output pin offers no IMemInputPin.
        kst_test::CTestSourceFilter* source = kst_test::CTestSourceFilter::Create();
        COutputQueue queue(static_cast<IPin*>(source->Pin()), &hr);
        EXPECT_EQ(E_NOINTERFACE, hr);
        source->Release();
    }
    hr = E_FAIL;
    COutputQueue untouched(In(), &hr); // a failure on entry: nothing is set up
    EXPECT_EQ(E_FAIL, hr);
    hr = S_OK;
    COutputQueue noBatch(In(), &hr, FALSE, FALSE, 0);
    EXPECT_EQ(E_INVALIDARG, hr);
}

} // namespace
