// Per-channel signals and seeded noise through the whole filter: each channel's own waveform
// arrives on its pin in every sample format as the scalar reference converts it, and a seeded
// acquisition delivers the same data whatever its media sample length and block size.
#include "synthfilter_support.h"

#include "../kstmultiplechsynth/signal_reference.h"

#include <sampleconversion.h>
#include <synthsignal.h>
#include <wide_text.h>

#include <platform/registry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

using signal_reference::SeededNoise;
using signal_reference::Wave;
using synthfilter_test::SynthGraphTest;

namespace {

constexpr const char16_t* kBoardKey = u"SOFTWARE\\Kairon\\KstMultipleChSynth";

// A string value under the board's key, or under its subkey "Channel<n>" for n above 0.
void Store(int n, const char16_t* name, const std::string& text) {
    std::u16string key = kBoardKey;
    if (n > 0) key += u"\\Channel" + kst_test::AsciiToWide(std::to_string(n));
    HKEY hKey = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, nullptr));
    const std::u16string value = kst_test::AsciiToWide(text);
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(hKey, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))));
    RegCloseKey(hKey);
}

class SynthSignals : public SynthGraphTest {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBoardKey);
        SynthGraphTest::SetUp();
    }
    void TearDown() override {
        SynthGraphTest::TearDown();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kBoardKey);
    }
    // The bytes pin i received, the samples one after the other.
    std::vector<BYTE> Received(int i) {
        std::vector<BYTE> bytes;
        for (const kst_test::CapturedSample& s : m_pSink->Pin(i)->Samples())
            bytes.insert(bytes.end(), s.data.begin(), s.data.end());
        return bytes;
    }
};

struct FormatCase {
    const char* name;
    WORD tag, bits;
    SampleConversion::Format format;
    double tolerance; // in stored units: rounding of the reference may differ by one step
};

class SynthSignalFormats : public SynthSignals, public ::testing::WithParamInterface<FormatCase> {};

// Five channels with five waveforms, phases, amplitudes and noise levels of their own, in one
// format each run: every stored value equals the reference value converted by the scalar
// conversion, within one step of the format.
TEST_P(SynthSignalFormats, EachChannelCarriesItsOwnWaveform) {
    const FormatCase& f = GetParam();
    struct Case {
        int index;
        std::string waveform;
        double frequency, phase, amplitude, noiseLevel;
    } cases[] = {
        {0, "sine", 100.0, 90.0, 0.25, -70.0},       {3, "square", 200.0, 45.0, -0.5, -40.0},
        {5, "triangle", 400.0, 180.0, 2.0, -70.0},   {8, "sawtooth", 100.0, -90.0, 0.75, -20.0},
        {15, "constant", 100.0, 270.0, -0.3, -60.0},
    };
    Store(0, CSynthSignal::NoiseSeedValue, "31");
    for (const Case& c : cases) {
        Store(c.index + 1, CSynthSignal::WaveformValue, c.waveform);
        Store(c.index + 1, CSynthSignal::FrequencyValue, std::to_string(c.frequency));
        Store(c.index + 1, CSynthSignal::PhaseValue, std::to_string(c.phase));
        Store(c.index + 1, CSynthSignal::AmplitudeValue, std::to_string(c.amplitude));
        Store(c.index + 1, CSynthSignal::NoiseLevelValue, std::to_string(c.noiseLevel));
        ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(c.index, f.tag, f.bits));
        Connect(c.index);
    }
    ASSERT_EQ(S_OK, m_pFilter->SetFrequency(12800.0, 0));
    ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(0.1)); // 1280 samples per tick
    RunAndActivate();
    for (int n = 0; n < 3; ++n)
        Tick();
    const int bytesPerValue = SampleConversion::BytesPerValue(f.format);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waveform);
        m_pSink->Pin(c.index)->WaitForSamples(3);
        const std::vector<BYTE> bytes = Received(c.index);
        ASSERT_EQ(3u * 1280u * static_cast<unsigned>(bytesPerValue), bytes.size());
        const double factor = std::pow(10.0, c.noiseLevel / 20.0);
        const double amplitude = std::min(1.0, static_cast<double>(static_cast<float>(c.amplitude)));
        std::vector<double> expected(3 * 1280);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const double t = static_cast<double>(k) * c.frequency / 12800.0 + c.phase / 360.0 + 1.0;
            expected[k] = Wave(c.waveform, t) * amplitude + SeededNoise(31, c.index, k, factor);
        }
        std::vector<BYTE> converted(bytes.size());
        SampleConversion::ConvertBlockScalar(f.format, expected.data(), static_cast<int>(expected.size()),
                                             converted.data(), 0.0);
        for (std::size_t k = 0; k < expected.size(); ++k) {
            const auto value = [&](const std::vector<BYTE>& b) -> double {
                const BYTE* p = b.data() + k * static_cast<std::size_t>(bytesPerValue);
                switch (f.format) {
                case SampleConversion::Format::Int16: {
                    std::int16_t v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                }
                case SampleConversion::Format::Int32: {
                    std::int32_t v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                }
                case SampleConversion::Format::Float32: {
                    float v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                }
                default: {
                    double v;
                    std::memcpy(&v, p, sizeof v);
                    return v;
                }
                }
            };
            ASSERT_NEAR(value(converted), value(bytes), f.tolerance) << "sample " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, SynthSignalFormats,
                         ::testing::Values(FormatCase{"Int16", 0xB370, 16, SampleConversion::Format::Int16, 1.0},
                                           FormatCase{"Int32", 0xB370, 32, SampleConversion::Format::Int32, 1.0},
                                           FormatCase{"Float32", 3, 32, SampleConversion::Format::Float32, 1e-7},
                                           FormatCase{"Float64", 3, 64, SampleConversion::Format::Float64, 1e-11}),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// FNV-1a over the values' bytes.
std::uint64_t Checksum(const double* values, std::size_t count) {
    std::uint64_t h = 1469598103934665603ull;
    const auto* p = reinterpret_cast<const unsigned char*>(values);
    for (std::size_t i = 0; i < count * sizeof(double); ++i)
        h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

class SynthSeededRuns : public SynthSignals, public ::testing::WithParamInterface<std::tuple<double, int>> {};

// The first 3000 samples of channels 3 and 10 at 1000 samples/s, continuous or in blocks of 1000
// samples, with media samples of 10, 100, 300 (the block no multiple of it) or 1000 samples: their
// checksums are those of the seeded reference (the board-wide sine plus the channel's noise from
// the first sample on), so no sample is lost or repeated at a block's end.
TEST_P(SynthSeededRuns, SameDataWhateverTheMediaSampleLengthAndBlockSize) {
    const auto [mediaSampleLength, samplesPerBlock] = GetParam();
    Store(0, CSynthSignal::NoiseSeedValue, "2027");
    ASSERT_EQ(S_OK, m_pFilter->SetFrequency(1000.0, 0));
    ASSERT_EQ(S_OK, m_pFilter->SetMediaSampleLenTime(mediaSampleLength));
    ASSERT_EQ(S_OK, m_pFilter->SetSamplesPerBlock(static_cast<DWORD>(samplesPerBlock), 0));
    if (samplesPerBlock != 0) {
        ASSERT_EQ(S_OK, m_pFilter->SetBlockCount(3));
    }
    for (int i : {2, 9}) {
        ASSERT_EQ(S_OK, m_pFilter->SetSampleFormat(i, 3, 64));
        Connect(i);
    }
    RunAndActivate();
    constexpr std::size_t kSamples = 3000;
    const auto perTick = static_cast<std::size_t>(std::lround(mediaSampleLength * 1000.0));
    // A few ticks beyond the data wanted: a block-limited run spends passes on closing its blocks.
    for (std::size_t n = 0; n * perTick < kSamples + 3 * perTick; ++n)
        Tick();

    const CMultipleChSynth& board = m_pFilter->m_cDaqBoard;
    ASSERT_TRUE(board.IsNoiseSeeded());
    for (int i : {2, 9}) {
        SCOPED_TRACE(i);
        // The pins' queues deliver on threads of their own: wait for the samples one by one.
        std::vector<double> received;
        for (std::size_t n = 1; received.size() < kSamples; ++n) {
            m_pSink->Pin(i)->WaitForSamples(n);
            const std::vector<double> v = m_pSink->Pin(i)->Samples()[n - 1].Values<double>();
            received.insert(received.end(), v.begin(), v.end());
        }
        std::vector<double> expected(kSamples);
        for (std::size_t k = 0; k < kSamples; ++k) {
            expected[k] = SeededNoise(2027, i, k, board.m_dNoiseFactor) +
                          board.GetSineTable()[k % static_cast<std::size_t>(board.m_iSineTableLength)];
        }
        std::size_t firstDifference = 0;
        while (firstDifference < kSamples && received[firstDifference] == expected[firstDifference])
            ++firstDifference;
        EXPECT_EQ(Checksum(expected.data(), kSamples), Checksum(received.data(), kSamples))
            << "first difference at sample " << firstDifference;
    }
}

INSTANTIATE_TEST_SUITE_P(MediaSampleLengthsAndBlockSizes, SynthSeededRuns,
                         ::testing::Combine(::testing::Values(0.01, 0.1, 0.3, 1.0), ::testing::Values(0, 1000)),
                         [](const ::testing::TestParamInfo<std::tuple<double, int>>& info) {
                             return "Media" + std::to_string(std::lround(std::get<0>(info.param) * 1000)) + "ms_Block" +
                                    std::to_string(std::get<1>(info.param));
                         });

} // namespace
