// Block delivery, preroll and sequence bookkeeping as the sink sees them: scenario tables of
// prerolls, block sizes and counts, stop requests and board failures against the media samples
// every pin delivers (samples, flags, block index, media and reference times, first value).
#include "daq_test_support.h"

#include <common/diagnostics/kaiexception.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

using daq_test::Captured;
using daq_test::CRig;
using daq_test::CTestDaq;
using daq_test::RigOptions;

// Flags of an expected media sample.
enum : int { PRE = 1, DISC = 2, SOS = 4, SOB = 8, EOB = 16, EOS = 32 };

constexpr long long kAny = -1000000; // a reference time or value that is not checked
// Rounding of the system time on its way through a double (100-ns units).
constexpr REFERENCE_TIME kSlack = 64;

// One expected media sample. Reference times count samples from the first sample of pin 0.
struct Exp {
    int n;
    int flags;
    int block;
    double m0, m1;     // media start and stop (seconds)
    long long t0;      // reference start, in samples
    long long v0 = -1; // the first value (the board's sample number), -1: none
};

std::string Describe(const Captured& c) {
    std::string s = "n=" + std::to_string(c.Samples());
    if (c.bPreroll) s += " PRE";
    if (c.bDiscontinuity) s += " DISC";
    if (c.props.iStartOfSeq) s += " SOS";
    if (c.props.iStartOfBlock) s += " SOB";
    if (c.props.iEndOfBlock) s += " EOB";
    if (c.props.iEndOfSeq) s += " EOS";
    s += " block=" + std::to_string(c.props.iBlockIndex) + " media=[" + std::to_string(c.props.dMediaStart) + "," +
         std::to_string(c.props.dMediaStop) + "]";
    return s;
}

// Compares what a pin received with the table; tBase is the reference start of sample 0.
void Check(const std::vector<Captured>& got, const std::vector<Exp>& expected, REFERENCE_TIME tBase, double dRate) {
    ASSERT_EQ(expected.size(), got.size()) << [&] {
        std::string s;
        for (const Captured& c : got)
            s += "\n  " + Describe(c);
        return s;
    }();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "sample " << i << ": " << Describe(got[i]));
        const Captured& c = got[i];
        const Exp& e = expected[i];
        EXPECT_EQ(e.n, c.Samples());
        EXPECT_EQ((e.flags & PRE) != 0, c.bPreroll);
        EXPECT_EQ((e.flags & DISC) != 0, c.bDiscontinuity);
        ASSERT_TRUE(c.bHasProps);
        EXPECT_EQ((e.flags & SOS) != 0 ? 1 : 0, c.props.iStartOfSeq);
        EXPECT_EQ((e.flags & SOB) != 0 ? 1 : 0, c.props.iStartOfBlock);
        EXPECT_EQ((e.flags & EOB) != 0 ? 1 : 0, c.props.iEndOfBlock);
        EXPECT_EQ((e.flags & EOS) != 0 ? 1 : 0, c.props.iEndOfSeq);
        EXPECT_EQ(e.block, c.props.iBlockIndex);
        EXPECT_NEAR(e.m0, c.props.dMediaStart, 1e-9);
        EXPECT_NEAR(e.m1, c.props.dMediaStop, 1e-9);
        EXPECT_TRUE(c.bTimeValid);
        if (e.t0 != kAny) {
            EXPECT_EQ(tBase + static_cast<REFERENCE_TIME>(e.t0 * 1e7 / dRate), c.tStart);
            EXPECT_EQ(c.tStart + static_cast<REFERENCE_TIME>(e.n * 1e7 / dRate), c.tStop);
        }
        if (e.v0 >= 0 && !c.values.empty()) {
            EXPECT_EQ(static_cast<double>(e.v0), c.values.front());
            EXPECT_EQ(static_cast<double>(e.v0 + e.n - 1), c.values.back());
        }
    }
}

// The reference start of the first sample pin 0 received.
REFERENCE_TIME Base(CRig& rig) { return rig.Received(0, 1).front().tStart; }

class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

// Two pins with prerolls of 100 and 40 samples at 50 samples per media sample (500 samples/s,
// 0.1 s), one block of 100: the second pin skips the first pass and starts 10 samples into the
// second, 60 samples after the first pin; both reach data sample 0 at media time 0, and both
// close the block with their post-roll and one empty sample.
TEST_F(DeliveryTest, TwoPinsWithDifferentPrerollsAlignOnTheData) {
    RigOptions o;
    o.iPins = 2;
    o.prerolls = {100, 40};
    o.llSamplesPerBlock = 100;
    CRig rig(o);
    ASSERT_EQ(100u, rig.filter->m_dwMaxPrerollSamples.load());
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    for (int i = 0; i < 6; ++i)
        rig.filter->Tick(50);
    const std::vector<Exp> pin0 = {
        {50, PRE | DISC | SOS | SOB, 0, -0.2, -0.1, 0, 0},
        {50, PRE, 0, -0.1, 0.0, 50, 50},
        {50, 0, 0, 0.0, 0.1, 100, 100},
        {50, 0, 0, 0.1, 0.2, 150, 150},
        {50, PRE, 0, 0.2, 0.3, 200, 200},
        {50, PRE, 0, 0.3, 0.4, 250, 250},
        {0, EOB | EOS, 0, 0.4, 0.4, 300},
    };
    const std::vector<Exp> pin1 = {
        {40, PRE | DISC | SOS | SOB, 0, -0.08, 0.0, 60, 60},
        {50, 0, 0, 0.0, 0.1, 100, 100},
        {50, 0, 0, 0.1, 0.2, 150, 150},
        {40, PRE, 0, 0.2, 0.28, 200, 200},
        {0, EOB | EOS, 0, 0.28, 0.28, 300},
    };
    const REFERENCE_TIME tBase = Base(rig);
    Check(rig.Received(0, pin0.size()), pin0, tBase, 500);
    Check(rig.Received(1, pin1.size()), pin1, tBase, 500);
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
}

// A pin with a preroll that takes no part (switched off, disconnected, or a largest preroll
// left over from before the acquisition was prepared) leaves no phantom preroll behind: the
// other pin's block is its data alone and the sequence ends.
TEST_F(DeliveryTest, APrerollOfAPinThatTakesNoPartIsNotWaitedFor) {
    enum class Change { Disabled, Disconnected, Stale, DisabledContinuous };
    for (const Change change : {Change::Disabled, Change::Disconnected, Change::Stale, Change::DisabledContinuous}) {
        SCOPED_TRACE(static_cast<int>(change));
        const bool bContinuous = change == Change::DisabledContinuous;
        RigOptions o;
        o.iPins = 2;
        o.prerolls = {100, 0};
        o.llSamplesPerBlock = bContinuous ? 0 : 100;
        CRig rig(o);
        ASSERT_EQ(100u, rig.filter->m_dwMaxPrerollSamples.load());
        switch (change) {
        case Change::Disabled:
        case Change::DisabledContinuous:
            ASSERT_EQ(S_OK, rig.filter->SetChannelEnable(0, FALSE));
            break;
        case Change::Disconnected:
            ASSERT_EQ(S_OK, static_cast<IPin*>(rig.filter->Pin(0))->Disconnect());
            ASSERT_EQ(S_OK, static_cast<IPin*>(rig.sink->Pin(0))->Disconnect());
            break;
        case Change::Stale:
            ASSERT_EQ(S_OK, static_cast<IKstPin*>(rig.filter->Pin(0))->SetPrerollSampleCount(0));
            rig.filter->m_dwMaxPrerollSamples = 100;
            break;
        }
        if (change != Change::Stale) {
            EXPECT_EQ(0u, rig.filter->m_dwMaxPrerollSamples.load());
            double d = -1.0;
            EXPECT_EQ(S_OK, rig.filter->GetMaxPrerollTime(&d));
            EXPECT_EQ(0.0, d);
        }
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        // The worker answers the pause first and prepares the acquisition afterwards; the
        // activation is its next request, so the preparation is over once it has answered.
        EXPECT_EQ(0u, rig.filter->m_dwMaxPrerollSamples.load()) << "recomputed when the acquisition is prepared";
        // Continuous: a stop request after two media samples closes the sequence at once.
        for (int i = 0; i < (bContinuous ? 2 : 3); ++i)
            rig.filter->Tick(50);
        if (bContinuous) {
            rig.StopRequest(10.0);
            rig.filter->Tick(50);
        }
        const std::vector<Exp> pin1 = {
            {50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0},
            {50, 0, 0, 0.1, 0.2, 50, 50},
            {0, EOB | EOS, 0, 0.2, 0.2, 100},
        };
        const std::vector<Captured> got = rig.Received(1, pin1.size());
        ASSERT_FALSE(got.empty());
        Check(got, pin1, got.front().tStart, 500);
        EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
        EXPECT_EQ(0, rig.filter->m_iAcqState);
    }
}

// Without preroll the block's data goes out in media samples of 50, then one empty sample
// closes block and sequence; whether the board hands out 50 samples per tick or the whole
// block at once (delivered in passes).
TEST_F(DeliveryTest, BlockOfThousandSamplesWithoutPreroll) {
    struct Case {
        const char* name;
        int iTicks;
        int iBoardBlock;
    };
    for (const Case c : {Case{"a media sample per tick", 20, 50}, Case{"the block in one tick", 1, 1000}}) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.iPins = 2;
        o.llSamplesPerBlock = 1000;
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        for (int i = 0; i < c.iTicks; ++i)
            rig.filter->Tick(c.iBoardBlock);
        std::vector<Exp> expected;
        for (int k = 0; k < 20; ++k)
            expected.push_back({50, k == 0 ? DISC | SOS | SOB : 0, 0, 0.1 * k, 0.1 * (k + 1), 50 * k, 50 * k});
        expected.push_back({0, EOB | EOS, 0, 2.0, 2.0, 1000});
        const REFERENCE_TIME tBase = Base(rig);
        Check(rig.Received(0, 21), expected, tBase, 500);
        Check(rig.Received(1, 21), expected, tBase, 500);
        EXPECT_EQ(0, rig.filter->m_iAcqState);
        EXPECT_EQ(1u, rig.filter->m_vec_iBufIndex.size());
    }
}

// A free-running board's blocks, whether or not the block length is a multiple of the media
// sample (50 samples here): the next block starts with the first sample not yet delivered, so
// every delivered sample's value (the board counts its samples) agrees with its time, no
// sample comes twice and, on the pin with the largest preroll, none is left out. Board blocks
// of a media sample per tick and of several media samples at once.
TEST_F(DeliveryTest, DataAgreesWithTimeAcrossBlockEnds) {
    struct Case {
        const char* name;
        LONGLONG llSamplesPerBlock;
        std::vector<DWORD> prerolls;
        int iBoardBlock;
    };
    const Case cases[] = {
        {"multiple", 100, {0, 0}, 50},
        {"not a multiple", 120, {0, 0}, 50},
        {"shorter than a media sample", 30, {0, 0}, 50},
        {"not a multiple, board block of three media samples", 70, {0, 0}, 150},
        {"not a multiple, prerolls 10 and 4", 120, {10, 4}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.iPins = 2;
        o.llSamplesPerBlock = c.llSamplesPerBlock;
        o.iBlockCount = 0; // endless: block after block
        o.prerolls = c.prerolls;
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        constexpr int kTicks = 12;
        for (int i = 0; i < kTicks; ++i)
            rig.filter->Tick(c.iBoardBlock);
        const DWORD dwMaxPreroll = std::max(c.prerolls[0], c.prerolls[1]);
        for (int pin = 0; pin < 2; ++pin) {
            SCOPED_TRACE(pin);
            // The output queues deliver on threads of their own: on the pin with the largest
            // preroll, wait for the board's last sample before looking.
            if (c.prerolls[static_cast<std::size_t>(pin)] == dwMaxPreroll) {
                EXPECT_TRUE(daq_test::WaitForValue(rig.sink->Pin(pin), kTicks * c.iBoardBlock - 1.0));
            }
            const auto got = daq_test::Samples(rig.sink->Pin(pin));
            ASSERT_FALSE(got.empty());
            const double dFirst = got.front().values.front();
            const REFERENCE_TIME t0 = got.front().tStart - static_cast<REFERENCE_TIME>(dFirst * 1e7 / 500);
            double dNext = dFirst;
            int iBlockStarts = 0;
            for (std::size_t k = 0; k < got.size(); ++k) {
                SCOPED_TRACE(k);
                const Captured& m = got[k];
                iBlockStarts += m.props.iStartOfBlock;
                if (m.values.empty()) continue; // the closing sample of a block
                EXPECT_FALSE(m.bDiscontinuity && k > 0 && m.props.iStartOfBlock == 0);
                const double dValue = m.values.front();
                EXPECT_NEAR(static_cast<double>(t0) + dValue * 1e7 / 500, static_cast<double>(m.tStart), 1.0);
                if (c.prerolls[static_cast<std::size_t>(pin)] == dwMaxPreroll) {
                    EXPECT_EQ(dNext, dValue) << "a sample left out or repeated";
                } else {
                    EXPECT_LE(dNext, dValue) << "a sample repeated";
                }
                for (std::size_t j = 1; j < m.values.size(); ++j)
                    EXPECT_EQ(m.values[j - 1] + 1.0, m.values[j]);
                dNext = m.values.back() + 1.0;
            }
            // Everything the board produced went out, except what a shorter preroll skips.
            if (c.prerolls[static_cast<std::size_t>(pin)] == dwMaxPreroll) {
                EXPECT_EQ(static_cast<double>(kTicks * c.iBoardBlock), dNext);
            }
            EXPECT_LT(1, iBlockStarts);
        }
    }
}

// A sequence of three blocks: each block starts at media time 0 with a discontinuity and ends
// with an empty sample; only the first starts the sequence, only the last ends it.
TEST_F(DeliveryTest, ThreeBlocks) {
    RigOptions o;
    o.llSamplesPerBlock = 100;
    o.iBlockCount = 3;
    o.iSequenceIndex = 9;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    for (int i = 0; i < 6; ++i)
        rig.filter->Tick(50);
    std::vector<Exp> expected;
    for (int b = 0; b < 3; ++b) {
        expected.push_back({50, DISC | SOB | (b == 0 ? SOS : 0), b, 0.0, 0.1, 100 * b, 100 * b});
        expected.push_back({50, 0, b, 0.1, 0.2, 100 * b + 50, 100 * b + 50});
        expected.push_back({0, EOB | (b == 2 ? EOS : 0), b, 0.2, 0.2, 100 * b + 100});
    }
    const auto got = rig.Received(0, expected.size());
    Check(got, expected, Base(rig), 500);
    for (const Captured& c : got)
        EXPECT_EQ(9, c.props.iSequenceIndex);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
}

// With a block count of 0 the sequence goes on block after block until a stop request between
// two blocks closes it (stop state 3, one closing sample of the last block).
TEST_F(DeliveryTest, BlockCountZeroEndsOnlyByAStopRequest) {
    RigOptions o;
    o.llSamplesPerBlock = 100;
    o.iBlockCount = 0;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    for (int i = 0; i < 10; ++i)
        rig.filter->Tick(50);
    EXPECT_EQ(1, rig.filter->m_iAcqState);
    EXPECT_EQ(5u, rig.filter->m_dwActBlockIndex.load());
    rig.StopRequest(0.0);
    std::vector<Exp> expected;
    for (int b = 0; b < 5; ++b) {
        expected.push_back({50, DISC | SOB | (b == 0 ? SOS : 0), b, 0.0, 0.1, 100 * b, 100 * b});
        expected.push_back({50, 0, b, 0.1, 0.2, 100 * b + 50, 100 * b + 50});
        expected.push_back({0, EOB, b, 0.2, 0.2, 100 * b + 100});
    }
    expected.push_back({0, EOS, 4, 0.2, 0.2, 500});
    Check(rig.Received(0, expected.size()), expected, Base(rig), 500);
    INT iState = 0;
    EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
    EXPECT_EQ(3, iState);
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
}

// A stop request in the middle of a block of an endless sequence, with time to spare: the
// current block is finished and ends the sequence (stop state 3).
TEST_F(DeliveryTest, StopRequestDuringABlockOfAnEndlessSequence) {
    RigOptions o;
    o.llSamplesPerBlock = 100;
    o.iBlockCount = 0;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    for (int i = 0; i < 3; ++i)
        rig.filter->Tick(50);
    rig.StopRequest(100.0);
    rig.filter->Tick(50);
    const std::vector<Exp> expected = {
        {50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0}, {50, 0, 0, 0.1, 0.2, 50, 50},   {0, EOB, 0, 0.2, 0.2, 100},
        {50, DISC | SOB, 1, 0.0, 0.1, 100, 100},   {50, 0, 1, 0.1, 0.2, 150, 150}, {0, EOB | EOS, 1, 0.2, 0.2, 200}};
    Check(rig.Received(0, expected.size()), expected, Base(rig), 500);
    INT iState = 0;
    EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
    EXPECT_EQ(3, iState);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
}

// A stop request in continuous acquisition closes the block at the next delivery: the
// post-roll, then one empty sample with end of block and end of sequence; stop state 4 and no
// notification (there are no blocks to tell about).
TEST_F(DeliveryTest, StopRequestInContinuousAcquisition) {
    struct Case {
        DWORD dwPreroll;
        int iTicksBefore;
        std::vector<Exp> expected;
    };
    const Case cases[] = {
        {30,
         3,
         {{30, PRE | DISC | SOS | SOB, 0, -0.06, 0.0, 0, 0},
          {20, 0, 0, 0.0, 0.04, 30, 30},
          {50, 0, 0, 0.04, 0.14, 50, 50},
          {50, 0, 0, 0.14, 0.24, 100, 100},
          {30, PRE, 0, 0.24, 0.30, 150, 150},
          {0, EOB | EOS, 0, 0.30, 0.30, 180}}},
        {0,
         2,
         {{50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0}, {50, 0, 0, 0.1, 0.2, 50, 50}, {0, EOB | EOS, 0, 0.2, 0.2, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "preroll " << c.dwPreroll);
        RigOptions o;
        o.prerolls = {c.dwPreroll};
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        for (int i = 0; i < c.iTicksBefore; ++i)
            rig.filter->Tick(50);
        rig.StopRequest(10.0);
        EXPECT_EQ(2, rig.filter->m_iAcqState); // decided at the next delivery
        rig.filter->Tick(50);
        Check(rig.Received(0, c.expected.size()), c.expected, Base(rig), 500);
        INT iState = 0;
        EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
        EXPECT_EQ(4, iState);
        EXPECT_EQ(0, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
        EXPECT_EQ(0, rig.filter->m_iAcqState);
        EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
        rig.filter->Tick(50); // nothing follows the end of the sequence
        EXPECT_EQ(c.expected.size(), daq_test::Samples(rig.sink->Pin(0)).size());
    }
}

// A stop request between two blocks: stop state 3, notified, one empty sample per pin that ends
// the sequence of the block just closed.
TEST_F(DeliveryTest, StopRequestBetweenBlocks) {
    RigOptions o;
    o.iPins = 2;
    o.llSamplesPerBlock = 100;
    o.iBlockCount = 2;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Tick(50);
    rig.filter->Tick(50);
    EXPECT_EQ(CTestDaq::SeqBlockClosed, rig.filter->m_iSeqState);
    rig.StopRequest(5.0);
    const std::vector<Exp> expected = {{50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0},
                                       {50, 0, 0, 0.1, 0.2, 50, 50},
                                       {0, EOB, 0, 0.2, 0.2, 100},
                                       {0, EOS, 0, 0.2, 0.2, 100}};
    const REFERENCE_TIME tBase = Base(rig);
    Check(rig.Received(0, 4), expected, tBase, 500);
    Check(rig.Received(1, 4), expected, tBase, 500);
    INT iState = 0;
    EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
    EXPECT_EQ(3, iState);
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
}

// A stop request in the middle of a block of a three-block sequence (blocks of 0.2 s, 0.1 s
// delivered): the stop time against what the sequence (0.5 s) and the block (0.1 s) still need.
TEST_F(DeliveryTest, StopRequestDuringABlock) {
    struct Case {
        const char* name;
        double dStopTime;
        DWORD dwTriggerMode;
        int iStopState;
        int iBlocks; // blocks delivered in full
        bool bCutShort;
    };
    const Case cases[] = {
        {"the sequence ends in time", 1.0, 0, 2, 3, false},
        {"exactly the time the sequence needs", 0.5, 0, 2, 3, false},
        {"the current block ends in time", 0.3, 0, 3, 1, false},
        {"at once", 0.05, 0, 4, 0, true},
        {"in time, but each block would wait for a trigger", 1.0, 1, 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.llSamplesPerBlock = 100;
        o.iBlockCount = 3;
        o.dwTriggerMode = c.dwTriggerMode;
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        rig.filter->Tick(50);
        rig.StopRequest(c.dStopTime);
        for (int i = 0; i < 6 && rig.filter->m_iAcqState != 0; ++i)
            rig.filter->Tick(50);
        EXPECT_EQ(0, rig.filter->m_iAcqState);
        std::vector<Exp> expected;
        if (c.bCutShort) {
            expected = {{50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0}, {0, EOB | EOS, 0, 0.1, 0.1, 50}};
        } else {
            for (int b = 0; b < c.iBlocks; ++b) {
                const bool bLast = b == c.iBlocks - 1;
                // A triggered block re-bases its times, so they are not compared.
                const long long t = c.dwTriggerMode != 0 && b > 0 ? kAny : 100 * b;
                expected.push_back({50, DISC | SOB | (b == 0 ? SOS : 0), b, 0.0, 0.1, t, 100 * b});
                expected.push_back({50, 0, b, 0.1, 0.2, t == kAny ? kAny : t + 50, 100 * b + 50});
                expected.push_back({0, EOB | (bLast ? EOS : 0), b, 0.2, 0.2, t == kAny ? kAny : t + 100});
            }
        }
        Check(rig.Received(0, expected.size()), expected, Base(rig), 500);
        INT iState = 0;
        EXPECT_EQ(S_OK, rig.filter->GetStopState(&iState));
        EXPECT_EQ(c.iStopState, iState);
        EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_STOP_STATE));
    }
}

// A board that fails to deliver ends the acquisition: one empty sample per pin closes block and
// sequence (completing what the pin has not reported), clients hear error 5 once, the board is
// stopped.
TEST_F(DeliveryTest, BoardFailures) {
    struct Case {
        const char* name;
        int iGoodTicks; // ticks before the failure
        daq_test::ScriptedBlock failure;
        std::vector<Exp> tail; // the samples after the good ones
    };
    const daq_test::ScriptedBlock failed{0, E_FAIL, true};
    const daq_test::ScriptedBlock notRunning{0, S_FALSE, false};
    const Case cases[] = {
        {"in the second of three blocks", 3, failed, {{0, EOB | EOS, 1, 0.1, 0.1, 150}}},
        {"timer not running", 3, notRunning, {{0, EOB | EOS, 1, 0.1, 0.1, 150}}},
        {"before any data", 0, failed, {{0, DISC | SOS | SOB | EOB | EOS, 0, 0.0, 0.0, kAny}}},
        // Between blocks only the sequence is left to close; the index has moved on already.
        {"between two blocks", 2, failed, {{0, EOS, 1, 0.2, 0.2, 100}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RigOptions o;
        o.iPins = 2;
        o.llSamplesPerBlock = 100;
        o.iBlockCount = 3;
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        for (int i = 0; i < c.iGoodTicks; ++i)
            rig.filter->Tick(50);
        rig.filter->Tick(c.failure);
        rig.filter->Tick(50); // the board is stopped: nothing more
        std::vector<Exp> expected;
        const std::vector<Exp> good = {{50, DISC | SOS | SOB, 0, 0.0, 0.1, 0, 0},
                                       {50, 0, 0, 0.1, 0.2, 50, 50},
                                       {0, EOB, 0, 0.2, 0.2, 100},
                                       {50, DISC | SOB, 1, 0.0, 0.1, 100, 100}};
        const std::size_t cGood = c.iGoodTicks == 0 ? 0 : c.iGoodTicks == 2 ? 3 : 4;
        expected.assign(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cGood));
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        for (int pin = 0; pin < 2; ++pin) {
            const auto got = rig.Received(pin, expected.size());
            Check(got, expected, got.front().tStart, 500);
        }
        EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED, true));
        EXPECT_EQ(0, rig.filter->m_iAcqState);
        EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
        EXPECT_FALSE(rig.filter->m_cBoard.m_bStarted.load());
        EXPECT_EQ(0, rig.filter->m_bDiscontinuity);
        // A new acquisition reports its own failure again.
        ASSERT_EQ(S_OK, rig.Activate());
        rig.filter->Tick(failed);
        EXPECT_EQ(2, rig.notify->Count(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED, true));
    }
}

// A board that fails to start ends the acquisition as a failed block does: clients hear the
// error once, with the board's result named, every pin's sequence is closed with one empty
// media sample, and the next activation starts anew.
TEST_F(DeliveryTest, BoardThatFailsToStart) {
    RigOptions o;
    o.iPins = 2;
    CRig rig(o);
    rig.filter->m_cBoard.m_hrStart = E_INVALIDARG;
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED, true));
    EXPECT_EQ(u"Board failure (result 0x80070057)", rig.notify->Received().front().description);
    EXPECT_EQ(0, rig.filter->m_iAcqState);
    EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
    for (int pin = 0; pin < 2; ++pin) {
        SCOPED_TRACE(pin);
        const auto got = rig.Received(pin, 1);
        ASSERT_EQ(1u, got.size());
        EXPECT_EQ(0, got[0].Samples());
        EXPECT_TRUE(got[0].bDiscontinuity);
        EXPECT_EQ(1, got[0].props.iStartOfSeq);
        EXPECT_EQ(1, got[0].props.iStartOfBlock);
        EXPECT_EQ(1, got[0].props.iEndOfBlock);
        EXPECT_EQ(1, got[0].props.iEndOfSeq);
    }
    EXPECT_FALSE(rig.filter->m_cBoard.m_bStarted.load());

    rig.filter->m_cBoard.m_hrStart = S_OK;
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Tick(50);
    const auto got = rig.Received(0, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(50, got[1].Samples());
    EXPECT_EQ(1, got[1].props.iStartOfSeq);
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_BOARD, KSTERROR_BOARD_FAILED, true));
}

// Free running: every media sample starts where the previous one stopped, on every pin alike,
// also when a pass is no whole number of 100-ns units, without drift; the first one is dated
// back from the system time by the duration of the waiting samples.
TEST_F(DeliveryTest, FreeRunningTimesAreGapless) {
    struct Case {
        DWORD dwRate;
        int iSamples; // per media sample at 0.1 s
    };
    for (const Case c : {Case{500, 50}, Case{333, 33}, Case{12800, 1280}}) {
        SCOPED_TRACE(c.dwRate);
        RigOptions o;
        o.iPins = 2;
        o.dwRate = c.dwRate;
        CRig rig(o);
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        rig.filter->Sync();
        const REFERENCE_TIME tDuration = static_cast<REFERENCE_TIME>(c.iSamples * 1e7 / c.dwRate);
        const REFERENCE_TIME tBefore = daq_test::Now();
        rig.filter->Tick(c.iSamples);
        const REFERENCE_TIME tAfter = daq_test::Now();
        for (int i = 1; i < 10; ++i)
            rig.filter->Tick(c.iSamples);
        const auto pin0 = rig.Received(0, 10);
        const auto pin1 = rig.Received(1, 10);
        ASSERT_EQ(10u, pin0.size());
        ASSERT_EQ(10u, pin1.size());
        // The system time passes through a double: a few units of rounding.
        EXPECT_LE(tBefore - tDuration - kSlack, pin0[0].tStart);
        EXPECT_GE(tAfter - tDuration + kSlack, pin0[0].tStart);
        for (std::size_t i = 0; i < 10; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(pin0[i].tStart, pin1[i].tStart);
            EXPECT_EQ(pin0[i].tStop, pin1[i].tStop);
            // Counted from the first sample, so the truncation of one media sample's duration
            // never adds up: the i-th starts i media samples after the first, to the unit.
            const auto tOffset = static_cast<REFERENCE_TIME>(static_cast<double>(i) * c.iSamples * 1e7 / c.dwRate);
            EXPECT_EQ(pin0[0].tStart + tOffset, pin0[i].tStart);
            EXPECT_NEAR(static_cast<double>(tDuration), static_cast<double>(pin0[i].tStop - pin0[i].tStart), 1.0);
            if (i > 0) {
                EXPECT_EQ(pin0[i - 1].tStop, pin0[i].tStart);
            }
            EXPECT_NEAR(0.1 * static_cast<double>(i) * c.iSamples / (0.1 * c.dwRate), pin0[i].props.dMediaStart, 1e-9);
        }
    }
}

// With a trigger mode the board arms per block: clients hear when the trigger is armed and when
// it fires, the trigger status follows, and every block waits for its trigger and re-bases its
// times.
TEST_F(DeliveryTest, TriggeredBlocks) {
    RigOptions o;
    o.llSamplesPerBlock = 100;
    o.iBlockCount = 2;
    o.dwTriggerMode = 1;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    EXPECT_EQ(0, rig.filter->m_iArmCalls.load()); // a triggered board is armed at activation
    rig.filter->m_cBoard.m_bWaitingForTrigger = TRUE;
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Sync();
    const auto status = [&] {
        DWORD dw = 99;
        EXPECT_EQ(S_OK, rig.filter->GetTriggerStatus(&dw));
        return dw;
    };
    const auto triggerState = [&] {
        INT i = 0;
        EXPECT_EQ(S_OK, rig.filter->GetTriggerState(&i));
        return i;
    };
    EXPECT_EQ(1, rig.filter->m_iArmCalls.load());
    EXPECT_EQ(2, triggerState());
    EXPECT_EQ(7u, status());
    EXPECT_EQ(1, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE));
    rig.filter->Tick(0); // still waiting
    EXPECT_EQ(7u, status());
    rig.filter->m_cBoard.m_bWaitingForTrigger = FALSE;
    rig.filter->Tick(50);
    EXPECT_EQ(3, triggerState());
    EXPECT_EQ(4u, status());
    EXPECT_EQ(2, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE));
    rig.filter->m_cBoard.m_bWaitingForTrigger = TRUE;
    rig.filter->Tick(50); // block 0 ends; block 1 is armed
    EXPECT_EQ(2, rig.filter->m_iArmCalls.load());
    EXPECT_EQ(6u, status());
    rig.filter->m_cBoard.m_bWaitingForTrigger = FALSE;
    const REFERENCE_TIME tBefore = daq_test::Now();
    rig.filter->Tick(50);
    const REFERENCE_TIME tAfter = daq_test::Now();
    EXPECT_EQ(3, rig.notify->Count(KSTNOTIFY_SOURCE_TRIGGER, KSTNOTIFY_TRIGGER_STATE));
    EXPECT_EQ(4u, status());
    rig.filter->Tick(50);
    EXPECT_EQ(0u, status());
    EXPECT_EQ(0, rig.filter->m_iAcqState);
    const auto got = rig.Received(0, 6);
    ASSERT_EQ(6u, got.size());
    const REFERENCE_TIME tDuration = 50 * 20000;
    EXPECT_LE(tBefore - tDuration - kSlack, got[3].tStart);
    EXPECT_GE(tAfter - tDuration + kSlack, got[3].tStart);
    EXPECT_TRUE(got[3].bDiscontinuity);
    EXPECT_EQ(1, got[3].props.iStartOfBlock);
    EXPECT_EQ(1, got[5].props.iEndOfSeq);
}

// Amplitude monitoring: the peaks of the media samples (percent of full scale) are evaluated
// once per interval, announced once per active channel, and the last channel's result is kept.
TEST_F(DeliveryTest, SignalAmplitudeIsAnnouncedOncePerInterval) {
    struct Case {
        bool bOn;
        double dInterval;
        int iTicks;
        int iEvaluations;
        double dAmplitude; // percent, of the last evaluation
    };
    // Media sample k carries values of k percent of full scale.
    const Case cases[] = {
        {true, 1.0, 25, 3, 20.0}, {true, 0.0, 25, 25, 24.0}, {true, 0.3, 7, 3, 6.0}, {false, 1.0, 25, 0, 0.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interval " << c.dInterval << (c.bOn ? "" : ", off"));
        RigOptions o;
        o.iPins = 2;
        o.bAmplitude = c.bOn;
        o.dAmplInterval = c.dInterval;
        CRig rig(o);
        rig.filter->m_cBoard.m_fnValue = [](long long g, int) { return static_cast<double>(g / 50) * 0.01; };
        ASSERT_EQ(S_OK, rig.Pause());
        ASSERT_EQ(S_OK, rig.Activate());
        for (int i = 0; i < c.iTicks; ++i)
            rig.filter->Tick(50);
        EXPECT_EQ(2 * c.iEvaluations, rig.notify->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE));
        INT iChannel = -1;
        double dAmplitude = -1.0;
        EXPECT_EQ(S_OK, rig.filter->GetActSignalAmpl(&iChannel, &dAmplitude));
        EXPECT_NEAR(c.dAmplitude, dAmplitude, 1e-9);
        EXPECT_EQ(c.iEvaluations > 0 ? 1 : 0, iChannel);
    }
}

// Switching monitoring on while running takes effect at the next preparation only.
TEST_F(DeliveryTest, AmplitudeMonitoringSwitchedOnWhileRunning) {
    RigOptions o;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Tick(50);
    ASSERT_EQ(S_OK, rig.filter->SetSignalAmplOn(TRUE));
    for (int i = 0; i < 3; ++i)
        rig.filter->Tick(50);
    EXPECT_EQ(0, rig.notify->Count(KSTNOTIFY_SOURCE_SIGNALAMPL, KSTNOTIFY_SIGNAL_AMPLITUDE));
    rig.Received(0, 4);
}

// The bookkeeping's own checks: a pin index out of range, samples offered while special-case
// flags are pending, and missing outputs.
TEST_F(DeliveryTest, BookkeepingRefusesBadCalls) {
    RigOptions o;
    o.iPins = 2;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    rig.filter->Sync(); // the worker waits for requests: its state may be used here
    CTestDaq& f = *rig.filter;
    DWORD n = 50;
    int iFirst = 0;
    BOOL b[7] = {};
    double m0 = 0, m1 = 0;
    REFERENCE_TIME t0 = 0, t1 = 0;
    for (const int iPin : {2, -1, 100})
        EXPECT_EQ(E_INVALIDARG, f.PrerollManagment(iPin, &n, &iFirst, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6],
                                                   &m0, &m1, &t0, &t1));
    EXPECT_FALSE(f.TakeDiscontinuity(2));
    EXPECT_TRUE(FAILED(
        f.PrerollManagment(0, nullptr, &iFirst, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &m0, &m1, &t0, &t1)));

    f.m_dwSpecialCaseFlags = CTestDaq::SpecialEndOfBlock;
    EXPECT_EQ(Kairon::CKaiException::GenericCode,
              f.PrerollManagment(0, &n, &iFirst, &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &m0, &m1, &t0, &t1));
    EXPECT_EQ(0u, f.m_dwSpecialCaseFlags);
    IErrorInfo* pInfo = nullptr;
    ASSERT_EQ(S_OK, GetErrorInfo(0, &pInfo));
    BSTR bstr = nullptr;
    ASSERT_EQ(S_OK, pInfo->GetDescription(&bstr));
    EXPECT_EQ(u"CKstDaq::PrerollManagment special case flags are not reseted", std::u16string(bstr));
    SysFreeString(bstr);
    pInfo->Release();

    // An empty closing sample of a pin that reported nothing carries every boundary.
    f.m_dwSpecialCaseFlags = CTestDaq::SpecialEndOfSequence;
    n = 0;
    BOOL bPreroll = 9, bSkip = 9, bSob = 0, bEob = 0, bSos = 0, bEos = 0, bDisc = 0;
    EXPECT_EQ(S_OK, f.PrerollManagment(0, &n, &iFirst, &bPreroll, &bSkip, &bSob, &bEob, &bSos, &bEos, &bDisc, &m0, &m1,
                                       &t0, &t1));
    EXPECT_EQ(0u, n);
    EXPECT_FALSE(bPreroll);
    EXPECT_FALSE(bSkip);
    EXPECT_TRUE(bSob && bEob && bSos && bEos && bDisc);
    EXPECT_EQ(CTestDaq::SpecialEndOfSequence, f.m_dwSpecialCaseFlags); // cleared by the pass's last pin
    EXPECT_EQ(S_OK, f.PrerollManagment(1, &n, &iFirst, &bPreroll, &bSkip, &bSob, &bEob, &bSos, &bEos, &bDisc, &m0, &m1,
                                       &t0, &t1));
    EXPECT_EQ(0u, f.m_dwSpecialCaseFlags);
    f.Sync();
}

// A pass that would leave the first-sample position at the end of the ring while samples remain
// is refused; the worker goes on with the next block, whose times are re-based and flagged,
// since the rest of the refused block was never delivered.
TEST_F(DeliveryTest, RingPositionCheck) {
    RigOptions o;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    daq_test::ScriptedBlock block;
    block.iSamples = 100;
    block.iFirst = 90;
    block.iRingLength = 100;
    rig.filter->Tick(block); // the first 50 go out, then the check stops the passes
    rig.filter->Tick(50);
    const auto got = rig.Received(0, 2);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(50, got[0].Samples());
    EXPECT_EQ(0.0, got[0].values.front()); // read across the end of the ring
    EXPECT_EQ(49.0, got[0].values.back());
    EXPECT_EQ(100.0, got[1].values.front());
    EXPECT_TRUE(got[1].bDiscontinuity);
    EXPECT_LE(got[0].tStop, got[1].tStart);
}

// The media sample length and the rate size and stamp every delivery, so they change only while
// stopped: while running both are refused, nothing changes and every delivery succeeds. A board
// whose rate changes behind the engine's back (or reads 0) makes deliveries fail but corrupts
// nothing, and the filter goes on once the board is back.
TEST_F(DeliveryTest, LengthAndRateChangesWhileRunning) {
    RigOptions o;
    o.iPins = 2;
    CRig rig(o);
    ASSERT_EQ(S_OK, rig.Pause());
    ASSERT_EQ(S_OK, rig.Activate());
    rig.filter->Tick(50);
    EXPECT_EQ(VFW_E_NOT_STOPPED, rig.filter->SetMediaSampleLenTime(0.2));
    EXPECT_EQ(VFW_E_NOT_STOPPED, rig.filter->SetSamplesPerSec(1000.0));
    double dLength = 0.0;
    ASSERT_EQ(S_OK, rig.filter->GetMediaSampleLenTime(&dLength));
    EXPECT_EQ(0.1, dLength);
    EXPECT_EQ(500u, rig.filter->m_cBoard.m_dwSamplesPerSec.load());
    EXPECT_EQ(500.0, rig.filter->Pin(0)->m_dSamplesPerSec.load());
    rig.filter->Tick(50);
    rig.filter->Tick(50);
    EXPECT_EQ(0, rig.filter->m_iDeliverFailures.load());
    const auto got = rig.Received(0, 3);
    ASSERT_EQ(3u, got.size());
    for (const auto& sample : got)
        EXPECT_EQ(50u, sample.values.size());

    rig.filter->m_cBoard.m_dwSamplesPerSec = 1000; // the board's rate behind the engine's back
    rig.filter->Tick(50);
    rig.filter->m_cBoard.m_dwSamplesPerSec = 0; // refused at the start of the delivery
    rig.filter->Tick(50);
    EXPECT_TRUE(rig.filter->WorkerExists());
    // Back to the prepared rate: after one pass that drops a sample left over by a failure,
    // deliveries succeed again.
    rig.filter->m_cBoard.m_dwSamplesPerSec = 500;
    rig.filter->Tick(50);
    const int iFailures = rig.filter->m_iDeliverFailures.load();
    rig.filter->Tick(50);
    rig.filter->Tick(50);
    EXPECT_EQ(iFailures, rig.filter->m_iDeliverFailures.load());
    EXPECT_EQ(S_OK, rig.Stop());
    // Stopped, the length is taken.
    EXPECT_EQ(S_OK, rig.filter->SetMediaSampleLenTime(0.2));
    ASSERT_EQ(S_OK, rig.filter->GetMediaSampleLenTime(&dLength));
    EXPECT_EQ(0.2, dLength);
}

} // namespace

namespace {

// A stop request in every sequence state of a two-block sequence with two prerolls: whatever
// the state, the acquisition ends, every pin that delivered closes its sequence with exactly
// one end of sequence in its last sample, times never run backwards, and the worker goes on.
TEST_F(DeliveryTest, StopRequestInEveryStateEndsTheSequenceOnce) {
    for (const double dStopTime : {0.0, 100.0}) {
        for (int iTicks = 0; iTicks <= 13; ++iTicks) {
            SCOPED_TRACE(testing::Message() << "stop time " << dStopTime << " after " << iTicks << " ticks");
            RigOptions o;
            o.iPins = 2;
            o.prerolls = {100, 40};
            o.llSamplesPerBlock = 200;
            o.iBlockCount = 2;
            CRig rig(o);
            ASSERT_EQ(S_OK, rig.Pause());
            ASSERT_EQ(S_OK, rig.Activate());
            rig.filter->Sync();
            for (int i = 0; i < iTicks; ++i)
                rig.filter->Tick(50);
            const int iStateAtRequest = rig.filter->m_iSeqState;
            rig.StopRequest(dStopTime);
            for (int i = 0; i < 20 && rig.filter->m_iAcqState != 0; ++i)
                rig.filter->Tick(50);
            SCOPED_TRACE(testing::Message() << "sequence state " << iStateAtRequest);
            EXPECT_EQ(0, rig.filter->m_iAcqState);
            EXPECT_EQ(CTestDaq::SeqClosed, rig.filter->m_iSeqState);
            INT iStopState = 0;
            EXPECT_EQ(S_OK, rig.filter->GetStopState(&iStopState));
            if (iStateAtRequest == CTestDaq::SeqClosed) {
                EXPECT_EQ(1, iStopState); // the sequence had ended already
            } else if (iStateAtRequest == CTestDaq::SeqWaitingForData) {
                EXPECT_EQ(5, iStopState);
            } else {
                EXPECT_LE(2, iStopState);
                EXPECT_GE(4, iStopState);
            }
            for (int pin = 0; pin < 2; ++pin) {
                SCOPED_TRACE(pin);
                // Count what the worker handed over: one closing sample ends it.
                const bool bAny = iStateAtRequest != CTestDaq::SeqWaitingForData;
                if (!bAny) {
                    EXPECT_TRUE(daq_test::Samples(rig.sink->Pin(pin)).empty());
                    continue;
                }
                std::vector<Captured> got;
                for (std::size_t n = 1;; ++n) {
                    got = rig.Received(pin, n);
                    if (got.size() < n || got.back().props.iEndOfSeq) break; // fewer: reported by Received
                }
                EXPECT_EQ(1, got.front().props.iStartOfSeq);
                int iEnds = 0;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    iEnds += got[k].props.iEndOfSeq;
                    if (k > 0) {
                        EXPECT_LE(got[k - 1].tStop, got[k].tStart) << k;
                        EXPECT_LE(got[k - 1].props.iBlockIndex, got[k].props.iBlockIndex) << k;
                    }
                }
                EXPECT_EQ(1, iEnds);
            }
            rig.filter->Tick(50);
            EXPECT_TRUE(rig.filter->WorkerExists());
        }
    }
}

} // namespace
