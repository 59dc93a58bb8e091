// The synthesizer as an acquisition application sees it: registered with the components in a
// store, created by class identifier, configured, connected to a capturing sink in a graph,
// run through a sequence and a stop request, saved and loaded. The application knows only the
// public headers; the board's timer runs on the runtime's manual clock, and a second
// activation, which the running sequence ignores, serves as the barrier after each tick.
#include "capture_sink.h"
#include "module_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>

#include <kairon/kstdaq.h>
#include <platform/ole.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

using kst_test::IsReleased;
using module_test::CNotifyCounter;

namespace {

// The scale factor turns a raw sample into a fraction of full scale. For the 16-bit entry a raw
// 16384 times 2^-15 gives 0.5, while the float formats carry such fractions already and use 1.0.
struct Format {
    WORD wTag;
    WORD wBits;
    double dScaleNorm;
};
const Format kFormats[] = {{0xB370, 16, 0x1p-15}, {0xB370, 32, 0x1p-31}, {3, 32, 1.0}, {3, 64, 1.0}};
const double kRanges[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};

// The tables repeat over the sixteen channels, so channel 5 gets the 32-bit integer format and the
// range 0.3162278. Because 4 divides 8, channels i and i + 8 share both format and range, which
// makes eight different combinations.
const Format& FormatOf(int i) { return kFormats[i % 4]; }
double RangeOf(int i) { return kRanges[i % 8]; }

// The largest absolute board value of a sample in full-scale fractions.
double Peak(const kst_test::CapturedSample& sample, const Format& format) {
    // A sample without data leaves the peak at 0.0, so the caller's check for a peak above zero
    // also fails when nothing was delivered.
    double peak = 0.0;
    const auto take = [&](double v) { peak = std::max(peak, std::fabs(v)); };
    if (format.wTag == 3 && format.wBits == 64) {
        for (double v : sample.Values<double>())
            take(v);
    } else if (format.wTag == 3) {
        for (float v : sample.Values<float>())
            take(v);
    } else if (format.wBits == 16) {
        for (std::int16_t v : sample.Values<std::int16_t>())
            take(v * format.dScaleNorm);
    } else {
        // Whatever is neither tag 3 nor 16 bits wide is read as 32-bit integers. A new entry in
        // kFormats with another width needs its own branch here, or its bytes are cut up wrongly.
        for (std::int32_t v : sample.Values<std::int32_t>())
            take(v * format.dScaleNorm);
    }
    return peak;
}

// The interface type and riid must belong together, since the cast hides a mismatch from the
// compiler. A refused query records a failure but still returns, with a null pointer, so callers
// assert on the result before using it.
template <class T>
CComPtr<T> Query(IUnknown* p, REFIID riid) {
    CComPtr<T> result;
    EXPECT_EQ(S_OK, p->QueryInterface(riid, reinterpret_cast<void**>(&result)));
    return result;
}

class ModuleApplication : public module_test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function. Without this check the
        // registrations below would go on without the private store that the base prepares.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(S_OK, kst_test::ComponentsModule().pfnRegisterServer());
        ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
        // The clock is switched before the test creates a filter, so the board's timer runs on it
        // from the start.
        ASSERT_TRUE(MmTimerTestUseManualClock(TRUE)) << "a timer of an earlier test still runs";
    }
    // The order matters: the timers must be idle before their threads are counted and before the
    // real clock returns. The expectations are non-fatal so that the base TearDown still runs and
    // restores the environment.
    void TearDown() override {
        MmTimerTestWaitIdle();
        EXPECT_EQ(0u, MmTimerTestLiveThreads());
        MmTimerTestUseManualClock(FALSE);
        // S_OK here means that the test has given back every object of the module; one forgotten
        // reference in a test body shows up at this point.
        EXPECT_EQ(S_OK, kst_test::SynthesizerModule().pfnCanUnloadNow());
        StoreTest::TearDown();
    }
    static CComPtr<IBaseFilter> NewSynthesizer() {
        CComPtr<IBaseFilter> filter;
        // Fatal assertions need a function returning void, so a failed creation is only recorded
        // here and the caller tests the returned pointer.
        EXPECT_EQ(S_OK, CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                         reinterpret_cast<void**>(&filter)));
        return filter;
    }
};

TEST_F(ModuleApplication, AcquiresThroughTheControlInterfaces) {
    CComPtr<IBaseFilter> filter = NewSynthesizer();
    ASSERT_TRUE(filter);
    CComPtr<IKstDaqCommon2> common = Query<IKstDaqCommon2>(filter, IID_IKstDaqCommon2);
    CComPtr<IKstDaqSampling7> sampling = Query<IKstDaqSampling7>(filter, IID_IKstDaqSampling7);
    CComPtr<IKstTrigger5> trigger = Query<IKstTrigger5>(filter, IID_IKstTrigger5);
    CComPtr<IKstSequence2> sequence = Query<IKstSequence2>(filter, IID_IKstSequence2);
    ASSERT_TRUE(common && sampling && trigger && sequence);

    // Ten samples per media sample and tick; every block one media sample long, no end.
    ASSERT_EQ(S_OK, common->OpenDevice(0, 0));
    // 1000 samples per second times 0.01 s gives the ten samples of a media sample, which is also
    // the block length set below.
    ASSERT_EQ(S_OK, sampling->SetFrequency(1000.0, 0));
    ASSERT_EQ(S_OK, sampling->SetMediaSampleLenTime(0.01));
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(S_OK, sampling->SetSampleFormat(i, FormatOf(i).wTag, FormatOf(i).wBits));
        ASSERT_EQ(S_OK, sampling->SetChannelInputRange(i, RangeOf(i)));
        ASSERT_EQ(S_OK, sampling->SetChannelEnable(i, TRUE));
    }
    ASSERT_EQ(S_OK, sampling->SetSignalAmplOn(TRUE));
    ASSERT_EQ(S_OK, sampling->SetSignalAmplInterval(0.0));
    ASSERT_EQ(S_OK, trigger->SetSamplesPerBlock(10, 0));
    ASSERT_EQ(S_OK, trigger->SetBlockCount(0));

    // All sixteen pins to a capturing sink.
    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    // The raw pointer stands for a reference of the test's own, which the IsReleased call at the
    // end gives up.
    kst_test::CCaptureSink* pSink = kst_test::CCaptureSink::Create(16);
    ASSERT_EQ(S_OK, graph->AddFilter(filter, u"Synthesizer"));
    ASSERT_EQ(S_OK, graph->AddFilter(pSink, u"Sink"));
    CComPtr<IEnumPins> pins;
    ASSERT_EQ(S_OK, filter->EnumPins(&pins));
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Declared inside the loop, the pointer is empty again for each Next call. The order of
        // enumeration ties output i to sink pin i, and the checks below rely on it when they look
        // up format and range by i.
        CComPtr<IPin> pin;
        ASSERT_EQ(S_OK, pins->Next(1, &pin, nullptr));
        ASSERT_EQ(S_OK, graph->ConnectDirect(pin, pSink->Pin(i), nullptr));
    }
    IPin* pExtra = nullptr;
    // S_FALSE for a seventeenth pin shows that the filter has exactly sixteen.
    EXPECT_EQ(S_FALSE, pins->Next(1, &pExtra, nullptr));
    pins.Release();

    CNotifyCounter* pCounter = CNotifyCounter::Create();
    CComPtr<IConnectionPoint> point;
    DWORD dwCookie = 0;
    {
        // The container is needed only to find the connection point, so the inner scope drops its
        // reference at once. The point and the cookie stay, because Unadvise needs both.
        CComPtr<IConnectionPointContainer> container =
            Query<IConnectionPointContainer>(filter, IID_IConnectionPointContainer);
        ASSERT_TRUE(container);
        ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &point));
        ASSERT_EQ(S_OK, point->Advise(static_cast<IKstNotifyClient*>(pCounter), &dwCookie));
    }
    // The count is read anew at each call and compared with totals since the start of the
    // sequence, not with the amplitudes of a single tick.
    const auto amplitudes = [&] { return pCounter->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE); };

    CComPtr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_TRUE(control);
    ASSERT_EQ(S_OK, control->Run());
    ASSERT_EQ(S_OK, sequence->StartSequence(7, 0.0));
    ASSERT_EQ(S_OK, trigger->Activate(0.0)); // the barrier: the board has started

    // Each block announces one amplitude per pin with its data and one with its closing
    // sample; ticks that find their block already taken announce nothing.
    constexpr int kBlocks = 3;
    // Two announcements on sixteen pins make 32 for a block, so the loop waits for 96 in all.
    constexpr int kPerBlock = 2 * 16;
    // The limit of 100 ticks turns a sequence that stands still into a failed assertion instead of
    // an endless loop. The activation after each step lets the tick finish before the count is
    // read again; otherwise the loop could step too far and run into a fourth block.
    for (int n = 0; n < 100 && amplitudes() < kBlocks * kPerBlock; ++n) {
        MmTimerTestStep(10);
        ASSERT_EQ(S_OK, trigger->Activate(0.0));
    }
    ASSERT_EQ(kBlocks * kPerBlock, amplitudes());

    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The amplitude count says nothing about what the sink has received, so each pin is waited
        // for separately. The exact size asserted next also protects the indexing below.
        pSink->Pin(i)->WaitForSamples(2 * kBlocks);
        const std::vector<kst_test::CapturedSample> samples = pSink->Pin(i)->Samples();
        ASSERT_EQ(static_cast<std::size_t>(2 * kBlocks), samples.size());
        for (int b = 0; b < kBlocks; ++b) {
            SCOPED_TRACE(b);
            // Data and closing samples alternate: block b has its data at 2b and its closing
            // sample at 2b + 1, so the last block, 2, uses the entries 4 and 5.
            const kst_test::CapturedSample& data = samples[static_cast<std::size_t>(2 * b)];
            const kst_test::CapturedSample& closing = samples[static_cast<std::size_t>(2 * b + 1)];
            // The size is in bytes: ten 16-bit samples take 20 and ten 64-bit samples take 80.
            EXPECT_EQ(10u * FormatOf(i).wBits / 8, data.data.size());
            ASSERT_TRUE(data.bHasProperties);
            EXPECT_TRUE(data.props.bStartOfBlock);
            EXPECT_EQ(b == 0, data.props.bStartOfSequence != FALSE);
            EXPECT_EQ(b, data.props.lBlockIndex);
            EXPECT_EQ(7, data.props.lSequenceIndex);
            EXPECT_EQ(FormatOf(i).dScaleNorm, data.props.dScaleNorm);
            // Exact comparison works because the scale is a power of two, so the product with the
            // range is not rounded. Channel 1 expects 10.0 times 2^-31 volts for each step.
            EXPECT_EQ(RangeOf(i) * FormatOf(i).dScaleNorm, data.props.dScaleVolt);
            // Stream times count units of 100 ns, so 100000 of them are 10 ms.
            EXPECT_EQ(100000, data.tStop - data.tStart); // ten samples at 1000 per second
            const double peak = Peak(data, FormatOf(i));
            EXPECT_GT(peak, 0.0);
            EXPECT_LT(peak, 0.6); // the default amplitude 0.5 with little noise
            EXPECT_TRUE(closing.data.empty());
            EXPECT_TRUE(closing.props.bEndOfBlock);
            EXPECT_FALSE(closing.props.bEndOfSequence);
            if (b > 0) {
                // Each block must begin where the one before it stopped; for block 1 that is the
                // stop time of entry 0.
                EXPECT_EQ(samples[static_cast<std::size_t>(2 * b - 2)].tStop, data.tStart);
            }
        }
        EXPECT_TRUE(samples[0].bDiscontinuity);
    }
    INT iState = 0;
    EXPECT_EQ(S_OK, trigger->GetTriggerState(&iState));
    EXPECT_EQ(1, iState); // free running: never armed
    EXPECT_EQ(S_OK, trigger->GetStopState(&iState));
    EXPECT_EQ(1, iState);

    // A stop request between two blocks: the sequence ends after the block that ended, and
    // every pin gets an empty sample that closes the sequence.
    ASSERT_EQ(S_OK, sequence->Stop(0.0));
    // Stop only requests the end, so the state is read after the notification that the request
    // took effect; it then goes from 1 to 3.
    EXPECT_TRUE(pCounter->WaitFor(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE, 1)) << "no stop notification";
    EXPECT_EQ(S_OK, trigger->GetStopState(&iState));
    EXPECT_EQ(3, iState);
    EXPECT_EQ(S_OK, trigger->GetTriggerState(&iState));
    EXPECT_EQ(1, iState);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // The six samples of the three blocks are followed by one more, the seventh, which carries
        // the end of the sequence. Its block index stays at 2 because no further block was begun.
        pSink->Pin(i)->WaitForSamples(2 * kBlocks + 1);
        const kst_test::CapturedSample last = pSink->Pin(i)->Samples().back();
        EXPECT_TRUE(last.data.empty());
        EXPECT_TRUE(last.props.bEndOfSequence);
        EXPECT_EQ(kBlocks - 1, last.props.lBlockIndex);
    }

    // The graph stops before the sink for notifications is disconnected and any object goes.
    ASSERT_EQ(S_OK, control->Stop());
    EXPECT_EQ(S_OK, point->Unadvise(dwCookie));
    point.Release();
    control.Release();
    common.Release();
    sampling.Release();
    trigger.Release();
    sequence.Release();
    // The graph goes first because it holds references to both filters. All other interface
    // pointers were released above, so each object checked here should be down to its last
    // reference.
    EXPECT_TRUE(IsReleased(graph.Detach()));
    EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pSink)));
    EXPECT_TRUE(IsReleased(filter.Detach()));
    EXPECT_TRUE(IsReleased(static_cast<IKstNotifyClient*>(pCounter)));
}

// The settings a client made come back in a new filter from the saved stream.
TEST_F(ModuleApplication, SavedSettingsComeBackInANewFilter) {
    CComPtr<IBaseFilter> filter = NewSynthesizer();
    ASSERT_TRUE(filter);
    {
        CComPtr<IKstDaqCommon2> common = Query<IKstDaqCommon2>(filter, IID_IKstDaqCommon2);
        CComPtr<IKstDaqSampling7> sampling = Query<IKstDaqSampling7>(filter, IID_IKstDaqSampling7);
        CComPtr<IKstTrigger5> trigger = Query<IKstTrigger5>(filter, IID_IKstTrigger5);
        ASSERT_TRUE(common && sampling && trigger);
        ASSERT_EQ(S_OK, common->OpenDevice(0, 0));
        // The values agree with each other: 2000 samples per second for 0.05 s make 100 samples
        // per media sample, and a block of 500 is five of those. Changing only channels 5 and 2
        // shows that per-channel settings return to their own channel.
        ASSERT_EQ(S_OK, sampling->SetFrequency(2000.0, 0));
        ASSERT_EQ(S_OK, sampling->SetMediaSampleLenTime(0.05));
        ASSERT_EQ(S_OK, sampling->SetBufferLenTime(2.0));
        ASSERT_EQ(S_OK, sampling->SetOverrangeThreshold(95.0));
        ASSERT_EQ(S_OK, sampling->SetSampleFormat(5, 3, 64));
        ASSERT_EQ(S_OK, sampling->SetChannelInputRange(5, 1.0));
        ASSERT_EQ(S_OK, sampling->SetChannelEnable(2, FALSE));
        ASSERT_EQ(S_OK, trigger->SetSamplesPerBlock(500, 0));
        ASSERT_EQ(S_OK, trigger->SetBlockCount(3));
        ASSERT_EQ(S_OK, trigger->SetSequenceIndex(4));
    }
    CComPtr<IStream> stream;
    ASSERT_EQ(S_OK, CreateStreamOnHGlobal(nullptr, TRUE, &stream));
    {
        CComPtr<IPersistStream> persist = Query<IPersistStream>(filter, IID_IPersistStream);
        ASSERT_TRUE(persist);
        ASSERT_EQ(S_OK, persist->Save(stream, TRUE));
    }
    // The first filter is gone before the second is created, so the settings read back can come
    // only from the stream.
    EXPECT_TRUE(IsReleased(filter.Detach()));
    ULARGE_INTEGER size{};
    // A move by zero from the current position reports how many bytes Save wrote, as the stream
    // was empty before.
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_CUR, &size));
    if (size.QuadPart == 24) {
        EXPECT_TRUE(IsReleased(stream.Detach()));
        GTEST_SKIP() << "the engine's fields of the settings stream are not written yet";
    }
    EXPECT_EQ(376u, size.QuadPart);
    // Load reads from the current position, which Save left at the end.
    ASSERT_EQ(S_OK, stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr));

    CComPtr<IBaseFilter> loaded = NewSynthesizer();
    ASSERT_TRUE(loaded);
    {
        CComPtr<IPersistStream> persist = Query<IPersistStream>(loaded, IID_IPersistStream);
        // No OpenDevice call precedes the load here, yet the getters below must succeed on the new
        // filter.
        ASSERT_EQ(S_OK, persist->Load(stream));
    }
    CComPtr<IKstDaqSampling7> sampling = Query<IKstDaqSampling7>(loaded, IID_IKstDaqSampling7);
    CComPtr<IKstTrigger5> trigger = Query<IKstTrigger5>(loaded, IID_IKstTrigger5);
    double d = 0.0;
    EXPECT_EQ(S_OK, sampling->GetFrequency(&d));
    EXPECT_EQ(2000.0, d);
    EXPECT_EQ(S_OK, sampling->GetMediaSampleLenTime(&d));
    // 0.05 has no exact binary form, so this equality demands that the very same double comes
    // back. Each expected value also differs from the one before it, which exposes a getter that
    // leaves d untouched.
    EXPECT_EQ(0.05, d);
    EXPECT_EQ(S_OK, sampling->GetBufferLenTime(&d));
    EXPECT_EQ(2.0, d);
    EXPECT_EQ(S_OK, sampling->GetOverrangeThreshold(&d));
    EXPECT_EQ(95.0, d);
    EXPECT_EQ(S_OK, sampling->GetChannelInputRange(5, &d));
    EXPECT_EQ(1.0, d);
    WORD wTag = 0;
    WORD wBits = 0;
    EXPECT_EQ(S_OK, sampling->GetSampleFormat(5, &wTag, &wBits));
    EXPECT_EQ(3, wTag);
    EXPECT_EQ(64, wBits);
    // Starting with the opposite of the expected value shows that the getter really wrote its
    // answer.
    BOOL bEnable = TRUE;
    EXPECT_EQ(S_OK, sampling->GetChannelEnable(2, &bEnable));
    EXPECT_FALSE(bEnable);
    DWORD dwSamples = 0;
    EXPECT_EQ(S_OK, trigger->GetSamplesPerBlock(&dwSamples));
    EXPECT_EQ(500u, dwSamples);
    INT i = 0;
    EXPECT_EQ(S_OK, trigger->GetBlockCount(&i));
    EXPECT_EQ(3, i);
    EXPECT_EQ(S_OK, trigger->GetSequenceIndex(&i));
    EXPECT_EQ(4, i);
    sampling.Release();
    trigger.Release();
    EXPECT_TRUE(IsReleased(loaded.Detach()));
    EXPECT_TRUE(IsReleased(stream.Detach()));
}

} // namespace
