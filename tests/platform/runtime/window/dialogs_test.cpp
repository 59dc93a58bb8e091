// Dialogs from templates driven through the input API: what the dialog procedure hears,
// radio groups, disabled and hidden controls, keyboard navigation, modal dialogs, templates
// from a module and the inspection calls a front end draws from.
#include "wide_text.h"
#include "window_test_util.h"

#include <platform/kernel.h>
#include <platform/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace window_test;

namespace {

// Builds dialogs from one shared in-memory template, feeds them simulated user input and compares
// the notes their procedure records with the expected Win32 notification order. The fixture
// creates a fresh dialog and recorder for each test that uses it, fills the combo box, then clears
// the notes so that only the test's own actions count. The recorder's address travels as the
// creation parameter into the dialog's user data, so a recorder must outlive its dialog. Tests
// often clear the notes between steps, which makes the place of each clearing part of what is
// checked.
constexpr int kCombo = 101;
constexpr int kCheck = 102;
constexpr int kRadioA = 110;
constexpr int kRadioB = 111;
constexpr int kRadioC = 112;
constexpr int kEdit = 103;
constexpr int kEdit2 = 104;
constexpr int kDisabledButton = 105;
constexpr int kOtherGroup = 120;

// The order of the rows is part of the tests: it gives the tab order, the extent of each group and
// the indexes used by the enumeration test. A group runs from one WS_GROUP item to the next, so A,
// B and C form one and Other begins another. The text label must stay directly before kEdit,
// because one test reaches it as that edit's previous sibling. Positions are x, y, width and
// height.
const PLATFORM_DIALOG_ITEM kItems[] = {
    {kCombo, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 18, 15, 38, 48, nullptr},
    {kCheck, WC_BUTTONW, BS_AUTOCHECKBOX | WS_TABSTOP, 0, 18, 31, 39, 10, u"Enabled"},
    {kRadioA, WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP, 0, 17, 48, 33, 10, u"A"},
    {kRadioB, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 63, 48, 33, 10, u"B"},
    {kRadioC, WC_BUTTONW, BS_AUTORADIOBUTTON, 0, 105, 48, 41, 10, u"C"},
    {kOtherGroup, WC_BUTTONW, BS_AUTORADIOBUTTON | WS_GROUP, 0, 157, 48, 40, 10, u"Other"},
    {IDC_STATIC, WC_STATICW, SS_ETCHEDHORZ, 0, 2, 67, 218, 1, nullptr},
    {IDC_STATIC, WC_STATICW, SS_LEFT, 0, 7, 80, 44, 8, u"Sample &Freq.:"},
    {kEdit, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, 0, 60, 78, 35, 12, u"100"},
    {kEdit2, WC_EDITW, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 0, 60, 97, 35, 12, nullptr},
    {kDisabledButton, WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 0, 175, 97, 30, 12, u"Off"},
};
// The position 10, 20 is the offset that the window rectangle checks add to the item coordinates.
// The item count comes from the array, so a new row is picked up here, but the tables indexed by
// position must be extended by hand.
const PLATFORM_DIALOG_TEMPLATE kTemplate = {
    77,     DS_SETFONT | WS_POPUP | WS_VISIBLE,  0, 10, 20, 227, 120, u"Test", u"MS Shell Dlg", 8,
    kItems, static_cast<UINT>(std::size(kItems))};

// A visible test dialog whose procedure records into a recorder; destroyed at the end.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Focus is dropped first so that the focus seen after creation can only come from this
        // dialog and not from an earlier window.
        SetFocus(nullptr);
        dialog = CreateDialogIndirectParamW(nullptr, &kTemplate, nullptr, RecordingProc,
                                            reinterpret_cast<LPARAM>(&recorder));
        ASSERT_NE(nullptr, dialog);
        // The entries are numbered from 1 but indexed from 0, so index 2 is "Entry 3". Nothing is
        // selected yet, which is why the combo box text is still empty in the first test.
        for (int i = 1; i <= 4; ++i) {
            std::u16string entry = u"Entry " + std::u16string(1, static_cast<char16_t>(u'0' + i));
            SendDlgItemMessageW(dialog, kCombo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
        }
        // Clearing removes the notes made during creation but keeps initParam and initFocus, which
        // the first test reads afterwards.
        recorder.Clear();
    }
    void TearDown() override {
        // A test may already have destroyed the dialog itself, so the handle is checked before it
        // is destroyed here. This runs while the recorder member still exists, as WM_DESTROY
        // writes a note into it.
        if (IsWindow(dialog)) DestroyWindow(dialog);
    }
    HWND Item(int id) const { return GetDlgItem(dialog, id); }

    Recorder recorder;
    HWND dialog = nullptr;
};

TEST_F(DialogTest, CreatesTheTemplateControlsAndInitialisesWithTheParameter) {
    EXPECT_EQ(reinterpret_cast<LPARAM>(&recorder), recorder.initParam);
    EXPECT_EQ(reinterpret_cast<WPARAM>(Item(kCombo)), recorder.initFocus) << "first tab stop";
    EXPECT_EQ(Item(kCombo), GetFocus()) << "a TRUE answer to WM_INITDIALOG focuses the first tab stop";
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(u"Test", TextOf(dialog));

    // Right and bottom are the template's position plus size: the combo box at 18, 15 with size 38
    // by 48 ends at 56, 63. Template units are thus expected to map one to one onto pixels.
    struct Case {
        int id;
        const char16_t* cls;
        const char16_t* text;
        RECT rect; // in the dialog's client area
    } cases[] = {
        {kCombo, u"ComboBox", u"", {18, 15, 56, 63}}, {kCheck, u"Button", u"Enabled", {18, 31, 57, 41}},
        {kRadioB, u"Button", u"B", {63, 48, 96, 58}}, {kEdit, u"Edit", u"100", {60, 78, 95, 90}},
        {kEdit2, u"Edit", u"", {60, 97, 95, 109}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        HWND item = Item(c.id);
        ASSERT_NE(nullptr, item);
        EXPECT_EQ(c.id, GetDlgCtrlID(item));
        EXPECT_EQ(dialog, GetParent(item));
        EXPECT_EQ(c.cls, ClassOf(item));
        EXPECT_EQ(c.text, TextOf(item));
        RECT r{};
        ASSERT_TRUE(GetWindowRect(item, &r));
        // Window rectangles count from the screen: the dialog sits at 10, 20.
        EXPECT_EQ(c.rect.left + 10, r.left);
        EXPECT_EQ(c.rect.top + 20, r.top);
        EXPECT_EQ(c.rect.right + 10, r.right);
        EXPECT_EQ(c.rect.bottom + 20, r.bottom);
        EXPECT_TRUE(IsWindowVisible(item));
    }
    EXPECT_FALSE(IsWindowEnabled(Item(kDisabledButton)));
    EXPECT_EQ(0, IsDlgButtonChecked(dialog, kCheck));
}

TEST_F(DialogTest, UserInputReachesTheProcedureAsAWin32DialogWould) {
    // Picking a list entry.
    ASSERT_TRUE(PlatformInputSelect(Item(kCombo), 2));
    // The combo box already has the focus from creation, so no CBN_SETFOCUS precedes the list
    // opening.
    EXPECT_EQ((std::vector<std::string>{"COMMAND 101 CBN_DROPDOWN", "COMMAND 101 CBN_SELENDOK",
                                        "COMMAND 101 CBN_SELCHANGE", "COMMAND 101 CBN_CLOSEUP"}),
              recorder.notes);
    EXPECT_EQ(2, SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(u"Entry 3", TextOf(Item(kCombo))) << "a drop-down list shows its selection";

    // The program's selection sends nothing.
    recorder.Clear();
    EXPECT_EQ(0, SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 0, 0));
    EXPECT_TRUE(recorder.notes.empty());

    // A click on the check box: the box is already checked when BN_CLICKED arrives.
    UINT checkedAtClick = 99;
    // The hook reads the state while the click is being reported, not after the input call
    // returns. It answers FALSE so that RecordingProc goes on and still records the note.
    recorder.hook = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_COMMAND && LOWORD(w) == kCheck) checkedAtClick = IsDlgButtonChecked(h, kCheck);
        return FALSE;
    };
    ASSERT_TRUE(PlatformInputClick(Item(kCheck)));
    EXPECT_EQ(BST_CHECKED, checkedAtClick);
    // The focus moves before the click is reported. The check box lacks BS_NOTIFY, so its own
    // focus change leaves no note between the two.
    EXPECT_EQ((std::vector<std::string>{"COMMAND 101 CBN_KILLFOCUS", "COMMAND 102 BN_CLICKED"}), recorder.notes);
    EXPECT_EQ(Item(kCheck), GetFocus());
    ASSERT_TRUE(PlatformInputClick(Item(kCheck)));
    EXPECT_EQ(BST_UNCHECKED, checkedAtClick);
    // The hook refers to a local of this test, while the recorder lives on until after TearDown,
    // so it is removed as soon as it has served.
    recorder.hook = nullptr;

    // Typing into an edit: focus arrives, then one EN_CHANGE per character.
    recorder.Clear();
    ASSERT_TRUE(PlatformInputType(Item(kEdit), u"25"));
    EXPECT_EQ(u"10025", TextOf(Item(kEdit))) << "a click into the edit puts the caret after its text";
    EXPECT_EQ((std::vector<std::string>{"COMMAND 103 EN_SETFOCUS", "COMMAND 103 EN_UPDATE", "COMMAND 103 EN_CHANGE",
                                        "COMMAND 103 EN_UPDATE", "COMMAND 103 EN_CHANGE"}),
              recorder.notes);

    // Leaving it.
    recorder.Clear();
    ASSERT_TRUE(PlatformInputSetFocus(Item(kEdit2)));
    EXPECT_EQ((std::vector<std::string>{"COMMAND 103 EN_KILLFOCUS", "COMMAND 104 EN_SETFOCUS"}), recorder.notes);

    // The program's text change is announced like typing.
    recorder.Clear();
    ASSERT_TRUE(SetDlgItemTextW(dialog, kEdit, u"7"));
    // The focus is still in kEdit2, yet the notes name 103 alone: setting text from the program
    // moves no focus.
    EXPECT_EQ((std::vector<std::string>{"COMMAND 103 EN_UPDATE", "COMMAND 103 EN_CHANGE"}), recorder.notes);

    // Destruction: the focused edit loses the focus first, then the dialog hears WM_DESTROY.
    recorder.Clear();
    ASSERT_TRUE(DestroyWindow(dialog));
    EXPECT_EQ((std::vector<std::string>{"COMMAND 104 EN_KILLFOCUS", "DESTROY"}), recorder.notes);
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(nullptr, GetFocus());
}

TEST_F(DialogTest, AutoRadioButtonsUncheckTheOthersOfTheirGroupOnly) {
    CheckDlgButton(dialog, kOtherGroup, BST_CHECKED);
    // Each click leaves exactly the clicked button of the group checked.
    for (int clicked : {kRadioB, kRadioC, kRadioA, kRadioA}) {
        SCOPED_TRACE(clicked);
        recorder.Clear();
        ASSERT_TRUE(PlatformInputClick(Item(clicked)));
        for (int id : {kRadioA, kRadioB, kRadioC}) {
            EXPECT_EQ(id == clicked ? BST_CHECKED : BST_UNCHECKED, IsDlgButtonChecked(dialog, id)) << id;
        }
        EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, kOtherGroup)) << "another group";
        // Filtering is needed because the first click also takes the focus from the combo box,
        // which adds a CBN_KILLFOCUS note.
        EXPECT_EQ(std::vector<std::string>{"COMMAND " + std::to_string(clicked) + " BN_CLICKED"},
                  recorder.With("BN_CLICKED"));
    }
    // The program's check sends nothing and leaves the others alone.
    recorder.Clear();
    ASSERT_TRUE(CheckRadioButton(dialog, kRadioA, kRadioC, kRadioC));
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dialog, kRadioA));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, kRadioC));
    EXPECT_TRUE(recorder.notes.empty());

    // Arrow keys move within the group and check what they reach, wrapping round.
    ASSERT_TRUE(PlatformInputSetFocus(Item(kRadioC)));
    recorder.Clear();
    // A null window sends the key to whichever control has the focus, so these calls also depend
    // on the previous key having moved it.
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_DOWN, 0));
    EXPECT_EQ(Item(kRadioA), GetFocus());
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, kRadioA));
    EXPECT_EQ(BST_UNCHECKED, IsDlgButtonChecked(dialog, kRadioC));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_UP, 0));
    EXPECT_EQ(Item(kRadioC), GetFocus());
    EXPECT_EQ((std::vector<std::string>{"COMMAND 110 BN_CLICKED", "COMMAND 112 BN_CLICKED"}), recorder.notes);
}

TEST_F(DialogTest, DisabledAndHiddenControlsIgnoreInput) {
    // Entry 1 is selected in advance so that the last check can tell an untouched selection from
    // one changed to 3 or moved by the Down key.
    SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 1, 0);
    EnableWindow(Item(kEdit), FALSE);
    EnableWindow(Item(kCheck), FALSE);
    EnableWindow(Item(kCombo), FALSE);
    ShowWindow(Item(kEdit2), SW_HIDE);
    // Disabling the focused combo box produces a kill-focus note, so the notes are cleared only
    // once the setup is done.
    recorder.Clear();

    struct Case {
        const char* what;
        // The actions are stored as callables and run later in the loop, after the last error has
        // been reset for each of them.
        std::function<BOOL()> act;
    } cases[] = {
        {"type into a disabled edit", [&] { return PlatformInputType(Item(kEdit), u"1"); }},
        {"replace a disabled edit's text", [&] { return PlatformInputReplaceText(Item(kEdit), u"1"); }},
        {"focus a disabled edit", [&] { return PlatformInputSetFocus(Item(kEdit)); }},
        {"click a disabled check box", [&] { return PlatformInputClick(Item(kCheck)); }},
        {"click a disabled push button", [&] { return PlatformInputClick(Item(kDisabledButton)); }},
        {"select in a disabled combo box", [&] { return PlatformInputSelect(Item(kCombo), 3); }},
        {"key on a disabled combo box", [&] { return PlatformInputKey(Item(kCombo), VK_DOWN, 0); }},
        {"type into a hidden edit", [&] { return PlatformInputType(Item(kEdit2), u"1"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Resetting the error keeps a value left by the previous case from satisfying the check.
        SetLastError(0);
        EXPECT_FALSE(c.act());
        EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    }
    EXPECT_TRUE(recorder.notes.empty());
    EXPECT_EQ(u"100", TextOf(Item(kEdit)));
    EXPECT_EQ(u"", TextOf(Item(kEdit2)));
    EXPECT_EQ(0, IsDlgButtonChecked(dialog, kCheck));
    EXPECT_EQ(1, SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0));

    // A disabled dialog blocks its enabled controls too; enabling it again lets input through.
    EnableWindow(dialog, FALSE);
    EXPECT_FALSE(PlatformInputClick(Item(kRadioB)));
    EXPECT_EQ(0, IsDlgButtonChecked(dialog, kRadioB));
    EnableWindow(dialog, TRUE);
    EXPECT_TRUE(PlatformInputClick(Item(kRadioB)));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, kRadioB));
}

TEST_F(DialogTest, DisablingOrHidingTheFocusedControlTakesTheFocusAway) {
    ASSERT_TRUE(PlatformInputSetFocus(Item(kEdit)));
    recorder.Clear();
    EnableWindow(Item(kEdit), FALSE);
    EXPECT_EQ(std::vector<std::string>{"COMMAND 103 EN_KILLFOCUS"}, recorder.notes);
    // Disabling leaves the focus with no window at all, unlike hiding, which passes it on as
    // checked below.
    EXPECT_EQ(nullptr, GetFocus());

    ASSERT_TRUE(PlatformInputSetFocus(Item(kEdit2)));
    recorder.Clear();
    ShowWindow(Item(kEdit2), SW_HIDE);
    // The focus goes to the dialog, which hands it to its first tab stop.
    EXPECT_EQ((std::vector<std::string>{"COMMAND 104 EN_KILLFOCUS", "COMMAND 101 CBN_SETFOCUS"}), recorder.notes);
    EXPECT_EQ(Item(kCombo), GetFocus());
}

TEST_F(DialogTest, TabMovesBetweenEnabledVisibleTabStopsAndSelectsEditText) {
    // From the combo box: Tab visits the tab stops in template order, skipping the disabled button
    // and the radio buttons that do not start their group.
    ASSERT_EQ(Item(kCombo), GetFocus());
    // After kEdit2 the disabled button is skipped and the order wraps to the combo box. B, C and
    // Other are passed over because they have no WS_TABSTOP.
    const int forward[] = {kCheck, kRadioA, kEdit, kEdit2, kCombo};
    for (int id : forward) {
        ASSERT_TRUE(PlatformInputKey(dialog, VK_TAB, 0));
        EXPECT_EQ(Item(id), GetFocus()) << "expected " << id;
    }
    // The first step back wraps from the combo box over the disabled button to kEdit2. Stopping at
    // kRadioA makes kEdit the next stop for the following forward Tab.
    const int backward[] = {kEdit2, kEdit, kRadioA};
    for (int id : backward) {
        ASSERT_TRUE(PlatformInputKey(dialog, VK_TAB, PLATFORM_INPUT_SHIFT));
        EXPECT_EQ(Item(id), GetFocus()) << "expected " << id;
    }
    // Tabbing into an edit selects its text, so typing replaces it.
    ASSERT_TRUE(PlatformInputKey(dialog, VK_TAB, 0));
    ASSERT_EQ(Item(kEdit), GetFocus());
    // Both start at 9, a value that the three-character text "100" cannot give, so a message that
    // writes nothing is noticed.
    DWORD start = 9, end = 9;
    SendMessageW(Item(kEdit), EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    EXPECT_EQ(0u, start);
    EXPECT_EQ(3u, end);
    recorder.Clear();
    ASSERT_TRUE(PlatformInputType(Item(kEdit), u"4"));
    EXPECT_EQ(u"4", TextOf(Item(kEdit)));
    // Replacing the three selected characters with one counts as a single change, not as a
    // deletion followed by an insertion.
    EXPECT_EQ(1u, recorder.With("EN_CHANGE").size());
    // Leaving by Tab sends the kill-focus notification.
    recorder.Clear();
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_TAB, 0));
    EXPECT_EQ((std::vector<std::string>{"COMMAND 103 EN_KILLFOCUS", "COMMAND 104 EN_SETFOCUS"}), recorder.notes);
}

TEST_F(DialogTest, KeysReachTheFocusedControl) {
    // Space clicks a button; Enter and Escape become IDOK and IDCANCEL.
    ASSERT_TRUE(PlatformInputSetFocus(Item(kCheck)));
    recorder.Clear();
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_SPACE, 0));
    EXPECT_EQ(BST_CHECKED, IsDlgButtonChecked(dialog, kCheck));
    // Enter and Escape only send commands 1 and 2. RecordingProc records them without closing
    // anything, so the dialog stays usable for the rest of the test. The notes say "menu 0"
    // because no control handle comes with the command; the template has no item with either id.
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_RETURN, 0));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_ESCAPE, 0));
    EXPECT_EQ((std::vector<std::string>{"COMMAND 102 BN_CLICKED", "COMMAND 1 menu 0", "COMMAND 2 menu 0"}),
              recorder.notes);

    // Arrows in a closed drop-down list move the selection with CBN_SELCHANGE.
    ASSERT_TRUE(PlatformInputSetFocus(Item(kCombo)));
    recorder.Clear();
    // Nothing is selected at first, so the keys move from no selection to 0, then 1, then back to
    // 0: three changes. A further Up at index 0 has nowhere to go.
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_DOWN, 0));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_DOWN, 0));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_UP, 0));
    EXPECT_EQ(0, SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(3u, recorder.With("CBN_SELCHANGE").size());
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_UP, 0));
    EXPECT_EQ(3u, recorder.With("CBN_SELCHANGE").size()) << "no change at the top, no notification";
    // A letter selects the next entry that starts with it.
    ASSERT_TRUE(PlatformInputKey(nullptr, 'E', 0));
    EXPECT_EQ(1, SendDlgItemMessageW(dialog, kCombo, CB_GETCURSEL, 0, 0));
    EXPECT_EQ(4u, recorder.With("CBN_SELCHANGE").size());

    // Editing keys in an edit: End, Shift+Home selects all, Backspace deletes it.
    ASSERT_TRUE(PlatformInputSetFocus(Item(kEdit)));
    // This relies on the caret standing after the text when the edit receives the focus; from the
    // start of the text, Shift+Home would select nothing and Backspace would have nothing to
    // delete.
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_HOME, PLATFORM_INPUT_SHIFT));
    recorder.Clear();
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_BACK, 0));
    EXPECT_EQ(u"", TextOf(Item(kEdit)));
    EXPECT_EQ(1u, recorder.With("EN_CHANGE").size());
    ASSERT_TRUE(PlatformInputType(Item(kEdit), u"123"));
    // With "123" the caret moves between 2 and 3, Backspace removes the 2 before it and Delete the
    // 3 after it, leaving "1".
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_LEFT, 0));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_BACK, 0));
    ASSERT_TRUE(PlatformInputKey(nullptr, VK_DELETE, 0));
    EXPECT_EQ(u"1", TextOf(Item(kEdit)));
}

TEST_F(DialogTest, EditsHonourTheirTextLimitForTheUserOnly) {
    HWND edit = Item(kEdit2);
    SendMessageW(edit, EM_LIMITTEXT, 3, 0);
    EXPECT_EQ(3, SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
    // The call succeeds although part of the text is refused: the first three characters give one
    // EN_CHANGE each and the last two give one EN_MAXTEXT each.
    ASSERT_TRUE(PlatformInputType(edit, u"12345"));
    EXPECT_EQ(u"123", TextOf(edit));
    EXPECT_EQ(3u, recorder.With("EN_CHANGE").size());
    EXPECT_EQ(2u, recorder.With("EN_MAXTEXT").size());
    EXPECT_TRUE(SendMessageW(edit, EM_GETMODIFY, 0, 0));

    // A selection is replaced within the limit.
    SendMessageW(edit, EM_SETSEL, 1, 2);
    ASSERT_TRUE(PlatformInputType(edit, u"x"));
    EXPECT_EQ(u"1x3", TextOf(edit));

    // The program's text ignores the limit.
    SetWindowTextW(edit, u"123456");
    EXPECT_EQ(u"123456", TextOf(edit));
    EXPECT_EQ(6, GetWindowTextLengthW(edit));

    // Replacing the whole text, or clearing it.
    recorder.Clear();
    ASSERT_TRUE(PlatformInputReplaceText(edit, u"9"));
    EXPECT_EQ(u"9", TextOf(edit));
    EXPECT_EQ(1u, recorder.With("EN_CHANGE").size());
    ASSERT_TRUE(PlatformInputReplaceText(edit, u""));
    EXPECT_EQ(u"", TextOf(edit));

    // ES_NUMBER and read-only edits refuse characters without a change.
    SetWindowLongW(edit, GWL_STYLE, GetWindowLongW(edit, GWL_STYLE) | ES_NUMBER);
    // A limit of 0 means the largest size the edit allows, not an empty edit. It lifts the earlier
    // limit of 3, so a missing character can only be due to ES_NUMBER.
    SendMessageW(edit, EM_LIMITTEXT, 0, 0);
    ASSERT_TRUE(PlatformInputType(edit, u"4a5"));
    EXPECT_EQ(u"45", TextOf(edit));
    SendMessageW(edit, EM_SETREADONLY, TRUE, 0);
    recorder.Clear();
    // Typing into a read-only edit returns TRUE and changes nothing, whereas a disabled edit makes
    // the call itself fail.
    ASSERT_TRUE(PlatformInputType(edit, u"6"));
    EXPECT_EQ(u"45", TextOf(edit));
    EXPECT_TRUE(recorder.With("EN_CHANGE").empty());
}

TEST_F(DialogTest, InputOnControlsOfTheWrongKindIsRefused) {
    // With four entries the valid indexes are 0 to 3, so 4 and -1 lie just outside. CB_SETCURSEL
    // takes -1 to clear the selection, but a user's pick does not. The label is found through its
    // neighbour because it shares IDC_STATIC with the etched line, so its id does not identify it.
    struct Case {
        const char* what;
        std::function<BOOL()> act;
        DWORD error;
    } cases[] = {
        {"type into a button", [&] { return PlatformInputType(Item(kCheck), u"1"); }, ERROR_NOT_SUPPORTED},
        {"select in an edit", [&] { return PlatformInputSelect(Item(kEdit), 0); }, ERROR_NOT_SUPPORTED},
        {"select past the list", [&] { return PlatformInputSelect(Item(kCombo), 4); }, ERROR_INVALID_PARAMETER},
        {"select before the list", [&] { return PlatformInputSelect(Item(kCombo), -1); }, ERROR_INVALID_PARAMETER},
        {"type null text", [&] { return PlatformInputType(Item(kEdit), nullptr); }, ERROR_INVALID_PARAMETER},
        {"focus a label", [&] { return PlatformInputSetFocus(GetWindow(Item(kEdit), GW_HWNDPREV)); },
         ERROR_NOT_SUPPORTED},
        {"click a null window", [&] { return PlatformInputClick(nullptr); }, ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_FALSE(c.act());
        EXPECT_EQ(c.error, GetLastError());
    }
    EXPECT_TRUE(recorder.With("CBN_SELCHANGE").empty());
}

TEST_F(DialogTest, TheProcedureAnswersThroughMsgResult) {
    constexpr UINT kAsk = WM_USER + 5;
    // A dialog procedure's return value only says whether it handled the message; the answer for
    // the sender goes into DWLP_MSGRESULT. The unhandled case is sent second, so it also shows
    // that the earlier 1234 does not carry over.
    recorder.hook = [](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m != kAsk) return FALSE;
        if (w == 0) return FALSE; // not handled: the default answer
        SetWindowLongPtrW(h, DWLP_MSGRESULT, 1234);
        return TRUE;
    };
    EXPECT_EQ(1234, SendMessageW(dialog, kAsk, 1, 0));
    EXPECT_EQ(0, SendMessageW(dialog, kAsk, 0, 0));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(RecordingProc), GetWindowLongPtrW(dialog, DWLP_DLGPROC));
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(&recorder), GetWindowLongPtrW(dialog, DWLP_USER));
    // WM_CLOSE left to the default becomes IDCANCEL.
    recorder.hook = nullptr;
    // With the hook gone, RecordingProc answers FALSE to WM_CLOSE and the default handling turns
    // it into command 2. Nothing in the procedure acts on that command, so the window survives.
    SendMessageW(dialog, WM_CLOSE, 0, 0);
    EXPECT_EQ(std::vector<std::string>{"COMMAND 2 menu 0"}, recorder.notes);
    EXPECT_TRUE(IsWindow(dialog));
}

// Collects what PlatformEnumDialogControls reports.
struct Drawn {
    std::vector<PLATFORM_CONTROL_INFO> infos;
    // Static so that it can be passed as a plain callback; the collecting object comes back
    // through lParam. Each record is copied, so the results do not depend on the pointer after the
    // callback returns, and TRUE asks for the next control.
    static BOOL Collect(const PLATFORM_CONTROL_INFO* info, LPARAM lParam) {
        reinterpret_cast<Drawn*>(lParam)->infos.push_back(*info);
        return TRUE;
    }
};

TEST_F(DialogTest, EnumerationDescribesEveryControlForDrawing) {
    SendDlgItemMessageW(dialog, kCombo, CB_SETCURSEL, 1, 0);
    CheckDlgButton(dialog, kRadioB, BST_CHECKED);
    ASSERT_TRUE(PlatformInputSetFocus(Item(kEdit)));

    Drawn drawn;
    ASSERT_TRUE(PlatformEnumDialogControls(dialog, Drawn::Collect, reinterpret_cast<LPARAM>(&drawn)));
    // The size must match before going on, because the checks below index the results by template
    // position.
    ASSERT_EQ(std::size(kItems), drawn.infos.size());
    for (std::size_t i = 0; i < std::size(kItems); ++i) {
        SCOPED_TRACE(i);
        const auto& info = drawn.infos[i];
        EXPECT_EQ(kItems[i].id, info.id) << "template order";
        EXPECT_EQ(dialog, info.hwndParent);
        // These rectangles are relative to the dialog's client area, so the 10, 20 offset seen
        // with GetWindowRect is absent.
        EXPECT_EQ(kItems[i].x, info.rect.left);
        EXPECT_EQ(kItems[i].y + kItems[i].cy, info.rect.bottom);
    }
    // Controls of one window class are told apart by style: the four button styles give three
    // kinds, and the two static items become a line and a label.
    const UINT kinds[] = {PLATFORM_CONTROL_COMBOBOX,    PLATFORM_CONTROL_CHECKBOX,    PLATFORM_CONTROL_RADIOBUTTON,
                          PLATFORM_CONTROL_RADIOBUTTON, PLATFORM_CONTROL_RADIOBUTTON, PLATFORM_CONTROL_RADIOBUTTON,
                          PLATFORM_CONTROL_ETCHEDLINE,  PLATFORM_CONTROL_LABEL,       PLATFORM_CONTROL_EDIT,
                          PLATFORM_CONTROL_EDIT,        PLATFORM_CONTROL_PUSHBUTTON};
    for (std::size_t i = 0; i < std::size(kinds); ++i)
        EXPECT_EQ(kinds[i], drawn.infos[i].kind) << i;

    const auto& combo = drawn.infos[0];
    EXPECT_EQ(1, combo.curSel);
    EXPECT_EQ(4, combo.itemCount);
    // The positions follow kItems: 3 is kRadioB, 8 is kEdit, 9 is kEdit2 and 10 is the disabled
    // button.
    EXPECT_EQ(BST_CHECKED, drawn.infos[3].checkState);
    EXPECT_TRUE(drawn.infos[8].focused);
    EXPECT_EQ(3u, drawn.infos[8].selStart) << "caret after the text";
    EXPECT_EQ(30000u, drawn.infos[8].textLimit);
    EXPECT_FALSE(drawn.infos[10].enabled);
    EXPECT_TRUE(drawn.infos[9].enabled);

    WCHAR text[32];
    // Index -1 asks for the control's own text, and 0 or more for a list entry. The result is the
    // length without the terminator, so "Entry 2" gives 7.
    EXPECT_EQ(7, PlatformGetControlText(Item(kCombo), -1, text, 32));
    EXPECT_EQ(u"Entry 2", std::u16string(text));
    EXPECT_EQ(7, PlatformGetControlText(Item(kCombo), 3, nullptr, 0)) << "length without a buffer";
    // Four places hold three characters and the terminator. The result is then the number copied,
    // 3, not the full length of 7.
    EXPECT_EQ(3, PlatformGetControlText(Item(kCombo), 3, text, 4));
    EXPECT_EQ(u"Ent", std::u16string(text)) << "truncated with a terminator";
    EXPECT_EQ(-1, PlatformGetControlText(Item(kCombo), 4, text, 32));
    EXPECT_EQ(-1, PlatformGetControlText(Item(kEdit), 0, text, 32)) << "edits have no entries";

    PLATFORM_CONTROL_INFO small{};
    // One byte short of the structure is enough to have the call refused.
    small.cbSize = sizeof(small) - 1;
    EXPECT_FALSE(PlatformGetControlInfo(Item(kEdit), &small));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    EXPECT_FALSE(PlatformEnumDialogControls(dialog, nullptr, 0));
}

TEST(Dialogs, ABadTemplateCreatesNothing) {
    Recorder recorder;
    // Each template here has a single fault, so the error can be traced to one cause. noItems
    // claims two items without an array, while child has a null array with a count of 0, which is
    // accepted and lets the parent checks be reached.
    const PLATFORM_DIALOG_ITEM unknown[] = {{1, u"NoSuchClass", 0, 0, 0, 0, 10, 10, nullptr}};
    const PLATFORM_DIALOG_TEMPLATE badClass = {5, WS_POPUP, 0, 0, 0, 50, 50, nullptr, nullptr, 0, unknown, 1};
    const PLATFORM_DIALOG_TEMPLATE noItems = {5, WS_POPUP, 0, 0, 0, 50, 50, nullptr, nullptr, 0, nullptr, 2};
    const PLATFORM_DIALOG_TEMPLATE child = {5, WS_CHILD, 0, 0, 0, 50, 50, nullptr, nullptr, 0, nullptr, 0};
    struct Case {
        const char* what;
        const PLATFORM_DIALOG_TEMPLATE* tmpl;
        HWND parent;
        DWORD error;
    } cases[] = {
        {"null template", nullptr, nullptr, ERROR_INVALID_PARAMETER},
        {"items missing", &noItems, nullptr, ERROR_INVALID_PARAMETER},
        {"unknown control class", &badClass, nullptr, ERROR_CANNOT_FIND_WND_CLASS},
        {"child without a parent", &child, nullptr, ERROR_TLW_WITH_WSCHILD},
        {"invalid parent", &child, reinterpret_cast<HWND>(0x4444), ERROR_INVALID_WINDOW_HANDLE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(nullptr, CreateDialogIndirectParamW(nullptr, c.tmpl, c.parent, RecordingProc,
                                                      reinterpret_cast<LPARAM>(&recorder)));
        EXPECT_EQ(c.error, GetLastError());
    }
    EXPECT_TRUE(recorder.notes.empty()) << "no WM_INITDIALOG for a dialog that failed";
}

TEST(Dialogs, ModalDialogRunsItsLoopUntilEndDialogWithTheOwnerDisabled) {
    WNDCLASSW cls{};
    cls.lpfnWndProc = DefWindowProcW;
    cls.lpszClassName = u"ModalOwner";
    ASSERT_NE(0, RegisterClassW(&cls));
    HWND owner = CreateWindowExW(0, u"ModalOwner", u"Owner", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 100, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);

    Recorder recorder;
    BOOL ownerEnabledInside = TRUE;
    // The hook refers to locals of this test. That works because the modal call returns only after
    // the dialog is gone, while they are still alive.
    recorder.hook = [&](HWND h, UINT m, WPARAM w, LPARAM) -> INT_PTR {
        if (m == WM_INITDIALOG) {
            // The user types into the edit, then presses Enter.
            PostMessageW(GetDlgItem(h, kEdit), WM_CHAR, u'5', 0);
            PostMessageW(GetDlgItem(h, kEdit), WM_KEYDOWN, VK_RETURN, 0);
        }
        if (m == WM_COMMAND && LOWORD(w) == IDOK) {
            // The owner's state must be read before EndDialog, since the owner is enabled again by
            // the time the call returns.
            ownerEnabledInside = IsWindowEnabled(owner);
            // 42 becomes the result of the modal call. Returning TRUE afterwards skips
            // RecordingProc's own handling, so this command leaves no note.
            EndDialog(h, 42);
            return TRUE;
        }
        return FALSE;
    };
    INT_PTR result =
        DialogBoxIndirectParamW(nullptr, &kTemplate, owner, RecordingProc, reinterpret_cast<LPARAM>(&recorder));
    EXPECT_EQ(42, result);
    EXPECT_FALSE(ownerEnabledInside);
    EXPECT_TRUE(IsWindowEnabled(owner));
    EXPECT_EQ(1u, recorder.With("103 EN_CHANGE").size());
    EXPECT_EQ(1u, recorder.With("DESTROY").size()) << "the dialog is gone when the call returns";
    EXPECT_EQ(-1, DialogBoxIndirectParamW(nullptr, nullptr, owner, RecordingProc, 0));

    // The window has to go before its class, as a class with existing windows cannot be
    // unregistered.
    EXPECT_TRUE(DestroyWindow(owner));
    EXPECT_TRUE(UnregisterClassW(u"ModalOwner", nullptr));
}

std::u16string ModulePath(const char* name) {
    return kst_test::AsciiToWide(std::string(KST_TEST_BIN_DIR) + "/" + name);
}

TEST(Dialogs, TemplatesAreFoundByIdInTheModulesDirectory) {
    HMODULE module = LoadLibraryW(ModulePath("kst_window_testmodule.so").c_str());
    ASSERT_NE(nullptr, module);

    const PLATFORM_DIALOG_TEMPLATE* found = PlatformFindDialogTemplate(module, 300);
    ASSERT_NE(nullptr, found);
    EXPECT_EQ(180, found->cx);

    // The module's template is a child dialog (DS_CONTROL): placed inside a parent dialog, its
    // controls join the parent's tab order once it is shown.
    Recorder parentRecorder, recorder;
    HWND parent = CreateDialogIndirectParamW(nullptr, &kTemplate, nullptr, RecordingProc,
                                             reinterpret_cast<LPARAM>(&parentRecorder));
    ASSERT_NE(nullptr, parent);
    HWND dialog =
        CreateDialogParamW(module, MAKEINTRESOURCEW(300), parent, RecordingProc, reinterpret_cast<LPARAM>(&recorder));
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ((std::vector<std::string>{"INITDIALOG", "COMMAND 2 EN_SETFOCUS"}), recorder.notes);
    EXPECT_EQ(parent, GetParent(dialog));
    EXPECT_EQ(u"From a module", TextOf(GetDlgItem(dialog, 1)));
    EXPECT_FALSE(IsWindowVisible(dialog)) << "the template has no WS_VISIBLE";
    // kEdit2 is the parent's last enabled tab stop, so the child's edit would come right after it
    // if the child were visible. The same question is asked again once it is shown.
    EXPECT_NE(GetDlgItem(dialog, 2), GetNextDlgTabItem(parent, GetDlgItem(parent, kEdit2), FALSE))
        << "hidden: not in the tab order";
    ShowWindow(dialog, SW_SHOW);
    EXPECT_EQ(GetDlgItem(dialog, 2), GetNextDlgTabItem(parent, GetDlgItem(parent, kEdit2), FALSE));
    // Only the parent is destroyed here. The checks that follow show that the child goes with it
    // and hears WM_DESTROY exactly once.
    EXPECT_TRUE(DestroyWindow(parent));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_EQ(std::vector<std::string>{"DESTROY"}, recorder.With("DESTROY"));

    // A name is either a small integer made by MAKEINTRESOURCEW or a real string, and the string
    // is not found here. The running program itself stands for a module without templates and
    // gives a different error from a missing id.
    struct Case {
        const char* what;
        HMODULE module;
        LPCWSTR name;
        DWORD error;
    } cases[] = {
        {"unknown id", module, MAKEINTRESOURCEW(301), ERROR_RESOURCE_NAME_NOT_FOUND},
        {"named template", module, u"DIALOG", ERROR_RESOURCE_NAME_NOT_FOUND},
        {"module without a resource directory", GetModuleHandleW(nullptr), MAKEINTRESOURCEW(300),
         ERROR_RESOURCE_DATA_NOT_FOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(nullptr, CreateDialogParamW(c.module, c.name, nullptr, RecordingProc, 0));
        EXPECT_EQ(c.error, GetLastError());
        // The modal call reports the same failure as -1, not as a null handle, because its result
        // is a number chosen by the dialog.
        EXPECT_EQ(-1, DialogBoxParamW(c.module, c.name, nullptr, RecordingProc, 0));
    }
    // The module is released last, since the cases above still use its handle, and its dialog has
    // been destroyed by then.
    EXPECT_TRUE(FreeLibrary(module));
}

} // namespace
