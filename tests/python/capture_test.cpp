// acquire()'s stores: codes into volts per format, the stamps of every media sample, and
// buffers that hand their bytes over without a copy.
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using kst::python::Capture;
using kst::python::CodesToVolts;
using kst::python::GrowingBuffer;
using kst::recording::SampleFormat;
using kst::recording::SampleSpan;

// Codes of every format against their volts (code x volts per code), extremes included.
TEST(Capture, CodesBecomeVoltsInEveryFormat) {
    const std::int16_t i16[] = {-32768, -1, 0, 32767};
    const std::int32_t i32[] = {INT32_MIN, -1, 0, INT32_MAX};
    const float f32[] = {-1.0f, -0.5f, 0.0f, 0.25f};
    const double f64[] = {-1.0, -1e-9, 0.0, 1.0};
    const struct {
        SampleFormat format;
        const void* codes;
        // Volts per code. With 10.0 / 32768 the code -32768 gives exactly -10 V, while 32767 stays
        // one step short of +10 V.
        double scale;
        double expected[4];
    } kCases[] = {
        {SampleFormat::Int16, i16, 10.0 / 32768, {-10.0, -10.0 / 32768, 0.0, 32767 * 10.0 / 32768}},
        {SampleFormat::Int32, i32, 0x1p-31, {-1.0, -0x1p-31, 0.0, INT32_MAX * 0x1p-31}},
        {SampleFormat::Float32, f32, 5.0, {-5.0, -2.5, 0.0, 1.25}},
        {SampleFormat::Float64, f64, 0.2, {-0.2, -2e-10, 0.0, 0.2}},
    };
    for (const auto& c : kCases) {
        // The loop runs every format through the same checks, so the trace adds the format's
        // number to a failure message.
        SCOPED_TRACE(static_cast<int>(c.format));
        double volts[4] = {};
        CodesToVolts(c.format, c.codes, 4, c.scale, volts);
        for (int i = 0; i < 4; ++i)
            EXPECT_DOUBLE_EQ(volts[i], c.expected[i]) << i;
    }
}

TEST(Capture, StoresValuesAndStampsOfEveryMediaSample) {
    std::vector<kst::cli::SessionChannel> channels(2);
    // The fifth value is the product of the third and fourth, here 10 x 2^-15 volts per code, so
    // code 16384 becomes 5 V. The leading 3 and 7 differ from the positions 0 and 1 by which the
    // tap and the stored stamps address a channel.
    channels[0] = {3, SampleFormat::Int16, 10.0, 0x1p-15, 10.0 * 0x1p-15, 0};
    channels[1] = {7, SampleFormat::Float32, 5.0, 1.0, 5.0, 4};
    // The raw codes are read back below, so keepRaw must be on; the expected count of zero gives
    // no hint of the four values to come.
    Capture capture(channels, /*keepRaw=*/true, /*expectedSamples=*/0);
    const kst::cli::SampleTap tap = capture.Tap();

    const std::int16_t first[] = {0, 16384, -16384};
    const std::int16_t second[] = {32767};
    const float values[] = {0.5f, -0.5f};
    kst::recording::MediaSampleInfo info;
    info.startOfBlock = true;
    tap(0, info, SampleSpan(std::span<const std::int16_t>(first)));
    // The same info object serves every call, so a flag stays set until it is cleared here.
    info.startOfBlock = false;
    info.endOfBlock = true;
    tap(0, info, SampleSpan(std::span<const std::int16_t>(second)));
    tap(0, info, SampleSpan(SampleFormat::Int16, nullptr, 0)); // an empty closing media sample
    tap(1, info, SampleSpan(std::span<const float>(values)));

    auto& stored = capture.Channels();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].samples, 4u);
    ASSERT_EQ(stored[0].mediaSamples.size(), 3u);
    // The first media sample held three values, so the second starts at index 3.
    EXPECT_EQ(stored[0].mediaSamples[1].firstSample, 3u);
    EXPECT_EQ(stored[0].mediaSamples[2].sampleCount, 0u);
    EXPECT_TRUE(stored[0].mediaSamples[0].info.startOfBlock);
    // Volts are doubles whatever the channel's format; the raw buffer is taken in the channel's
    // own format.
    const kst::python::SampleBuffer volts = stored[0].volts.Take(SampleFormat::Float64);
    const kst::python::SampleBuffer raw = stored[0].raw.Take(SampleFormat::Int16);
    ASSERT_EQ(volts.count, 4u);
    ASSERT_EQ(raw.count, 4u);
    const double* v = static_cast<const double*>(volts.data);
    EXPECT_DOUBLE_EQ(v[1], 5.0);
    EXPECT_DOUBLE_EQ(v[2], -5.0);
    EXPECT_EQ(static_cast<const std::int16_t*>(raw.data)[3], 32767);
    const kst::python::SampleBuffer other = stored[1].volts.Take(SampleFormat::Float64);
    ASSERT_EQ(other.count, 2u);
    EXPECT_DOUBLE_EQ(static_cast<const double*>(other.data)[1], -2.5);
    EXPECT_EQ(stored[1].mediaSamples[0].channel, 1u);
}

TEST(Capture, ABufferHandsItsBytesOverAndGrowsPastAnyReservation) {
    GrowingBuffer buffer;
    buffer.Reserve(16);
    for (int i = 0; i < 100000; ++i) {
        // Each pointer is written before the next Extend, so the test does not rely on earlier
        // pointers surviving growth.
        auto* at = static_cast<std::int32_t*>(buffer.Extend(sizeof(std::int32_t)));
        ASSERT_NE(at, nullptr);
        *at = i;
    }
    // Drops the last value written, 99999, which leaves 99999 values ending in 99998.
    buffer.Retract(sizeof(std::int32_t));
    // Extend and Retract work in bytes, and the format given here turns them into a count: 399996
    // / 4 = 99999.
    const kst::python::SampleBuffer taken = buffer.Take(SampleFormat::Int32);
    EXPECT_EQ(buffer.Size(), 0u);
    ASSERT_EQ(taken.count, 99999u);
    const auto* values = static_cast<const std::int32_t*>(taken.data);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(values[99998], 99998);
}

} // namespace
