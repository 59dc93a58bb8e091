// The level meter on delivered data of known shape: a sine of known amplitude and frequency in
// each sample format, with noise around its crossings; preroll and overrange; empty frames.
#include "level_meter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <type_traits>
#include <vector>

namespace {

using namespace kst::cli;
using kst::recording::MediaSampleInfo;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

constexpr double kRate = 48000.0;
constexpr double kRange = 10.0; // volts full scale

// `count` values of amplitude * sin(2 pi f t) + noise (fractions of full scale) from value
// `first` on, as codes of T (`codes` per full scale); the noise is a fixed pseudo-random sequence.
template <typename T>
std::vector<T> Sine(double amplitude, double frequency, double noise, std::size_t first, std::size_t count,
                    double codes) {
    std::vector<T> values;
    std::uint32_t state = 12345u + static_cast<std::uint32_t>(first);
    for (std::size_t i = first; i < first + count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double n = noise * (static_cast<double>(state >> 8) / double(1u << 24) * 2.0 - 1.0);
        const double v = amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate) + n;
        if constexpr (std::is_floating_point_v<T>)
            values.push_back(static_cast<T>(v * codes));
        else
            values.push_back(static_cast<T>(std::lround(v * codes)));
    }
    return values;
}

// Feeds `seconds` of the sine in media samples of 1200 values, as the pin delivers them.
template <typename T>
void Feed(LevelMeter& meter, double seconds, double codes, std::size_t& at) {
    MediaSampleInfo info;
    info.scaleNorm = 1.0 / codes;
    info.scaleVolt = kRange / codes;
    const auto total = static_cast<std::size_t>(seconds * kRate);
    for (std::size_t done = 0; done < total; done += 1200, at += 1200) {
        const std::vector<T> values = Sine<T>(0.5, 1000.0, 0.002, at, 1200, codes);
        meter.Add(0, info, SampleSpan(std::span<const T>(values)));
    }
}

template <typename T>
void CheckFormat(double codes) {
    LevelMeter meter({{3, kRange, 1000.0}}, kRate);
    std::size_t at = 0;
    // The first frame sets the threshold that keeps the noise at the crossings from counting.
    Feed<T>(meter, 0.25, codes, at);
    meter.TakeFrame();
    Feed<T>(meter, 0.25, codes, at);
    const std::vector<MeterReading> frame = meter.TakeFrame();
    ASSERT_EQ(1u, frame.size());
    const MeterReading& r = frame[0];
    EXPECT_EQ(3, r.number);
    EXPECT_EQ(12000u, r.samples);
    EXPECT_NEAR(5.0, r.peakVolts, 0.02);
    EXPECT_NEAR(5.0 / std::sqrt(2.0), r.rmsVolts, 0.01);
    EXPECT_NEAR(-6.02, r.peakDbfs, 0.05);
    EXPECT_NEAR(-9.03, r.rmsDbfs, 0.05);
    EXPECT_FALSE(r.overrange);
    EXPECT_EQ(1000.0, r.setFrequency);
    ASSERT_TRUE(r.measuredFrequency.has_value());
    EXPECT_NEAR(1000.0, *r.measuredFrequency, 0.2);
}

TEST(LevelMeter, PeakRmsAndFrequencyOfASineInEachFormat) {
    {
        SCOPED_TRACE("int16");
        CheckFormat<std::int16_t>(32768.0);
    }
    {
        SCOPED_TRACE("int32");
        CheckFormat<std::int32_t>(2147483647.0);
    }
    {
        SCOPED_TRACE("float32");
        CheckFormat<float>(1.0);
    }
    {
        SCOPED_TRACE("float64");
        CheckFormat<double>(1.0);
    }
}

// Preroll values are not levels of the frame; an overrange flag marks it; a frame without data
// reads as such and has no frequency; every channel keeps its own levels.
TEST(LevelMeter, PrerollOverrangeEmptyFramesAndChannelsApart) {
    LevelMeter meter({{1, kRange, 50.0}, {2, 1.0, 50.0}}, kRate);
    MediaSampleInfo info;
    const std::vector<double> loud(100, 0.9), quiet(100, 0.1);
    info.preroll = true;
    meter.Add(0, info, SampleSpan(std::span<const double>(loud)));
    info.preroll = false;
    meter.Add(0, info, SampleSpan(std::span<const double>(quiet)));
    info.overrange = true;
    meter.Add(1, info, SampleSpan(std::span<const double>(loud)));
    std::vector<MeterReading> frame = meter.TakeFrame();
    ASSERT_EQ(2u, frame.size());
    EXPECT_EQ(100u, frame[0].samples);
    EXPECT_NEAR(1.0, frame[0].peakVolts, 1e-12);
    EXPECT_FALSE(frame[0].overrange);
    EXPECT_FALSE(frame[0].measuredFrequency.has_value());
    EXPECT_NEAR(0.9, frame[1].peakVolts, 1e-12);
    EXPECT_TRUE(frame[1].overrange);

    const std::vector<std::string> lines = MeterLines(frame);
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ(std::string::npos, lines[1].find("OVER")) << lines[1];
    EXPECT_NE(std::string::npos, lines[2].find("OVER")) << lines[2];

    frame = meter.TakeFrame();
    EXPECT_EQ(0u, frame[0].samples);
    EXPECT_FALSE(frame[1].overrange);
    EXPECT_NE(std::string::npos, MeterLines(frame)[1].find("no data")) << MeterLines(frame)[1];
}

} // namespace
