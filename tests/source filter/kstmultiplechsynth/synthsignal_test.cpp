// The board's signal values in the settings store: per-channel values over the board-wide ones,
// waveform names, phases and the noise seed, and what a start does with values it refuses.
#include "multiplechsynth.h"
#include "synth_test_support.h"
#include "synthnoise.h"
#include "synthsignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using synth_test::ManualClockTest;
using synth_test::WriteChannelSetting;
using synth_test::WriteChannelStringSetting;
using synth_test::WriteStringSetting;

constexpr const WCHAR* kKey = CMultipleChSynth::SettingsKey;

::testing::AssertionResult SameSignal(const CChannelSignal& expected, const CChannelSignal& actual) {
    // Exact comparison works because the expected numbers, such as 250 or -20, have exact double
    // values. A NaN in any field makes the signals differ.
    if (expected.eWaveform == actual.eWaveform && expected.dFrequency == actual.dFrequency &&
        expected.dAmplitude == actual.dAmplitude && expected.dNoiseLevel == actual.dNoiseLevel &&
        expected.dPhase == actual.dPhase) {
        return ::testing::AssertionSuccess();
    }
    const auto text = [](const CChannelSignal& s) {
        // std::to_string prints six decimals, so two signals that differ by less than that can
        // read the same in the failure message.
        return synth_test::Narrow(CSynthSignal::WaveformName(s.eWaveform)) + " " + std::to_string(s.dFrequency) +
               " Hz, amplitude " + std::to_string(s.dAmplitude) + ", " + std::to_string(s.dNoiseLevel) + " dB, " +
               std::to_string(s.dPhase) + " deg";
    };
    return ::testing::AssertionFailure() << "expected " << text(expected) << ", got " << text(actual);
}

// Calls ReadPlan directly, without a board or a timer. The base fixture clears the settings before
// each test, so a test sees only what it writes itself.
class SynthSignalPlan : public ManualClockTest {};

TEST_F(SynthSignalPlan, WithoutTheKeyEveryChannelHasTheDefaults) {
    CSignalPlan plan;
    // A missing key is no error. The 2500.0 passed in comes back as the frequency of the board and
    // of every channel, since nothing in the store replaces it.
    ASSERT_EQ(S_OK, CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan));
    const CChannelSignal defaults{ESynthWaveform::Sine, 2500.0, 0.5, -70.0, 0.0};
    EXPECT_TRUE(SameSignal(defaults, plan.cBoard));
    ASSERT_EQ(16u, plan.vecChannels.size());
    for (const CChannelSignal& s : plan.vecChannels)
        EXPECT_TRUE(SameSignal(defaults, s));
    EXPECT_FALSE(plan.bSeeded);
    EXPECT_EQ(E_POINTER, CSynthSignal::ReadPlan(kKey, 2500.0, 16, nullptr));
}

// Board-wide values reach every channel; a channel's own values replace them one by one; values
// of the wrong type and keys beyond the board's channels are passed over.
TEST_F(SynthSignalPlan, ChannelValuesFallBackToTheBoardWideOnes) {
    // Amplitude and noise level are left out on purpose of the board-wide values, so three layers
    // show in the result: a channel's own value, then the board-wide one, then the defaults 0.5
    // and -70.
    WriteStringSetting(CMultipleChSynth::FrequencyValue, u"1000");
    WriteStringSetting(CSynthSignal::WaveformValue, u"square");
    WriteStringSetting(CSynthSignal::PhaseValue, u"45");
    WriteChannelStringSetting(3, CMultipleChSynth::FrequencyValue, u"250");
    WriteChannelStringSetting(3, CSynthSignal::PhaseValue, u"-90");
    WriteChannelStringSetting(5, CSynthSignal::WaveformValue, u" Triangle\t");
    WriteChannelStringSetting(5, CMultipleChSynth::NoiseLevelValue, u"-20");
    WriteChannelStringSetting(16, CMultipleChSynth::AmplitudeValue, u"abc"); // no number: 0.0
    const DWORD dwNumber = 7;
    // Channel 8 must end up equal to the board: a number where a string is expected counts as
    // absent, not as a bad value that fails the read.
    WriteChannelSetting(8, CMultipleChSynth::FrequencyValue, REG_DWORD, &dwNumber, sizeof dwNumber);
    WriteChannelSetting(8, CSynthSignal::WaveformValue, REG_DWORD, &dwNumber, sizeof dwNumber);
    // The plan covers 16 channels. An unknown waveform name within them would make ReadPlan return
    // E_INVALIDARG, so S_OK shows that channel 17 has no influence.
    WriteChannelStringSetting(17, CMultipleChSynth::FrequencyValue, u"5");
    WriteChannelStringSetting(17, CSynthSignal::WaveformValue, u"no such waveform");

    CSignalPlan plan;
    ASSERT_EQ(S_OK, CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan));
    const CChannelSignal board{ESynthWaveform::Square, 1000.0, 0.5, -70.0, 45.0};
    EXPECT_TRUE(SameSignal(board, plan.cBoard));
    ASSERT_EQ(16u, plan.vecChannels.size());
    for (int n = 1; n <= 16; ++n) {
        SCOPED_TRACE(n);
        // Starts from the board-wide signal and changes only what the channel's own key holds.
        // Keys count from 1 and the vector from 0, so Channel3 is checked at index 2.
        CChannelSignal expected = board;
        if (n == 3) {
            expected.dFrequency = 250.0;
            expected.dPhase = -90.0;
        } else if (n == 5) {
            expected.eWaveform = ESynthWaveform::Triangle;
            expected.dNoiseLevel = -20.0;
        } else if (n == 16) {
            expected.dAmplitude = 0.0;
        }
        EXPECT_TRUE(SameSignal(expected, plan.vecChannels[n - 1]));
    }
}

// Names in any case with white space around; anything else is refused, on the board key as on
// a channel's.
TEST_F(SynthSignalPlan, WaveformNames) {
    struct Case {
        const char16_t* text;
        bool accepted;
        ESynthWaveform waveform;
    } cases[] = {
        {u"sine", true, ESynthWaveform::Sine},
        {u"SQUARE", true, ESynthWaveform::Square},
        {u"  triangle ", true, ESynthWaveform::Triangle},
        {u"Sawtooth", true, ESynthWaveform::Sawtooth},
        {u"constant\r\n", true, ESynthWaveform::Constant},
        {u"saw", false, {}},
        {u"sine wave", false, {}},
        {u"", false, {}},
        {u"1", false, {}},
    };
    for (const Case& c : cases) {
        for (int channel : {0, 7}) {
            SCOPED_TRACE(synth_test::Narrow(c.text) + (channel == 0 ? " (board-wide)" : " (channel 7)"));
            // Without this, a value from the previous round would remain: channel 7's "sine" from
            // the first case would hide the board-wide "SQUARE" of the second.
            synth_test::ClearSettings();
            if (channel == 0) {
                WriteStringSetting(CSynthSignal::WaveformValue, c.text);
            } else {
                WriteChannelStringSetting(channel, CSynthSignal::WaveformValue, c.text);
            }
            CSignalPlan plan;
            const HRESULT hr = CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan);
            EXPECT_EQ(c.accepted ? S_OK : E_INVALIDARG, hr);
            if (c.accepted) {
                // Index 6 is channel 7. It serves both rounds, because the channel takes over the
                // board-wide name when it has none of its own.
                EXPECT_EQ(c.waveform, plan.vecChannels[6].eWaveform);
            }
        }
    }
}

// Decimal 32-bit numbers only; a value that is not a string is no seed at all.
TEST_F(SynthSignalPlan, NoiseSeeds) {
    // 4294967295 is 2^32 - 1, the largest seed, and 4294967296 is the first one refused. The
    // twenty nines exceed 64 bits as well, so a parser that wraps around in a wider type would be
    // caught too.
    struct Case {
        const char16_t* text;
        HRESULT hr;
        std::uint32_t seed;
    } cases[] = {
        {u"0", S_OK, 0},
        {u"42", S_OK, 42},
        {u" 4294967295 ", S_OK, 4294967295u},
        {u"007", S_OK, 7},
        {u"4294967296", E_INVALIDARG, 0},
        {u"99999999999999999999", E_INVALIDARG, 0},
        {u"-1", E_INVALIDARG, 0},
        {u"+1", E_INVALIDARG, 0},
        {u"12x", E_INVALIDARG, 0},
        {u"1e3", E_INVALIDARG, 0},
        {u"0x10", E_INVALIDARG, 0},
        {u"", E_INVALIDARG, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(synth_test::Narrow(c.text));
        synth_test::ClearSettings();
        WriteStringSetting(CSynthSignal::NoiseSeedValue, c.text);
        CSignalPlan plan;
        EXPECT_EQ(c.hr, CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan));
        if (c.hr == S_OK) {
            // Seed 0 is a real seed, so bSeeded, not a nonzero uSeed, tells whether one was given.
            EXPECT_TRUE(plan.bSeeded);
            EXPECT_EQ(c.seed, plan.uSeed);
        }
    }
    synth_test::ClearSettings();
    const DWORD dwSeed = 42;
    // The same 42 that is accepted as a string is passed over as a REG_DWORD: the read succeeds
    // and the plan stays unseeded, whereas a malformed string fails it.
    synth_test::WriteSetting(CSynthSignal::NoiseSeedValue, REG_DWORD, &dwSeed, sizeof dwSeed);
    CSignalPlan plan;
    EXPECT_EQ(S_OK, CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan));
    EXPECT_FALSE(plan.bSeeded);
}

// These texts are refused, unlike the amplitude "abc" above, which reads as 0.0. A single bad
// channel fails the whole read.
TEST_F(SynthSignalPlan, PhasesMustBeFinite) {
    for (const char16_t* text : {u"nan", u"inf", u"-inf"}) {
        SCOPED_TRACE(synth_test::Narrow(text));
        synth_test::ClearSettings();
        WriteChannelStringSetting(2, CSynthSignal::PhaseValue, text);
        CSignalPlan plan;
        EXPECT_EQ(E_INVALIDARG, CSynthSignal::ReadPlan(kKey, 2500.0, 16, &plan));
    }
}

// ---- Start with per-channel values -------------------------------------------------------------

class SynthSignalStart : public ManualClockTest {
protected:
    void SetUp() override {
        // Comes first so that the manual clock is on and the store is empty before the board
        // opens.
        ManualClockTest::SetUp();
        ASSERT_EQ(S_OK, m_board.Open());
        // Channels 2 and 5 (indices 1 and 4) take part.
        m_board.m_pcDaqChannel[1].m_bEnabled = 1;
        m_board.m_pcDaqChannel[4].m_bEnabled = 1;
        // Has to match the number of enabled records; when the two disagree, buffers map to
        // channels 0, 1, 2 and so on, as BuffersFollowTheEnabledRecords shows.
        m_board.m_iActiveChannels = 2;
    }
    // Declared before m_filter, which keeps a reference to it and whose destructor can still stop
    // the board through a running worker. Members are destroyed in reverse order, so the board
    // outlives the filter.
    CMultipleChSynth m_board;
    CKstMultipleChSynth m_filter{m_board};
};

// A value the board refuses stops the start whichever key holds it; a bad frequency counts only
// on a channel that takes part and does not carry a constant.
TEST_F(SynthSignalStart, RefusedValuesFailTheStartWithNoTimer) {
    struct Write {
        int channel; // 0: board-wide
        const WCHAR* name;
        const char16_t* text;
    };
    // Settings keys count channels from 1 and the board's records from 0: keys 2 and 5 belong to
    // the enabled records 1 and 4, while 3 and 9 belong to channels that take no part.
    struct Case {
        const char* what;
        std::vector<Write> writes;
        HRESULT hr;
    } cases[] = {
        {"unknown waveform on a channel not taking part", {{9, CSynthSignal::WaveformValue, u"pulse"}}, E_INVALIDARG},
        {"bad seed", {{0, CSynthSignal::NoiseSeedValue, u"seed"}}, E_INVALIDARG},
        {"frequency 0 on channel 5", {{5, CMultipleChSynth::FrequencyValue, u"0"}}, E_INVALIDARG},
        {"infinite phase on channel 2", {{2, CSynthSignal::PhaseValue, u"inf"}}, E_INVALIDARG},
        {"frequency 0 on a channel not taking part", {{3, CMultipleChSynth::FrequencyValue, u"0"}}, S_OK},
        {"a constant needs no frequency",
         {{5, CSynthSignal::WaveformValue, u"constant"}, {5, CMultipleChSynth::FrequencyValue, u"-1"}},
         S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A refused waveform or seed left by an earlier case would fail the later starts as well.
        synth_test::ClearSettings();
        for (const Write& w : c.writes) {
            if (w.channel == 0) {
                WriteStringSetting(w.name, w.text);
            } else {
                WriteChannelStringSetting(w.channel, w.name, w.text);
            }
        }
        EXPECT_EQ(c.hr, m_board.Start(&m_filter));
        EXPECT_EQ(c.hr == S_OK ? TRUE : FALSE, m_board.IsStarted());
        // A started board runs one timer thread; a refused start must leave none behind.
        EXPECT_EQ(c.hr == S_OK ? 1u : 0u, MmTimerTestLiveThreads());
        (void)m_board.Stop();
    }
}

TEST_F(SynthSignalStart, BuffersFollowTheEnabledRecords) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // Buffers are packed in record order: buffer 0 carries record 1 and buffer 1 carries record 4.
    // An index past the active channels gives -1.
    EXPECT_EQ(1, m_board.GetBufferChannel(0));
    EXPECT_EQ(4, m_board.GetBufferChannel(1));
    EXPECT_EQ(-1, m_board.GetBufferChannel(2));
    // Records that do not account for the active channels: buffer k is channel k.
    m_board.m_iActiveChannels = 3;
    // Starts again without a Stop in between, which also succeeds and rebuilds the mapping. Three
    // active channels against two enabled records triggers the plain numbering.
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(k, m_board.GetBufferChannel(static_cast<std::size_t>(k)));
    EXPECT_EQ(S_OK, m_board.Stop());
}

// Per-channel keys that repeat the board-wide values change nothing: the same table and, in the
// unseeded draw order, the same values as a board without them.
TEST_F(SynthSignalStart, ChannelKeysRepeatingTheBoardValuesChangeNothing) {
    // Each call starts the board anew, so the second one picks up the channel keys written in
    // between. The buffers are returned by value, so the first result survives the second run.
    const auto generate = [&] {
        EXPECT_EQ(S_OK, m_board.Start(&m_filter));
        // No noise seed is stored, so the noise comes from this thread's stream. Seeding it after
        // Start and right before Generate gives both runs the same draws, whatever was drawn
        // earlier.
        CSynthNoise::Seed(3);
        EXPECT_EQ(S_OK, m_board.Generate(1024));
        return m_board.m_vecBuffers;
    };
    const auto plain = generate();
    // Keys 2 and 5 are the two channels taking part. The store holds no board-wide values here, so
    // the texts repeat the defaults: 2500 Hz, sine, phase 0 and -70 dB.
    for (int n : {2, 5}) {
        WriteChannelStringSetting(n, CMultipleChSynth::FrequencyValue, u"2500");
        WriteChannelStringSetting(n, CSynthSignal::WaveformValue, u"sine");
        WriteChannelStringSetting(n, CSynthSignal::PhaseValue, u"0");
        WriteChannelStringSetting(n, CMultipleChSynth::NoiseLevelValue, u"-70");
    }
    // Compares every sample exactly, so even a change in the order in which channels draw their
    // noise would show.
    EXPECT_EQ(plain, generate());
    EXPECT_EQ(S_OK, m_board.Stop());
}

} // namespace
