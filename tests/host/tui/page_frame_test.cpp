// The page frame over the demo object's two pages: creation and titles, tabs and switching,
// changes and Apply, the state message from another thread, pages that cannot be shown, a screen
// that is too small, closing (which releases everything), the site, and RunPropsTui's results.
#include "page_frame.h"
#include "props_command.h"
#include "text_screen.h"

#include "demo_object.h"
#include "demo_pages.h"

#include <temp_registry.h>

#include <baseclasses/unknown.h>
#include <platform/kernel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

using namespace kst_tui;
using kst_tui_demo::CDemoObject;

namespace {

// A page class nobody registered: CoCreateInstance looks it up in the settings store.
const bool kTemporaryStore = kst_test::UseTemporaryRegistry();
PLATFORM_DEFINE_GUID(CLSID_Missing, 0x6F1C2A3F, 0x8B4D, 0x4C5E, 0x9A, 0x10, 0x3D, 0x52, 0x7E, 0x61, 0x0A, 0xFF);

// The position of a call in the object's record, or -1.
long CallIndex(const std::vector<std::string>& calls, const std::string& call) {
    auto it = std::find(calls.begin(), calls.end(), call);
    return it == calls.end() ? -1 : static_cast<long>(it - calls.begin());
}

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(S_OK, m_classes.Result());
        m_baseline = CBaseObject::ObjectsActive();
        m_object = new CDemoObject;
    }
    void TearDown() override {
        m_frame.reset();
        EXPECT_EQ(1u, m_object->References());               // the frame let go of every reference
        EXPECT_EQ(m_baseline, CBaseObject::ObjectsActive()); // and its pages are gone
        m_object->Release();
    }
    void OpenFrame() {
        m_frame = std::make_unique<PageFrame>(u"Demo object");
        ASSERT_EQ(S_OK, m_frame->Open(Object()));
    }
    IUnknown* Object() { return static_cast<ISpecifyPropertyPages*>(m_object); }
    bool Key(const TuiKey& key) { return m_frame->HandleKey(key); }
    void Type(const std::u32string& text) {
        for (char32_t c : text)
            Key(TuiKey::Char(c));
    }
    // Draws the frame on a fresh screen of the given size.
    TextScreen& Draw(int columns = 60, int rows = 20) {
        m_screen = std::make_unique<TextScreen>(columns, rows);
        m_frame->Draw(*m_screen);
        return *m_screen;
    }
    HWND Item(int id) const { return GetDlgItem(m_frame->PageDialog(), id); }

    kst_tui_demo::DemoPageClasses m_classes;
    LONG m_baseline = 0;
    CDemoObject* m_object = nullptr;
    std::unique_ptr<PageFrame> m_frame;
    std::unique_ptr<TextScreen> m_screen;
};

TEST_F(Frame, OpensThePagesWithTheirTitlesAndShowsTheFirst) {
    OpenFrame();
    ASSERT_EQ(2u, m_frame->PageCount());
    EXPECT_EQ(u"Demo Settings", m_frame->PageTitle(0));
    EXPECT_EQ(u"Demo Info", m_frame->PageTitle(1));
    EXPECT_EQ(0u, m_frame->CurrentPage());
    ASSERT_NE(nullptr, m_frame->PageDialog());
    EXPECT_EQ(m_frame->Window(), GetParent(m_frame->PageDialog()));
    EXPECT_EQ(Item(kst_tui_demo::kIdName), GetFocus());
    EXPECT_EQ((CellSize{52, 18}), m_frame->NeededSize()); // 200 x 92 units and the frame around

    TextScreen& screen = Draw();
    int row = -1, col = -1;
    ASSERT_TRUE(screen.Find(" Demo object ", &row, &col)) << screen.Text();
    EXPECT_EQ(1, row); // centred: (20 - 18) / 2
    EXPECT_EQ(5, col); // the caption starts after the corner: (60 - 52) / 2 + 1
    EXPECT_EQ(kAttrReverse | kAttrBold, screen.AttrsOf(" Demo Settings "));
    EXPECT_EQ(kAttrNormal, screen.AttrsOf(" Demo Info "));
    for (const char* text : {"Name:", "Demo", "x1", "[ ] Enabled", "(*) Sine", "48000", "State: stopped",
                             "F2/F3 Page  F5 Apply  F10 Close"}) {
        EXPECT_TRUE(screen.Find(text, nullptr, nullptr)) << text << "\n" << screen.Text();
    }
    EXPECT_TRUE(screen.CursorShown()); // in the name field
    const std::vector<std::string> calls = m_object->Calls();
    EXPECT_NE(-1, CallIndex(calls, "SetNotifyWindow window"));
}

// Keys go to the page's dialog; leaving an edit writes it; Apply takes the focus from the page
// first, so that an edit the user is still in is written before the page commits.
TEST_F(Frame, ChangesMarkTheFrameDirtyAndApplyCommitsThem) {
    OpenFrame();
    EXPECT_FALSE(m_frame->Dirty());
    Type(U"Hello"); // the name was selected as the dialog gave the edit the focus
    EXPECT_TRUE(m_frame->Dirty());
    EXPECT_TRUE(Draw().Find("modified", nullptr, nullptr));

    std::string afterApply;
    m_frame->SetAfterApply([&] { return afterApply; });
    EXPECT_TRUE(Key(TuiKey::F(5)));
    std::vector<std::string> calls = m_object->Calls();
    ASSERT_NE(-1, CallIndex(calls, "SetName Hello"));
    ASSERT_NE(-1, CallIndex(calls, "Commit"));
    EXPECT_LT(CallIndex(calls, "SetName Hello"), CallIndex(calls, "Commit"));
    EXPECT_FALSE(m_frame->Dirty());
    EXPECT_EQ(Item(kst_tui_demo::kIdName), GetFocus()); // back where the user was
    EXPECT_TRUE(Draw().Find("Applied.", nullptr, nullptr));
    EXPECT_FALSE(m_screen->Find("modified", nullptr, nullptr));

    afterApply = "Saved to settings.kst";
    Type(U"!");
    Key(TuiKey::F(5));
    EXPECT_TRUE(Draw().Find("Saved to settings.kst", nullptr, nullptr));
    Key(TuiKey::Of(KeyCode::kTab));
    EXPECT_FALSE(Draw().Find("Saved", nullptr, nullptr)); // the message lasts until the next key

    // Apply with nothing changed commits nothing.
    calls = m_object->Calls();
    const auto commits = std::count(calls.begin(), calls.end(), "Commit");
    EXPECT_EQ(S_OK, m_frame->Apply());
    calls = m_object->Calls();
    EXPECT_EQ(commits, std::count(calls.begin(), calls.end(), "Commit"));
}

TEST_F(Frame, KeysOfThePageReachTheObject) {
    OpenFrame();
    Key(TuiKey::Of(KeyCode::kTab)); // to the gain list
    Key(TuiKey::Of(KeyCode::kEnter));
    Key(TuiKey::Of(KeyCode::kDown));
    EXPECT_TRUE(Draw().Find("x2", nullptr, nullptr));
    Key(TuiKey::Of(KeyCode::kEnter));
    Key(TuiKey::Of(KeyCode::kTab)); // to the check box
    Key(TuiKey::Char(U' '));
    Key(TuiKey::Of(KeyCode::kTab)); // to the radio group
    Key(TuiKey::Of(KeyCode::kRight));
    const std::vector<std::string> calls = m_object->Calls();
    for (const char* call : {"SetGain 1", "SetEnabled 1", "SetMode 1"})
        EXPECT_NE(-1, CallIndex(calls, call)) << call;
    EXPECT_TRUE(Draw().Find("[x] Enabled", nullptr, nullptr));
    EXPECT_TRUE(m_screen->Find("(*) Square", nullptr, nullptr));
}

TEST_F(Frame, PagesSwitchWithKeysAndTabClicksAndStayActive) {
    OpenFrame();
    HWND settings = m_frame->PageDialog();
    struct Step {
        TuiKey key;
        std::size_t page;
        const char* shown;
    } steps[] = {
        {TuiKey::F(3), 1, "Name shown:"},
        {TuiKey::F(3), 0, "State: stopped"},
        {TuiKey::F(2), 1, "Name shown:"},
        {TuiKey::Of(KeyCode::kCtrlPageUp), 0, "State: stopped"},
        {TuiKey::Of(KeyCode::kCtrlPageDown), 1, "Name shown:"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        EXPECT_TRUE(Key(step.key));
        EXPECT_EQ(step.page, m_frame->CurrentPage());
        EXPECT_TRUE(Draw().Find(step.shown, nullptr, nullptr)) << m_screen->Text();
        EXPECT_EQ(step.page == 0, IsWindowVisible(settings) != FALSE);
    }
    EXPECT_TRUE(IsChild(m_frame->PageDialog(), GetFocus())); // the Refresh button

    // A click on the first tab's title.
    int row = -1, col = -1;
    ASSERT_TRUE(m_screen->Find("Demo Settings", &row, &col));
    Key(TuiKey::Click(row, col + 2));
    EXPECT_EQ(0u, m_frame->CurrentPage());
    EXPECT_EQ(settings, m_frame->PageDialog()); // the same dialog: activated once
    const std::vector<std::string> calls = m_object->Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "SetNotifyWindow window"));
}

// Clicks on the page's controls land on the cells they are drawn in; the key line's entries act
// as their keys do.
TEST_F(Frame, ClicksReachThePageAndTheKeyLine) {
    OpenFrame();
    auto clickOn = [&](const char* text, int offset) {
        int row = -1, col = -1;
        EXPECT_TRUE(Draw().Find(text, &row, &col)) << text << "\n" << m_screen->Text();
        return Key(TuiKey::Click(row, col + offset));
    };
    EXPECT_TRUE(clickOn("[ ] Enabled", 5));
    EXPECT_TRUE(clickOn("( ) Noise", 1));
    EXPECT_TRUE(clickOn("x1", 0)); // opens the list
    EXPECT_TRUE(clickOn("x10", 1));
    std::vector<std::string> calls = m_object->Calls();
    for (const char* call : {"SetEnabled 1", "SetMode 2", "SetGain 3"})
        EXPECT_NE(-1, CallIndex(calls, call)) << call;

    EXPECT_TRUE(Key(TuiKey::Click(0, 0))); // outside everything: nothing happens
    EXPECT_TRUE(clickOn("Name:", 11));     // the name field, which starts 11 cells after its label
    Type(U"Hi");                           // after the text: the click put the caret at its end
    EXPECT_TRUE(m_frame->Dirty());
    EXPECT_TRUE(clickOn("F5 Apply", 3));
    calls = m_object->Calls();
    EXPECT_LT(CallIndex(calls, "SetName DemoHi"), CallIndex(calls, "Commit"));
    EXPECT_NE(-1, CallIndex(calls, "SetName DemoHi"));
    EXPECT_FALSE(m_frame->Dirty());
    EXPECT_TRUE(clickOn("F2/F3 Page", 0));
    EXPECT_EQ(1u, m_frame->CurrentPage());
    EXPECT_FALSE(clickOn("F10 Close", 2));
}

// The object's state message comes from another thread, sent as the maker's filters send it;
// the frame's thread delivers it while it pumps, and the page disables its controls.
TEST_F(Frame, StateMessageFromAnotherThreadDisablesTheControls) {
    OpenFrame();
    TextScreen& before = Draw();
    EXPECT_EQ(kAttrNormal, before.AttrsOf("[ ] Enabled"));
    EXPECT_FALSE(m_frame->Changed(before));

    const DWORD uiThread = GetCurrentThreadId();
    std::atomic<bool> sent{false};
    std::thread graph([&] {
        m_object->SetRunning(true); // waits until the frame's thread delivered the message
        sent = true;
        PostThreadMessageW(uiThread, WM_NULL, 0, 0);
    });
    while (!sent) {
        MSG msg{};
        if (GetMessageW(&msg, nullptr, 0, 0) == -1) break;
        DispatchMessageW(&msg);
    }
    graph.join();
    m_frame->Pump();

    EXPECT_TRUE(m_frame->Changed(*m_screen));
    TextScreen& after = Draw();
    EXPECT_FALSE(m_frame->Changed(after));
    EXPECT_EQ(kAttrDim, after.AttrsOf("[ ] Enabled"));
    EXPECT_EQ(kAttrDim, after.AttrsOf("(*) Sine") & kAttrDim);
    EXPECT_TRUE(after.Find("State: running", nullptr, nullptr));
    EXPECT_FALSE(after.CursorShown()); // the name field lost the focus as it was disabled

    // Disabled controls take no keys: the typing goes nowhere.
    Type(U"zz");
    Key(TuiKey::Of(KeyCode::kTab));
    Key(TuiKey::Char(U' '));
    const std::vector<std::string> calls = m_object->Calls();
    EXPECT_EQ(-1, CallIndex(calls, "SetEnabled 1"));
    EXPECT_FALSE(m_frame->Dirty());
}

TEST_F(Frame, APageThatCannotBeCreatedKeepsItsTab) {
    m_object->SetPages({CLSID_KstTuiDemoSettingsPage, CLSID_Missing});
    OpenFrame();
    ASSERT_EQ(2u, m_frame->PageCount());
    EXPECT_EQ(S_OK, m_frame->PageError(0));
    EXPECT_TRUE(FAILED(m_frame->PageError(1)));
    EXPECT_EQ(u"Page 2", m_frame->PageTitle(1));
    Key(TuiKey::F(3));
    EXPECT_EQ(nullptr, m_frame->PageDialog());
    TextScreen& screen = Draw();
    EXPECT_TRUE(screen.Find("This page cannot be shown:", nullptr, nullptr)) << screen.Text();
    EXPECT_TRUE(screen.Find("{6F1C2A3F-8B4D-4C5E-9A10-3D527E610AFF}", nullptr, nullptr)) << screen.Text();
    Key(TuiKey::F(3));
    EXPECT_TRUE(Draw().Find("Name:", nullptr, nullptr));
}

TEST_F(Frame, ObjectsWithoutPagesAreRefused) {
    m_object->SetPages({});
    PageFrame frame(u"x");
    EXPECT_EQ(E_NOINTERFACE, frame.Open(Object()));
    EXPECT_EQ(E_POINTER, frame.Open(nullptr));

    // An object that does not answer ISpecifyPropertyPages at all.
    struct Plain : IUnknown {
        STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
            *ppv = riid == IID_IUnknown ? this : nullptr;
            return *ppv ? S_OK : E_NOINTERFACE;
        }
        STDMETHODIMP_(ULONG) AddRef() override { return 2; }
        STDMETHODIMP_(ULONG) Release() override { return 1; }
    } plain;
    EXPECT_EQ(E_NOINTERFACE, frame.Open(&plain));
    EXPECT_EQ(0u, frame.PageCount());
}

TEST_F(Frame, ASmallScreenShowsTheSizeNeeded) {
    OpenFrame();
    TextScreen& screen = Draw(40, 12);
    EXPECT_TRUE(screen.Find("too small", nullptr, nullptr)) << screen.Text();
    EXPECT_TRUE(screen.Find("52 columns x 18", nullptr, nullptr)) << screen.Text();
    EXPECT_FALSE(screen.Find("Name:", nullptr, nullptr));
    Type(U"abc"); // keys do not reach a page nobody sees
    EXPECT_FALSE(m_frame->Dirty());
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kResize)));
    EXPECT_TRUE(Draw(52, 18).Find("Name:", nullptr, nullptr));
    Draw(20, 5);
    EXPECT_FALSE(Key(TuiKey::F(10)));
}

// Closing asks once when a page has changes that are not applied.
TEST_F(Frame, CloseKeysAndTheirWarning) {
    struct Case {
        const char* what;
        bool dirty;
        TuiKey key;
    } cases[] = {
        {"F10", false, TuiKey::F(10)},
        {"Escape", false, TuiKey::Of(KeyCode::kEscape)},
        {"F10 after a change", true, TuiKey::F(10)},
        {"Escape after a change", true, TuiKey::Of(KeyCode::kEscape)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFrame();
        if (c.dirty) Type(U"x");
        if (c.dirty) {
            EXPECT_TRUE(Key(c.key));
            EXPECT_TRUE(Draw().Find("Not applied yet: F5 applies, F10 closes.", nullptr, nullptr));
        }
        EXPECT_FALSE(Key(c.key));
        m_frame.reset();
    }
    OpenFrame();
    EXPECT_FALSE(Key(TuiKey::Of(KeyCode::kInterrupt))); // Ctrl+C closes at once
}

TEST_F(Frame, ClosingDeactivatesAndReleasesEverything) {
    OpenFrame();
    Key(TuiKey::F(3)); // both pages active
    Key(TuiKey::F(2));
    Type(U"Bye"); // still in the name field as the frame closes
    HWND window = m_frame->Window();
    HWND dialog = m_frame->PageDialog();
    m_frame->Close();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(0u, m_frame->PageCount());
    const std::vector<std::string> calls = m_object->Calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string& call) {
        return call.rfind("SetName ", 0) == 0 && call.ends_with("Bye");
    }));
    EXPECT_EQ("SetNotifyWindow null", calls.back());
    m_frame->Close(); // twice is harmless

    // A closed frame opens again, as new.
    m_object->SetPages({CLSID_KstTuiDemoInfoPage});
    ASSERT_EQ(S_OK, m_frame->Open(Object()));
    EXPECT_EQ(1u, m_frame->PageCount());
    EXPECT_EQ((CellSize{52, 14}), m_frame->NeededSize()); // 200 x 64 units: only the info page
    EXPECT_TRUE(Key(TuiKey::F(1)));
    EXPECT_TRUE(Draw().Find("Tab next  Space check  Enter list  Esc close", nullptr, nullptr)) << m_screen->Text();
}

TEST_F(Frame, QuitMessageEndsThePump) {
    OpenFrame();
    PostQuitMessage(3);
    EXPECT_FALSE(m_frame->Pump());
    EXPECT_EQ(3, m_frame->QuitCode());
}

TEST(PageSite, AnswersItsPageAndReportsUntilDetached) {
    struct Owner : PageSiteOwner {
        std::vector<std::pair<std::size_t, DWORD>> heard;
        void OnPageStatusChange(std::size_t page, DWORD flags) override { heard.emplace_back(page, flags); }
    } owner;
    auto* site = new PageSite(&owner, 4);
    IPropertyPageSite* asked = nullptr;
    ASSERT_EQ(S_OK, site->QueryInterface(IID_IPropertyPageSite, reinterpret_cast<void**>(&asked)));
    EXPECT_EQ(site, asked);
    asked->Release();
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, site->QueryInterface(IID_IPropertyPage, &other));
    EXPECT_EQ(nullptr, other);

    LCID lcid = 0;
    EXPECT_EQ(S_OK, site->GetLocaleID(&lcid));
    EXPECT_EQ(GetUserDefaultLCID(), lcid);
    EXPECT_EQ(E_POINTER, site->GetLocaleID(nullptr));
    IUnknown* container = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(E_NOTIMPL, site->GetPageContainer(&container));
    EXPECT_EQ(nullptr, container);
    EXPECT_EQ(S_FALSE, site->TranslateAccelerator(nullptr));

    site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    site->Detach();
    site->OnStatusChange(PROPPAGESTATUS_DIRTY);
    ASSERT_EQ(1u, owner.heard.size());
    EXPECT_EQ(4u, owner.heard[0].first);
    EXPECT_EQ(0u, site->Release());
}

class PropsCommand : public Frame {};

TEST_F(PropsCommand, PrintDrawsTheFrameOnceAsText) {
    PropsOptions options;
    options.caption = "Printed";
    options.print = true;
    options.firstPage = 1;
    ::testing::internal::CaptureStdout();
    int result = RunPropsTui(Object(), options);
    std::string text = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(kPropsClosed, result);
    EXPECT_NE(std::string::npos, text.find(" Printed ")) << text;
    EXPECT_NE(std::string::npos, text.find("Name shown:")) << text;
    EXPECT_EQ(18, std::count(text.begin(), text.end(), '\n'));
    EXPECT_EQ("SetNotifyWindow null", m_object->Calls().back());
}

TEST_F(PropsCommand, ObjectsWithoutPagesAndMissingTerminals) {
    PropsOptions options;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kPropsNoPages, RunPropsTui(nullptr, options));
    m_object->SetPages({});
    EXPECT_EQ(kPropsNoPages, RunPropsTui(Object(), options));
    std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("kst props: the object names no property pages")) << errors;

    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) GTEST_SKIP() << "runs in a terminal";
    m_object->SetPages({CLSID_KstTuiDemoSettingsPage});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(kPropsNoTerminal, RunPropsTui(Object(), options));
    errors = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, errors.find("need a terminal")) << errors;
}

} // namespace
