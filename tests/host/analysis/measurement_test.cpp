// Measurement of the board's own signals: frequency to a small fraction of a bin, amplitude,
// the offset uniform noise and the ratio it implies, across settings and formats; bad input.
#include "measurement.h"
#include "signal_model.h"
#include "synthetic_recording.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kst::analysis {
namespace {

using test::BoardRun;
using test::MakeRecording;

ChannelMeasurement MeasureFirst(const RecordingData& r) {
    const ChannelData& c = r.channels.front();
    return Measure(c.volts, c.sampleRate, c.fullScaleVoltage, Where(r, c));
}

TEST(SignalModel, DefaultSettingsGiveTheBoardsNoiseStatistics) {
    const ExpectedSignal e = ExpectedBoardSignal({2500.0, 0.5, -70.0}, 12800.0, SampleFormat::Float64);
    ASSERT_TRUE(e.valid) << e.problem;
    EXPECT_DOUBLE_EQ(std::pow(10.0, -3.5), e.noiseFactor);
    EXPECT_NEAR(16.78, e.noiseMean / e.noiseFactor, 1e-12);
    EXPECT_NEAR(10.26560, e.noiseRms / e.noiseFactor, 1e-5);
    EXPECT_NEAR(35.56, e.noiseSpan / e.noiseFactor, 1e-12);
    // The stored "SignalToNoiseRatio" of -70 dB is the noise factor; the ratio is 40.74 dB.
    EXPECT_NEAR(40.742, e.snrDb, 0.001);
    EXPECT_DOUBLE_EQ(2500.0, e.tableFrequency); // 51200 periods in 262144 values
}

// Boundary classes: the table's clipping and sign of the amplitude, folding above half the rate,
// the degenerate 0 Hz and rate/2, the read-back gain of the integer formats, invalid settings.
TEST(SignalModel, AmplitudeFrequencyAndFormatRules) {
    struct Case {
        const char* name;
        SignalSettings settings;
        double rate;
        SampleFormat format;
        double amplitude;
        double frequency;
        bool inverted;
    } cases[] = {
        {"amplitude above 1 acts as 1", {1000, 2.0, -70}, 12800, SampleFormat::Float64, 1.0, 1000, false},
        {"negative amplitude inverts", {1000, -0.5, -70}, 12800, SampleFormat::Float64, 0.5, 1000, true},
        {"below -1 stays as it is", {1000, -2.0, -70}, 12800, SampleFormat::Float64, 2.0, 1000, true},
        {"folded above half the rate", {9000, 0.5, -70}, 12800, SampleFormat::Float64, 0.5, 3800, false},
        {"half the rate has no sine", {6400, 0.5, -70}, 12800, SampleFormat::Float64, 0.0, 6400, false},
        {"the rate itself has no sine", {12800, 0.5, -70}, 12800, SampleFormat::Float64, 0.0, 0, false},
        {"Int 16 reads back 32767/32768",
         {1000, 0.5, -70},
         12800,
         SampleFormat::Int16,
         0.5 * 32767 / 32768,
         1000,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ExpectedSignal e = ExpectedBoardSignal(c.settings, c.rate, c.format);
        ASSERT_TRUE(e.valid) << e.problem;
        EXPECT_NEAR(c.amplitude, e.amplitude, 1e-12);
        EXPECT_NEAR(c.frequency, e.frequency, 1e-9);
        EXPECT_EQ(c.inverted, e.inverted);
    }
    EXPECT_FALSE(ExpectedBoardSignal({0.0, 0.5, -70}, 12800, SampleFormat::Int32).valid);
    EXPECT_FALSE(ExpectedBoardSignal({1000, 0.5, -70}, 0.0, SampleFormat::Int32).valid);
    EXPECT_FALSE(ExpectedBoardSignal({1000, std::nan(""), -70}, 12800, SampleFormat::Int32).valid);
}

TEST(SignalModel, SineTableHoldsWholePeriods) {
    EXPECT_EQ(51200, BoardSineTable(2500, 12800).periods);
    EXPECT_EQ(262144, BoardSineTable(2500, 12800).length);
    EXPECT_EQ(20, BoardSineTable(1, 12800).periods);
    EXPECT_EQ(256000, BoardSineTable(1, 12800).length);
    const SineTable high = BoardSineTable(16385, 10240000);
    EXPECT_NEAR(262144, high.length, 400);
    EXPECT_NEAR(static_cast<double>(high.periods) * 10240000.0 / 16385.0, static_cast<double>(high.length), 0.5);
}

// The measurement finds what the board produces: the noise keeps its offset of 16.78 times the
// factor and its span of 35.56 times it, and a zero-mean assumption would be far off.
TEST(Measurement, DefaultRunShowsTheOffsetUniformNoise) {
    const RecordingData r = MakeRecording(BoardRun{});
    const ChannelMeasurement m = MeasureFirst(r);
    const double k = std::pow(10.0, -3.5);
    const double spread = 5.0 / std::sqrt(static_cast<double>(m.samples)); // of the mean, in units of sigma
    EXPECT_NEAR(16.78, m.mean / k, 10.2656 * spread);
    EXPECT_NEAR(10.2656, m.noiseRms / k, 0.05);
    EXPECT_NEAR(35.56, (m.noiseMax - m.noiseMin) / k, 0.01 * 35.56);
    EXPECT_GT(m.mean, 50.0 * m.noiseRms / std::sqrt(static_cast<double>(m.samples)));
    EXPECT_NEAR(40.742, m.snrDb, 0.1);
    EXPECT_NEAR(0.5, m.amplitude, 1e-4);
    EXPECT_NEAR(5.0, m.amplitudeVolts, 1e-3);
}

// Settings across the board's range and the four formats after their conversion. Classes: the
// default; few periods (1 Hz); close to half the rate; the highest rate; clipped and inverted
// amplitude; heavy noise (negative ratio); noise of about one Int 16 code and far below one.
TEST(Measurement, MatchesTheBoardAcrossSettingsAndFormats) {
    struct Case {
        const char* name;
        BoardRun run;
        double frequencyBins; // allowed error in bins
        double snrDb;         // allowed error in dB
    };
    auto run = [](double rate, double f, double a, double snr, SampleFormat format, std::uint32_t mediaSamples = 64) {
        BoardRun r;
        r.sampleRate = rate;
        r.frequency = f;
        r.amplitude = a;
        r.signalToNoiseRatio = snr;
        r.format = format;
        r.mediaSamples = mediaSamples;
        return r;
    };
    const Case cases[] = {
        {"default Int 32", run(12800, 2500, 0.5, -70, SampleFormat::Int32), 0.001, 0.1},
        {"default Int 16", run(12800, 2500, 0.5, -70, SampleFormat::Int16), 0.001, 0.1},
        {"default Float 32", run(12800, 2500, 0.5, -70, SampleFormat::Float32), 0.001, 0.1},
        {"default Float 64", run(12800, 2500, 0.5, -70, SampleFormat::Float64), 0.001, 0.1},
        {"1 Hz, eight periods", run(12800, 1, 0.5, -70, SampleFormat::Int32, 100), 0.001, 0.1},
        {"close to half the rate", run(12800, 6300.7, 0.3, -70, SampleFormat::Int32), 0.001, 0.1},
        {"highest rate", run(10240000, 16385, 0.5, -80, SampleFormat::Int32), 0.001, 0.1},
        {"amplitude 2 clips to 1", run(48000, 1234.5, 2.0, -90, SampleFormat::Float64), 0.001, 0.1},
        {"inverted amplitude", run(48000, 1234.5, -0.5, -60, SampleFormat::Float32), 0.001, 0.1},
        {"heavy noise", run(12800, 2500, 0.5, -20, SampleFormat::Float64), 0.03, 0.2},
        {"noise of an Int 16 code", run(12800, 1000, 0.5, -110, SampleFormat::Int16), 0.001, 0.5},
        {"noise far below an Int 16 code", run(12800, 1000, 0.5, -150, SampleFormat::Int16), 0.001, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordingData r = MakeRecording(c.run);
        const ChannelMeasurement m = MeasureFirst(r);
        const ExpectedSignal e = ExpectedBoardSignal(test::SettingsOf(c.run), c.run.sampleRate, c.run.format);
        ASSERT_TRUE(e.valid) << e.problem;
        EXPECT_NEAR(e.frequency, m.frequency, c.frequencyBins * m.binWidth);
        const double spread = e.noiseRms / std::sqrt(static_cast<double>(m.samples));
        EXPECT_NEAR(e.amplitude, m.amplitude,
                    std::max(2e-3 * e.amplitude, 4.0 * CodeStep(c.run.format)) + 5.0 * std::sqrt(2.0) * spread);
        EXPECT_NEAR(e.snrDb, m.snrDb, c.snrDb);
        EXPECT_NEAR(e.noiseMean, m.mean, std::max(0.02 * e.noiseMean, 2.0 * CodeStep(c.run.format)) + 5.0 * spread);
    }
}

// Pure sines between bins: the fit's frequency is exact to far below a bin, and the FFT peak
// interpolation it starts from to a few hundredths.
TEST(Measurement, FrequencyBetweenBins) {
    constexpr std::size_t n = 4096;
    constexpr double rate = 48000.0;
    for (const double offset : {0.0, 0.25, 0.5, 0.75}) {
        SCOPED_TRACE(offset);
        BoardRun run;
        run.sampleRate = rate;
        run.frequency = (100.0 + offset) * rate / n;
        run.amplitude = 0.9;
        run.signalToNoiseRatio = -400;
        const auto values = test::BoardValues(run, n);
        const ChannelMeasurement m = Measure(values.front(), rate, 1.0, "sine");
        EXPECT_NEAR(run.frequency, m.frequency, 1e-6 * m.binWidth);
        EXPECT_NEAR(run.frequency, m.fftFrequency, 0.02 * m.binWidth);
        EXPECT_NEAR(0.9, m.amplitude, 1e-9);
    }
}

TEST(Measurement, SpectrumReadsFullScaleAsZeroDb) {
    constexpr std::size_t n = 8192;
    std::vector<double> volts(n);
    for (std::size_t i = 0; i < n; ++i)
        volts[i] = 5.0 * std::sin(2.0 * std::numbers::pi * 512.0 * i / n);
    const Spectrum s = AmplitudeSpectrum(volts, 8192.0, 10.0, "sine");
    ASSERT_EQ(n / 2 + 1, s.levelDb.size());
    EXPECT_DOUBLE_EQ(1.0, s.binWidth);
    EXPECT_NEAR(20.0 * std::log10(0.5), s.levelDb[512], 1e-9);
    EXPECT_LT(s.levelDb[600], -200.0);
}

// Each bad input names the file and channel and says what is wrong.
TEST(Measurement, BadInputGivesClearErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> withNan(64, 0.1);
    withNan[5] = nan;
    std::vector<double> withInf(64, 0.1);
    withInf[7] = -inf;
    const std::vector<double> ok(64, 0.1);
    struct Case {
        const char* name;
        std::vector<double> volts;
        double rate;
        double fullScale;
        const char* message;
    } cases[] = {
        {"empty", {}, 12800, 10, "holds no samples"},
        {"one sample", {0.5}, 12800, 10, "holds only 1 sample; at least 16"},
        {"fifteen samples", std::vector<double>(15, 0.5), 12800, 10, "holds only 15 samples"},
        {"NaN", withNan, 12800, 10, "sample 5 is NaN"},
        {"infinite", withInf, 12800, 10, "sample 7 is infinite"},
        {"zero rate", ok, 0, 10, "sample rate"},
        {"NaN rate", ok, nan, 10, "sample rate"},
        {"negative full scale", ok, 12800, -1, "full-scale voltage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            (void)Measure(c.volts, c.rate, c.fullScale, "run.h5: Channel3");
            ADD_FAILURE() << "no error";
        } catch (const AnalysisError& e) {
            EXPECT_EQ("run.h5: Channel3", e.Where());
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
            EXPECT_EQ(0u, std::string(e.what()).find("run.h5: Channel3: ")) << e.what();
        }
    }
}

} // namespace
} // namespace kst::analysis
