// The sequence-state records: what SetState keeps from the boundaries a media sample marks.
#include <kstbaseclasses/kaisequencestate.h>

#include <gtest/gtest.h>

namespace {

constexpr DWORD SOS = CKaiSequenceMonitor::StartOfSequence;
constexpr DWORD SOB = CKaiSequenceMonitor::StartOfBlock;
constexpr DWORD EOB = CKaiSequenceMonitor::EndOfBlock;
constexpr DWORD EOS = CKaiSequenceMonitor::EndOfSequence;

// One SetState call: the boundaries marked, and the flags the record holds afterwards in the
// state record and in the monitor.
struct Step {
    int iSequence;
    DWORD dwBlock;
    BOOL bSos, bSob, bEob, bEos;
    DWORD dwStateFlags;
    DWORD dwMonitorFlags;
};

// Sequences of samples through two blocks: a start of sequence begins a new record, a start of
// block clears the end of block, the monitor never keeps start and end of block together
// (unless one sample marks both), an empty closing sample completes everything.
struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"two blocks",
     {{7, 0, 1, 1, 0, 0, SOS | SOB, SOS | SOB},
      {7, 0, 0, 0, 0, 0, SOS | SOB, SOS | SOB},
      {7, 0, 0, 0, 1, 0, SOS | SOB | EOB, SOS | EOB},
      {7, 1, 0, 1, 0, 0, SOS | SOB, SOS | SOB},
      {7, 1, 0, 0, 1, 1, SOS | SOB | EOB | EOS, SOS | EOB | EOS}}},
    {"a new sequence starts a new record",
     {{1, 0, 1, 1, 1, 1, SOS | SOB | EOB | EOS, SOS | SOB | EOB | EOS}, {2, 0, 1, 0, 0, 0, SOS, SOS}}},
    {"closing sample of a pin without data", {{-1, 0, 1, 1, 1, 1, SOS | SOB | EOB | EOS, SOS | SOB | EOB | EOS}}},
};

TEST(SequenceState, KeepsTheBoundariesOfTheSequence) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CKaiSequenceState state;
        CKaiSequenceMonitor monitor;
        int i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(i++);
            EXPECT_TRUE(state.SetState(s.iSequence, s.dwBlock, s.bSos, s.bSob, s.bEob, s.bEos));
            EXPECT_TRUE(monitor.SetState(s.iSequence, s.dwBlock, s.bSos, s.bSob, s.bEob, s.bEos));
            EXPECT_EQ(s.dwStateFlags, state.GetFlags());
            EXPECT_EQ(s.dwMonitorFlags, monitor.GetFlags());
            EXPECT_TRUE(state.IsValid());
            EXPECT_EQ(s.iSequence, state.GetSequenceIndex());
            EXPECT_EQ(static_cast<int>(s.dwBlock), state.GetBlockIndex());
        }
    }
}

TEST(SequenceState, StartsAndResetsEmpty) {
    CKaiSequenceState state;
    EXPECT_FALSE(state.IsValid());
    EXPECT_EQ(0u, state.GetFlags());
    EXPECT_EQ(-1, state.GetSequenceIndex());
    EXPECT_EQ(-1, state.GetBlockIndex());
    state.SetState(3, 2, FALSE, TRUE, TRUE, FALSE);
    state.Reset();
    EXPECT_FALSE(state.IsValid());
    EXPECT_EQ(0u, state.GetFlags());
    EXPECT_EQ(-1, state.GetSequenceIndex());
    EXPECT_EQ(-1, state.GetBlockIndex());
    // The record is used through the monitor's table.
    CKaiSequenceMonitor* pRecord = &state;
    pRecord->SetState(0, 0, FALSE, TRUE, TRUE, FALSE);
    EXPECT_EQ(SOB | EOB, state.GetFlags());
}

} // namespace
