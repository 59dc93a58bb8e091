// Terminal keys and clicks on a dialog of the window model: each goes through the input API, so
// the dialog procedure hears the notifications a user's keys would cause on a Win32 dialog.
#include "dialog_input.h"
#include "test_dialog.h"

#include <gtest/gtest.h>

using namespace kst_tui;
using kst_tui_test::MakeTemplate;
using kst_tui_test::Notification;
using kst_tui_test::TestDialog;

namespace {

// Builds one small dialog and feeds keys and cell clicks to a single DialogInput, then checks
// focus, text, check states and selection as well as the notifications recorded. The fixture takes
// a fresh snapshot for each key or click, while the input object lives through the whole test and
// so carries an open list's highlight from one key to the next. Tests clear the record after their
// preparation, so that what they look for comes from the input under test. A false result from a
// key or click means that the dialog had no use for it.
enum { kEdit = 20, kCombo, kCheck, kRadioOne, kRadioTwo, kButton, kDisabled };

// Positions are in dialog units, and a cell is 4 units wide and 8 high with halves rounded up: the
// button at x 110, y 4 gives 27.5 and 0.5, so col 28 and row 1. Clicks below rely on these cells.
// The order is the tab order too, and WS_GROUP on kRadioOne and kButton bounds the radio group to
// the two radio buttons.
const PLATFORM_DIALOG_ITEM kItems[] = {
    {kEdit, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 40, 4, 60, 12, nullptr},           // row 1, col 10
    {kCombo, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 40, 20, 60, 48, nullptr},  // row 3, col 10
    {kCheck, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 4, 40, 30, 10, u"Check"},                  // row 5, col 1
    {kRadioOne, WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 4, 80, 40, 10, u"One"},   // row 10, col 1
    {kRadioTwo, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 48, 80, 40, 10, u"Two"},                          // row 10, col 12
    {kButton, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 110, 4, 40, 14, u"Go"},          // row 1, col 28
    {kDisabled, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP | WS_DISABLED, 0, 110, 40, 60, 10, u"Off"}, // row 5, col 28
};

class DialogKeys : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(nullptr, m_dialog.Handle());
        for (const char16_t* entry : {u"Alpha", u"Beta", u"Gamma", u"Delta"})
            SendMessageW(Item(kCombo), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry));
        SendMessageW(Item(kCombo), CB_SETCURSEL, 0, 0);
        // The dialog manager gives the first tab stop the focus at creation; tests that type or
        // tab straight away start from here.
        ASSERT_EQ(Item(kEdit), GetFocus());
        m_dialog.Forget();
    }
    HWND Item(int id) const { return m_dialog.Item(id); }
    // The snapshot must be new for each key, because the key before it may have moved the focus or
    // opened the list.
    bool Key(TuiKey key) { return m_input.HandleKey(TakeSnapshot(m_dialog.Handle()), key); }
    void Type(const std::u32string& text) {
        for (char32_t c : text)
            Key(TuiKey::Char(c));
    }
    // Order matters: the highlight is looked up in the snapshot just taken, and the layout needs
    // it to decide which entries of an open list are in view. Clicking against an older layout
    // would miss a list opened since.
    bool Click(int row, int col) {
        m_snapshot = TakeSnapshot(m_dialog.Handle());
        m_layout = LayOutDialog(m_snapshot, m_input.ListHighlight(m_snapshot), 30);
        return m_input.HandleClick(m_layout, row, col);
    }
    // Holds 63 UTF-16 units and the terminator; longer text would come back cut.
    std::u16string Text(int id) const {
        WCHAR text[64] = {};
        GetWindowTextW(Item(id), text, 64);
        return text;
    }
    LRESULT Selection() const { return SendMessageW(Item(kCombo), CB_GETCURSEL, 0, 0); }
    bool Open() const { return SendMessageW(Item(kCombo), CB_GETDROPPEDSTATE, 0, 0) != 0; }
    UINT Checked(int id) const { return IsDlgButtonChecked(m_dialog.Handle(), id); }

    // Must stay declared before m_dialog, which is built from it; members are initialized in order
    // of declaration.
    const PLATFORM_DIALOG_TEMPLATE m_template = MakeTemplate(kItems, std::size(kItems), 200, 100);
    TestDialog m_dialog{m_template};
    DialogInput m_input;
    DialogSnapshot m_snapshot;
    DialogLayout m_layout;
};

// Tab order skips the radio button without WS_TABSTOP and the disabled check box, and wraps round.
TEST_F(DialogKeys, TabAndShiftTabMoveTheFocusThroughTheDialogManager) {
    // Each step starts where the one before left the focus. The last is Tab with the shift flag,
    // which must go backwards just like kBackTab: from kButton to kRadioOne.
    struct Step {
        TuiKey key;
        int focus;
    } steps[] = {
        {TuiKey::Of(KeyCode::kTab), kCombo},          {TuiKey::Of(KeyCode::kTab), kCheck},
        {TuiKey::Of(KeyCode::kTab), kRadioOne},       {TuiKey::Of(KeyCode::kTab), kButton},
        {TuiKey::Of(KeyCode::kTab), kEdit},           {TuiKey::Of(KeyCode::kBackTab), kButton},
        {TuiKey::Of(KeyCode::kTab, true), kRadioOne},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.focus);
        EXPECT_TRUE(Key(step.key));
        EXPECT_EQ(Item(step.focus), GetFocus());
    }
    // The record was cleared with the edit focused, so the first thing heard is the edit losing
    // the focus, and its EN_SETFOCUS can only come from the wrap.
    EXPECT_EQ((Notification{kEdit, EN_KILLFOCUS}), m_dialog.Notifications().front());
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_SETFOCUS));
    EXPECT_TRUE(m_dialog.Heard(kEdit, EN_SETFOCUS));
}

TEST_F(DialogKeys, TypingBackspaceAndCaretKeysInAnEdit) {
    Type(U"1.5-");
    EXPECT_EQ(u"1.5-", Text(kEdit));
    EXPECT_EQ(4, std::count(m_dialog.Notifications().begin(), m_dialog.Notifications().end(),
                            Notification{kEdit, EN_CHANGE}));
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kBackspace)));
    EXPECT_EQ(u"1.5", Text(kEdit));
    // Left puts the caret between "." and "5", so Delete takes the "5" after it.
    Key(TuiKey::Of(KeyCode::kLeft));
    Key(TuiKey::Of(KeyCode::kDelete));
    EXPECT_EQ(u"1.", Text(kEdit));
    Key(TuiKey::Of(KeyCode::kHome));
    // The emoji arrives as one key but takes two UTF-16 units in the edit. The caret has to end up
    // behind both, or the selection made next would split the pair.
    Type(U"x \U0001F600");
    EXPECT_EQ(u"x \U0001F6001.", Text(kEdit));
    // Shift+End selects to the end; typing replaces the selection.
    Key(TuiKey::Of(KeyCode::kEnd, true));
    Type(U"9");
    EXPECT_EQ(u"x \U0001F6009", Text(kEdit));
    EXPECT_FALSE(Key(TuiKey::Of(KeyCode::kEnter))); // no use for it in an edit
    EXPECT_FALSE(Key(TuiKey::Of(KeyCode::kEscape)));
}

TEST_F(DialogKeys, SpaceAndArrowsOnButtons) {
    PlatformInputSetFocus(Item(kCheck));
    m_dialog.Forget();
    EXPECT_TRUE(Key(TuiKey::Char(U' ')));
    EXPECT_EQ(BST_CHECKED, Checked(kCheck));
    EXPECT_TRUE(m_dialog.Heard(kCheck, BN_CLICKED));
    Key(TuiKey::Char(U' '));
    EXPECT_EQ(BST_UNCHECKED, Checked(kCheck));
    EXPECT_FALSE(Key(TuiKey::Char(U'q'))); // no mnemonics on buttons

    PlatformInputSetFocus(Item(kRadioOne));
    Key(TuiKey::Char(U' '));
    EXPECT_EQ(BST_CHECKED, Checked(kRadioOne));
    m_dialog.Forget();
    // Arrows move inside the group and check the button they reach, even kRadioTwo, which Tab
    // skips.
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kDown)));
    EXPECT_EQ(Item(kRadioTwo), GetFocus());
    EXPECT_EQ(BST_CHECKED, Checked(kRadioTwo));
    EXPECT_EQ(BST_UNCHECKED, Checked(kRadioOne));
    EXPECT_TRUE(m_dialog.Heard(kRadioTwo, BN_CLICKED));
    Key(TuiKey::Of(KeyCode::kLeft));
    EXPECT_EQ(BST_CHECKED, Checked(kRadioOne));

    PlatformInputSetFocus(Item(kButton));
    m_dialog.Forget();
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kEnter)));
    EXPECT_TRUE(m_dialog.Heard(kButton, BN_CLICKED));
}

TEST_F(DialogKeys, ClosedComboBoxChangesItsSelectionWithArrowsAndLetters) {
    PlatformInputSetFocus(Item(kCombo));
    m_dialog.Forget();
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kDown)));
    EXPECT_EQ(1, Selection());
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_SELCHANGE));
    // A letter jumps to the entry starting with it, whatever its case: "g" finds Gamma at index 2.
    EXPECT_TRUE(Key(TuiKey::Char(U'g')));
    EXPECT_EQ(2, Selection());
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kEnd)));
    EXPECT_EQ(3, Selection());
    EXPECT_FALSE(Open());
}

// While the list is open the keys move its highlight, not the selection; Enter picks the entry
// as a user's pick would (with CBN_SELENDOK and CBN_SELCHANGE) and Escape leaves it unchanged.
TEST_F(DialogKeys, EnterOpensTheListKeysMoveInItEnterPicksEscapeCancels) {
    PlatformInputSetFocus(Item(kCombo));
    m_dialog.Forget();
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kEnter)));
    ASSERT_TRUE(Open());
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_DROPDOWN));
    // The highlight starts at the current selection, Alpha.
    EXPECT_EQ(0, m_input.ListHighlight(TakeSnapshot(m_dialog.Handle())));

    // Steps build on each other: Down at the last entry and Up at the first stay put, and Page Up
    // from 3 reaches 0. The final "b" leaves the highlight on Beta, which Enter picks below.
    struct Step {
        TuiKey key;
        int highlight;
    } steps[] = {
        {TuiKey::Of(KeyCode::kDown), 1}, {TuiKey::Of(KeyCode::kDown), 2},  {TuiKey::Of(KeyCode::kEnd), 3},
        {TuiKey::Of(KeyCode::kDown), 3}, {TuiKey::Of(KeyCode::kHome), 0},  {TuiKey::Of(KeyCode::kUp), 0},
        {TuiKey::Char(U'd'), 3},         {TuiKey::Of(KeyCode::kRight), 3}, {TuiKey::Of(KeyCode::kPageUp), 0},
        {TuiKey::Char(U'b'), 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.highlight);
        EXPECT_TRUE(Key(step.key));
        EXPECT_EQ(step.highlight, m_input.ListHighlight(TakeSnapshot(m_dialog.Handle())));
    }
    EXPECT_EQ(0, Selection());
    EXPECT_FALSE(m_dialog.Heard(kCombo, CBN_SELCHANGE));

    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kEnter)));
    EXPECT_FALSE(Open());
    EXPECT_EQ(1, Selection());
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_SELENDOK));
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_SELCHANGE));
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_CLOSEUP));

    // Opens the list again and moves the highlight from 1 to 2, so that a selection still at 1
    // after Escape proves the move was dropped.
    Key(TuiKey::Of(KeyCode::kEnter));
    Key(TuiKey::Of(KeyCode::kDown));
    m_dialog.Forget();
    EXPECT_TRUE(Key(TuiKey::Of(KeyCode::kEscape)));
    EXPECT_FALSE(Open());
    EXPECT_EQ(1, Selection());
    // Compares the whole record, so a selection notification beside the close-up would fail here.
    EXPECT_EQ(std::vector<Notification>{(Notification{kCombo, CBN_CLOSEUP})}, m_dialog.Notifications());
    EXPECT_FALSE(Key(TuiKey::Of(KeyCode::kEscape))); // nothing open any more: the frame's key
}

TEST_F(DialogKeys, ClicksActOnTheControlUnderTheCell) {
    EXPECT_TRUE(Click(5, 3)); // on the check box's text
    EXPECT_EQ(BST_CHECKED, Checked(kCheck));
    EXPECT_EQ(Item(kCheck), GetFocus());

    // The click still counts as handled, unlike the one on an empty cell at the end of this test.
    EXPECT_TRUE(Click(5, 30)); // the disabled check box takes no click
    EXPECT_EQ(BST_UNCHECKED, Checked(kDisabled));
    EXPECT_EQ(Item(kCheck), GetFocus());

    SetWindowTextW(Item(kEdit), u"abc");
    m_dialog.Forget();
    // The text starts at col 10, so this cell holds the "c"; the caret goes to the end all the
    // same.
    EXPECT_TRUE(Click(1, 12));
    EXPECT_EQ(Item(kEdit), GetFocus());
    EXPECT_TRUE(m_dialog.Heard(kEdit, EN_SETFOCUS));
    Type(U"d"); // the caret went after the text
    EXPECT_EQ(u"abcd", Text(kEdit));

    EXPECT_FALSE(Click(8, 40)); // nothing there
}

TEST_F(DialogKeys, ClicksOnAnOpenList) {
    EXPECT_TRUE(Click(3, 12));
    ASSERT_TRUE(Open());
    EXPECT_EQ(Item(kCombo), GetFocus());
    // Entries start at row 4, right under the field: Alpha 4, Beta 5, Gamma 6, hence index 2.
    EXPECT_TRUE(Click(6, 12)); // the third entry, two rows under the first
    EXPECT_FALSE(Open());
    EXPECT_EQ(2, Selection());
    EXPECT_TRUE(m_dialog.Heard(kCombo, CBN_SELCHANGE));

    Click(3, 12);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(Click(3, 12)); // a click on the field closes the list again
    EXPECT_FALSE(Open());

    Click(3, 12);
    // Drops the CBN_SELCHANGE of the pick above, which would make the last check of this step
    // fail.
    m_dialog.Forget();
    // No control lies here, yet the click is handled because it closes the list.
    EXPECT_TRUE(Click(12, 40)); // beside the list
    EXPECT_FALSE(Open());
    EXPECT_EQ(2, Selection());
    EXPECT_FALSE(m_dialog.Heard(kCombo, CBN_SELCHANGE));

    Click(3, 12);
    // Row 5 is also an entry's row, but the list starts at col 10, so col 3 belongs to the check
    // box. One click both closes the list and toggles the box.
    EXPECT_TRUE(Click(5, 3)); // another control takes the focus, and the list closes
    EXPECT_FALSE(Open());
    EXPECT_EQ(Item(kCheck), GetFocus());
    EXPECT_EQ(BST_CHECKED, Checked(kCheck));
}

} // namespace
