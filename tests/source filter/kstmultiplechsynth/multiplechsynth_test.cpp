// The synthesizer board: fixed answers, rates, gains and ranges, the settings store, the sine
// table, Start's failures, block fetching by ticks, generation against a one-value-at-a-time
// reference, stop and restart.
#include "multiplechsynth.h"
#include "synth_test_support.h"
#include "synthnoise.h"

#include <result_codes.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using synth_test::ManualClockTest;
using synth_test::WriteSetting;
using synth_test::WriteStringSetting;

using kst_test::kAssertionCode;

// ---- Fixed answers, rates, gains and ranges ---------------------------------------------------

TEST(MultipleChSynthAnswers, FixedSlotsAndCountersAnswerAsTabled) {
    CMultipleChSynth board;
    // The table stores pointers to CDaqBoard members, so each getter is called through the base
    // class, the way code that holds just a CDaqBoard would call it.
    CDaqBoard& base = board;
    DWORD dw = 0;
    // The DWORD* in the getter's type also picks the overload: GetSamplesPerSecMax and
    // GetSamplesPerSec exist for double* too, and those versions are checked separately below.
    struct Case {
        const char* slot;
        HRESULT (CDaqBoard::*getter)(DWORD*);
        DWORD expected;
    } cases[] = {
        {"GetSamplesPerSecMin", &CDaqBoard::GetSamplesPerSecMin, 1},
        {"GetSamplesPerSecMax", &CDaqBoard::GetSamplesPerSecMax, 10240000},
        {"GetSamplesPerBlockMin", &CDaqBoard::GetSamplesPerBlockMin, 1},
        {"GetSamplesPerBlockMax", &CDaqBoard::GetSamplesPerBlockMax, 1000000},
        {"GetReservedQuery14", &CDaqBoard::GetReservedQuery14, 1},
        {"GetTriggerMode", &CDaqBoard::GetTriggerMode, 0},
        {"GetSamplesPerChannel", &CDaqBoard::GetSamplesPerChannel, 1024},
        {"GetSamplesPerSec", &CDaqBoard::GetSamplesPerSec, 12800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        // None of the expected values equals this marker, so a getter that returns S_OK without
        // writing its result fails the next comparison.
        dw = 0xDEADBEEF;
        EXPECT_EQ(S_OK, (base.*c.getter)(&dw));
        EXPECT_EQ(c.expected, dw);
        EXPECT_EQ(E_POINTER, (base.*c.getter)(nullptr));
    }
    double d = 0.0;
    EXPECT_EQ(S_OK, base.GetSamplesPerSecMax(&d));
    EXPECT_EQ(10240000.0, d);
    EXPECT_EQ(S_OK, base.GetSamplesPerSec(&d));
    EXPECT_EQ(12800.0, d);

    for (HRESULT hr : {base.ReservedSlot4(), base.ReservedSlot5(), base.ReservedSlot12(), base.ReservedSlot13()}) {
        EXPECT_EQ(E_NOTIMPL, hr);
    }
    EXPECT_EQ(0, base.ReservedSlot33());
    EXPECT_EQ(FALSE, base.IsWaitingForTrigger());
    EXPECT_EQ(1u, base.GetSamplesPerBlockStep());
    EXPECT_EQ(FALSE, base.IsOpen());
    EXPECT_EQ(FALSE, base.IsStarted());

    int i = 0;
    // The initializer list makes every call before the loop checks the first result. The calls
    // share i because its value does not matter here; E_NOTIMPL is the whole answer.
    for (HRESULT hr : {base.GetCounterCount(&i), base.GetCounterSource(0, &i), base.SetCounterSource(0, 1),
                       base.GetCounterPolarity(0, &i), base.SetCounterPolarity(0, 1), base.GetCounterGate(0, &i),
                       base.SetCounterGate(0, 1), base.GetCounterGatePolarity(0, &i), base.SetCounterGatePolarity(0, 1),
                       base.GetCounterPrescaling(0, &i), base.SetCounterPrescaling(0, 1)}) {
        EXPECT_EQ(E_NOTIMPL, hr);
    }
}

// Rates: not above 0 and beyond 32 bits are refused with the previous rate kept; others round.
TEST(MultipleChSynthAnswers, SetSamplesPerSecRoundsOrRefuses) {
    // One board goes through the rows in order, so a refused rate must leave what an earlier row
    // stored. 12799.5 rounds to 12800 and the four refusals keep it. The test for "above 0"
    // applies before rounding: 0.4 is accepted and stored as 0. 5e9 is refused because a DWORD
    // ends at 4294967295.
    struct Case {
        double rate;
        HRESULT hr;
        DWORD stored;
    } cases[] = {
        {12799.5, S_OK, 12800},       {0.0, E_INVALIDARG, 12800},
        {-5.0, E_INVALIDARG, 12800},  {NAN, E_INVALIDARG, 12800},
        {5e9, E_INVALIDARG, 12800},   {0.4, S_OK, 0},
        {10240000.0, S_OK, 10240000}, {1.49, S_OK, 1},
    };
    CMultipleChSynth board;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(c.hr, board.SetSamplesPerSec(c.rate));
        DWORD dw = 0;
        ASSERT_EQ(S_OK, board.GetSamplesPerSec(&dw));
        EXPECT_EQ(c.stored, dw);
    }
}

TEST(MultipleChSynthAnswers, OpenAllocatesZeroedRecordsOnce) {
    CMultipleChSynth board;
    ASSERT_EQ(S_OK, board.Open());
    EXPECT_EQ(TRUE, board.IsOpen());
    ASSERT_NE(nullptr, board.m_pcDaqChannel);
    for (int i = 0; i < board.m_iChannels; ++i) {
        EXPECT_EQ(0, board.m_pcDaqChannel[i].m_bEnabled);
        EXPECT_EQ(0, board.m_pcDaqChannel[i].m_sGain);
    }
    // The gain serves as a marker: a second Open that allocated again would change the pointer,
    // and one that cleared the records in place would lose the 30.
    ASSERT_EQ(S_OK, board.SetGain(5, 30));
    const CDaqChannel* pcRecords = board.m_pcDaqChannel.get();
    EXPECT_EQ(S_OK, board.Open()) << "open again";
    EXPECT_EQ(pcRecords, board.m_pcDaqChannel.get());
    EXPECT_EQ(30, board.m_pcDaqChannel[5].m_sGain) << "nothing changed by the second Open";
}

TEST(MultipleChSynthAnswers, SetGainChecksChannelThenRecordsThenCode) {
    synth_test::CComThread com;
    // Without Open there are no channel records. Channel 16 is refused with E_FAIL before that
    // matters, while the valid channel 0 gets as far as the null pointer check and returns the
    // assertion code.
    CMultipleChSynth closed;
    EXPECT_EQ(E_FAIL, closed.SetGain(16, 0)) << "channel checked before the records";
    EXPECT_EQ(kAssertionCode, closed.SetGain(0, 0));
    const std::string error = synth_test::Narrow(synth_test::LastErrorDescription());
    EXPECT_NE(std::string::npos, error.find("This pointer is NULL:\n\n   'm_pcDaqChannel'")) << error;
    EXPECT_NE(std::string::npos, error.find("Function: 'CMultipleChSynth::SetGain()'   \nFile: "
                                            "'source filter/kstmultiplechsynth/multiplechsynth'"))
        << error;

    CMultipleChSynth board;
    ASSERT_EQ(S_OK, board.Open());
    // Valid channels are 0 to 15 and the accepted codes here are multiples of ten up to 70. The
    // refused codes 15, 80 and -10 come before the accepted 10 on channel 0, so they must leave
    // its gain at 0.
    struct Case {
        int channel, code;
        HRESULT hr;
    } cases[] = {
        {16, 0, E_FAIL},        {-1, 0, E_FAIL}, {0, 15, E_INVALIDARG}, {0, 80, E_INVALIDARG},
        {0, -10, E_INVALIDARG}, {0, 10, S_OK},   {15, 70, S_OK},        {3, 0, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channel << ", " << c.code);
        // The old gain is read just for channels that have a record, because index -1 or 16 would
        // lie outside the array. A refused code must leave this value in place.
        const std::int16_t before = c.channel >= 0 && c.channel < 16 ? board.m_pcDaqChannel[c.channel].m_sGain : 0;
        EXPECT_EQ(c.hr, board.SetGain(c.channel, c.code));
        if (c.channel >= 0 && c.channel < 16) {
            EXPECT_EQ(c.hr == S_OK ? c.code : before, board.m_pcDaqChannel[c.channel].m_sGain);
        }
    }
}

TEST(MultipleChSynthAnswers, InputRangeTable) {
    // The index is the gain code divided by ten, so code 30 stands for 3.162278. The ranges fall
    // up to code 60 (0.1), but code 70 goes back up to 0.2, so the order cannot be used to derive
    // one from another.
    const double expected[] = {31.62278, 10.0, 5.0, 3.162278, 1.0, 0.3162278, 0.1, 0.2};
    for (int k = 0; k < 8; ++k) {
        double d = -1.0;
        EXPECT_EQ(S_OK, CMultipleChSynth::GetInputRange(10 * k, &d));
        EXPECT_EQ(expected[k], d) << "code " << 10 * k;
    }
    for (int code : {15, 80, -10, 1}) {
        // An unknown code is an error and yet writes 10.0, the range of code 10. Starting from
        // -1.0 shows that the value really was written.
        double d = -1.0;
        EXPECT_EQ(E_INVALIDARG, CMultipleChSynth::GetInputRange(code, &d));
        EXPECT_EQ(10.0, d) << "code " << code;
    }
    EXPECT_EQ(E_POINTER, CMultipleChSynth::GetInputRange(0, nullptr));
}

// ---- Sine-table length ---------------------------------------------------------------------------

TEST(MultipleChSynthTable, LengthHoldsWholePeriods) {
    // A usable length holds a whole number of periods, so the table can wrap without a jump:
    // 262144 values of 5 MHz at 10240000 samples/s are 128000 periods. Length 0 means that no
    // table is possible. At 1e-7 Hz a single period would take 1.28e11 values.
    struct Case {
        double frequency;
        std::int32_t rate;
        std::int64_t length;
    } cases[] = {
        {2500.0, 12800, 262144}, // the defaults: 51200 periods
        {1.0, 12800, 256000},    // p = 20
        {5e6, 10240000, 262144}, // r x p = 1.31e12, beyond 32 bits
        {0.0, 12800, 0},         {-1.0, 12800, 0}, {NAN, 12800, 0},
        {2500.0, 0, 0},          {1e-7, 12800, 0}, // a length beyond 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate);
        EXPECT_EQ(c.length, CMultipleChSynth::SineTableLength(c.frequency, c.rate));
    }
    // Above 16384 Hz at the top rate: about 262144 values, a whole number of periods.
    for (double f : {16384.7, 20000.3, 1234567.0}) {
        SCOPED_TRACE(f);
        const std::int64_t length = CMultipleChSynth::SineTableLength(f, 10240000);
        EXPECT_NEAR(262144.0, static_cast<double>(length), 262144.0 * 0.005);
        // The length is a whole number of values, so it can miss the exact end of a period by up
        // to half a sample, which is 0.5 * f / rate periods. For 1234567 Hz that is about 0.06 of
        // a period; the added 1e-6 covers rounding in this calculation.
        const double periods = static_cast<double>(length) * f / 10240000.0;
        EXPECT_NEAR(std::round(periods), periods, 0.5 * f / 10240000.0 + 1e-6);
    }
}

// ---- Settings store ----------------------------------------------------------------------------

class MultipleChSynthSettings : public ManualClockTest {};

TEST_F(MultipleChSynthSettings, MissingKeyOrValuesGiveDefaults) {
    // The default frequency is the caller's argument, while the amplitude 0.5 and the noise level
    // -70 come from the reader itself.
    CMultipleChSynth::CSignalSettings s = CMultipleChSynth::ReadSignalSettings(2500.0);
    EXPECT_EQ(2500.0, s.dFrequency);
    EXPECT_EQ(0.5, s.dAmplitude);
    EXPECT_EQ(-70.0, s.dNoiseLevel);
    WriteStringSetting(CMultipleChSynth::FrequencyValue, u"1000");
    s = CMultipleChSynth::ReadSignalSettings(2500.0);
    EXPECT_EQ(1000.0, s.dFrequency);
    EXPECT_EQ(0.5, s.dAmplitude) << "a missing value keeps its default";
}

// Value kinds: numbers, leading blanks, trailing text, non-numeric text (0.0), float precision,
// an unexpanded expandable string, other types, sizes 0, odd and beyond the buffer, no terminator.
TEST_F(MultipleChSynthSettings, ValueRulesForTheAmplitude) {
    const std::u16string big(300, u'1');
    // Two results need telling apart: 0.5 is the default and means the stored value was refused
    // for its type, size or missing terminator, while 0.0 means the text was accepted but does not
    // begin with a number.
    struct Case {
        const char* what;
        DWORD type;
        std::vector<char16_t> units; // written as given (terminator included or not)
        DWORD cbOverride;            // 0: the size of units
        double expected;
    } cases[] = {
        {"2.0", REG_SZ, {u'2', u'.', u'0', 0}, 0, 2.0},
        {"-0.5", REG_SZ, {u'-', u'0', u'.', u'5', 0}, 0, -0.5},
        {"leading blanks", REG_SZ, {u' ', u'\t', u'7', u'.', u'2', u'5', 0}, 0, 7.25},
        {"trailing text", REG_SZ, {u'3', u'x', u'y', 0}, 0, 3.0},
        {"not a number", REG_SZ, {u'a', u'b', u'c', 0}, 0, 0.0},
        {"empty text", REG_SZ, {0}, 0, 0.0},
        {"float precision", REG_SZ, {u'0', u'.', u'1', 0}, 0, static_cast<double>(0.1f)},
        {"expandable, not expanded", REG_EXPAND_SZ, {u'0', u'.', u'2', u'5', 0}, 0, 0.25},
        {"expandable with a variable", REG_EXPAND_SZ, {u'%', u'X', u'%', 0}, 0, 0.0},
        {"number type", REG_DWORD, {u'\x0002', 0}, 4, 0.5},
        {"binary", REG_BINARY, {u'2', 0}, 0, 0.5},
        {"no terminator", REG_SZ, {u'0', u'.', u'7'}, 0, 0.5},
        {"odd size", REG_SZ, {u'2', 0}, 3, 0.5},
        {"size 0", REG_SZ, {}, 0, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        synth_test::ClearSettings();
        // Sizes are in bytes, not characters: "-0.5" with its terminator is 5 units and 10 bytes.
        // The override of 3 cuts a 4-byte value in the middle of a unit. The "size 0" row needs no
        // override because its list of units is empty.
        const DWORD cb = c.cbOverride != 0 ? c.cbOverride : static_cast<DWORD>(c.units.size() * sizeof(char16_t));
        WriteSetting(CMultipleChSynth::AmplitudeValue, c.type, c.units.data(), cb);
        EXPECT_EQ(c.expected, CMultipleChSynth::ReadSignalSettings(2500.0).dAmplitude);
    }
    synth_test::ClearSettings();
    // Text cut down to the buffer would still read as a huge number, so getting 0.5 shows that an
    // overlong value is dropped as a whole.
    WriteStringSetting(CMultipleChSynth::AmplitudeValue, big);
    EXPECT_EQ(0.5, CMultipleChSynth::ReadSignalSettings(2500.0).dAmplitude) << "beyond 260 units";
}

// ---- Start ------------------------------------------------------------------------------------

class MultipleChSynthStart : public ManualClockTest {
protected:
    void SetUp() override {
        ManualClockTest::SetUp();
        ASSERT_EQ(S_OK, m_board.Open());
        // The count is set directly, without enabling any channel record; Start sizes its buffers
        // from this count, so these tests get two.
        m_board.m_iActiveChannels = 2;
    }
    CMultipleChSynth m_board;
    // Declared after m_board because it is built from it; members are destroyed in reverse order,
    // so the filter goes before the board it refers to.
    CKstMultipleChSynth m_filter{m_board}; // no worker thread: ticks only count
};

TEST_F(MultipleChSynthStart, DefaultsGiveTheStandardTableAndNoise) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(TRUE, m_board.IsStarted());
    EXPECT_EQ(1, m_board.m_bRunning);
    EXPECT_EQ(262144, m_board.m_iSineTableLength);
    // The noise level is in decibels of amplitude: the default -70 gives 10^(-70/20) = 10^-3.5,
    // about 0.000316.
    EXPECT_EQ(std::pow(10.0, -3.5), m_board.m_dNoiseFactor);
    ASSERT_EQ(2u, m_board.m_vecBuffers.size());
    EXPECT_EQ(1024u, m_board.m_vecBuffers[1].size());
    const double* t = m_board.GetSineTable();
    // The comparison is exact, so the table has to be computed with the operations in this same
    // order; a rearranged but mathematically equal formula may differ in the last bit. Index
    // 262143 is the last entry and would show an error that builds up along the table.
    for (int i : {0, 1, 2, 3, 5, 262143}) {
        EXPECT_EQ(std::sin(i * 6.283185307179586 * 2500.0 / 12800) * 0.5, t[i]) << i;
    }
    EXPECT_EQ(1u, MmTimerTestLiveThreads());
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthStart, AmplitudeClampsInvertsOrSilences) {
    struct Case {
        const char16_t* text;
        double peak; // table value at a quarter period (index 1 at 2500 Hz / 12800 is near the peak)
    } cases[] = {{u"2.0", 1.0}, {u"-0.5", -0.5}, {u"abc", 0.0}, {u"1", 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(synth_test::Narrow(c.text));
        WriteStringSetting(CMultipleChSynth::AmplitudeValue, c.text);
        // 3200 / 12800 is a quarter, so index 1 is the positive peak and index 3 the negative one.
        // In the "abc" row the amplitude is 0 and the expected -c.peak is -0.0, which compares
        // equal to 0.0. Each pass starts the board again without a Stop between.
        WriteStringSetting(CMultipleChSynth::FrequencyValue, u"3200"); // a quarter period per sample
        ASSERT_EQ(S_OK, m_board.Start(&m_filter));
        EXPECT_EQ(c.peak, m_board.GetSineTable()[1]);
        EXPECT_EQ(-c.peak, m_board.GetSineTable()[3]);
    }
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthStart, OneHertzAndNoiseLevelFromTheStore) {
    WriteStringSetting(CMultipleChSynth::FrequencyValue, u"1");
    WriteStringSetting(CMultipleChSynth::NoiseLevelValue, u"-20");
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(256000, m_board.m_iSineTableLength);
    // -20 dB gives 10^(-20/20) = 0.1. The table length of 256000 above is 20 periods of 12800
    // samples each.
    EXPECT_EQ(0.1, m_board.m_dNoiseFactor);
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthStart, BadFrequencyNullFilterAndZeroBlockFail) {
    // "abc" reads as 0.0, so it is refused like "0". The failure has to leave neither the started
    // flag, nor the running flag, nor a timer behind.
    for (const char16_t* text : {u"0", u"-3", u"abc"}) {
        SCOPED_TRACE(synth_test::Narrow(text));
        WriteStringSetting(CMultipleChSynth::FrequencyValue, text);
        EXPECT_EQ(E_INVALIDARG, m_board.Start(&m_filter));
        EXPECT_EQ(FALSE, m_board.IsStarted());
        EXPECT_EQ(0, m_board.m_bRunning);
        EXPECT_EQ(0u, MmTimerTestLiveThreads());
    }
    // With the bad frequency gone the defaults apply again, so the null filter is the one
    // remaining reason for the refusal.
    synth_test::ClearSettings();
    EXPECT_EQ(E_INVALIDARG, m_board.Start(static_cast<CKstMultipleChSynth*>(nullptr)));

    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // The board is running here, and the failing Start below still ends that run. The table's
    // address is noted first so that a rebuilt table would be noticed.
    const double* pdTable = m_board.GetSineTable();
    m_board.SetSamplesPerChannel(0);
    EXPECT_EQ(E_FAIL, m_board.Start(&m_filter));
    EXPECT_EQ(FALSE, m_board.IsStarted());
    EXPECT_EQ(pdTable, m_board.GetSineTable()) << "table unchanged";
    EXPECT_EQ(1024u, m_board.m_vecBuffers[0].size()) << "buffers unchanged";
    EXPECT_EQ(0u, MmTimerTestLiveThreads()) << "the timer was stopped";
}

TEST_F(MultipleChSynthStart, TimerThatCannotBeCreatedFails) {
    // A timer cannot be created with period 0. Start has to turn that into E_FAIL and take back
    // its flags, or the board would count as started with no ticks coming.
    m_board.m_iTimerPeriod = 0;
    EXPECT_EQ(E_FAIL, m_board.Start(&m_filter));
    EXPECT_EQ(FALSE, m_board.IsStarted());
    EXPECT_EQ(0, m_board.m_bRunning);
}

TEST_F(MultipleChSynthStart, AllocationFailuresGiveOutOfMemory) {
    {
        CMultipleChSynth closed;
        // The limit equals the size of the sixteen channel records, so the allocation in Open runs
        // into it.
        synth_test::CFailLargeAllocations fail(16 * sizeof(CDaqChannel));
        EXPECT_EQ(E_OUTOFMEMORY, closed.Open());
        EXPECT_EQ(FALSE, closed.IsOpen());
    }
    {
        // The sine table (2 MB) fails.
        synth_test::CFailLargeAllocations fail(1 << 20);
        EXPECT_EQ(E_OUTOFMEMORY, m_board.Start(&m_filter));
        EXPECT_EQ(FALSE, m_board.IsStarted());
        EXPECT_EQ(nullptr, m_board.GetSineTable());
    }
    {
        // The buffers (2 MB each) fail.
        m_board.SetSamplesPerChannel(1 << 18);
        synth_test::CFailLargeAllocations fail(1 << 20);
        EXPECT_EQ(E_OUTOFMEMORY, m_board.Start(&m_filter));
        EXPECT_EQ(FALSE, m_board.IsStarted());
        EXPECT_TRUE(m_board.m_vecBuffers.empty());
    }
    // The limits ended with their blocks. The failed starts need no cleanup by the caller: the
    // next Start builds both the table and the buffers.
    m_board.SetSamplesPerChannel(1024);
    EXPECT_EQ(S_OK, m_board.Start(&m_filter)) << "recovers once memory is there";
    EXPECT_EQ(2u, m_board.m_vecBuffers.size());
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthStart, BuffersAreKeptUnlessCountOrSizeChange) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // An unchanged data address shows that the second Start did not reallocate. Changing the
    // channel count, or the block size from 1024 to 100, makes the next Start size the buffers
    // anew, and m_iSizedSamples then holds the new length.
    const double* pdFirst = m_board.m_vecBuffers[0].data();
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(pdFirst, m_board.m_vecBuffers[0].data()) << "same count and size: kept";
    m_board.m_iActiveChannels = 3;
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(3u, m_board.m_vecBuffers.size());
    m_board.SetSamplesPerChannel(100);
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(100u, m_board.m_vecBuffers[2].size());
    EXPECT_EQ(100, m_board.m_iSizedSamples);
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthStart, StartedTwiceRunsOneTimer) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // The second Start has to replace or keep the first timer. Two timers running side by side
    // would count ticks twice as fast and leave one thread alive after Stop.
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(1u, MmTimerTestLiveThreads());
    EXPECT_EQ(S_OK, m_board.Stop());
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
}

TEST_F(MultipleChSynthStart, StopTwiceAndOnAClosedBoard) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(S_OK, m_board.Stop());
    EXPECT_EQ(S_OK, m_board.Stop());
    EXPECT_EQ(FALSE, m_board.IsStarted());
    EXPECT_EQ(0, m_board.m_bRunning);
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
    EXPECT_NE(nullptr, m_board.GetSineTable()) << "Stop keeps the table";
    EXPECT_EQ(2u, m_board.m_vecBuffers.size()) << "Stop keeps the buffers";

    // Not open: S_FALSE; the flags stay as they were, only the timer stops.
    CMultipleChSynth closed;
    CKstMultipleChSynth filter(closed);
    // Start does not require Open, so a board without channel records can run a timer. Stop must
    // end that timer even though it answers S_FALSE.
    ASSERT_EQ(S_OK, closed.Start(&filter));
    EXPECT_EQ(1u, MmTimerTestLiveThreads());
    EXPECT_EQ(S_FALSE, closed.Stop());
    EXPECT_EQ(TRUE, closed.IsStarted());
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
}

// ---- Fetching blocks ------------------------------------------------------------------------------

class MultipleChSynthFetch : public MultipleChSynthStart {
protected:
    // GetData with every out-parameter; returns the result, the rest in members.
    HRESULT Fetch() {
        // The counts start at -1, which GetData does not return in these tests, so a 0 read
        // afterwards was really written. m_bFailed starts at 0 and turns to 1 when making a block
        // fails.
        m_pBuffers = nullptr;
        m_iFirst = m_iRing = m_iNew = -1;
        m_bFailed = 0;
        return m_board.GetData(&m_pBuffers, &m_iFirst, &m_iRing, &m_iNew, &m_bFailed);
    }
    std::vector<std::vector<double>>* m_pBuffers = nullptr;
    int m_iFirst = -1, m_iRing = -1, m_iNew = -1, m_bFailed = 0;
};

TEST_F(MultipleChSynthFetch, NoBlockBeforeStartOrWithoutTick) {
    EXPECT_EQ(S_OK, Fetch());
    // The caller gets the address of the board's own buffers, not a copy. Each block is written
    // from index 0 again, so values that are needed longer must be copied before the next fetch.
    EXPECT_EQ(&m_board.m_vecBuffers, m_pBuffers);
    EXPECT_EQ(0, m_iFirst);
    EXPECT_EQ(0, m_iRing);
    EXPECT_EQ(0, m_iNew);
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(0, m_iNew) << "no tick yet";
    // A tick comes every 10 ms, so 9 ms is just short of the first one.
    MmTimerTestStep(9);
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(0, m_iNew) << "still no tick";
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, OneBlockPerTickAndOneForSeveralTicks) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    MmTimerTestStep(10);
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount());
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(0, m_iFirst);
    EXPECT_EQ(1024, m_iRing);
    EXPECT_EQ(1024, m_iNew);
    EXPECT_EQ(0, m_bFailed);
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(0, m_iNew) << "no further tick";

    MmTimerTestStep(10);
    MmTimerTestStep(10);
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(1024, m_iNew) << "two ticks, one block";
    // The fetch sets m_iLastTick to the timer's current count instead of adding one. Ticks that
    // were missed are therefore dropped and not made up later: three ticks gave two blocks, and
    // the sine index is 2 * 1024 = 2048.
    EXPECT_EQ(3, m_board.m_iLastTick);
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(0, m_iNew);
    EXPECT_EQ(2048, m_board.m_iSineIndex);
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, StartedWithoutTimerGivesSFalseAndNullArgumentsFail) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // Clearing the flag by hand gives a state that Start and Stop do not produce in these tests:
    // started, but with m_bRunning at 0. GetData reports it as S_FALSE with no new samples.
    m_board.m_bRunning = 0;
    EXPECT_EQ(S_FALSE, Fetch());
    EXPECT_EQ(0, m_iNew);
    int i = 0;
    std::vector<std::vector<double>>* p = nullptr;
    EXPECT_EQ(E_POINTER, m_board.GetData(nullptr, &i, &i, &i, &i));
    EXPECT_EQ(E_POINTER, m_board.GetData(&p, &i, &i, &i, nullptr));
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, BlockSizeChangedWhileStarted) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    // A new block size reaches the buffers at the next Start. Until then a fetch makes the smaller
    // of the two sizes, here min(4096, 1024) = 1024 samples, so it cannot write past a buffer's
    // end.
    m_board.SetSamplesPerChannel(4096); // larger than the buffers
    MmTimerTestStep(10);
    EXPECT_EQ(S_OK, Fetch());
    EXPECT_EQ(1024, m_iNew) << "at most the buffer length";
    EXPECT_EQ(1024, m_iRing);
    EXPECT_EQ(1024u, m_board.m_vecBuffers[0].size());

    m_board.SetSamplesPerChannel(0);
    // The tick is needed to get as far as generating: without a new one the fetch would return
    // S_OK with no samples. With it the count of 0 is refused, as in Generate, and m_bFailed
    // reports it.
    MmTimerTestStep(10);
    EXPECT_EQ(E_INVALIDARG, Fetch());
    EXPECT_EQ(1, m_bFailed);
    EXPECT_EQ(0, m_iNew);
    EXPECT_EQ(S_OK, m_board.Stop());
}

// ---- Generation -----------------------------------------------------------------------------------

// The formula one value at a time, in the order sample-major, channel-minor.
std::vector<std::vector<double>> Reference(const CMultipleChSynth& board, int channels, int samples,
                                           std::int32_t phase) {
    std::vector<std::vector<double>> out(static_cast<size_t>(channels), std::vector<double>(samples));
    const double* table = board.GetSineTable();
    // The noise comes from one shared stream, so the loop order decides which channel gets which
    // draw. With 3 channels, sample i of channel c takes draw 3 * i + c, counted from 0; sample 2
    // of channel 1 takes draw 7. Swapping the loops would give every channel of a multichannel
    // block other values.
    for (int i = 0; i < samples; ++i) {
        for (int c = 0; c < channels; ++c) {
            // A draw runs from 0 to 32767, which maps to -1.0 up to 34.56 before the noise factor
            // is applied. The order of the operations matters because the results are compared bit
            // for bit.
            out[c][i] = (CSynthNoise::Next() * 35.56 / 32767.0 - 1.0) * board.m_dNoiseFactor + table[phase];
        }
        if (++phase == board.m_iSineTableLength) phase = 0;
    }
    return out;
}

// Channel counts x block sizes (one value, a partial vector, a typical block, a table wrap),
// each over two consecutive blocks so that the second starts inside the table.
TEST_F(MultipleChSynthFetch, GenerationMatchesTheFormulaInCallOrder) {
    for (int channels : {1, 3, 16}) {
        for (int samples : {1, 7, 1024, 300000}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << samples << " samples");
            m_board.m_iActiveChannels = channels;
            m_board.SetSamplesPerChannel(static_cast<DWORD>(samples));
            ASSERT_EQ(S_OK, m_board.Start(&m_filter));
            for (int block = 0; block < 2; ++block) {
                // The phase is read before Generate, which moves it on. Reference works on its own
                // copy and leaves the board's index alone.
                const std::int32_t phase = m_board.m_iSineIndex;
                CSynthNoise::Seed(42u + block);
                const auto expected = Reference(m_board, channels, samples, phase);
                // Reference has used up draws from the shared stream, so the same seed is set
                // again to let the board draw the same values. The seed differs between the two
                // blocks, so a stale first block cannot pass as the second.
                CSynthNoise::Seed(42u + block);
                ASSERT_EQ(S_OK, m_board.Generate(samples));
                for (int c = 0; c < channels; ++c) {
                    ASSERT_EQ(0,
                              std::memcmp(expected[c].data(), m_board.m_vecBuffers[c].data(), samples * sizeof(double)))
                        << "channel " << c << ", block " << block;
                }
                // With 300000 samples the first block ends at 300000 - 262144 = 37856 and the
                // second at 75712, so both wrap the table once.
                EXPECT_EQ(static_cast<std::int32_t>((phase + static_cast<std::int64_t>(samples)) % 262144),
                          m_board.m_iSineIndex);
            }
        }
    }
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, GenerateCountRules) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(E_INVALIDARG, m_board.Generate(0));
    // Zero is an error, but a negative count is accepted with S_OK and leaves the phase where it
    // was.
    EXPECT_EQ(S_OK, m_board.Generate(-5));
    EXPECT_EQ(0, m_board.m_iSineIndex) << "a negative count produces nothing";
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, NoiseSpansItsOffsetRange) {
    // Amplitude 0: the values are the noise alone, -1.0 to 34.56 times the factor, mean about 16.78.
    WriteStringSetting(CMultipleChSynth::AmplitudeValue, u"0");
    // 0 dB gives a factor of 10^0 = 1, so the values show the offset range unscaled.
    WriteStringSetting(CMultipleChSynth::NoiseLevelValue, u"0");
    m_board.m_iActiveChannels = 16;
    // 16 * 65536 = 1048576 draws make each of the 32768 possible values turn up about 32 times.
    // The checks for the lowest and highest value rely on both ends being drawn.
    m_board.SetSamplesPerChannel(65536);
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    CSynthNoise::Seed(1);
    ASSERT_EQ(S_OK, m_board.Generate(65536));
    double lo = 1e9, hi = -1e9, sum = 0.0;
    for (const auto& buffer : m_board.m_vecBuffers) {
        for (double v : buffer) {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
    }
    EXPECT_EQ(-1.0, lo);
    EXPECT_NEAR(34.56, hi, 1e-12);
    // The expected mean is 35.56 / 2 - 1 = 16.78. Single values spread by about 10.3, so the mean
    // of a million of them varies by about 0.01, well inside the tolerance of 0.05.
    EXPECT_NEAR(16.78, sum / (16.0 * 65536), 0.05);
    // Channels carry independent noise.
    EXPECT_NE(m_board.m_vecBuffers[0], m_board.m_vecBuffers[1]);
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, RestartBeginsAtPhaseZero) {
    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    CSynthNoise::Seed(7);
    ASSERT_EQ(S_OK, m_board.Generate(1024));
    const std::vector<double> first = m_board.m_vecBuffers[0];
    // A second block and a tick move the phase and the tick count away from 0, so that the resets
    // checked below are real changes.
    ASSERT_EQ(S_OK, m_board.Generate(1024));
    MmTimerTestStep(10);
    EXPECT_EQ(1, m_board.m_cTimer.GetTickCount());
    ASSERT_EQ(S_OK, m_board.Stop());
    // Stop resets the phase and the last fetched tick, while the timer's own count goes back to 0
    // at the next Start. Both sides must begin at 0 together, since a fetch compares them to
    // decide whether a block is due.
    EXPECT_EQ(0, m_board.m_iSineIndex);
    EXPECT_EQ(0, m_board.m_iLastTick);

    ASSERT_EQ(S_OK, m_board.Start(&m_filter));
    EXPECT_EQ(0, m_board.m_cTimer.GetTickCount()) << "tick accounting restarts";
    // No seed is stored, so Start does not restart the noise; the stream has to be seeded by hand
    // for the first block to repeat.
    CSynthNoise::Seed(7);
    ASSERT_EQ(S_OK, m_board.Generate(1024));
    EXPECT_EQ(first, m_board.m_vecBuffers[0]);
    EXPECT_EQ(S_OK, m_board.Stop());
}

TEST_F(MultipleChSynthFetch, DestroyedWhileRunning) {
    // The board lives on the heap so that it can be destroyed in the middle of a run, before the
    // filter that refers to it. Its destructor has to end the timer by itself, because nobody
    // calls Stop.
    auto* board = new CMultipleChSynth;
    CKstMultipleChSynth filter(*board);
    ASSERT_EQ(S_OK, board->Open());
    board->m_iActiveChannels = 1;
    ASSERT_EQ(S_OK, board->Start(&filter));
    MmTimerTestStep(10);
    delete board;
    EXPECT_EQ(0u, MmTimerTestLiveThreads());
}

} // namespace
