// The page's main behaviours checked only through the filter's interfaces, so that they run
// against the stand-in filter and against the real synthesizer filter alike: the channel and
// range lists, the clamped fields, the controls following the filter's state, dirty state and
// Apply. The test thread owns the page's dialog.
#include "page_over_filter.h"

#include <baseclasses/comptr.h>
#include <com_checks.h>
#include <kairon/kstdaq.h>
#include <kairon/kstmediatypes.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace proppage_test;

// Channel 4 is given values that all differ from those of a new channel, so controls still showing
// channel 0 after the switch would fail each check.
TEST_F(PageOverFilterTest, ChannelListHoldsOneToSixteenAndTheFifthEntryShowsChannelFour) {
    ASSERT_EQ(S_OK, sampling->SetSampleFormat(4, WAVE_FORMAT_IEEE_FLOAT, 64));
    ASSERT_EQ(S_OK, sampling->SetChannelInputRange(4, 1.0));
    ASSERT_EQ(S_OK, sampling->SetChannelEnable(4, FALSE));
    Show();

    std::vector<std::u16string> expected;
    // The list counts from 1 while the interface counts from 0: entry index 4 reads "5" and stands
    // for channel 4. The numbers are plain digits, so copying char by char into a char16_t string
    // is enough.
    for (int i = 1; i <= 16; ++i) {
        const std::string number = std::to_string(i);
        expected.emplace_back(number.begin(), number.end());
    }
    EXPECT_EQ(expected, ui.Entries(IDC_KSTMUCHSYNTH_CHANNEL));
    EXPECT_EQ(0, ui.Selection(IDC_KSTMUCHSYNTH_CHANNEL));
    // Channel 0 as a new filter has it: enabled, "Int 32", the 31.6 V range.
    EXPECT_TRUE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_INT32}, ui.CheckedFormats());
    EXPECT_EQ(0, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));

    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 4));
    EXPECT_EQ(u"5", ui.Text(IDC_KSTMUCHSYNTH_CHANNEL));
    EXPECT_FALSE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_FLOAT64}, ui.CheckedFormats());
    EXPECT_EQ(4, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));

    // The per-channel controls now write channel index 4, and only it.
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_ENABLED)));
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_FORMAT_INT16)));
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_INPUTRANGE), 1));
    BOOL enabled = FALSE;
    WORD tag = 0, bits = 0;
    double range = 0.0;
    EXPECT_EQ(S_OK, sampling->GetChannelEnable(4, &enabled));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(S_OK, sampling->GetSampleFormat(4, &tag, &bits));
    EXPECT_EQ(WAVE_FORMAT_KST_INTEGER, tag);
    EXPECT_EQ(16, bits);
    EXPECT_EQ(S_OK, sampling->GetChannelInputRange(4, &range));
    EXPECT_DOUBLE_EQ(10.0, range);
    // A write that went to the first channel by mistake would have left 16 bits here.
    EXPECT_EQ(S_OK, sampling->GetSampleFormat(0, &tag, &bits));
    EXPECT_EQ(32, bits) << "channel 0 is untouched";
    EXPECT_EQ(S_FALSE, ui.page->IsPageDirty()) << "switching channels and clicking are no typing";
}

TEST_F(PageOverFilterTest, RangeListReadsTheInputRangesInIndexOrderAndSelectsTheChannelsRange) {
    ASSERT_EQ(S_OK, sampling->SetChannelInputRange(0, 1.0));
    Show();
    // The list is not sorted by voltage: 0.2 V follows 0.1 V. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::u16string>{u"+- 31.6228 V", u"+- 10 V", u"+- 5 V", u"+- 3.16228 V", u"+- 1 V",
                                           u"+- 0.316228 V", u"+- 0.1 V", u"+- 0.2 V"}),
              ui.Entries(IDC_KSTMUCHSYNTH_INPUTRANGE));
    EXPECT_EQ(4, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));

    // The last entry is the 0.2 V range, not the 0.1 V one before it.
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_INPUTRANGE), 7));
    double range = 0.0;
    EXPECT_EQ(S_OK, sampling->GetChannelInputRange(0, &range));
    EXPECT_DOUBLE_EQ(0.2, range);
}

// Numbers on both sides of each field's limits: what the field shows after it was left and
// what the filter holds then.
TEST_F(PageOverFilterTest, NumbersTypedIntoTheFieldsAreClampedShownAndTakenByTheFilter) {
    Show();
    ExpectFields({
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"150", u"99.99990", &IKstDaqSampling7::GetOverrangeThreshold, 99.9999},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"-3", u"0.00010", &IKstDaqSampling7::GetOverrangeThreshold, 0.0001},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"5", u"2.0000", &IKstDaqSampling7::GetMediaSampleLenTime, 2.0},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0", u"0.0100", &IKstDaqSampling7::GetMediaSampleLenTime, 0.01},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"0", u"0.0100", &IKstDaqSampling7::GetBufferLenTime, 0.01},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"500", u"100.0000", &IKstDaqSampling7::GetBufferLenTime, 100.0},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"0", u"1", &IKstDaqSampling7::GetFrequency, 1.0},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"20000000", u"10240000", &IKstDaqSampling7::GetFrequency, 10240000.0},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"48000", u"48000", &IKstDaqSampling7::GetFrequency, 48000.0},
    });
}

TEST_F(PageOverFilterTest, EveryControlIsDisabledWhileTheGraphRunsAndEnabledAfterStop) {
    Show();
    const std::vector<int> all(std::begin(kEditingControls), std::end(kEditingControls));
    EXPECT_EQ(all, ui.EnabledEditingControls());

    // As a graph starts its filters: pause first, then run.
    ASSERT_EQ(S_OK, filter->Pause());
    ASSERT_EQ(S_OK, filter->Run(0));
    // The page acts on the filter's state message when this thread handles its messages, so the
    // controls are checked only after pumping.
    Pump();
    EXPECT_TRUE(ui.EnabledEditingControls().empty());
    // Taken after the start, so only the three inputs below can make a difference. Int 16 and
    // range index 2 differ from a new filter's Int 32 and index 0, so a write that slipped through
    // would show.
    const std::vector<std::string> before = FilterSettings();
    EXPECT_FALSE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_FORMAT_INT16)));
    EXPECT_FALSE(PlatformInputReplaceText(ui.Item(IDC_KSTMUCHSYNTH_FREQUENCY), u"5"));
    EXPECT_FALSE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_INPUTRANGE), 2));
    EXPECT_EQ(before, FilterSettings()) << "a running filter gets no settings from the page";

    ASSERT_EQ(S_OK, filter->Stop());
    Pump();
    EXPECT_EQ(all, ui.EnabledEditingControls());
}

TEST_F(PageOverFilterTest, TypingMarksThePageDirtyAndApplyClearsItWithoutChangingTheFilter) {
    Show();
    EXPECT_EQ(S_FALSE, ui.page->IsPageDirty()) << "filling is no edit";
    for (int id : {IDC_KSTMUCHSYNTH_FREQUENCY, IDC_KSTMUCHSYNTH_THRESHOLD, IDC_KSTMUCHSYNTH_MEDIASAMPLE,
                   IDC_KSTMUCHSYNTH_OUTPUTQUEUE}) {
        SCOPED_TRACE(id);
        // Cleared for each field so that the single character typed below must account for exactly
        // one dirty notice to the site.
        ui.site.flags.clear();
        const std::vector<std::string> before = FilterSettings();
        ASSERT_TRUE(PlatformInputType(ui.Item(id), u"5"));
        EXPECT_EQ(S_OK, ui.page->IsPageDirty());
        EXPECT_EQ(std::vector<DWORD>{PROPPAGESTATUS_DIRTY}, ui.site.flags);

        EXPECT_EQ(S_OK, ui.page->Apply());
        EXPECT_EQ(S_FALSE, ui.page->IsPageDirty());
        EXPECT_EQ(before, FilterSettings()) << "an edit is written when the field is left, not by Apply";
        // Leaving the field writes it now, before the next round takes its snapshot. If the focus
        // stayed, typing into the next field would trigger that write after the snapshot, and the
        // comparison there would blame Apply.
        ASSERT_TRUE(PlatformInputSetFocus(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL)));
    }
}

} // namespace
