// The loss account of one sink pin over stamp sequences made the way the engine stamps a pin's
// media samples, intact and with the faults a lossy path between filter and sink makes: media
// samples lost in a block, at its start or end, whole blocks lost, times repeated, a board that
// fell behind its timer.
#include "recording_sink.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using kst::cli::StreamAccount;
using kst::cli::StreamLoss;
using kst::cli::StreamShape;
using kst::recording::MediaSampleInfo;

constexpr double kRate = 1000.0;
constexpr std::uint64_t kTick = 100; // samples per board tick and media sample
constexpr DWORD kPeriodMs = 100;
constexpr std::int64_t kStart = 130000000000000000; // 100-ns units

struct Stamp {
    MediaSampleInfo info;
    std::uint64_t samples = 0;
    DWORD arrivalMs = 0;
};

// One sequence as the engine stamps it for a pin without preroll: `blocks` blocks of
// `perBlock` media samples of one tick each; each block starts with the discontinuity flag at
// media time 0 and ends with an empty media sample; one tick per media sample of data.
// blocks == 0: one endless block of `perBlock` media samples closed by a stop.
std::vector<Stamp> EngineStream(int blocks, int perBlock, int sequenceIndex = -1, DWORD firstTick = 1) {
    std::vector<Stamp> out;
    std::int64_t reference = kStart;
    DWORD tick = firstTick;
    const int blockCount = blocks == 0 ? 1 : blocks;
    for (int b = 0; b < blockCount; ++b) {
        double media = 0.0;
        for (int m = 0; m < perBlock; ++m) {
            Stamp s;
            s.samples = kTick;
            s.info.referenceStart = reference;
            reference += static_cast<std::int64_t>(kTick) * 10000000 / static_cast<std::int64_t>(kRate);
            s.info.referenceStop = reference;
            s.info.mediaStart = media;
            media += static_cast<double>(kTick) / kRate;
            s.info.mediaStop = media;
            s.info.blockIndex = static_cast<std::uint32_t>(b);
            s.info.sequenceIndex = sequenceIndex;
            s.info.startOfBlock = s.info.discontinuity = m == 0;
            s.info.startOfSequence = m == 0 && b == 0;
            s.arrivalMs = tick++ * kPeriodMs;
            out.push_back(s);
        }
        Stamp end;
        end.info.referenceStart = end.info.referenceStop = reference;
        end.info.mediaStart = end.info.mediaStop = media;
        end.info.blockIndex = static_cast<std::uint32_t>(b);
        end.info.sequenceIndex = sequenceIndex;
        end.info.endOfBlock = true;
        end.info.endOfSequence = b == blockCount - 1;
        end.arrivalMs = out.back().arrivalMs;
        out.push_back(end);
    }
    return out;
}

StreamLoss Account(const std::vector<Stamp>& stamps, std::uint64_t samplesPerBlock) {
    StreamAccount account;
    account.SetShape({kRate, 0, samplesPerBlock, kTick, kPeriodMs});
    for (const Stamp& s : stamps)
        account.Add(s.info, s.samples, s.arrivalMs);
    return account.Totals();
}

struct Case {
    const char* name;
    int blocks; // 0: continuous
    int perBlock;
    std::function<void(std::vector<Stamp>&)> fault;
    StreamLoss expected; // lost, gaps, unflagged, lost blocks, unclosed, overlap (ticks checked apart)
    std::uint64_t missedTicks;
};

// Boundary classes: intact streams (continuous and blocks); a gap inside a block, unflagged
// and flagged; the first media sample of a block lost (the block's flag goes with it); a
// block's end lost (the next block's start is flagged); a whole block lost; times repeated;
// a board that fell behind its timer without losing anything it produced.
const Case kCases[] = {
    {"intact continuous", 0, 12, [](auto&) {}, {}, 0},
    {"intact blocks", 3, 4, [](auto&) {}, {}, 0},
    {"lost inside a block, unflagged", 0, 12, [](auto& s) { s.erase(s.begin() + 5); }, {kTick, 1, 1, 0, 0, 0}, 0},
    {"lost inside a block, flagged after",
     0,
     12,
     [](auto& s) {
         s.erase(s.begin() + 5);
         s[5].info.discontinuity = true;
     },
     {kTick, 1, 0, 0, 0, 0},
     0},
    // Block 1 is stamps 5 to 9 (four data, one end).
    {"first media sample of a block lost", 3, 4, [](auto& s) { s.erase(s.begin() + 5); }, {kTick, 1, 1, 0, 0, 0}, 0},
    {"end of a block lost", 3, 4, [](auto& s) { s.erase(s.begin() + 8, s.begin() + 10); }, {kTick, 1, 0, 0, 1, 0}, 0},
    {"a whole block lost",
     3,
     4,
     [](auto& s) { s.erase(s.begin() + 5, s.begin() + 10); },
     {4 * kTick, 1, 0, 1, 0, 0},
     0},
    {"times repeated", 0, 12, [](auto& s) { s.insert(s.begin() + 4, s[3]); }, {0, 0, 0, 0, 0, kTick}, 0},
    // Data 1 to 12 arrive at ticks 1-4, then every third tick: 7, 10, ..., 28 (28 due, 12 covered).
    {"board behind its timer",
     0,
     12,
     [](auto& s) {
         for (std::size_t i = 4; i < s.size(); ++i)
             s[i].arrivalMs = static_cast<DWORD>(4 + 3 * std::min<std::size_t>(i - 3, 8)) * kPeriodMs;
     },
     {},
     16},
};

TEST(StreamAccount, CountsWhatTheStampsLeaveOut) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<Stamp> stamps = EngineStream(c.blocks, c.perBlock);
        c.fault(stamps);
        const StreamLoss loss = Account(stamps, c.blocks == 0 ? 0 : static_cast<std::uint64_t>(c.perBlock) * kTick);
        EXPECT_EQ(c.expected.lostSamples, loss.lostSamples);
        EXPECT_EQ(c.expected.gaps, loss.gaps);
        EXPECT_EQ(c.expected.unflaggedGaps, loss.unflaggedGaps);
        EXPECT_EQ(c.expected.lostBlocks, loss.lostBlocks);
        EXPECT_EQ(c.expected.unclosedBlocks, loss.unclosedBlocks);
        EXPECT_EQ(c.expected.overlapSamples, loss.overlapSamples);
        EXPECT_EQ(c.missedTicks, loss.MissedTicks());
    }
}

// Sequences are accounted one by one: the idle time between two sequences (and their block
// indices starting again at 0) is no loss, and an open sequence counts before it closes.
TEST(StreamAccount, SequencesStartAfresh) {
    std::vector<Stamp> stamps = EngineStream(2, 3, 7);
    const std::vector<Stamp> second = EngineStream(2, 3, 8, 1000);
    stamps.insert(stamps.end(), second.begin(), second.end());
    const StreamLoss loss = Account(stamps, 3 * kTick);
    EXPECT_EQ(0u, loss.gaps);
    EXPECT_EQ(0u, loss.lostBlocks);
    EXPECT_EQ(12u, loss.ticksDue);
    EXPECT_EQ(12u, loss.ticksCovered);

    StreamAccount open;
    open.SetShape({kRate, 0, 0, kTick, kPeriodMs});
    const std::vector<Stamp> run = EngineStream(0, 5);
    for (std::size_t i = 0; i + 1 < run.size(); ++i) // the closing media sample has not come
        open.Add(run[i].info, run[i].samples, run[i].arrivalMs);
    EXPECT_EQ(5u, open.Totals().ticksCovered);
    EXPECT_EQ(0u, open.Totals().MissedTicks());
}

// A pin with preroll starts each block at media time -preroll/rate; losing that first media
// sample leaves a gap counted from there.
TEST(StreamAccount, PrerollMovesTheBlockStart) {
    constexpr std::uint32_t kPreroll = 20;
    std::vector<Stamp> stamps = EngineStream(0, 6);
    for (Stamp& s : stamps) {
        s.info.mediaStart -= kPreroll / kRate;
        s.info.mediaStop -= kPreroll / kRate;
    }
    StreamAccount intact;
    intact.SetShape({kRate, kPreroll, 0, kTick, kPeriodMs});
    StreamAccount cut;
    cut.SetShape({kRate, kPreroll, 0, kTick, kPeriodMs});
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        intact.Add(stamps[i].info, stamps[i].samples, stamps[i].arrivalMs);
        if (i != 0) cut.Add(stamps[i].info, stamps[i].samples, stamps[i].arrivalMs);
    }
    EXPECT_EQ(0u, intact.Totals().gaps);
    EXPECT_EQ(1u, cut.Totals().unflaggedGaps);
    EXPECT_EQ(kTick, cut.Totals().lostSamples);
}

} // namespace
