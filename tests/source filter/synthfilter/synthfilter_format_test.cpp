// A pin's format, its input range and its connection never disagree: after every change,
// taken or refused, the getters, the connection's media type and the delivered samples' data
// and scale factors describe the same format and volts per code. The board's timer runs on
// the manual clock; each tick is followed by a worker barrier.
#include "synthfilter_support.h"

#include <kstbaseclasses/kaioutputpin.h>
#include <kstsourcepin.h>

#include <baseclasses/mediatype.h>
#include <com_checks.h>

#include <kairon/kstdaq.h>

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using synthfilter_test::SynthGraphTest;

namespace {

struct Format {
    WORD wTag;
    WORD wBits;
    double dScaleNorm; // full-scale fraction per stored code
};
constexpr Format kInt32{0xB370, 32, 0x1p-31};
constexpr Format kFloat32{3, 32, 1.0};
constexpr Format kFloat64{3, 64, 1.0};
// The input range of a new channel (gain code 0).
constexpr double kDefaultVolts = 31.62278;

class SynthFormatAgreement : public SynthGraphTest {
protected:
    static constexpr int kPin = 0;

    void SetUp() override {
        SynthGraphTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        UseTenSamplesPerTick();
    }

    // The getters and the connection's type say `format` at `dVolts`; when the graph runs, the
    // next media sample carries the board's block in that format with its scale factors.
    void ExpectAgreement(const Format& format, double dVolts) {
        WORD wTag = 0, wBits = 0;
        ASSERT_EQ(S_OK, m_pFilter->GetSampleFormat(kPin, &wTag, &wBits));
        EXPECT_EQ(format.wTag, wTag) << "GetSampleFormat";
        EXPECT_EQ(format.wBits, wBits) << "GetSampleFormat";
        double dRange = 0.0;
        ASSERT_EQ(S_OK, m_pFilter->GetChannelInputRange(kPin, &dRange));
        EXPECT_EQ(dVolts, dRange) << "GetChannelInputRange";

        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(S_OK, static_cast<IPin*>(m_pFilter->GetPin(kPin))->ConnectionMediaType(&mt));
        ASSERT_GE(mt.cbFormat, sizeof(WAVEFORMATEX) - sizeof(WORD));
        WAVEFORMATEX wfx{};
        std::memcpy(&wfx, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof wfx));
        FreeMediaType(mt);
        EXPECT_EQ(format.wTag, wfx.wFormatTag) << "the connection's type";
        EXPECT_EQ(format.wBits, wfx.wBitsPerSample) << "the connection's type";

        if (m_pFilter->IsStopped()) return;
        const std::size_t n = m_pSink->Pin(kPin)->Accepted() + 1;
        Tick();
        m_pSink->Pin(kPin)->WaitForSamples(n);
        const kst_test::CapturedSample sample = m_pSink->Pin(kPin)->Samples().back();
        const std::vector<double> board = m_pFilter->m_cDaqBoard.m_vecBuffers.at(0);
        ASSERT_EQ(board.size() * format.wBits / 8, sample.data.size()) << "bytes per sample";
        ASSERT_TRUE(sample.bHasProperties);
        EXPECT_EQ(format.dScaleNorm, sample.props.dScaleNorm);
        EXPECT_EQ(dVolts * format.dScaleNorm, sample.props.dScaleVolt);
        std::vector<double> values;
        if (format.wTag == 3 && format.wBits == 64) {
            for (double v : sample.Values<double>())
                values.push_back(v);
        } else if (format.wTag == 3) {
            for (float v : sample.Values<float>())
                values.push_back(v);
        } else {
            for (std::int32_t v : sample.Values<std::int32_t>())
                values.push_back(v * format.dScaleNorm);
        }
        ASSERT_EQ(board.size(), values.size());
        for (std::size_t k = 0; k < board.size(); ++k)
            EXPECT_NEAR(board[k], values[k], 1e-6) << "value " << k << " read with the stamped format";
    }
};

// While the graph runs nothing can reconnect: a format or range change is refused and the pin
// goes on sending what its connection says, with the volts per code of its range.
TEST_F(SynthFormatAgreement, ChangesWhileRunningAreRefusedAndChangeNothing) {
    Connect(kPin);
    RunAndActivate();
    ExpectAgreement(kInt32, kDefaultVolts);
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pFilter->SetSampleFormat(kPin, 3, 32));
    ExpectAgreement(kInt32, kDefaultVolts);
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pFilter->SetChannelInputRange(kPin, 1.0));
    ExpectAgreement(kInt32, kDefaultVolts);
    // And in the next run.
    ASSERT_EQ(S_OK, Control()->Stop());
    RunAndActivate();
    ExpectAgreement(kInt32, kDefaultVolts);
}

// A stopped filter whose downstream refuses the new type keeps the old format and range; one
// that accepts takes both, and the next run sends them.
TEST_F(SynthFormatAgreement, ARefusedReconnectionKeepsTheOldFormatAndRange) {
    Connect(kPin);
    m_pSink->Pin(kPin)->m_bRefuseTypes = true;
    EXPECT_EQ(E_FAIL, m_pFilter->SetSampleFormat(kPin, 3, 64));
    ExpectAgreement(kInt32, kDefaultVolts);
    // The reconnection for a new range fails, and the graph cannot put the old connection back
    // either: the range stays, whatever connection is made next.
    EXPECT_TRUE(FAILED(m_pFilter->SetChannelInputRange(kPin, 1.0)));
    double dRange = 0.0;
    ASSERT_EQ(S_OK, m_pFilter->GetChannelInputRange(kPin, &dRange));
    EXPECT_EQ(kDefaultVolts, dRange);
    m_pSink->Pin(kPin)->m_bRefuseTypes = false;
    if (!m_pFilter->GetPin(kPin)->IsConnected()) Connect(kPin);
    ExpectAgreement(kInt32, kDefaultVolts);
    RunAndActivate();
    ExpectAgreement(kInt32, kDefaultVolts);
    ASSERT_EQ(S_OK, Control()->Stop());

    ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(kPin, 3, 32));
    ASSERT_EQ(S_OK, m_pFilter->SetChannelInputRange(kPin, 1.0));
    ExpectAgreement(kFloat32, 1.0);
    RunAndActivate();
    ExpectAgreement(kFloat32, 1.0);
}

// A connection made with an explicit type of another format makes the pin send that format.
TEST_F(SynthFormatAgreement, AnExplicitConnectionTypeBecomesThePinsFormat) {
    CMediaType mt;
    ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(3, 64, 1000.0, &mt));
    ASSERT_EQ(S_OK, m_graph->ConnectDirect(m_pFilter->GetPin(kPin), m_pSink->Pin(kPin), &mt));
    ExpectAgreement(kFloat64, kDefaultVolts);
    RunAndActivate();
    ExpectAgreement(kFloat64, kDefaultVolts);
}

// The rate a pin's connection says.
DWORD ConnectionRate(IPin* pPin) {
    AM_MEDIA_TYPE mt{};
    if (pPin->ConnectionMediaType(&mt) != S_OK) return 0;
    WAVEFORMATEX wfx{};
    if (mt.pbFormat != nullptr) std::memcpy(&wfx, mt.pbFormat, std::min<std::size_t>(mt.cbFormat, sizeof wfx));
    FreeMediaType(mt);
    return wfx.nSamplesPerSec;
}

// A pin connected before any rate was set says the board's rate, and its samples last what
// that rate makes of them.
TEST_F(SynthFormatAgreement, AFreshFiltersConnectionSaysTheBoardsRate) {
    CKstMultipleChSynth* pFresh = synthfilter_test::NewOpenedSynthFilter();
    ASSERT_NE(nullptr, pFresh);
    double dRate = 0.0;
    ASSERT_EQ(S_OK, pFresh->GetFrequency(&dRate));
    CMediaType mt;
    ASSERT_EQ(S_OK, static_cast<CKstSourcePin*>(pFresh->GetPin(0))->GetMediaType(0, &mt));
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, sizeof(WAVEFORMATEX) - sizeof(WORD));
    EXPECT_EQ(dRate, static_cast<double>(wfx.nSamplesPerSec));
    EXPECT_EQ(12800u, wfx.nSamplesPerSec); // the board's own default, not the pin's initial 1000
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(pFresh)));
}

// A connection type with a rate other than the board's is refused; the pin stays free and its
// next connection says the board's rate.
TEST_F(SynthFormatAgreement, AnExplicitConnectionTypeOfAnotherRateIsRefused) {
    for (const double dRate : {2000.0, 999.0}) {
        SCOPED_TRACE(dRate);
        CMediaType mt;
        ASSERT_EQ(S_OK, CKstSourcePin::BuildMediaType(0xB370, 32, dRate, &mt));
        EXPECT_TRUE(FAILED(m_graph->ConnectDirect(m_pFilter->GetPin(kPin), m_pSink->Pin(kPin), &mt)));
        EXPECT_FALSE(m_pFilter->GetPin(kPin)->IsConnected());
    }
    Connect(kPin);
    EXPECT_EQ(1000u, ConnectionRate(m_pFilter->GetPin(kPin)));
}

// While the graph runs the rate and the media sample length are refused: the getters, the
// connection and the samples keep what the run started with. Stopped, both are taken.
TEST_F(SynthFormatAgreement, RateAndLengthChangesWhileRunningAreRefused) {
    Connect(kPin);
    RunAndActivate();
    ExpectAgreement(kInt32, kDefaultVolts);
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pFilter->SetFrequency(2000.0, 0));
    EXPECT_EQ(VFW_E_NOT_STOPPED, m_pFilter->SetMediaSampleLenTime(0.02));
    double dRate = 0.0, dLength = 0.0;
    ASSERT_EQ(S_OK, m_pFilter->GetFrequency(&dRate));
    ASSERT_EQ(S_OK, m_pFilter->GetMediaSampleLenTime(&dLength));
    EXPECT_EQ(1000.0, dRate);
    EXPECT_EQ(0.01, dLength);
    EXPECT_EQ(1000u, ConnectionRate(m_pFilter->GetPin(kPin)));
    ExpectAgreement(kInt32, kDefaultVolts);
    const kst_test::CapturedSample sample = m_pSink->Pin(kPin)->Samples().back();
    EXPECT_EQ(10u * 4u, sample.data.size()); // 10 ms at 1000 Hz
    ASSERT_TRUE(sample.bTimeValid);
    EXPECT_EQ(100000, sample.tStop - sample.tStart);

    ASSERT_EQ(S_OK, Control()->Stop());
    ASSERT_EQ(S_OK, m_pFilter->SetFrequency(2000.0, 0));
    EXPECT_EQ(2000u, ConnectionRate(m_pFilter->GetPin(kPin)));
    ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(0.02));
    ASSERT_EQ(S_OK, m_pFilter->GetMediaSampleLenTime(&dLength));
    EXPECT_EQ(0.02, dLength);
}

// A rate change whose reconnection downstream refuses fails, and leaves no connection that
// says another rate than the filter reports.
TEST_F(SynthFormatAgreement, ARefusedRateChangeLeavesNoConnectionAtAnotherRate) {
    Connect(kPin);
    m_pSink->Pin(kPin)->m_bRefuseTypes = true;
    EXPECT_TRUE(FAILED(m_pFilter->SetFrequency(4000.0, 0)));
    m_pSink->Pin(kPin)->m_bRefuseTypes = false;
    double dRate = 0.0;
    ASSERT_EQ(S_OK, m_pFilter->GetFrequency(&dRate));
    if (m_pFilter->GetPin(kPin)->IsConnected()) {
        EXPECT_EQ(dRate, static_cast<double>(ConnectionRate(m_pFilter->GetPin(kPin))));
    } else {
        Connect(kPin);
    }
    EXPECT_EQ(dRate, static_cast<double>(ConnectionRate(m_pFilter->GetPin(kPin))));
}

// A downstream filter that passes a preroll count upstream while it holds its own lock, at the
// moment a client's format change asks that filter (under the synthesizer's filter lock) whether
// it accepts the new type: the preroll reaches the synthesizer without its filter lock, so both
// calls end. (Taking the filter lock there made the two threads wait for each other for good.)
TEST_F(SynthFormatAgreement, APrerollFromDownstreamUnderItsLockMeetsNoFilterLock) {
    Connect(kPin);
    std::mutex downstreamLock; // the downstream filter's own lock
    std::mutex mutex;
    std::condition_variable changed;
    bool bHeld = false;
    bool bAsked = false;
    m_pSink->Pin(kPin)->m_onCheckMediaType = [&] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            bAsked = true;
        }
        changed.notify_all();
        const std::lock_guard<std::mutex> own(downstreamLock);
    };
    auto* pPin = static_cast<IKstPin*>(dynamic_cast<CKaiOutputPin*>(m_pFilter->GetPin(kPin)));
    ASSERT_NE(nullptr, pPin);
    HRESULT hrPreroll = E_FAIL;
    std::thread downstream([&] {
        const std::lock_guard<std::mutex> own(downstreamLock);
        std::unique_lock<std::mutex> lock(mutex);
        bHeld = true;
        changed.notify_all();
        changed.wait(lock, [&] { return bAsked; });
        lock.unlock();
        hrPreroll = pPin->SetPrerollSampleCount(64);
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return bHeld; });
    }
    EXPECT_EQ(S_OK, m_pFilter->SetSampleFormat(kPin, 3, 64));
    downstream.join();
    m_pSink->Pin(kPin)->m_onCheckMediaType = nullptr;
    EXPECT_EQ(S_OK, hrPreroll);
    ExpectAgreement(kFloat64, kDefaultVolts);
}

} // namespace
