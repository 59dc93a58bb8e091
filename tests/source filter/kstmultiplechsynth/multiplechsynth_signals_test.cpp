// The board's per-channel signals and its seeded noise: every waveform against a scalar
// reference written from the waveform's definition, and seeded noise as a function of (seed,
// channel, position) alone, whatever the block sizes and the channels taking part.
#include "multiplechsynth.h"
#include "signal_reference.h"
#include "synth_test_support.h"
#include "synthnoise.h"
#include "synthsignal.h"
#include "wide_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

using signal_reference::SeededNoise;
using signal_reference::Wave;
using synth_test::ManualClockTest;
using synth_test::WriteChannelStringSetting;
using synth_test::WriteStringSetting;

class MultipleChSynthSignals : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        ASSERT_EQ(S_OK, m_board.Open());
    }
    void Enable(std::initializer_list<int> channels) {
        for (int i = 0; i < m_board.m_iChannels; ++i)
            m_board.m_pcDaqChannel[i].m_bEnabled = 0;
        for (int c : channels)
            m_board.m_pcDaqChannel[c].m_bEnabled = 1;
        m_board.m_iActiveChannels = static_cast<std::int32_t>(channels.size());
    }
    // Starts with blocks of the given sizes (the largest sizes the buffers) and returns every
    // buffer's values of all blocks one after the other.
    std::vector<std::vector<double>> Run(const std::vector<int>& blocks) {
        int largest = 1;
        for (int n : blocks)
            largest = std::max(largest, n);
        m_board.SetSamplesPerChannel(static_cast<DWORD>(largest));
        EXPECT_EQ(S_OK, m_board.Start(&m_filter));
        std::vector<std::vector<double>> out(m_board.m_vecBuffers.size());
        for (int n : blocks) {
            EXPECT_EQ(S_OK, m_board.Generate(n));
            for (std::size_t k = 0; k < out.size(); ++k)
                out[k].insert(out[k].end(), m_board.m_vecBuffers[k].begin(), m_board.m_vecBuffers[k].begin() + n);
        }
        EXPECT_EQ(S_OK, m_board.Stop());
        return out;
    }
    CMultipleChSynth m_board;
    CKstMultipleChSynth m_filter{m_board};
};

// Five channels, one waveform each, with phases of all four quadrants (and one below zero),
// amplitudes inverted, clamped and partial, a noise level of their own or the board's; over
// 300000 samples, so that every table wraps. At 12800 samples/s and multiples of 100 Hz the
// cycle positions are exact binary fractions, so the reference meets the jumps where the
// board does.
TEST_F(MultipleChSynthSignals, EveryWaveformMatchesItsDefinition) {
    struct Case {
        int channel; // 0-based
        std::string waveform;
        double frequency, phase, amplitude, noiseLevel;
    } cases[] = {
        {0, "sine", 100.0, 90.0, 0.25, -70.0},       {3, "square", 200.0, 45.0, -0.5, -40.0},
        {5, "triangle", 400.0, 180.0, 2.0, -70.0},   {8, "sawtooth", 100.0, -90.0, 0.75, -20.0},
        {15, "constant", 100.0, 270.0, -0.3, -60.0},
    };
    const std::uint32_t seed = 1234;
    WriteStringSetting(CSynthSignal::NoiseSeedValue, u"1234");
    for (const Case& c : cases) {
        const int n = c.channel + 1;
        WriteChannelStringSetting(n, CSynthSignal::WaveformValue, kst_test::AsciiToWide(c.waveform));
        WriteChannelStringSetting(n, CMultipleChSynth::FrequencyValue,
                                  kst_test::AsciiToWide(std::to_string(c.frequency)));
        WriteChannelStringSetting(n, CSynthSignal::PhaseValue, kst_test::AsciiToWide(std::to_string(c.phase)));
        WriteChannelStringSetting(n, CMultipleChSynth::AmplitudeValue,
                                  kst_test::AsciiToWide(std::to_string(c.amplitude)));
        if (c.noiseLevel != -70.0)
            WriteChannelStringSetting(n, CMultipleChSynth::NoiseLevelValue,
                                      kst_test::AsciiToWide(std::to_string(c.noiseLevel)));
    }
    Enable({0, 3, 5, 8, 15});
    const auto out = Run({100000, 100000, 100000});
    ASSERT_EQ(5u, out.size());
    for (std::size_t b = 0; b < 5; ++b) {
        const Case& c = cases[b];
        SCOPED_TRACE(c.waveform);
        const double factor = std::pow(10.0, c.noiseLevel / 20.0);
        const double amplitude = std::min(1.0, static_cast<double>(static_cast<float>(c.amplitude)));
        for (std::size_t k = 0; k < out[b].size(); ++k) {
            const double t = static_cast<double>(k) * c.frequency / 12800.0 + c.phase / 360.0 + 1.0;
            const double expected = Wave(c.waveform, t) * amplitude + SeededNoise(seed, c.channel, k, factor);
            ASSERT_NEAR(expected, out[b][k], 1e-11) << "sample " << k;
        }
    }
}

// Channel 5 alone in blocks of 1000, and among all sixteen in blocks of 1, 7, 4096 and odd
// sizes: the same values, and the reference's; another channel or seed gives others.
TEST_F(MultipleChSynthSignals, SeededNoiseDependsOnSeedChannelAndPositionOnly) {
    WriteStringSetting(CSynthSignal::NoiseSeedValue, u"77");
    Enable({4});
    const std::vector<double> alone = Run(std::vector<int>(20, 1000))[0];
    ASSERT_TRUE(m_board.IsNoiseSeeded());

    Enable({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    const auto all = Run({1, 7, 4096, 4096, 999, 4096, 6704, 1});
    ASSERT_EQ(16u, all.size());
    EXPECT_EQ(alone, all[4]);

    const double* table = m_board.GetSineTable();
    const double factor = m_board.m_dNoiseFactor;
    for (std::size_t k = 0; k < alone.size(); ++k)
        ASSERT_EQ(SeededNoise(77, 4, k, factor) + table[k], alone[k]) << "sample " << k;

    // Other channels and another seed differ nearly everywhere.
    const auto sameCount = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::size_t n = 0;
        for (std::size_t k = 0; k < a.size() && k < b.size(); ++k)
            n += a[k] == b[k] ? 1 : 0;
        return n;
    };
    for (std::size_t c : {3u, 5u, 15u})
        EXPECT_LT(sameCount(alone, all[c]), alone.size() / 100) << "channel index " << c;
    WriteStringSetting(CSynthSignal::NoiseSeedValue, u"78");
    Enable({4});
    EXPECT_LT(sameCount(alone, Run(std::vector<int>(20, 1000))[0]), alone.size() / 100) << "seed 78";
}

// A seeded start restarts the noise with the phase; without the seed, starts differ (the stream
// is seeded from the clock or left where it was, never restarted by a stored seed).
TEST_F(MultipleChSynthSignals, SeededRestartRepeatsTheData) {
    WriteStringSetting(CSynthSignal::NoiseSeedValue, u"5");
    Enable({2, 9});
    const auto first = Run({512, 512});
    EXPECT_EQ(first, Run({1024}));
    synth_test::ClearSettings();
    const auto unseeded = Run({512, 512});
    EXPECT_FALSE(m_board.IsNoiseSeeded());
    EXPECT_NE(first, unseeded);
}

// Positions past 2^32 (at the top rate after about seven minutes) take the next key of the
// channel's stream; a block across the boundary is split there.
TEST_F(MultipleChSynthSignals, SeededNoiseAcrossTheFirst2To32Samples) {
    WriteStringSetting(CSynthSignal::NoiseSeedValue, u"9");
    WriteStringSetting(CMultipleChSynth::AmplitudeValue, u"0"); // noise alone
    Enable({6});
    m_board.SetSamplesPerChannel(64);
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    const std::uint64_t first = (std::uint64_t{1} << 32) - 5;
    m_board.m_ullSampleIndex = first;
    ASSERT_EQ(S_OK, m_board.Generate(16));
    for (std::uint64_t j = 0; j < 16; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(SeededNoise(9, 6, first + j, m_board.m_dNoiseFactor), m_board.m_vecBuffers[0][j]);
    }
    EXPECT_NE(SeededNoise(9, 6, std::uint64_t{1} << 32, 1.0), SeededNoise(9, 6, 0, 1.0));
    EXPECT_EQ(first + 16, m_board.m_ullSampleIndex);
    EXPECT_EQ(S_OK, m_board.Stop());
}

} // namespace
