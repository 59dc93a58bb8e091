// The synthesizer filter streaming: which pins take part, which board buffer goes to which
// pin, the loss of a pin whose copy fails, and the amplitude history of pins that deliver nothing.
// The board's timer runs on the manual clock; each tick is followed by a worker barrier.
#include "synthfilter_support.h"

#include <kstmuchsynthchannel.h>

#include <com_checks.h>
#include <mmtimer_testing.h>

#include <kairon/kstdaq.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using synthfilter_test::CAdvise;
using synthfilter_test::CNotifyCounter;
using synthfilter_test::SynthGraphTest;

namespace {

CKstMuChSynthChannel* ChannelPin(CKstMultipleChSynth* pFilter, int i) {
    return dynamic_cast<CKstMuChSynthChannel*>(pFilter->GetPin(i));
}

class SynthAcquisition : public SynthGraphTest {
protected:
    void SetUp() override {
        SynthGraphTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        UseTenSamplesPerTick();
    }
    std::vector<double> Buffer(std::size_t k) { return m_pFilter->m_cDaqBoard.m_vecBuffers.at(k); }
};

// Channels 3 and 7 (indices 2 and 6) connected and enabled take part; a connected but
// disabled pin and an unconnected one leave the board's records cleared.
TEST_F(SynthAcquisition, ConnectedEnabledPinsTakePartAndTheBoardRecordsFollow) {
    for (int i : {2, 4, 6})
        Connect(i);
    ASSERT_EQ(S_OK, m_pFilter->SetChannelEnable(4, FALSE));
    CMultipleChSynth& board = m_pFilter->m_cDaqBoard;
    // Records left enabled by an earlier acquisition.
    board.m_pcDaqChannel[4].m_bEnabled = 1;
    board.m_pcDaqChannel[9].m_bEnabled = 1;
    board.m_iActiveChannels = 2;

    ASSERT_EQ(S_OK, m_pFilter->PrepareActivePins());
    EXPECT_EQ((std::vector<int>{2, 6}), m_pFilter->m_vecActiveChannels);
    ASSERT_EQ(2u, m_pFilter->m_vecActivePins.size());
    EXPECT_EQ(ChannelPin(m_pFilter, 2), m_pFilter->m_vecActivePins[0]);
    EXPECT_EQ(ChannelPin(m_pFilter, 6), m_pFilter->m_vecActivePins[1]);
    ASSERT_EQ(2u, m_pFilter->m_vecDeliveryPins.size());
    EXPECT_EQ(static_cast<CKstSourcePin*>(ChannelPin(m_pFilter, 6)), m_pFilter->m_vecDeliveryPins[1]);
    EXPECT_EQ(2, m_pFilter->m_iActivePinCount);
    EXPECT_EQ(2, board.m_iActiveChannels);
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 2 || i == 6 ? 1 : 0, board.m_pcDaqChannel[i].m_bEnabled);
    }
    // Preparing again changes nothing.
    ASSERT_EQ(S_OK, m_pFilter->PrepareActivePins());
    EXPECT_EQ(2, board.m_iActiveChannels);
    EXPECT_EQ(2u, m_pFilter->m_vecDeliveryPins.size());

    // A pin whose channel the board does not have stops the preparation.
    board.m_iChannels = 4;
    EXPECT_EQ(E_FAIL, m_pFilter->PrepareActivePins());
    board.m_iChannels = 16;
}

// Board buffer k belongs to active pin k: buffer 0 to channel index 2, buffer 1 to index 6.
TEST_F(SynthAcquisition, BoardBuffersGoToTheActivePinsInOrder) {
    for (int i : {2, 6}) {
        ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(i, 3, 64)); // "Float 64" carries the values unchanged
        Connect(i);
    }
    RunAndActivate();
    EXPECT_EQ((std::vector<int>{2, 6}), m_pFilter->m_vecActiveChannels);
    EXPECT_EQ(2, m_pFilter->m_cDaqBoard.m_iActiveChannels);

    for (std::size_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        Tick();
        m_pSink->Pin(2)->WaitForSamples(n);
        m_pSink->Pin(6)->WaitForSamples(n);
        const std::vector<double> first = m_pSink->Pin(2)->Samples().back().Values<double>();
        const std::vector<double> second = m_pSink->Pin(6)->Samples().back().Values<double>();
        ASSERT_EQ(10u, first.size());
        EXPECT_EQ(Buffer(0), first);
        EXPECT_EQ(Buffer(1), second);
        EXPECT_NE(first, second); // the channels' noise differs
    }
    const std::vector<kst_test::CapturedSample> samples = m_pSink->Pin(6)->Samples();
    EXPECT_EQ(samples[0].tStop, samples[1].tStart);
    EXPECT_EQ(0u, m_pSink->Pin(0)->Accepted());

    ASSERT_EQ(S_OK, Control()->Stop());
    // The worker's end clears the lists of the acquisition.
    EXPECT_TRUE(m_pFilter->m_vecActivePins.empty());
    EXPECT_TRUE(m_pFilter->m_vecActiveChannels.empty());
    EXPECT_EQ(nullptr, m_pFilter->m_pvecBuffers);
}

// A pin whose copy fails loses that one media sample: the pins after it still get the block,
// the pass's times run on for every pin, the failing copy gives its sample back (the pin's next
// copy succeeds) and the pin's next media sample is flagged as a discontinuity. The failing pin
// is the first, a middle and the last one of the pass in turn.
TEST_F(SynthAcquisition, AFailingCopyIsThatPinsLossOnly) {
    constexpr int kPins = 3;
    for (int i = 0; i < kPins; ++i) {
        ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(i, 3, 64));
        Connect(i);
    }
    RunAndActivate();
    std::vector<std::vector<std::vector<double>>> blocks; // per tick, per pin
    const auto tick = [&] {
        Tick();
        std::vector<std::vector<double>> buffers;
        for (int k = 0; k < kPins; ++k)
            buffers.push_back(Buffer(static_cast<std::size_t>(k)));
        blocks.push_back(buffers);
    };
    tick();
    std::vector<int> failedTick(kPins, -1);
    for (int iFailing = 0; iFailing < kPins; ++iFailing) {
        // A sample left pending on the pin makes its next copy fail.
        CKstMuChSynthChannel* pPin = ChannelPin(m_pFilter, iFailing);
        IMediaSample* pPending = nullptr;
        ASSERT_EQ(S_OK, pPin->GetDeliveryBuffer(&pPending, nullptr, nullptr, 0));
        pPin->m_pMediaSample = pPending;
        failedTick[static_cast<std::size_t>(iFailing)] = static_cast<int>(blocks.size());
        tick();
        EXPECT_EQ(nullptr, pPin->m_pMediaSample) << "released by the failing copy";
        tick();
    }
    const std::size_t cTicks = blocks.size();
    for (int k = 0; k < kPins; ++k)
        m_pSink->Pin(k)->WaitForSamples(cTicks - 1);

    // Every pin's samples lie on the same gapless grid of times, whichever pin failed: the
    // failed tick's block is missing from that pin only, and nothing came twice.
    const auto first = m_pSink->Pin(0)->Samples().front();
    const REFERENCE_TIME tLength = first.tStop - first.tStart;
    for (int k = 0; k < kPins; ++k) {
        SCOPED_TRACE(k);
        const auto samples = m_pSink->Pin(k)->Samples();
        ASSERT_EQ(cTicks - 1, samples.size());
        std::size_t j = 0;
        for (std::size_t t = 0; t < cTicks; ++t) {
            if (static_cast<int>(t) == failedTick[static_cast<std::size_t>(k)]) continue; // lost
            SCOPED_TRACE(t);
            EXPECT_EQ(blocks[t][static_cast<std::size_t>(k)], samples[j].Values<double>());
            EXPECT_EQ(first.tStart + static_cast<REFERENCE_TIME>(t) * tLength, samples[j].tStart);
            const bool bAfterLoss = static_cast<int>(t) == failedTick[static_cast<std::size_t>(k)] + 1;
            EXPECT_EQ(t == 0 || bAfterLoss, samples[j].bDiscontinuity);
            ++j;
        }
    }
}

// A board that cannot start (a signal frequency in the store that is no number) ends the
// acquisition as a failed block does: the error sinks hear the board's failure with its result
// named, every pin's sequence is closed with one empty media sample, and once the value is
// good again the next activation streams.
TEST_F(SynthAcquisition, ABoardThatFailsToStartEndsTheAcquisition) {
    constexpr const char16_t* kBoardKey = u"SOFTWARE\\Kairon\\KstMultipleChSynth";
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, kBoardKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    const std::u16string bad = u"abc";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(hKey, u"SignalFrequency", 0, REG_SZ, reinterpret_cast<const BYTE*>(bad.c_str()),
                             static_cast<DWORD>((bad.size() + 1) * sizeof(char16_t))));
    CNotifyCounter* pSink = CNotifyCounter::Create();
    {
        CAdvise advise(static_cast<IBaseFilter*>(m_pFilter), static_cast<IKstNotifyClient*>(pSink), true);
        for (int i : {0, 1})
            Connect(i);
        ASSERT_EQ(S_OK, Control()->Run());
        Barrier();
        ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
        Barrier();
        EXPECT_FALSE(m_pFilter->m_cDaqBoard.IsStarted());
        const auto errors = pSink->Errors();
        ASSERT_EQ(1u, errors.size());
        EXPECT_EQ(KSTNOTIFY_SOURCE_BOARD, errors[0].riid);
        EXPECT_EQ(KSTERROR_BOARD_FAILED, errors[0].iError);
        EXPECT_NE(std::u16string::npos, errors[0].description.find(u"0x80070057")) << "the board's result";
        EXPECT_EQ(CKstDaq::AcqIdle, m_pFilter->m_iAcqState);
        for (int i : {0, 1}) {
            SCOPED_TRACE(i);
            m_pSink->Pin(i)->WaitForSamples(1);
            const auto samples = m_pSink->Pin(i)->Samples();
            ASSERT_EQ(1u, samples.size());
            EXPECT_TRUE(samples[0].data.empty());
            EXPECT_TRUE(samples[0].bDiscontinuity);
        }

        ASSERT_EQ(ERROR_SUCCESS, RegDeleteValueW(hKey, u"SignalFrequency"));
        ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
        Barrier();
        EXPECT_TRUE(m_pFilter->m_cDaqBoard.IsStarted());
        Tick();
        m_pSink->Pin(0)->WaitForSamples(2);
        EXPECT_FALSE(m_pSink->Pin(0)->Samples()[1].data.empty());
        EXPECT_EQ(1u, pSink->Errors().size());
        ASSERT_EQ(S_OK, Control()->Stop());
    }
    RegCloseKey(hKey);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBoardKey);
    pSink->Release();
}

// The data keeps the clock at any rate and media sample length: the board ticks once per
// block of whole samples, exactly, so after any time T on the manual clock the samples
// delivered lie within one media sample of rate x T and never ahead of it, and the media
// sample length reported is the one the data keeps (samples per media sample / rate). The
// clock is stepped by at most one period, so that no tick is dropped as an overrun.
TEST_F(SynthAcquisition, DeliveredSamplesFollowTheClock) {
    struct Case {
        double dRate;
        double dLength;
        DWORD dwStepMs; // at most one period
        int iSteps;
        double dSamplesPerMediaSample;
    };
    const Case cases[] = {
        {1.0, 0.1, 1000, 20, 1.0},           // one sample per second, not one per 0.1 s
        {12345.0, 0.1, 100, 1000, 1235.0},   // an uneven rate: 100.0405 ms per block
        {12800.0, 0.0015, 1, 3000, 19.0},    // 1.484375 ms, not 1 ms
        {12800.0, 1.001, 1001, 10, 12813.0}, // 1.0010156 s, not 1 s
    };
    ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(0, 0xB370, 16));
    Connect(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dRate << " samples/s, " << c.dLength << " s");
        ASSERT_EQ(S_OK, m_pFilter->SetFrequency(c.dRate, 0));
        ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(c.dLength));
        double dReported = 0.0;
        ASSERT_EQ(S_OK, m_pFilter->GetMediaSampleLenTime(&dReported));
        EXPECT_EQ(c.dSamplesPerMediaSample / c.dRate, dReported);

        m_pSink->Pin(0)->Clear();
        RunAndActivate();
        for (int i = 0; i < c.iSteps; ++i) {
            MmTimerTestStep(c.dwStepMs);
            Barrier();
        }
        const double dElapsed = c.iSteps * (c.dwStepMs / 1000.0);
        const double dDue = c.dRate * dElapsed;
        const auto cTicks = static_cast<std::size_t>(std::floor(dDue / c.dSamplesPerMediaSample));
        m_pSink->Pin(0)->WaitForSamples(cTicks);
        ASSERT_EQ(S_OK, Control()->Stop());

        double dDelivered = 0.0;
        for (const kst_test::CapturedSample& sample : m_pSink->Pin(0)->Samples())
            dDelivered += static_cast<double>(sample.data.size() / 2); // Int 16
        EXPECT_LE(dDelivered, dDue) << "ahead of the clock";
        EXPECT_GT(dDelivered, dDue - c.dSamplesPerMediaSample) << "behind the clock by more than a media sample";
    }
}

// Two one-block sequences with an amplitude history of four media samples. Each block has
// two data passes and a closing pass in which every pin gets an empty sample: that pass
// evaluates and notifies, but a pin without samples has no peak to store. The second
// sequence's closing pass falls on history position 0, which must keep the first sequence's
// peak.
TEST_F(SynthAcquisition, PinsWithoutSamplesKeepTheirAmplitudeHistory) {
    ASSERT_EQ(S_OK, m_pFilter->SetFrequency(100.0, 0));
    ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(0.1));
    ASSERT_EQ(S_OK, m_pFilter->SetSamplesPerBlock(20, 0));
    ASSERT_EQ(S_OK, m_pFilter->SetBlockCount(1));
    ASSERT_EQ(S_OK, m_pFilter->SetSignalAmplOn(TRUE));
    ASSERT_EQ(S_OK, m_pFilter->SetSignalAmplInterval(0.4));
    Connect(0);
    Connect(1);
    CNotifyCounter* pCounter = CNotifyCounter::Create();
    {
        CAdvise advise(static_cast<IBaseFilter*>(m_pFilter), static_cast<IKstNotifyClient*>(pCounter));
        const auto amplitudeEvents = [&] {
            return pCounter->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE);
        };

        RunAndActivate();
        ASSERT_EQ(4, m_pFilter->m_iAmplHistoryLength);
        Tick();
        Tick();
        const std::vector<std::vector<double>> first = m_pFilter->m_vecAmplHistory;
        ASSERT_EQ(2u, first.size());
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_GT(first[k][0], 0.0);
            EXPECT_GT(first[k][1], 0.0);
            EXPECT_EQ(0.0, first[k][2]); // the closing pass stored nothing
            EXPECT_EQ(0.0, first[k][3]);
        }
        EXPECT_EQ(4, amplitudeEvents()); // the first data pass and the closing pass, per pin

        ASSERT_EQ(S_OK, m_pFilter->Activate(0.0));
        Barrier();
        Tick();
        Tick();
        const std::vector<std::vector<double>> second = m_pFilter->m_vecAmplHistory;
        for (std::size_t k = 0; k < 2; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(first[k][0], second[k][0]);
            EXPECT_EQ(first[k][1], second[k][1]);
            EXPECT_GT(second[k][2], 0.0);
            EXPECT_GT(second[k][3], 0.0);
        }
        EXPECT_EQ(6, amplitudeEvents());
        INT iChannel = -1;
        double dAmplitude = -1.0;
        ASSERT_EQ(S_OK, m_pFilter->GetActSignalAmpl(&iChannel, &dAmplitude));
        EXPECT_EQ(1, iChannel);
        EXPECT_EQ(*std::max_element(second[1].begin(), second[1].end()), dAmplitude);

        // Each sequence gave every pin two data samples and an empty closing one.
        for (int i : {0, 1}) {
            SCOPED_TRACE(i);
            m_pSink->Pin(i)->WaitForSamples(6);
            const std::vector<kst_test::CapturedSample> samples = m_pSink->Pin(i)->Samples();
            for (std::size_t n : {2u, 5u}) {
                EXPECT_TRUE(samples[n].data.empty());
                EXPECT_TRUE(samples[n].props.bEndOfBlock);
                EXPECT_TRUE(samples[n].props.bEndOfSequence);
            }
            EXPECT_FALSE(samples[1].data.empty());
        }
        ASSERT_EQ(S_OK, Control()->Stop());
    }
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IKstNotifyClient*>(pCounter)));
}

} // namespace
