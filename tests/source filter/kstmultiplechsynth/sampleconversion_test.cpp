// Tests of the sample conversion kernels: the stored value of each format, saturation and NaN,
// the peak, ring reading, and the vector kernels against the scalar reference.
#include "sampleconversion.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using SampleConversion::Format;
using SampleConversion::VectorUnit;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

const char* Name(Format f) {
    switch (f) {
    case Format::None:
        return "None";
    case Format::Int16:
        return "Int16";
    case Format::Int32:
        return "Int32";
    case Format::Float32:
        return "Float32";
    case Format::Float64:
        return "Float64";
    }
    return "?";
}

// Reads value i of a converted buffer as a double (integers exactly, floats widened).
double StoredValue(Format f, const std::vector<unsigned char>& bytes, std::size_t offset, int i) {
    const unsigned char* p = bytes.data() + offset + static_cast<std::size_t>(i) * SampleConversion::BytesPerValue(f);
    switch (f) {
    case Format::Int16: {
        std::int16_t s;
        std::memcpy(&s, p, sizeof(s));
        return s;
    }
    case Format::Int32: {
        std::int32_t s;
        std::memcpy(&s, p, sizeof(s));
        return s;
    }
    case Format::Float32: {
        float s;
        std::memcpy(&s, p, sizeof(s));
        return s;
    }
    case Format::Float64: {
        double s;
        std::memcpy(&s, p, sizeof(s));
        return s;
    }
    case Format::None:
        break;
    }
    return 0.0;
}

bool SameValue(double expected, double actual) {
    if (std::isnan(expected)) return std::isnan(actual);
    return std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual);
}

// The kernels as a test sees them: the scalar reference and the block kernels on both units.
enum class Kernel { Scalar, Baseline, Widest };
constexpr Kernel kKernels[] = {Kernel::Scalar, Kernel::Baseline, Kernel::Widest};
const char* Name(Kernel k) { return k == Kernel::Scalar ? "scalar" : k == Kernel::Baseline ? "baseline" : "widest"; }

double Convert(Kernel k, Format f, const double* in, int n, void* out, double peak) {
    if (k == Kernel::Scalar) return SampleConversion::ConvertBlockScalar(f, in, n, out, peak);
    return SampleConversion::ConvertBlock(f, in, n, out, peak,
                                          k == Kernel::Baseline ? VectorUnit::Baseline : VectorUnit::Widest);
}

TEST(SampleConversionTest, FormatsOfTagAndBits) {
    struct Case {
        WORD tag, bits;
        Format format;
        int bytes;
    } const cases[] = {
        {0xB370, 16, Format::Int16, 2}, {0xB370, 32, Format::Int32, 4}, {3, 32, Format::Float32, 4},
        {3, 64, Format::Float64, 8},    {0xB370, 64, Format::None, 0},  {3, 16, Format::None, 0},
        {1, 16, Format::None, 0},       {0xB370, 24, Format::None, 0},  {0xFFFE, 32, Format::None, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tag " << c.tag << " bits " << c.bits);
        EXPECT_EQ(c.format, SampleConversion::FormatOf(c.tag, c.bits));
        EXPECT_EQ(c.bytes, SampleConversion::BytesPerValue(c.format));
    }
}

// The stored value of one board value, per format. Classes: the four named points of each
// integer format, zero and the smallest steps around it (the asymmetric truncation), values just
// beyond +-1.0 that would wrap, far beyond, infinities and NaN; for the floats, exact values,
// round-to-nearest-even at a tie and just above it, overflow of single precision, signed zero.
// Every case runs through the scalar reference and both vector units, at vector and tail lanes.
TEST(SampleConversionTest, StoredValueTable) {
    struct Case {
        Format format;
        double v;
        double stored;
    } const cases[] = {
        {Format::Int16, 1.0, 32767},
        {Format::Int16, -1.0, -32766},
        {Format::Int16, 0.5, 16384},
        {Format::Int16, -0.5, -16383},
        {Format::Int16, 0.0, 0},
        {Format::Int16, 1.0 / 32767.0, 1},   // 1.5 truncates to 1
        {Format::Int16, -1.0 / 32767.0, 0},  // -0.5 truncates to 0
        {Format::Int16, -2.0 / 32767.0, -1}, // -1.5 truncates to -1
        {Format::Int16, 0.4 / 32767.0, 0},
        {Format::Int16, 1.00002, 32767},   // 32768.15: would wrap to -32768
        {Format::Int16, -1.00003, -32767}, // still inside the range
        {Format::Int16, -1.0001, -32768},  // -32769.3 saturates
        {Format::Int16, 1.5, 32767},
        {Format::Int16, -3.0, -32768},
        {Format::Int16, 1e300, 32767},
        {Format::Int16, kInf, 32767},
        {Format::Int16, -kInf, -32768},
        {Format::Int16, kNaN, 0},
        {Format::Int32, 1.0, 2147483647},
        {Format::Int32, -1.0, -2147483646},
        {Format::Int32, 0.5, 1073741824},
        {Format::Int32, -0.5, -1073741823},
        {Format::Int32, 0.0, 0},
        {Format::Int32, -2.0 / 2147483647.0, -1},
        {Format::Int32, 1.0000001, 2147483647}, // would wrap to a negative code
        {Format::Int32, -1.0000001, -2147483648.0},
        {Format::Int32, 2.0, 2147483647},
        {Format::Int32, -1e10, -2147483648.0},
        {Format::Int32, kInf, 2147483647},
        {Format::Int32, -kInf, -2147483648.0},
        {Format::Int32, kNaN, 0},
        {Format::Float32, 0.5, 0.5},
        {Format::Float32, -1.0, -1.0},
        {Format::Float32, 1.0 + 0x1p-24, 1.0},                     // tie: to even
        {Format::Float32, 1.0 + 3 * 0x1p-24, 1.0 + 0x1p-22},       // tie: to even, upwards
        {Format::Float32, 1.0 + 0x1p-24 + 0x1p-40, 1.0 + 0x1p-23}, // above the tie: up
        {Format::Float32, 0.1, static_cast<double>(0.1f)},
        {Format::Float32, 1e39, kInf},
        {Format::Float32, -0.0, -0.0},
        {Format::Float32, kNaN, kNaN},
        {Format::Float64, 0.1, 0.1},
        {Format::Float64, -1.0000001, -1.0000001},
        {Format::Float64, 5e-324, 5e-324},
        {Format::Float64, -0.0, -0.0},
        {Format::Float64, -kInf, -kInf},
        {Format::Float64, kNaN, kNaN},
    };
    constexpr int kBlock = 19; // two vector steps and a tail of three
    for (const Case& c : cases) {
        for (Kernel k : kKernels) {
            SCOPED_TRACE(::testing::Message() << Name(c.format) << " " << c.v << " " << Name(k));
            const std::vector<double> in(kBlock, c.v);
            std::vector<unsigned char> out(kBlock * 8, 0xA5);
            Convert(k, c.format, in.data(), kBlock, out.data(), 0.0);
            for (int i = 0; i < kBlock; ++i) {
                const double stored = StoredValue(c.format, out, 0, i);
                EXPECT_TRUE(SameValue(c.stored, stored)) << "lane " << i << ": " << stored;
            }
        }
    }
}

// The peak: largest absolute value, starting from the given one; a NaN never takes it; the
// value may sit in a vector lane or in the tail.
TEST(SampleConversionTest, PeakTable) {
    struct Case {
        const char* what;
        std::vector<double> values;
        double start;
        double peak;
    } const cases[] = {
        {"empty", {}, 0.0, 0.0},
        {"all zero", std::vector<double>(20, 0.0), 0.0, 0.0},
        {"negative zero", std::vector<double>(9, -0.0), 0.0, 0.0},
        {"negative largest", {0.1, -0.9, 0.5, 0.2, 0.3, 0.1, 0.0, 0.4, 0.7}, 0.0, 0.9},
        {"in the tail", {0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, 0.2, 0.1, -0.95}, 0.0, 0.95},
        {"beyond full scale", {0.5, 1.25, -1.5, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.0, 1.5},
        {"NaN ignored", {kNaN, 0.25, kNaN, -0.5, kNaN, kNaN, kNaN, kNaN, kNaN}, 0.0, 0.5},
        {"only NaN", std::vector<double>(12, kNaN), 0.0, 0.0},
        {"infinity", {0.5, -kInf, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, 0.0, kInf},
        {"start kept", {0.1, -0.2, 0.3}, 0.7, 0.7},
        {"start exceeded", std::vector<double>(16, -0.8), 0.7, 0.8},
    };
    for (const Case& c : cases) {
        for (Format f : {Format::None, Format::Int16, Format::Float64}) {
            for (Kernel k : kKernels) {
                SCOPED_TRACE(::testing::Message() << c.what << " " << Name(f) << " " << Name(k));
                std::vector<unsigned char> out(c.values.size() * 8 + 1);
                EXPECT_EQ(c.peak,
                          Convert(k, f, c.values.data(), static_cast<int>(c.values.size()), out.data(), c.start));
            }
        }
    }
}

// The vector kernels agree with the scalar reference byte for byte and in the peak, for every
// length up to a few vector steps and an output at an odd address, on random values around
// full scale mixed with specials.
TEST(SampleConversionTest, VectorKernelsMatchScalarReference) {
    std::mt19937 rng(12345);
    std::uniform_real_distribution<double> dist(-1.2, 1.2);
    std::vector<double> in(45);
    for (double& v : in)
        v = dist(rng);
    in[3] = kNaN;
    in[17] = -kInf;
    in[18] = 1.0;
    in[29] = -1.0;
    in[30] = -0.0;
    for (Format f : {Format::None, Format::Int16, Format::Int32, Format::Float32, Format::Float64}) {
        const std::size_t b = static_cast<std::size_t>(SampleConversion::BytesPerValue(f));
        for (int n = 0; n <= static_cast<int>(in.size()); ++n) {
            std::vector<unsigned char> expected(in.size() * 8 + 2, 0x5A);
            const double peak = SampleConversion::ConvertBlockScalar(f, in.data(), n, expected.data() + 1, 0.0);
            for (VectorUnit unit : {VectorUnit::Baseline, VectorUnit::Widest}) {
                SCOPED_TRACE(::testing::Message() << Name(f) << " n=" << n << " unit " << static_cast<int>(unit));
                std::vector<unsigned char> actual(expected.size(), 0x5A);
                EXPECT_EQ(peak, SampleConversion::ConvertBlock(f, in.data(), n, actual.data() + 1, 0.0, unit));
                EXPECT_EQ(expected, actual);
                // Nothing beyond the block is written.
                EXPECT_EQ(0x5A, actual[1 + n * b]);
            }
        }
    }
}

TEST(SampleConversionTest, NoneFormatWritesNothing) {
    const std::vector<double> in(20, 0.75);
    std::vector<unsigned char> out(200, 0x33);
    EXPECT_EQ(0.75, SampleConversion::ConvertRing(Format::None, in.data(), 5, 20, 30, out.data()));
    EXPECT_EQ(std::vector<unsigned char>(200, 0x33), out);
}

// Ring reading: a block that wraps once (the two runs), one that ends exactly at the ring's
// end, one that fills the whole ring, a start beyond the ring, and a block longer than the
// ring, which reads it again. Each ring value is its own index, so the output shows the order.
TEST(SampleConversionTest, RingReadingTable) {
    struct Case {
        int first, ring, samples;
    } const cases[] = {
        {1000, 1024, 100}, {1000, 1024, 24}, {0, 1024, 1024}, {1023, 1024, 1},
        {7, 16, 16},       {20, 16, 3},      {5, 16, 40},     {0, 1, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "first " << c.first << " ring " << c.ring << " samples " << c.samples);
        std::vector<double> ring(static_cast<std::size_t>(c.ring));
        for (int i = 0; i < c.ring; ++i)
            ring[static_cast<std::size_t>(i)] = i / 4096.0;
        std::vector<unsigned char> out(static_cast<std::size_t>(c.samples) * 8 + 8, 0x11);
        const double peak =
            SampleConversion::ConvertRing(Format::Float64, ring.data(), c.first, c.ring, c.samples, out.data());
        double expectedPeak = 0.0;
        for (int j = 0; j < c.samples; ++j) {
            const double expected = ((c.first + j) % c.ring) / 4096.0;
            expectedPeak = std::max(expectedPeak, expected);
            ASSERT_EQ(expected, StoredValue(Format::Float64, out, 0, j)) << "value " << j;
        }
        EXPECT_EQ(expectedPeak, peak);
        EXPECT_EQ(0x11, out[static_cast<std::size_t>(c.samples) * 8]);
    }
}

TEST(SampleConversionTest, RingBlockOf1000Over1024ReadsOnlyItsValues) {
    // The peak comes from the block's values only, not from the rest of the ring.
    std::vector<double> ring(1024, 0.25);
    ring[500] = 0.99;  // outside the block
    ring[1010] = -0.6; // first run
    ring[75] = 0.7;    // last value of the second run
    ring[76] = 0.8;    // just after the block
    std::vector<std::int16_t> out(100);
    EXPECT_EQ(0.7, SampleConversion::ConvertRing(Format::Int16, ring.data(), 1000, 1024, 100, out.data()));
    EXPECT_EQ(SampleConversion::ToInt16(-0.6), out[10]);
    EXPECT_EQ(SampleConversion::ToInt16(0.25), out[24]);
    EXPECT_EQ(SampleConversion::ToInt16(0.7), out[99]);
}

// Blocks of 6 MB of output and more take the cache-bypassing stores: each format, a block that
// wraps the ring and an output that starts off any vector alignment give what the scalar
// reference gives for the same values.
TEST(SampleConversionTest, LargeRingBlocksMatchScalarReference) {
    constexpr int kRing = 1 << 20;
    constexpr int kSamples = kRing - 5; // 8 MB of float64, 2 MB of int16
    std::mt19937 rng(777);
    std::uniform_real_distribution<double> dist(-1.1, 1.1);
    std::vector<double> ring(kRing);
    for (double& v : ring)
        v = dist(rng);
    ring[12345] = kNaN;
    const int first = 4099; // wraps once
    std::vector<double> block(kSamples);
    for (int j = 0; j < kSamples; ++j)
        block[static_cast<std::size_t>(j)] = ring[static_cast<std::size_t>((first + j) % kRing)];
    for (Format f : {Format::Int16, Format::Int32, Format::Float32, Format::Float64}) {
        SCOPED_TRACE(Name(f));
        const std::size_t bytes = static_cast<std::size_t>(kSamples) * SampleConversion::BytesPerValue(f);
        std::vector<unsigned char> expected(bytes + 8, 0x5A);
        std::vector<unsigned char> actual(bytes + 8, 0x5A);
        const double peak = SampleConversion::ConvertBlockScalar(f, block.data(), kSamples, expected.data() + 3, 0.0);
        EXPECT_EQ(peak, SampleConversion::ConvertRing(f, ring.data(), first, kRing, kSamples, actual.data() + 3));
        EXPECT_TRUE(expected == actual) << "the converted bytes differ from the reference";
    }
}

// The overrange decision on the block's peak: reached at the threshold (the product with 100.0
// is compared, as the engine's percent), off at thresholds from 100.000000001 on.
TEST(SampleConversionTest, OverrangeTable) {
    struct Case {
        double peak, threshold;
        bool overrange;
    } const cases[] = {
        {0.9985, 99.85, true}, {0.99849, 99.85, false},     {1.0, 99.85, true},           {0.0, 0.0, true},
        {1.0, 100.0, true},    {2.0, 100.000000001, false}, {1.01, 100.0000000009, true}, {5.0, 150.0, false},
        {0.5, 50.0, true},     {0.5, kNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "peak " << c.peak << " threshold " << c.threshold);
        EXPECT_EQ(c.overrange, SampleConversion::IsOverrange(c.peak, c.threshold));
    }
}

} // namespace
