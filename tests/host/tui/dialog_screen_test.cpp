// A single dialog in the terminal: its window with the caption, keys into its controls, Enter
// and Escape through the dialog manager to a procedure that ends the dialog, leaving with F10,
// and a screen too small for it.
#include "dialog_tui.h"
#include "test_dialog.h"
#include "text_screen.h"

#include <gtest/gtest.h>

using namespace kst_tui;

namespace {

constexpr int kEdit = 30;

const PLATFORM_DIALOG_ITEM kItems[] = {
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 4, 4, 40, 8, u"Name:"},
    {kEdit, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 48, 4, 60, 12, nullptr},
    {IDOK, WC_BUTTONW, BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 20, 24, 40, 14, u"OK"},
    {IDCANCEL, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, 68, 24, 40, 14, u"Cancel"},
};

// Ends the dialog on IDOK and IDCANCEL, noting which.
int g_ended = 0;
INT_PTR EndingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        g_ended = LOWORD(wParam);
        DestroyWindow(hwnd);
        return TRUE;
    }
    return FALSE;
}

class DialogAlone : public ::testing::Test {
protected:
    void SetUp() override {
        g_ended = 0;
        m_dialog = CreateDialogIndirectParamW(nullptr, &m_template, nullptr, EndingProc, 0);
        ASSERT_NE(nullptr, m_dialog);
    }
    void TearDown() override {
        if (IsWindow(m_dialog)) DestroyWindow(m_dialog);
    }
    const PLATFORM_DIALOG_TEMPLATE m_template = kst_tui_test::MakeTemplate(kItems, std::size(kItems), 120, 44, u"Ask");
    HWND m_dialog = nullptr;
};

TEST_F(DialogAlone, DrawsItsWindowAndTakesKeys) {
    DialogScreen view(m_dialog);
    EXPECT_EQ((CellSize{32, 8}), view.NeededSize()); // 120 x 44 units in a frame
    TextScreen screen(40, 10);
    view.Draw(screen);
    int row = -1, col = -1;
    ASSERT_TRUE(screen.Find(" Ask ", &row, &col)) << screen.Text();
    EXPECT_EQ(1, row);
    EXPECT_EQ(5, col);
    EXPECT_TRUE(screen.Find("[ OK ]", nullptr, nullptr));
    EXPECT_TRUE(screen.Find("[ Cancel ]", nullptr, nullptr));
    EXPECT_TRUE(screen.Find(" F10 leaves ", nullptr, nullptr));
    EXPECT_FALSE(view.Changed(screen));

    EXPECT_TRUE(view.HandleKey(TuiKey::Char(U'A')));
    EXPECT_TRUE(view.Changed(screen));
    view.Draw(screen);
    EXPECT_TRUE(screen.Find("A", &row, &col));
    EXPECT_TRUE(screen.CursorShown());
    EXPECT_TRUE(view.HandleKey(TuiKey::F(3))); // no use, no harm
    EXPECT_FALSE(view.HandleKey(TuiKey::F(10)));
    EXPECT_TRUE(view.Alive());
    EXPECT_EQ(0, g_ended);
}

// Enter and Escape reach the dialog procedure as IDOK and IDCANCEL; once it destroyed the dialog
// the view ends.
TEST_F(DialogAlone, EnterAndEscapeGoThroughTheDialogManager) {
    struct Case {
        KeyCode key;
        int ended;
    } cases[] = {{KeyCode::kEnter, IDOK}, {KeyCode::kEscape, IDCANCEL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ended);
        if (!IsWindow(m_dialog)) SetUp();
        DialogScreen view(m_dialog);
        EXPECT_FALSE(view.HandleKey(TuiKey::Of(c.key)));
        EXPECT_EQ(c.ended, g_ended);
        EXPECT_FALSE(view.Alive());
        TextScreen screen(40, 10);
        view.Draw(screen); // nothing left to draw
        EXPECT_EQ("", screen.Row(1));
    }
}

TEST_F(DialogAlone, ATooSmallScreenShowsTheSizeNeeded) {
    DialogScreen view(m_dialog);
    TextScreen screen(30, 6);
    view.Draw(screen);
    EXPECT_TRUE(screen.Find("too small for", nullptr, nullptr)) << screen.Text(); // wrapped to the width
    EXPECT_TRUE(screen.Find("the dialog.", nullptr, nullptr)) << screen.Text();
    EXPECT_TRUE(screen.Find("32 columns x 8 rows", nullptr, nullptr)) << screen.Text();
    EXPECT_TRUE(view.HandleKey(TuiKey::Char(U'A'))); // goes nowhere
    EXPECT_FALSE(view.HandleKey(TuiKey::Of(KeyCode::kEscape)));
    EXPECT_EQ(0, g_ended);
    EXPECT_EQ(kDialogEnded, RunDialogTui(nullptr));
}

} // namespace
