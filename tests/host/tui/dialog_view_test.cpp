// Drawing dialogs of the window model on the in-memory screen: every kind of control, the states
// that change how a control looks (checked, disabled, focused, selected, open), and the snapshot
// comparison that tells the terminal loop to redraw.
#include "dialog_view.h"
#include "test_dialog.h"
#include "text_screen.h"

#include <gtest/gtest.h>

using namespace kst_tui;
using kst_tui_test::MakeTemplate;
using kst_tui_test::TestDialog;

namespace {

enum {
    kLabel = 10,
    kEdit,
    kCheck,
    kRadioOne,
    kRadioTwo,
    kCombo,
    kButton,
    kGroup,
    kDisabled,
    kHidden,
    kPassword,
    kAmpersand,
};

const PLATFORM_DIALOG_ITEM kItems[] = {
    {kLabel, WC_STATICW, SS_LEFT, 0, 4, 4, 40, 8, u"&Value:"},
    {kEdit, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 48, 4, 40, 12, u"12.5"},
    {kCheck, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 4, 20, 60, 10, u"Check"},
    {kRadioOne, WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 4, 36, 40, 10, u"One"},
    {kRadioTwo, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 48, 36, 40, 10, u"Two"},
    {kCombo, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 0, 100, 4, 48, 40, nullptr},
    {IDC_STATIC, WC_STATICW, SS_ETCHEDHORZ, 0, 0, 52, 200, 1, nullptr},
    {kButton, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP, 0, 100, 60, 40, 14, u"OK"},
    {kGroup, WC_BUTTONW, BS_GROUPBOX, 0, 4, 60, 90, 32, u"Group"},
    {kDisabled, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, 0, 12, 72, 60, 10, u"Off"},
    {kHidden, WC_STATICW, SS_LEFT, 0, 100, 84, 60, 8, u"Hidden"},
    {kPassword, WC_EDITW, ES_PASSWORD | WS_BORDER | WS_TABSTOP, 0, 150, 36, 40, 12, u"abc"},
    {kAmpersand, WC_STATICW, SS_LEFT, 0, 150, 20, 40, 8, u"A&&B"},
};

class DialogView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, m_dialog.Handle());
        for (const char16_t* entry : {u"Alpha", u"Beta", u"Gamma", u"Delta", u"Epsilon", u"Zeta"})
            SendMessageW(m_dialog.Item(kCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
        SendMessageW(m_dialog.Item(kCombo), CB_SETCURSEL, 1, 0);
        CheckDlgButton(m_dialog.Handle(), kCheck, BST_CHECKED);
        CheckDlgButton(m_dialog.Handle(), kRadioOne, BST_CHECKED);
        ShowWindow(m_dialog.Item(kHidden), SW_HIDE);
    }
    // Draws the dialog at the screen's origin.
    void Draw(int rowsBelow = 30) {
        m_snapshot = TakeSnapshot(m_dialog.Handle());
        m_layout = LayOutDialog(m_snapshot, m_highlight, rowsBelow);
        m_screen.Clear();
        DrawDialogControls(m_screen, m_layout, 0, 0);
    }

    const PLATFORM_DIALOG_TEMPLATE m_template = MakeTemplate(kItems, std::size(kItems), 200, 96);
    TestDialog m_dialog{m_template};
    TextScreen m_screen{60, 30};
    DialogSnapshot m_snapshot;
    DialogLayout m_layout;
    int m_highlight = -1;
};

TEST_F(DialogView, DrawsEveryKindOfControl) {
    SetFocus(nullptr);
    Draw();
    struct Case {
        const char* text;
        int row, col;
    } cases[] = {
        {"Value:", 1, 1},  {"12.5", 1, 12}, {"[x] Check", 3, 1}, {"(*) One", 5, 1}, {"( ) Two", 5, 12}, {"Beta", 1, 25},
        {"[ OK ]", 8, 27}, {"A&B", 3, 38},  {"***", 5, 38},      {"[ ] Off", 9, 3}, {" Group ", 8, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int row = -1, col = -1;
        ASSERT_TRUE(m_screen.Find(c.text, &row, &col)) << m_screen.Text();
        EXPECT_EQ(c.row, row);
        EXPECT_EQ(c.col, col);
    }
    EXPECT_EQ(U'v', m_screen.At(1, 36)); // the closed list's marker in the field's last cell
    EXPECT_EQ(kLineHorizontal, m_screen.At(7, 0));
    EXPECT_EQ(kCornerTopLeft, m_screen.At(8, 1));
    EXPECT_FALSE(m_screen.Find("Hidden", nullptr, nullptr));
    EXPECT_FALSE(m_screen.Find("abc", nullptr, nullptr));
    EXPECT_FALSE(m_screen.CursorShown());
}

TEST_F(DialogView, AttributesShowMnemonicsFieldsDisabledAndFocusedControls) {
    SetFocus(m_dialog.Item(kCheck));
    Draw();
    EXPECT_EQ(kAttrUnderline, m_screen.AttrsAt(1, 1)); // the V of "&Value:"
    EXPECT_EQ(kAttrNormal, m_screen.AttrsAt(1, 2));
    EXPECT_EQ(kAttrUnderline, m_screen.AttrsOf("12.5") & (kAttrUnderline | kAttrReverse));
    EXPECT_EQ(kAttrReverse, m_screen.AttrsOf("[x] Check"));
    EXPECT_EQ(kAttrDim, m_screen.AttrsOf("[ ] Off"));

    EnableWindow(m_dialog.Item(kCheck), FALSE);
    Draw();
    EXPECT_EQ(kAttrDim, m_screen.AttrsOf("[x] Check")); // disabling took the focus away too
}

TEST_F(DialogView, FocusedEditShowsItsSelectionAndTheCursorAtTheCaret) {
    HWND edit = m_dialog.Item(kEdit);
    SetFocus(edit);
    SendMessageW(edit, EM_SETSEL, 1, 3); // "2." selected, the caret after it
    Draw();
    EXPECT_TRUE(m_screen.CursorShown());
    EXPECT_EQ(1, m_screen.CursorRow());
    EXPECT_EQ(15, m_screen.CursorCol());
    EXPECT_EQ(0u, m_screen.AttrsAt(1, 12) & kAttrReverse);
    EXPECT_NE(0u, m_screen.AttrsAt(1, 13) & kAttrReverse);
    EXPECT_NE(0u, m_screen.AttrsAt(1, 14) & kAttrReverse);
    EXPECT_EQ(0u, m_screen.AttrsAt(1, 15) & kAttrReverse);

    // A text longer than the field scrolls so that the caret stays in view.
    SetWindowTextW(edit, u"0123456789abcdef");
    SendMessageW(edit, EM_SETSEL, 16, 16);
    Draw();
    EXPECT_EQ("789abcdef", m_screen.Row(1).substr(12, 9));
    EXPECT_EQ(21, m_screen.CursorCol()); // the field's last cell
    SetFocus(nullptr);
    Draw();
    EXPECT_EQ("012345678", m_screen.Row(1).substr(12, 9));
}

// An open list shows its entries under the field with the highlighted one reversed; where the
// screen ends too early it opens upwards; hidden entries are marked on its right edge.
TEST_F(DialogView, OpenListBelowOrAboveTheField) {
    HWND combo = m_dialog.Item(kCombo);
    SendMessageW(combo, CB_SHOWDROPDOWN, TRUE, 0);
    m_highlight = 3;
    Draw();
    ASSERT_NE(nullptr, m_layout.list.combo);
    EXPECT_EQ(U'^', m_screen.At(1, 36));
    EXPECT_EQ(3, m_layout.list.visible); // 40 units high: the field (12) and three entries of 8
    EXPECT_EQ(1, m_layout.list.first);   // so that the highlighted fourth entry is in view
    int row = -1, col = -1;
    ASSERT_TRUE(m_screen.Find("Delta", &row, &col)) << m_screen.Text();
    EXPECT_EQ(4, row);
    EXPECT_EQ(kAttrReverse, m_screen.AttrsOf("Delta"));
    EXPECT_EQ(kAttrNormal, m_screen.AttrsAt(3, 26)); // Gamma
    EXPECT_EQ(U'^', m_screen.At(2, 36));             // Alpha is above
    EXPECT_EQ(U'v', m_screen.At(4, 36));             // Epsilon and Zeta are below
    EXPECT_EQ(3, m_layout.ListEntryAt(4, 30));
    EXPECT_EQ(-1, m_layout.ListEntryAt(5, 30)); // the closing border

    m_highlight = 5;
    Draw();
    EXPECT_EQ(3, m_layout.list.first);
    EXPECT_TRUE(m_screen.Find("Zeta", &row, &col));
    EXPECT_EQ(4, row);
    EXPECT_EQ(kLineVertical, m_screen.At(4, 36)); // nothing more below

    // Low on a screen that ends three rows further down, the list opens upwards.
    MoveWindow(combo, 100, 60, 48, 40, TRUE);
    m_highlight = 0;
    Draw(11);
    EXPECT_EQ(3, m_layout.list.visible);
    EXPECT_EQ(8, m_layout.list.entryRow + m_layout.list.visible); // the field's row
    EXPECT_EQ(kCornerTopLeft, m_screen.At(4, 25));
    EXPECT_EQ(kAttrReverse, m_screen.AttrsOf("Alpha"));
    EXPECT_EQ(0, m_layout.ListEntryAt(5, 30));
}

TEST_F(DialogView, DialogWindowHasItsCaptionInTheFrame) {
    const PLATFORM_DIALOG_ITEM items[] = {{IDC_STATIC, WC_STATICW, SS_LEFT, 0, 4, 4, 40, 8, u"Inside"}};
    PLATFORM_DIALOG_TEMPLATE captioned = MakeTemplate(items, 1, 80, 24, u"Settings");
    TestDialog dialog(captioned);
    DialogSnapshot snapshot = TakeSnapshot(dialog.Handle());
    DialogLayout layout = LayOutDialog(snapshot, -1, 30);
    EXPECT_EQ((CellSize{22, 5}), DialogWindowSize(layout));
    TextScreen screen(30, 8);
    DrawDialogWindow(screen, snapshot, layout, 1, 2);
    EXPECT_EQ(" Settings ", screen.Row(1).substr(std::string("  \u250C").size(), 10));
    int row = -1, col = -1;
    ASSERT_TRUE(screen.Find("Inside", &row, &col));
    EXPECT_EQ(3, row);
    EXPECT_EQ(4, col);
    EXPECT_EQ(kCornerBottomRight, screen.At(5, 23));
}

// The snapshot is what the loop compares to decide on a redraw.
TEST_F(DialogView, SnapshotsDifferExactlyWhenSomethingShownChanged) {
    DialogSnapshot before = TakeSnapshot(m_dialog.Handle());
    EXPECT_EQ(before, TakeSnapshot(m_dialog.Handle()));
    EXPECT_EQ(12u, before.controls.size()); // the hidden label is left out
    struct Change {
        const char* what;
        void (*apply)(HWND dialog);
    } changes[] = {
        {"text", [](HWND d) { SetDlgItemTextW(d, kEdit, u"13"); }},
        {"check", [](HWND d) { CheckDlgButton(d, kCheck, BST_UNCHECKED); }},
        {"enable", [](HWND d) { EnableWindow(GetDlgItem(d, kCheck), FALSE); }},
        {"selection", [](HWND d) { SendDlgItemMessageW(d, kCombo, CB_SETCURSEL, 2, 0); }},
        {"focus", [](HWND d) { SetFocus(GetDlgItem(d, kButton)); }},
        {"shown", [](HWND d) { ShowWindow(GetDlgItem(d, kHidden), SW_SHOW); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        DialogSnapshot earlier = TakeSnapshot(m_dialog.Handle());
        change.apply(m_dialog.Handle());
        EXPECT_FALSE(earlier == TakeSnapshot(m_dialog.Handle()));
    }
    EXPECT_EQ(nullptr, TakeSnapshot(nullptr).dialog);
    EXPECT_TRUE(TakeSnapshot(nullptr).controls.empty());
}

} // namespace
