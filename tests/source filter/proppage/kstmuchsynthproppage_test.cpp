// The synthesizer's property page against the stand-in filter, where the calls that reach the
// filter are recorded: the dialog, the connection, the per-channel controls, every edit field
// with its clamping of bad input, refusals, the filter's state and connection messages (also
// from a graph thread while the dialog's thread waits for the filter lock), deactivation and
// release. The behaviours that need no record are in kstmuchsynthproppage_filter_test.cpp,
// which also runs against the real filter; what the filter's engine makes of a number is in
// kstmuchsynthproppage_synth_test.cpp, against the real filter only. The test thread owns
// the page's dialog unless a test says otherwise; input goes through the window runtime's
// user-input API.
#include "fake_synth_filter.h"
#include "page_window.h"
#include "ui_thread.h"

#include "kstmuchsynthproppage.h"
#include "kstmuchsynthproppage_dialog.h"

#include <com_checks.h>
#include <temp_registry.h>

#include <kairon/kstmediatypes.h>
#include <platform/kernel.h>
#include <platform/ole.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using namespace proppage_test;

const bool kTemporaryStore = kst_test::UseTemporaryRegistry();

// An object without the filter's interfaces.
class PlainObject : public IUnknown {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++m_cRef; }
    ULONG Release() override { return --m_cRef; }
    LONG Refs() const { return m_cRef; }

private:
    std::atomic<LONG> m_cRef{1};
};

class SynthPropPageTest : public ::testing::Test {
protected:
    void SetUp() override { ui.Create(); }
    void TearDown() override {
        ui.Destroy();
        Pump();
        for (FakeSynthFilter* f : filters)
            EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(f))) << "the page let the filter go";
    }
    // A stand-in filter that the fixture releases at the end.
    FakeSynthFilter* MakeFilter(int iPins = 16, bool bNotify = true) {
        filters.push_back(new FakeSynthFilter(iPins, bNotify));
        return filters.back();
    }
    // The page shows a new stand-in filter.
    FakeSynthFilter* ShowFilter(int iPins = 16, bool bNotify = true) {
        FakeSynthFilter* f = MakeFilter(iPins, bNotify);
        ui.Show(static_cast<IBaseFilter*>(f));
        return f;
    }

    PageWindow ui;
    std::vector<FakeSynthFilter*> filters;
};

// ---- The dialog ---------------------------------------------------------------------------------

TEST_F(SynthPropPageTest, DialogHasEveryControlOfTheTemplateInTabOrder) {
    ShowFilter();
    // Id, kind, position, the style bits it must carry, and the label text (null: not compared).
    struct Control {
        int id;
        UINT kind;
        RECT rect;
        DWORD style;
        const char16_t* text;
    };
    const Control expected[] = {
        {1039, PLATFORM_CONTROL_COMBOBOX, {18, 15, 56, 63}, CBS_DROPDOWNLIST | WS_VSCROLL, nullptr},
        {1050, PLATFORM_CONTROL_COMBOBOX, {106, 15, 175, 96}, CBS_DROPDOWNLIST | WS_VSCROLL, nullptr},
        {1040, PLATFORM_CONTROL_CHECKBOX, {18, 31, 57, 41}, BS_AUTOCHECKBOX, u"Enabled"},
        {1030, PLATFORM_CONTROL_RADIOBUTTON, {17, 48, 50, 58}, BS_AUTORADIOBUTTON | WS_GROUP, u"Int 16"},
        {1031, PLATFORM_CONTROL_RADIOBUTTON, {63, 48, 96, 58}, BS_AUTORADIOBUTTON, u"Int 32"},
        {1032, PLATFORM_CONTROL_RADIOBUTTON, {105, 48, 146, 58}, BS_AUTORADIOBUTTON, u"Float 32"},
        {1033, PLATFORM_CONTROL_RADIOBUTTON, {157, 48, 197, 58}, BS_AUTORADIOBUTTON, u"Float 64"},
        {1038, PLATFORM_CONTROL_EDIT, {60, 78, 95, 90}, ES_AUTOHSCROLL | WS_BORDER, nullptr},
        {-1, PLATFORM_CONTROL_LABEL, {18, 6, 55, 14}, 0, u"Channel"},
        {-1, PLATFORM_CONTROL_LABEL, {107, 7, 161, 15}, 0, u"Input Range"},
        {-1, PLATFORM_CONTROL_ETCHEDLINE, {2, 67, 220, 68}, SS_ETCHEDHORZ, nullptr},
        {-1, PLATFORM_CONTROL_LABEL, {7, 80, 51, 88}, 0, u"Sample &Freq.:"},
        {-1, PLATFORM_CONTROL_LABEL, {99, 80, 111, 88}, 0, u"Hz"},
        {1078, PLATFORM_CONTROL_EDIT, {60, 97, 95, 109}, ES_AUTOHSCROLL | WS_BORDER, nullptr},
        {-1, PLATFORM_CONTROL_LABEL, {7, 99, 57, 109}, 0, u"Ovr. Threshold:"},
        {-1, PLATFORM_CONTROL_LABEL, {99, 99, 108, 107}, 0, u"%"},
        {1079, PLATFORM_CONTROL_EDIT, {175, 78, 205, 90}, ES_AUTOHSCROLL | WS_BORDER, nullptr},
        {-1, PLATFORM_CONTROL_LABEL, {125, 80, 170, 89}, 0, u"Media sample:"},
        {-1, PLATFORM_CONTROL_LABEL, {209, 79, 217, 88}, 0, u"s"},
        {-1, PLATFORM_CONTROL_LABEL, {125, 99, 172, 107}, 0, u"Output Queue:"},
        {1081, PLATFORM_CONTROL_EDIT, {175, 97, 205, 109}, ES_AUTOHSCROLL | WS_BORDER, nullptr},
        {-1, PLATFORM_CONTROL_LABEL, {210, 99, 218, 107}, 0, u"s"},
    };
    std::vector<PLATFORM_CONTROL_INFO> seen;
    PlatformEnumDialogControls(
        ui.Dialog(),
        [](const PLATFORM_CONTROL_INFO* info, LPARAM list) {
            reinterpret_cast<std::vector<PLATFORM_CONTROL_INFO>*>(list)->push_back(*info);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
    ASSERT_EQ(std::size(expected), seen.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        const Control& want = expected[i];
        const PLATFORM_CONTROL_INFO& got = seen[i];
        SCOPED_TRACE("control " + std::to_string(i) + " id " + std::to_string(want.id));
        EXPECT_EQ(want.id, got.id);
        EXPECT_EQ(want.kind, got.kind);
        EXPECT_EQ(want.rect.left, got.rect.left);
        EXPECT_EQ(want.rect.top, got.rect.top);
        EXPECT_EQ(want.rect.right, got.rect.right);
        EXPECT_EQ(want.rect.bottom, got.rect.bottom);
        EXPECT_EQ(want.style, got.style & want.style);
        if (want.text != nullptr) {
            EXPECT_EQ(Narrow(want.text), Narrow(ui.TextOf(got.hwnd, -1)));
        }
    }

    // The template itself: size, font and child style, found in the module's directory.
    const PLATFORM_DIALOG_TEMPLATE* dialog = PlatformFindDialogTemplate(nullptr, IDD_KSTMUCHSYNTHPROPPAGE);
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(227, dialog->cx);
    EXPECT_EQ(120, dialog->cy);
    EXPECT_EQ(u"MS Shell Dlg", std::u16string(dialog->fontName));
    EXPECT_EQ(8, dialog->pointSize);
    EXPECT_EQ(static_cast<DWORD>(WS_CHILD), dialog->style & (WS_CHILD | WS_POPUP));

    PROPPAGEINFO info{};
    ASSERT_EQ(S_OK, ui.page->GetPageInfo(&info));
    EXPECT_EQ(u"Multiple Channel Synthesizer", std::u16string(info.pszTitle));
    EXPECT_EQ(227, info.size.cx);
    EXPECT_EQ(120, info.size.cy);
    CoTaskMemFree(info.pszTitle);
    MSG msg{};
    EXPECT_EQ(E_NOTIMPL, ui.page->Help(u"help"));
    EXPECT_EQ(E_NOTIMPL, ui.page->TranslateAccelerator(&msg));
}

// ---- Connection ------------------------------------------------------------------------------------

TEST_F(SynthPropPageTest, ObjectsWithoutTheSamplingInterfaceAreRefused) {
    PlainObject plain;
    IUnknown* objects[] = {&plain};
    EXPECT_EQ(E_NOINTERFACE, ui.page->SetObjects(1, objects));
    EXPECT_EQ(1, plain.Refs());
    const RECT rect{0, 0, 227, 120};
    EXPECT_EQ(E_UNEXPECTED, ui.page->Activate(ui.frame, &rect, FALSE)) << "nothing to show";
    EXPECT_EQ(nullptr, ui.Dialog());
}

TEST_F(SynthPropPageTest, ConnectionRegistersTheMessagesAndActivationTheWindow) {
    FakeSynthFilter* filter = MakeFilter();
    IUnknown* objects[] = {static_cast<IBaseFilter*>(filter)};
    ASSERT_EQ(S_OK, ui.page->SetObjects(1, objects));
    EXPECT_EQ((std::vector<std::string>{"SetStateMessage(1124)", "SetConnectionMessage(1125)"}), filter->Calls())
        << "no window yet: nothing is sent";

    filter->ClearCalls();
    const RECT rect{0, 0, 227, 120};
    ASSERT_EQ(S_OK, ui.page->Activate(ui.frame, &rect, FALSE));
    EXPECT_EQ((std::vector<std::string>{"SetNotifyWindow(window)", "sent 1124 1", "answered 1124"}), filter->Calls());
    const HWND registered = filter->NotifyWindow();
    EXPECT_NE(ui.Dialog(), registered) << "the page registers its relay window";
    EXPECT_TRUE(IsWindow(registered));

    filter->ClearCalls();
    ASSERT_EQ(S_OK, ui.page->Deactivate());
    EXPECT_EQ(std::vector<std::string>{"SetNotifyWindow(null)"}, filter->Calls());
    EXPECT_FALSE(IsWindow(registered)) << "the relay ended with the activation";
    ASSERT_EQ(S_OK, ui.page->SetObjects(0, nullptr));
}

// ---- Filling and the per-channel controls ------------------------------------------------------------

TEST_F(SynthPropPageTest, EnableSwitchAndFormatButtonsWriteAtOnce) {
    FakeSynthFilter* filter = ShowFilter();
    filter->ClearCalls();
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_ENABLED)));
    EXPECT_EQ(std::vector<std::string>{"SetChannelEnable(0, 0)"}, filter->Calls());
    EXPECT_FALSE(filter->PinEnabled(0));
    filter->ClearCalls();
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_ENABLED)));
    EXPECT_EQ(std::vector<std::string>{"SetChannelEnable(0, 1)"}, filter->Calls());

    // Each button writes its (format tag, bits) pair and is the only one checked.
    struct Case {
        int id;
        WORD tag;
        WORD bits;
    } cases[] = {
        {IDC_KSTMUCHSYNTH_FORMAT_FLOAT64, 3, 64},
        {IDC_KSTMUCHSYNTH_FORMAT_INT16, 0xB370, 16},
        {IDC_KSTMUCHSYNTH_FORMAT_FLOAT32, 3, 32},
        {IDC_KSTMUCHSYNTH_FORMAT_INT32, 0xB370, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        filter->ClearCalls();
        ASSERT_TRUE(PlatformInputClick(ui.Item(c.id)));
        EXPECT_EQ(std::vector<std::string>{"SetSampleFormat(0, " + std::to_string(c.tag) + ", " +
                                           std::to_string(c.bits) + ")"},
                  filter->Calls());
        EXPECT_EQ(std::vector<int>{c.id}, ui.CheckedFormats());
        WORD tag = 0, bits = 0;
        filter->SampleFormat(0, &tag, &bits);
        EXPECT_EQ(c.tag, tag);
        EXPECT_EQ(c.bits, bits);
    }
}

TEST_F(SynthPropPageTest, ChannelWithoutPinShowsEnabledClearedAndDisabled) {
    FakeSynthFilter* filter = ShowFilter(3); // channels 3 to 15 have no pin
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 4));
    EXPECT_FALSE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_FALSE(ui.Enabled(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_TRUE(ui.CheckedFormats().empty()) << "the filter knows no format for it";
    EXPECT_FALSE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_ENABLED)));

    // The state message does not enable it either.
    filter->Run(0);
    filter->Stop();
    Pump();
    EXPECT_FALSE(ui.Enabled(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_TRUE(ui.Enabled(IDC_KSTMUCHSYNTH_FORMAT_INT16));

    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 2));
    EXPECT_TRUE(ui.Enabled(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_TRUE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_TRUE(filter->CallsStartingWith("SetChannelEnable").empty());
}

// ---- The edit fields -------------------------------------------------------------------------------------

TEST_F(SynthPropPageTest, FilterWideFieldsShowTheFiltersValues) {
    ShowFilter();
    EXPECT_EQ(u"12800", ui.Text(IDC_KSTMUCHSYNTH_FREQUENCY));
    EXPECT_EQ(u"99.85000", ui.Text(IDC_KSTMUCHSYNTH_THRESHOLD));
    EXPECT_EQ(u"0.1000", ui.Text(IDC_KSTMUCHSYNTH_MEDIASAMPLE));
    EXPECT_EQ(u"1.0000", ui.Text(IDC_KSTMUCHSYNTH_OUTPUTQUEUE));
    EXPECT_EQ(S_FALSE, ui.page->IsPageDirty()) << "filling is no edit";
}

// What a user types into each field, what the field shows after leaving it, and what the
// filter is asked to take. Covers the limits on both sides (exclusive and inclusive), values
// inside, text that is no number, empty text, a number beyond any range, text longer than
// the 50 characters read, a number followed by other text, and what the filter refuses.
TEST_F(SynthPropPageTest, NumbersTypedIntoTheFieldsAreClampedShownAndWritten) {
    FakeSynthFilter* filter = ShowFilter();
    const std::u16string longNumber(60, u'1');
    struct Case {
        int id;
        std::u16string typed;
        std::u16string shown;
        std::string call;
    } cases[] = {
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"150", u"99.99990", "SetOverrangeThreshold(99.9999)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"-3", u"0.00010", "SetOverrangeThreshold(0.0001)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"100", u"99.99990", "SetOverrangeThreshold(99.9999)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"99.5", u"99.50000", "SetOverrangeThreshold(99.5)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"abc", u"0.00010", "SetOverrangeThreshold(0.0001)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"", u"0.00010", "SetOverrangeThreshold(0.0001)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"nan", u"0.00010", "SetOverrangeThreshold(0.0001)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u"1e999", u"99.99990", "SetOverrangeThreshold(99.9999)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, longNumber, u"99.99990", "SetOverrangeThreshold(99.9999)"},
        {IDC_KSTMUCHSYNTH_THRESHOLD, u" 12.5%", u"12.50000", "SetOverrangeThreshold(12.5)"},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"5", u"2.0000", "SetMediaSampleLenTime(2)"},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0", u"0.0100", "SetMediaSampleLenTime(0.01)"},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"2", u"2.0000", "SetMediaSampleLenTime(2)"},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0.25", u"0.2500", "SetMediaSampleLenTime(0.25)"},
        {IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"x1", u"0.0100", "SetMediaSampleLenTime(0.01)"},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"0", u"0.0100", "SetBufferLenTime(0.01)"},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"500", u"100.0000", "SetBufferLenTime(100)"},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"100", u"100.0000", "SetBufferLenTime(100)"},
        {IDC_KSTMUCHSYNTH_OUTPUTQUEUE, u"-0.5", u"0.0100", "SetBufferLenTime(0.01)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"1000", u"1000", "SetFrequency(1000, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"0", u"1", "SetFrequency(1, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"-3", u"1", "SetFrequency(1, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"abc", u"1", "SetFrequency(1, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"", u"1", "SetFrequency(1, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"20000000", u"10240000", "SetFrequency(10240000, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"99999999999", u"10240000", "SetFrequency(10240000, 1)"},
        {IDC_KSTMUCHSYNTH_FREQUENCY, u"2500.7", u"2500", "SetFrequency(2500, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " typed '" + Narrow(c.typed) + "'");
        filter->ClearCalls();
        ui.Enter(c.id, c.typed);
        EXPECT_EQ(Narrow(c.shown), Narrow(ui.Text(c.id)));
        EXPECT_EQ(std::vector<std::string>{c.call}, filter->Calls());
    }
    // What the last case of each field left in the filter.
    EXPECT_DOUBLE_EQ(2500.0, filter->Frequency());
    EXPECT_DOUBLE_EQ(12.5, filter->OverrangeThreshold());
    EXPECT_DOUBLE_EQ(0.01, filter->MediaSampleLenTime());
    EXPECT_DOUBLE_EQ(0.01, filter->BufferLenTime());
}

TEST_F(SynthPropPageTest, FieldsShowWhatTheFilterTookOrKeptAfterItRefused) {
    FakeSynthFilter* filter = ShowFilter();
    // The frequency field reads the rate back: a refused rate shows the old one.
    filter->FailSetFrequency(E_INVALIDARG);
    filter->ClearCalls();
    ui.Enter(IDC_KSTMUCHSYNTH_FREQUENCY, u"5000");
    EXPECT_EQ(std::vector<std::string>{"SetFrequency(5000, 1)"}, filter->Calls());
    EXPECT_EQ(u"12800", ui.Text(IDC_KSTMUCHSYNTH_FREQUENCY));

    // A media sample shorter than the filter allows passes the page's clamp; the filter keeps
    // its value, and the field shows it at once. (The real filter's refusal of it, and the
    // queue it lengthens to a media sample, are in kstmuchsynthproppage_synth_test.cpp.)
    filter->FailSetMediaSampleLenTime(E_INVALIDARG);
    filter->ClearCalls();
    ui.Enter(IDC_KSTMUCHSYNTH_MEDIASAMPLE, u"0.0005");
    EXPECT_EQ(std::vector<std::string>{"SetMediaSampleLenTime(0.0005)"}, filter->Calls());
    EXPECT_DOUBLE_EQ(0.1, filter->MediaSampleLenTime());
    EXPECT_EQ(u"0.1000", ui.Text(IDC_KSTMUCHSYNTH_MEDIASAMPLE));
}

// A channel setting the filter refuses (while it runs, or when the pin's downstream does not
// take a new format) leaves the control showing what the filter still has.
TEST_F(SynthPropPageTest, ChannelControlsShowWhatTheFilterKeptAfterItRefused) {
    FakeSynthFilter* filter = ShowFilter();
    ASSERT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_INT32}, ui.CheckedFormats());
    const int iRange = ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE);
    ASSERT_NE(4, iRange);
    filter->FailChannelSetters(VFW_E_NOT_STOPPED);
    filter->ClearCalls();

    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_ENABLED)));
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_FORMAT_FLOAT64)));
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_INPUTRANGE), 4));
    EXPECT_EQ(
        (std::vector<std::string>{"SetChannelEnable(0, 0)", "SetSampleFormat(0, 3, 64)", "SetChannelInputRange(0, 1)"}),
        filter->Calls());
    EXPECT_TRUE(filter->PinEnabled(0));
    EXPECT_TRUE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_INT32}, ui.CheckedFormats());
    EXPECT_EQ(iRange, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));

    // Accepted again: the controls follow the filter.
    filter->FailChannelSetters(S_OK);
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_INPUTRANGE), 4));
    EXPECT_EQ(4, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));
    double dRange = 0.0;
    EXPECT_EQ(S_OK, static_cast<IKstDaqSampling7*>(filter)->GetChannelInputRange(0, &dRange));
    EXPECT_DOUBLE_EQ(1.0, dRange);
}

// ---- The filter's state and connections ------------------------------------------------------------------

TEST_F(SynthPropPageTest, ActivationWhileTheFilterRunsShowsTheControlsDisabledAtOnce) {
    FakeSynthFilter* filter = MakeFilter();
    filter->Run(0);
    ui.Show(static_cast<IBaseFilter*>(filter));
    EXPECT_TRUE(ui.EnabledEditingControls().empty()) << "the answer to the registration is handled in Activate";
}

TEST_F(SynthPropPageTest, WithoutTheNotificationInterfaceTheControlsStayEnabled) {
    FakeSynthFilter* filter = ShowFilter(16, false);
    filter->Run(0);
    Pump();
    const std::vector<int> all(std::begin(kEditingControls), std::end(kEditingControls));
    EXPECT_EQ(all, ui.EnabledEditingControls());
    EXPECT_TRUE(filter->CallsStartingWith("SetNotifyWindow").empty());
    ui.Enter(IDC_KSTMUCHSYNTH_THRESHOLD, u"50");
    EXPECT_DOUBLE_EQ(50.0, filter->OverrangeThreshold());
}

TEST_F(SynthPropPageTest, AnEditLeftOpenWhenTheGraphStartsIsNotWritten) {
    FakeSynthFilter* filter = ShowFilter();
    ASSERT_TRUE(PlatformInputReplaceText(ui.Item(IDC_KSTMUCHSYNTH_FREQUENCY), u"5000"));
    filter->Run(0);
    Pump(); // disabling the field takes its focus away
    EXPECT_TRUE(filter->CallsStartingWith("SetFrequency").empty());
    EXPECT_EQ(u"12800", ui.Text(IDC_KSTMUCHSYNTH_FREQUENCY));
}

TEST_F(SynthPropPageTest, ConnectionsRefillThePageForTheCurrentChannel) {
    FakeSynthFilter* filter = ShowFilter();
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 2));
    // Another client changes channel 2 and the rate; a connection shows it.
    filter->SetChannelState(2, 50, WAVE_FORMAT_IEEE_FLOAT, 32, FALSE);
    filter->SetFrequency(48000, 1);
    filter->ConnectPin(2);
    Pump();
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_FLOAT32}, ui.CheckedFormats());
    EXPECT_EQ(5, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));
    EXPECT_FALSE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_EQ(u"48000", ui.Text(IDC_KSTMUCHSYNTH_FREQUENCY));

    filter->SetChannelState(2, 10, WAVE_FORMAT_KST_INTEGER, 16, TRUE);
    filter->DisconnectPin(2);
    Pump();
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_INT16}, ui.CheckedFormats());
    EXPECT_EQ(1, ui.Selection(IDC_KSTMUCHSYNTH_INPUTRANGE));
    EXPECT_TRUE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    EXPECT_EQ(S_FALSE, ui.page->IsPageDirty()) << "a refill is no edit";
}

TEST_F(SynthPropPageTest, ReactivationStartsAgainAtTheFirstChannel) {
    FakeSynthFilter* filter = MakeFilter();
    filter->SetChannelState(4, 40, WAVE_FORMAT_IEEE_FLOAT, 64, FALSE);
    ui.Show(static_cast<IBaseFilter*>(filter));
    ASSERT_TRUE(PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 4));
    ASSERT_EQ(S_OK, ui.page->Deactivate());
    const RECT rect{0, 0, 227, 120};
    ASSERT_EQ(S_OK, ui.page->Activate(ui.frame, &rect, FALSE));
    EXPECT_EQ(0, ui.Selection(IDC_KSTMUCHSYNTH_CHANNEL));
    EXPECT_EQ(std::vector<int>{IDC_KSTMUCHSYNTH_FORMAT_INT32}, ui.CheckedFormats()) << "channel 0's controls";
    EXPECT_TRUE(ui.Checked(IDC_KSTMUCHSYNTH_ENABLED));
    filter->ClearCalls();
    ASSERT_TRUE(PlatformInputClick(ui.Item(IDC_KSTMUCHSYNTH_FORMAT_FLOAT32)));
    EXPECT_EQ(std::vector<std::string>{"SetSampleFormat(0, 3, 32)"}, filter->Calls());
}

// A graph thread changes the state and connects a pin while it holds the filter lock, and
// while the dialog's thread itself waits for that lock in the middle of a refill. The graph
// thread's messages must not wait for the dialog's thread; the dialog's thread handles them
// once it runs again.
TEST(SynthPropPageThreads, GraphThreadMessagesReachTheDialogThreadWithoutWaitingForIt) {
    UiThread dialogThread;
    PageWindow ui;
    auto* filter = new FakeSynthFilter();
    dialogThread.Run([&] {
        ui.Create();
        ui.Show(static_cast<IBaseFilter*>(filter));
    });
    const std::vector<int> all(std::begin(kEditingControls), std::end(kEditingControls));

    filter->LockFilter();
    // The dialog's thread refills for channel 5 and waits for the lock.
    std::future<void> refill = dialogThread.Post([&] { PlatformInputSelect(ui.Item(IDC_KSTMUCHSYNTH_CHANNEL), 5); });
    filter->WaitForLockWaiter();
    filter->Run(0);        // sends the state message under the lock
    filter->ConnectPin(5); // and the connection message
    filter->UnlockFilter();
    refill.get();

    std::vector<std::string> calls = filter->Calls();
    EXPECT_EQ((std::vector<std::string>{"Pause", "sent 1124 0", "answered 1124", "Run", "ConnectPin(5)", "sent 1125 1",
                                        "answered 1125"}),
              std::vector<std::string>(calls.end() - 7, calls.end()))
        << "both messages were answered while the dialog's thread waited for the lock";
    dialogThread.Run([&] {
        EXPECT_EQ(u"6", ui.Text(IDC_KSTMUCHSYNTH_CHANNEL));
        EXPECT_TRUE(ui.EnabledEditingControls().empty()) << "the state message reached the dialog";
    });

    // Stopping from the graph thread enables the page again.
    filter->Stop();
    dialogThread.Run([&] { EXPECT_EQ(all, ui.EnabledEditingControls()); });

    dialogThread.Run([&] { ui.Destroy(); });
    EXPECT_TRUE(kst_test::IsReleased(static_cast<IBaseFilter*>(filter)));
}

} // namespace
