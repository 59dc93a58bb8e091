// The synthesizer paced by its real periodic timer, as an acquisition application runs it:
// sixteen channels in all four sample formats and several input ranges stream continuously into
// a capturing sink until every pin holds a number of media samples; a stop request then ends
// the sequence and the graph stops. What arrived is checked sample by sample. Every wait is
// event-driven and guarded by a watchdog that turns a hang into a failure.
#include "capture_sink.h"
#include "module_support.h"

#include <com_checks.h>
#include <mmtimer_testing.h>
#include <wide_text.h>

#include <baseclasses/mediatype.h>
#include <kairon/kstdaq.h>
#include <platform/kernel.h>
#include <platform/registry.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using kst_test::IsReleased;
using module_test::CNotifyCounter;

namespace {

constexpr auto kHangGuard = std::chrono::seconds(30);
constexpr int kChannels = 16;
constexpr int kSequenceIndex = 3;
// Data media samples every pin must have received before the stop request.
constexpr std::size_t kMediaSamples = 10;

// The four sample formats: what one stored code stands for, the factor the conversion
// multiplies by, and how far a decoded value may lie from the board's value.
struct Format {
    WORD wTag;
    WORD wBits;
    double dScaleNorm;    // full-scale fraction per code, as the sample properties report it
    double dCodesPerUnit; // the conversion's factor
    double dTolerance;
};
const Format kFormats[] = {
    {0xB370, 16, 0x1p-15, 32767.0, 2.0 / 32767.0},
    {0xB370, 32, 0x1p-31, 2147483647.0, 1e-9},
    {3, 32, 1.0, 1.0, 1e-6},
    {3, 64, 1.0, 1.0, 1e-9},
};
// The eight input ranges in volts, in the order of their gain codes.
const double kRanges[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};

// Each format meets four ranges, each range two formats.
const Format& FormatOf(int i) { return kFormats[i % 4]; }
double RangeOf(int i) { return kRanges[(i / 2) % 8]; }

// Acquisitions at two rates: the signal frequency is a 32nd of the rate, so that every media
// sample holds whole periods and the sine reaches its amplitude exactly.
struct Case {
    const char* pszName;
    double dRate;
    double dMediaSampleLen;   // seconds
    DWORD dwSamples;          // samples per media sample
    REFERENCE_TIME tDuration; // of one media sample, 100-ns units
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.pszName; }
const Case kCases[] = {
    {"Rate12800Length10ms", 12800.0, 0.01, 128, 100000},
    {"Rate25600Length20ms", 25600.0, 0.02, 512, 200000},
};

// The signal settings the board reads at its start. It reads them as single precision.
constexpr double kAmplitude = static_cast<double>(0.8f);
constexpr double kNoiseFactor = 0.001; // -60 dB
// The noise term spans -1.0 to 34.56 times the noise factor.
constexpr double kNoiseLow = -1.0 * kNoiseFactor;
constexpr double kNoiseHigh = 34.56 * kNoiseFactor;

// The board values of a sample, in full-scale fractions.
std::vector<double> Decode(const kst_test::CapturedSample& sample, const Format& format) {
    std::vector<double> values;
    const auto take = [&](auto typed) {
        for (auto v : sample.Values<decltype(typed)>())
            values.push_back(static_cast<double>(v) / format.dCodesPerUnit);
    };
    if (format.wTag == 3 && format.wBits == 64) {
        take(double{});
    } else if (format.wTag == 3) {
        take(float{});
    } else if (format.wBits == 16) {
        take(std::int16_t{});
    } else {
        take(std::int32_t{});
    }
    return values;
}

REFERENCE_TIME SystemTime() {
    FILETIME ft{};
    GetSystemTimeAsFileTime(&ft);
    return static_cast<REFERENCE_TIME>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// Turns a hang into a failure: unless it goes out of scope within kHangGuard, it reports what
// the test was waiting for, with the progress so far, and ends the program.
class CWatchdog {
public:
    CWatchdog(std::string what, std::function<std::string()> progress)
        : m_what(std::move(what)), m_progress(std::move(progress)), m_thread([this] { Guard(); }) {}
    ~CWatchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_bDisarmed = true;
        }
        m_disarmed.notify_all();
        m_thread.join();
    }
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

private:
    void Guard() {
        std::unique_lock lock(m_mutex);
        if (m_disarmed.wait_for(lock, kHangGuard, [this] { return m_bDisarmed; })) return;
        std::fprintf(stderr, "watchdog: still waiting for %s after %lld s; %s\n", m_what.c_str(),
                     static_cast<long long>(kHangGuard.count()), m_progress().c_str());
        std::fflush(stderr);
        std::abort();
    }
    const std::string m_what;
    const std::function<std::string()> m_progress;
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_bDisarmed = false; // guarded by m_mutex
    std::thread m_thread;     // last: starts once the members above exist
};

template <class T>
CComPtr<T> Query(IUnknown* p, REFIID riid) {
    CComPtr<T> result;
    EXPECT_EQ(S_OK, p->QueryInterface(riid, reinterpret_cast<void**>(&result)));
    return result;
}

class RealTimerAcquisition : public module_test::StoreTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(S_OK, kst_test::ComponentsModule().pfnRegisterServer());
        ASSERT_EQ(S_OK, kst_test::SynthesizerModule().pfnRegisterServer());
        ASSERT_TRUE(MmTimerTestUseManualClock(FALSE)) << "a timer of an earlier test still runs";
    }
    void TearDown() override {
        EXPECT_EQ(0u, MmTimerTestLiveThreads());
        EXPECT_EQ(S_OK, kst_test::SynthesizerModule().pfnCanUnloadNow());
        StoreTest::TearDown();
    }
    // The board's signal settings in this test's store: a 32nd of the rate, amplitude 0.8, -60 dB.
    static void StoreSignalSettings(double dRate) {
        HKEY hKey = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kairon\\KstMultipleChSynth", 0,
                                                 nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr));
        const std::pair<LPCWSTR, std::u16string> values[] = {
            {u"SignalFrequency", kst_test::AsciiToWide(std::to_string(static_cast<int>(dRate / 32.0)))},
            {u"SignalNormalizedAmplitude", u"0.8"},
            {u"SignalToNoiseRatio", u"-60"},
        };
        for (const auto& [pszName, text] : values) {
            EXPECT_EQ(ERROR_SUCCESS,
                      RegSetValueExW(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                     static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR))));
        }
        RegCloseKey(hKey);
    }
};

// The connection's media type describes the pin's format: one channel at the rate, the bytes
// of one value per block, fixed-size samples.
void ExpectConnectionFormat(IPin* pPin, const Format& format, double dRate) {
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(S_OK, pPin->ConnectionMediaType(&mt));
    EXPECT_EQ(MEDIATYPE_Audio, mt.majortype);
    EXPECT_EQ(AudioSubtypeFromFormatTag(format.wTag), mt.subtype);
    EXPECT_EQ(FORMAT_WaveFormatEx, mt.formattype);
    EXPECT_TRUE(mt.bFixedSizeSamples);
    EXPECT_FALSE(mt.bTemporalCompression);
    EXPECT_EQ(format.wBits / 8u, mt.lSampleSize);
    ASSERT_EQ(sizeof(WAVEFORMATEX), mt.cbFormat);
    ASSERT_NE(nullptr, mt.pbFormat);
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, sizeof wfx);
    const DWORD dwBytes = format.wBits / 8u;
    EXPECT_EQ(format.wTag, static_cast<WORD>(wfx.wFormatTag));
    EXPECT_EQ(1u, static_cast<DWORD>(wfx.nChannels));
    EXPECT_EQ(static_cast<DWORD>(dRate), static_cast<DWORD>(wfx.nSamplesPerSec));
    EXPECT_EQ(dwBytes, static_cast<DWORD>(wfx.nBlockAlign));
    EXPECT_EQ(dwBytes * static_cast<DWORD>(dRate), static_cast<DWORD>(wfx.nAvgBytesPerSec));
    EXPECT_EQ(format.wBits, static_cast<WORD>(wfx.wBitsPerSample));
    EXPECT_EQ(0u, static_cast<DWORD>(wfx.cbSize));
    FreeMediaType(mt);
}

// Waits until the pin has received its closing sample (empty, or marked as the end of the
// sequence) at or after position nFrom; returns the number of samples up to and including it.
std::size_t WaitForClosingSample(kst_test::CCapturePin* pPin, std::size_t nFrom) {
    for (std::size_t n = nFrom;; ++n) {
        pPin->WaitForSamples(n + 1);
        const kst_test::CapturedSample sample = pPin->Samples()[n];
        if (sample.data.empty() || sample.props.bEndOfSequence) return n + 1;
    }
}

// The samples one pin received, closing sample last, against the case and pin 0's times.
void ExpectStream(const Case& c, int i, const std::vector<kst_test::CapturedSample>& samples,
                  const std::vector<kst_test::CapturedSample>& first) {
    const Format& format = FormatOf(i);
    const std::size_t nData = first.size() - 1;
    ASSERT_EQ(nData + 1, samples.size());
    const double dFrequency = static_cast<double>(static_cast<int>(c.dRate / 32.0));
    std::size_t nValue = 0; // position of the next value in the pin's stream
    std::size_t nOffSignal = 0;
    std::size_t nFirstOffSignal = 0;
    double dMaxVolts = 0.0;
    for (std::size_t j = 0; j < samples.size(); ++j) {
        SCOPED_TRACE(j);
        const kst_test::CapturedSample& s = samples[j];
        const bool bClosing = j == nData;
        ASSERT_TRUE(s.bHasProperties);
        EXPECT_TRUE(s.bTimeValid);
        EXPECT_FALSE(s.bPreroll);
        EXPECT_EQ(j == 0, s.bDiscontinuity);
        EXPECT_EQ(j == 0, s.props.bStartOfBlock != FALSE);
        EXPECT_EQ(j == 0, s.props.bStartOfSequence != FALSE);
        EXPECT_EQ(bClosing, s.props.bEndOfBlock != FALSE);
        EXPECT_EQ(bClosing, s.props.bEndOfSequence != FALSE);
        EXPECT_EQ(0, s.props.lBlockIndex);
        EXPECT_EQ(kSequenceIndex, s.props.lSequenceIndex);
        EXPECT_FALSE(s.props.bOverrange);
        EXPECT_EQ(format.dScaleNorm, s.props.dScaleNorm);
        EXPECT_EQ(RangeOf(i) * format.dScaleNorm, s.props.dScaleVolt);
        EXPECT_EQ(s.props.dScaleVolt, s.props.dScaleVoltCopy);
        EXPECT_TRUE(s.props.bMediaTimesValid);
        EXPECT_EQ(first[j].tStart, s.tStart);
        EXPECT_EQ(first[j].tStop, s.tStop);
        if (j == 0) {
            EXPECT_EQ(0.0, s.props.dMediaStart);
        } else {
            EXPECT_EQ(samples[j - 1].tStop, s.tStart);
            EXPECT_EQ(samples[j - 1].props.dMediaStop, s.props.dMediaStart);
        }
        if (bClosing) {
            EXPECT_TRUE(s.data.empty());
            EXPECT_EQ(s.tStart, s.tStop);
            EXPECT_EQ(s.props.dMediaStart, s.props.dMediaStop);
            continue;
        }
        EXPECT_EQ(c.dwSamples * format.wBits / 8u, s.data.size());
        EXPECT_EQ(c.tDuration, s.tStop - s.tStart);
        EXPECT_NEAR(c.dMediaSampleLen, s.props.dMediaStop - s.props.dMediaStart, 1e-9);
        for (double v : Decode(s, format)) {
            const double dSine =
                std::sin(static_cast<double>(nValue) * 2.0 * std::numbers::pi * dFrequency / c.dRate) * kAmplitude;
            const double dNoise = v - dSine;
            if (dNoise < kNoiseLow - format.dTolerance || dNoise > kNoiseHigh + format.dTolerance) {
                if (nOffSignal++ == 0) nFirstOffSignal = nValue;
            }
            dMaxVolts = std::max(dMaxVolts, std::fabs(v * format.dCodesPerUnit * s.props.dScaleVolt));
            ++nValue;
        }
    }
    EXPECT_EQ(nData * c.dwSamples, nValue);
    EXPECT_EQ(0u, nOffSignal) << "first at value " << nFirstOffSignal;
    EXPECT_LE(dMaxVolts, 0.84 * RangeOf(i));
}

// Stops a running graph when the test bails out early, so that no acquisition outlives it.
class CGraphStopper {
public:
    explicit CGraphStopper(IMediaControl* pControl) : m_pControl(pControl) {}
    ~CGraphStopper() {
        if (m_pControl != nullptr) m_pControl->Stop();
    }
    CGraphStopper(const CGraphStopper&) = delete;
    CGraphStopper& operator=(const CGraphStopper&) = delete;
    void Disarm() { m_pControl = nullptr; }

private:
    IMediaControl* m_pControl;
};

// Continuous acquisition (no block length): one endless block that the stop request closes.
// Per pin, downstream:
// - data samples carry exactly rate x media sample length values in the pin's format, with the
//   scale factors of its format and range, no overrange, block 0 of the started sequence;
// - the first one alone is a discontinuity and starts the block and the sequence; none ends one;
// - reference times are gapless from a wall-clock start, one media sample long each, and equal
//   on every pin; media times run gapless from 0.0;
// - the values, concatenated, are the stored sine (amplitude 0.8 of full scale, a 32nd of the
//   rate, phase 0 at the first value, the same on every channel) plus noise within its span
//   of -1.0 to 34.56 times 10^(-60/20); so every value, in volts, lies within 84 % of the range;
// - after the stop request one empty sample follows that ends the block and the sequence at the
//   last data sample's stop time, and nothing after it; stop state 4, without a notification.
TEST_P(RealTimerAcquisition, StreamsSixteenChannelsUntilAStopRequest) {
    const Case& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StoreSignalSettings(c.dRate));

    CComPtr<IBaseFilter> filter;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_KstMultipleChSynth, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                     reinterpret_cast<void**>(&filter)));
    CComPtr<IKstDaqCommon2> common = Query<IKstDaqCommon2>(filter, IID_IKstDaqCommon2);
    CComPtr<IKstDaqSampling7> sampling = Query<IKstDaqSampling7>(filter, IID_IKstDaqSampling7);
    CComPtr<IKstTrigger5> trigger = Query<IKstTrigger5>(filter, IID_IKstTrigger5);
    CComPtr<IKstSequence2> sequence = Query<IKstSequence2>(filter, IID_IKstSequence2);
    ASSERT_TRUE(common && sampling && trigger && sequence);

    ASSERT_EQ(S_OK, common->OpenDevice(0, 0));
    ASSERT_EQ(S_OK, sampling->SetFrequency(c.dRate, 0));
    ASSERT_EQ(S_OK, sampling->SetMediaSampleLenTime(c.dMediaSampleLen));
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(S_OK, sampling->SetSampleFormat(i, FormatOf(i).wTag, FormatOf(i).wBits));
        ASSERT_EQ(S_OK, sampling->SetChannelInputRange(i, RangeOf(i)));
        ASSERT_EQ(S_OK, sampling->SetChannelEnable(i, TRUE));
    }
    ASSERT_EQ(S_OK, trigger->SetSamplesPerBlock(0, 0));
    ASSERT_EQ(S_OK, trigger->SetBlockCount(0));

    CComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK, CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                     reinterpret_cast<void**>(&graph)));
    kst_test::CCaptureSink* pSink = kst_test::CCaptureSink::Create(kChannels);
    ASSERT_EQ(S_OK, graph->AddFilter(filter, u"Synthesizer"));
    ASSERT_EQ(S_OK, graph->AddFilter(pSink, u"Sink"));
    {
        CComPtr<IEnumPins> pins;
        ASSERT_EQ(S_OK, filter->EnumPins(&pins));
        for (int i = 0; i < kChannels; ++i) {
            SCOPED_TRACE(i);
            CComPtr<IPin> pin;
            ASSERT_EQ(S_OK, pins->Next(1, &pin, nullptr));
            ASSERT_EQ(S_OK, graph->ConnectDirect(pin, pSink->Pin(i), nullptr));
            ExpectConnectionFormat(pin, FormatOf(i), c.dRate);
        }
    }

    CNotifyCounter* pCounter = CNotifyCounter::Create();
    CComPtr<IConnectionPoint> point;
    DWORD dwCookie = 0;
    {
        CComPtr<IConnectionPointContainer> container =
            Query<IConnectionPointContainer>(filter, IID_IConnectionPointContainer);
        ASSERT_TRUE(container);
        ASSERT_EQ(S_OK, container->FindConnectionPoint(IID_IKstNotifyClient, &point));
        ASSERT_EQ(S_OK, point->Advise(static_cast<IKstNotifyClient*>(pCounter), &dwCookie));
    }
    const auto progress = [pSink] {
        std::string text = "samples per pin:";
        for (int i = 0; i < kChannels; ++i)
            text += " " + std::to_string(pSink->Pin(i)->Accepted());
        return text;
    };

    CComPtr<IMediaControl> control = Query<IMediaControl>(graph, IID_IMediaControl);
    ASSERT_TRUE(control);
    CGraphStopper stopper(control);
    ASSERT_EQ(S_OK, control->Run());
    const REFERENCE_TIME tBeforeStart = SystemTime();
    ASSERT_EQ(S_OK, sequence->StartSequence(kSequenceIndex, 0.0));
    {
        CWatchdog watchdog(std::to_string(kMediaSamples) + " media samples on every pin", progress);
        for (int i = 0; i < kChannels; ++i)
            pSink->Pin(i)->WaitForSamples(kMediaSamples);
    }
    const REFERENCE_TIME tAfterData = SystemTime();

    EXPECT_EQ(S_OK, sequence->Stop(0.0));
    std::vector<std::size_t> received(kChannels);
    {
        CWatchdog watchdog("the closing sample on every pin", progress);
        for (int i = 0; i < kChannels; ++i)
            received[static_cast<std::size_t>(i)] = WaitForClosingSample(pSink->Pin(i), 0);
    }
    INT iState = 0;
    EXPECT_EQ(S_OK, trigger->GetStopState(&iState));
    EXPECT_EQ(4, iState); // stopped at once
    EXPECT_EQ(S_OK, trigger->GetTriggerState(&iState));
    EXPECT_EQ(1, iState); // free running: never armed
    EXPECT_EQ(0, pCounter->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    EXPECT_EQ(0, pCounter->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE));
    {
        CWatchdog watchdog("the graph to stop", progress);
        ASSERT_EQ(S_OK, control->Stop());
    }
    stopper.Disarm();

    // Every pin took part in every pass: as many data samples as pin 0, then the closing one.
    const std::vector<kst_test::CapturedSample> first = pSink->Pin(0)->Samples();
    ASSERT_GE(first.size(), kMediaSamples + 1);
    EXPECT_GE(first.front().tStart, tBeforeStart - 10000000); // wall-clock times, give or take 1 s
    EXPECT_LE(first.front().tStart, tAfterData + 10000000);
    for (int i = 0; i < kChannels; ++i) {
        SCOPED_TRACE(i);
        const std::vector<kst_test::CapturedSample> samples = pSink->Pin(i)->Samples();
        EXPECT_EQ(received[static_cast<std::size_t>(i)], samples.size()) << "a sample after the closing one";
        ExpectStream(c, i, samples, first);
    }

    {
        CWatchdog watchdog("the objects to be released", progress);
        EXPECT_EQ(S_OK, point->Unadvise(dwCookie));
        point.Release();
        control.Release();
        common.Release();
        sampling.Release();
        trigger.Release();
        sequence.Release();
        EXPECT_TRUE(IsReleased(graph.Detach()));
        EXPECT_TRUE(IsReleased(static_cast<IBaseFilter*>(pSink)));
        EXPECT_TRUE(IsReleased(filter.Detach()));
        EXPECT_TRUE(IsReleased(static_cast<IKstNotifyClient*>(pCounter)));
    }
}

INSTANTIATE_TEST_SUITE_P(Continuous, RealTimerAcquisition, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.pszName); });

} // namespace
