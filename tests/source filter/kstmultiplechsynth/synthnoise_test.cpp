// The noise generator: range and spread, per-thread seeding, block reservations equal to single
// draws, and the vector kernel equal bit for bit to the one-value-at-a-time formula.
#include "synthnoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// 32768 * 64 draws give each value 64 expected hits, so missing either end of the range by chance
// is practically impossible. Each of the 16 bins expects 131072 hits and may be off by 2 percent,
// about 2621, which is over seven standard deviations.
TEST(SynthNoise, CoversTheWholeRangeEvenly) {
    CSynthNoise::Seed(123);
    constexpr int kDraws = 32768 * 64;
    std::array<int, 16> bins{};
    int lo = CSynthNoise::Max, hi = 0;
    for (int i = 0; i < kDraws; ++i) {
        const int r = CSynthNoise::Next();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, CSynthNoise::Max);
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        // 2048 values share a bin: 2047 still falls in bin 0, and 32767 / 2048 = 15 is the last
        // one.
        ++bins[static_cast<size_t>(r / 2048)];
    }
    EXPECT_EQ(0, lo);
    EXPECT_EQ(CSynthNoise::Max, hi);
    for (int count : bins)
        EXPECT_NEAR(kDraws / 16.0, count, kDraws / 16.0 * 0.02);
}

TEST(SynthNoise, SeedingIsPerThread) {
    auto draws = [](unsigned seed, bool reseed) {
        // Without reseeding, the seed argument is ignored and the calling thread's stream simply
        // continues.
        if (reseed) CSynthNoise::Seed(seed);
        std::vector<int> out(64);
        for (int& r : out)
            r = CSynthNoise::Next();
        return out;
    };
    CSynthNoise::Seed(77);
    const std::vector<int> here = draws(77, false);
    std::vector<int> there, otherSeed;
    std::thread worker([&] {
        there = draws(77, true);
        otherSeed = draws(78, true);
    });
    // The join must come before the comparisons, since the worker writes both vectors without a
    // lock.
    worker.join();
    EXPECT_EQ(here, there) << "the same seed on another thread";
    EXPECT_NE(here, otherSeed);
    // The other thread's seeding left this thread's stream alone.
    CSynthNoise::Seed(77);
    (void)draws(0, false);
    // Holds draws 64 to 127 of the stream, counted from 0, because the call before it used up the
    // first 64. That is why the comparison starts at expected.begin() + 64.
    const std::vector<int> next = draws(0, false);
    CSynthNoise::Seed(77);
    std::vector<int> expected(128);
    for (int& r : expected)
        r = CSynthNoise::Next();
    EXPECT_TRUE(std::equal(next.begin(), next.end(), expected.begin() + 64));
}

TEST(SynthNoise, ReservedBlocksAreTheNextDraws) {
    CSynthNoise::Seed(9);
    std::vector<int> single(1000);
    for (int& r : single)
        r = CSynthNoise::Next();
    CSynthNoise::Seed(9);
    // The second reservation begins where the first ends, so its value 0 must equal single draw
    // 400.
    const CSynthNoise::CBlock first = CSynthNoise::Reserve(400);
    const CSynthNoise::CBlock second = CSynthNoise::Reserve(600);
    for (std::uint32_t j = 0; j < 400; ++j)
        ASSERT_EQ(single[j], CSynthNoise::Value(first, j)) << j;
    for (std::uint32_t j = 0; j < 600; ++j)
        ASSERT_EQ(single[400 + j], CSynthNoise::Value(second, j)) << j;
}

TEST(SynthNoise, BlocksDoNotStraddleASegmentOfTheStream) {
    CSynthNoise::Seed(5);
    // Leaves exactly 16 counter values: 0xFFFFFFF0 + 16 = 2^32. The reservation of 16 therefore
    // still fits under the same key, and the one after it gets a new key and starts at 0.
    const CSynthNoise::CBlock big = CSynthNoise::Reserve(0xFFFFFFF0u);
    EXPECT_EQ(0u, big.uFirst);
    const CSynthNoise::CBlock fits = CSynthNoise::Reserve(16);
    EXPECT_EQ(0xFFFFFFF0u, fits.uFirst);
    EXPECT_EQ(big.uKey, fits.uKey);
    const CSynthNoise::CBlock next = CSynthNoise::Reserve(100); // would cross: starts the next segment
    EXPECT_EQ(0u, next.uFirst);
    EXPECT_NE(big.uKey, next.uKey);
}

// Counts around the vector width, strides of one, a few and sixteen channels, two noise factors.
TEST(SynthNoise, VectorKernelEqualsTheScalarFormula) {
    std::vector<double> sine(1100);
    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = std::sin(0.01 * static_cast<double>(i)) * 0.5;
    for (int count : {0, 1, 7, 8, 9, 17, 1000}) {
        for (std::uint32_t stride : {1u, 3u, 16u}) {
            // 10^-3.5 is -70 dB as an amplitude ratio (10^(-70/20)); 1.0 is 0 dB.
            for (double factor : {std::pow(10.0, -3.5), 1.0}) {
                SCOPED_TRACE(testing::Message() << count << " values, stride " << stride << ", factor " << factor);
                const CSynthNoise::CBlock block{0xFFFFFF00u, 0x12345678u}; // the counter wraps inside
                // One element more than the count, preset to -7.0 in both vectors, shows a write
                // past the end; with count 0 it is the only element.
                std::vector<double> fast(static_cast<size_t>(count) + 1, -7.0), slow(fast);
                // The input starts three doubles into the array, so the kernel can't rely on an
                // aligned source; 3 + 1000 stays within the 1100 elements.
                CSynthNoise::AddNoise(fast.data(), sine.data() + 3, count, block, stride, factor);
                CSynthNoise::AddNoiseScalar(slow.data(), sine.data() + 3, count, block, stride, factor);
                // Comparing bytes is stricter than comparing doubles: it also tells 0.0 from -0.0.
                ASSERT_EQ(0, std::memcmp(fast.data(), slow.data(), fast.size() * sizeof(double)));
                EXPECT_EQ(-7.0, fast[static_cast<size_t>(count)]) << "nothing written past the count";
            }
        }
    }
}

} // namespace
