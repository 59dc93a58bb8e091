// The built-in controls' answers to the standard messages sent by a program: combo box lists,
// button checks, edit selections, and the numeric dialog item helpers.
#include "window_test_util.h"

#include <platform/window.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace window_test;

namespace {

// Every test addresses its control by one of these ids, so they must stay distinct. None may
// become 999, which the last test uses as the id of an item that does not exist.
constexpr int kList = 10;
constexpr int kSorted = 11;
constexpr int kCheck = 12;
constexpr int kThree = 13;
constexpr int kPush = 14;
constexpr int kEdit = 15;
constexpr int kDropDown = 16;

// The expectations below depend on these styles and texts. The first list has no CBS_SORT, so its
// entries stay where the messages put them. The two check kinds are automatic, so a click changes
// their state. The edit starts with the five characters the selection cases count on.
const PLATFORM_DIALOG_ITEM kItems[] = {
    {kList, WC_COMBOBOXW, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, 0, 0, 0, 40, 50, nullptr},
    {kSorted, WC_COMBOBOXW, CBS_DROPDOWNLIST | CBS_SORT, 0, 0, 20, 40, 50, nullptr},
    {kCheck, WC_BUTTONW, BS_AUTOCHECKBOX, 0, 0, 40, 40, 10, u"Check"},
    {kThree, WC_BUTTONW, BS_AUTO3STATE, 0, 0, 50, 40, 10, u"Three"},
    {kPush, WC_BUTTONW, BS_PUSHBUTTON, 0, 0, 60, 40, 10, u"Push"},
    {kEdit, WC_EDITW, ES_AUTOHSCROLL, 0, 0, 70, 40, 12, u"hello"},
    {kDropDown, WC_COMBOBOXW, CBS_DROPDOWN, 0, 0, 90, 40, 50, u"typed"},
};
// The item count comes from the array itself, so a control added to kItems is created without
// another change here.
const PLATFORM_DIALOG_TEMPLATE kTemplate = {1,   WS_POPUP, 0,       0, 0,      100,
                                            120, nullptr,  nullptr, 0, kItems, static_cast<UINT>(std::size(kItems))};

// GoogleTest builds a new fixture for each test, so each one starts with a fresh dialog, and no
// list entry, check state or edit text carries over from another test.
class ControlsTest : public ::testing::Test {
protected:
    // The recorder's address travels as the creation parameter, which is how the dialog procedure
    // is handed the object that the tests later inspect.
    void SetUp() override {
        dialog = CreateDialogIndirectParamW(nullptr, &kTemplate, nullptr, RecordingProc,
                                            reinterpret_cast<LPARAM>(&recorder));
        // A fatal failure in SetUp keeps the test body from running, so the tests use the dialog
        // without checking it again.
        ASSERT_NE(nullptr, dialog);
        // Drops whatever was recorded while the dialog was created, so the tests count only what
        // their own messages cause.
        recorder.Clear();
    }
    // The window goes before the fixture's members do, so the recorder still exists while the
    // dialog is being destroyed.
    void TearDown() override { DestroyWindow(dialog); }

    LRESULT Send(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
        return SendDlgItemMessageW(dialog, id, message, wParam, lParam);
    }
    LRESULT SendText(int id, UINT message, WPARAM wParam, const char16_t* text) {
        return Send(id, message, wParam, reinterpret_cast<LPARAM>(text));
    }
    // Reads the list back through the same messages a program would use, so comparing the result
    // checks order, count and text together.
    std::vector<std::u16string> Entries(int id) {
        std::vector<std::u16string> out;
        for (LRESULT i = 0, n = Send(id, CB_GETCOUNT); i < n; ++i) {
            // The length excludes the terminator, for which the string keeps its own slot after
            // the last character. The question marks make a character that was not copied show up
            // in the comparison.
            std::u16string text(static_cast<std::size_t>(Send(id, CB_GETLBTEXTLEN, static_cast<WPARAM>(i))), u'?');
            EXPECT_EQ(static_cast<LRESULT>(text.size()),
                      Send(id, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data())));
            out.push_back(text);
        }
        return out;
    }

    Recorder recorder;
    HWND dialog = nullptr;
};

TEST_F(ControlsTest, ComboBoxKeepsItsListSelectionAndItemData) {
    EXPECT_EQ(0, SendText(kList, CB_ADDSTRING, 0, u"+- 10 V"));
    EXPECT_EQ(1, SendText(kList, CB_ADDSTRING, 0, u"+- 5 V"));
    EXPECT_EQ(2, SendText(kList, CB_INSERTSTRING, static_cast<WPARAM>(-1), u"+- 1 V")) << "-1 appends";
    // Inserting at 1 pushes "+- 5 V" from index 1 to 2 and "+- 1 V" from 2 to 3.
    EXPECT_EQ(1, SendText(kList, CB_INSERTSTRING, 1, u"+- 20 V"));
    EXPECT_EQ(CB_ERR, SendText(kList, CB_INSERTSTRING, 9, u"too far"));
    EXPECT_EQ(CB_ERR, Send(kList, CB_ADDSTRING, 0, 0)) << "null text";
    // Four entries also prove that the two refused calls above added nothing.
    EXPECT_EQ((std::vector<std::u16string>{u"+- 10 V", u"+- 20 V", u"+- 5 V", u"+- 1 V"}), Entries(kList));

    // Selection: none at first; an index out of range clears it and answers CB_ERR.
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETCURSEL));
    EXPECT_EQ(2, Send(kList, CB_SETCURSEL, 2));
    EXPECT_EQ(u"+- 5 V", TextOf(GetDlgItem(dialog, kList)));
    // With four entries the last index is 3, so 4 is the first one out of range.
    EXPECT_EQ(CB_ERR, Send(kList, CB_SETCURSEL, 4));
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETCURSEL));
    EXPECT_EQ(u"", TextOf(GetDlgItem(dialog, kList)));

    // Inserting before the selection moves it along; deleting it clears it.
    Send(kList, CB_SETCURSEL, 1);
    // The selected entry "+- 20 V" moves from index 1 to 2 here and back to 1 when the new first
    // entry is deleted. The next deletion, at index 1, hits the selected entry itself.
    SendText(kList, CB_INSERTSTRING, 0, u"first");
    EXPECT_EQ(2, Send(kList, CB_GETCURSEL));
    EXPECT_EQ(4, Send(kList, CB_DELETESTRING, 0)) << "answers the remaining count";
    EXPECT_EQ(1, Send(kList, CB_GETCURSEL));
    Send(kList, CB_DELETESTRING, 1);
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETCURSEL));
    EXPECT_EQ(CB_ERR, Send(kList, CB_DELETESTRING, 7));

    // Item data per entry; bad indexes answer CB_ERR and change nothing.
    EXPECT_EQ(CB_OKAY, Send(kList, CB_SETITEMDATA, 1, 0x1234));
    EXPECT_EQ(0x1234, Send(kList, CB_GETITEMDATA, 1));
    EXPECT_EQ(0, Send(kList, CB_GETITEMDATA, 0));
    // Three entries are left after the two deletions, so index 3 is just past the end.
    EXPECT_EQ(CB_ERR, Send(kList, CB_SETITEMDATA, 3, 1));
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETITEMDATA, 3));
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETLBTEXTLEN, 3));
    WCHAR buffer[16] = u"untouched";
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETLBTEXT, 3, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(u"untouched", std::u16string(buffer));

    EXPECT_EQ(CB_OKAY, Send(kList, CB_RESETCONTENT));
    EXPECT_EQ(0, Send(kList, CB_GETCOUNT));
    EXPECT_EQ(CB_ERR, Send(kList, CB_GETCURSEL));
    // The recorder is not cleared during the test, so this covers every message sent above.
    EXPECT_TRUE(recorder.notes.empty()) << "the program's changes send no notification";
}

TEST_F(ControlsTest, ComboBoxSearchesIgnoreCaseAndWrapAfterTheStart) {
    // The expected results below are indexes into this order: Alpha 0, beta 1, ALPHA 2, Alphabet 3
    // and the umlaut entry 4.
    for (const char16_t* entry : {u"Alpha", u"beta", u"ALPHA", u"Alphabet", u"\u00C4rger"})
        SendText(kList, CB_ADDSTRING, 0, entry);
    // Exact and prefix searches, from the start (-1) or after an entry, wrapping round.
    struct Case {
        UINT message;
        // The search begins after this entry and reaches the entry itself last. Exact "alpha"
        // after 0 finds 2, and after 2 it passes 3 and 4 and wraps to 0. A start of 9, beyond the
        // list, still finds "beta" at 1.
        int start;
        const char16_t* text;
        LRESULT found;
    } cases[] = {
        {CB_FINDSTRINGEXACT, -1, u"alpha", 0}, {CB_FINDSTRINGEXACT, 0, u"alpha", 2},
        {CB_FINDSTRINGEXACT, 2, u"alpha", 0},  {CB_FINDSTRINGEXACT, -1, u"alph", CB_ERR},
        {CB_FINDSTRINGEXACT, 3, u"BETA", 1},   {CB_FINDSTRING, -1, u"alph", 0},
        {CB_FINDSTRING, 2, u"alph", 3},        {CB_FINDSTRING, -1, u"gamma", CB_ERR},
        {CB_FINDSTRINGEXACT, 9, u"beta", 1},   {CB_FINDSTRINGEXACT, -1, u"\u00E4RGER", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text) + " after " + std::to_string(c.start));
        // Widening through the signed type keeps -1 as all bits set, the same value that the
        // CB_SELECTSTRING calls below pass.
        EXPECT_EQ(c.found, SendText(kList, c.message, static_cast<WPARAM>(static_cast<INT_PTR>(c.start)), c.text));
    }
    EXPECT_EQ(1, SendText(kList, CB_SELECTSTRING, static_cast<WPARAM>(-1), u"be"));
    EXPECT_EQ(1, Send(kList, CB_GETCURSEL));
    EXPECT_EQ(CB_ERR, SendText(kList, CB_SELECTSTRING, static_cast<WPARAM>(-1), u"zz"));
    EXPECT_EQ(1, Send(kList, CB_GETCURSEL)) << "a failed search keeps the selection";
    // The text of a drop-down list selects the matching entry or fails.
    EXPECT_TRUE(SetWindowTextW(GetDlgItem(dialog, kList), u"alphabet"));
    EXPECT_EQ(3, Send(kList, CB_GETCURSEL));
    EXPECT_FALSE(SetWindowTextW(GetDlgItem(dialog, kList), u"none"));
    EXPECT_EQ(3, Send(kList, CB_GETCURSEL));
}

TEST_F(ControlsTest, SortedComboBoxAddsInOrderButInsertsWhereTold) {
    for (const char16_t* entry : {u"pear", u"Apple", u"fig"})
        SendText(kSorted, CB_ADDSTRING, 0, entry);
    // The added entries stand as Apple, fig, pear. An explicit index overrides the sorting, so
    // "zucchini" stays in front.
    EXPECT_EQ(0, SendText(kSorted, CB_INSERTSTRING, 0, u"zucchini"));
    EXPECT_EQ((std::vector<std::u16string>{u"zucchini", u"Apple", u"fig", u"pear"}), Entries(kSorted));
}

TEST_F(ControlsTest, ComboBoxWithEditShowsItsOwnTextAndTakesTheSelectedEntry) {
    EXPECT_EQ(u"typed", TextOf(GetDlgItem(dialog, kDropDown)));
    SendText(kDropDown, CB_ADDSTRING, 0, u"chosen");
    Send(kDropDown, CB_SETCURSEL, 0);
    EXPECT_EQ(u"chosen", TextOf(GetDlgItem(dialog, kDropDown)));
    // Unlike the drop-down list, which refuses "none" above, this kind takes a text that matches
    // no entry.
    EXPECT_TRUE(SetWindowTextW(GetDlgItem(dialog, kDropDown), u"free text"));
    EXPECT_EQ(u"free text", TextOf(GetDlgItem(dialog, kDropDown)));
}

TEST_F(ControlsTest, ButtonsKeepTheCheckTheirKindAllows) {
    // BM_SETCHECK value -> BM_GETCHECK answer, per kind.
    struct Case {
        int id;
        // A two-state box turns the indeterminate value into checked, a three-state box turns the
        // too large 7 into indeterminate, and a push button stays unchecked whatever it is sent.
        WPARAM set;
        LRESULT get;
    } cases[] = {
        {kCheck, BST_CHECKED, BST_CHECKED},       {kCheck, BST_UNCHECKED, BST_UNCHECKED},
        {kCheck, BST_INDETERMINATE, BST_CHECKED}, {kThree, BST_INDETERMINATE, BST_INDETERMINATE},
        {kThree, 7, BST_INDETERMINATE},           {kPush, BST_CHECKED, BST_UNCHECKED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " set " + std::to_string(c.set));
        Send(c.id, BM_SETCHECK, c.set);
        EXPECT_EQ(c.get, Send(c.id, BM_GETCHECK));
    }
    EXPECT_TRUE(recorder.notes.empty());

    // BM_CLICK clicks like the user: a three-state box cycles, a push button just reports.
    Send(kThree, BM_SETCHECK, BST_UNCHECKED);
    // The cycle starts from the unchecked state set just before, and its third click returns
    // there.
    const LRESULT cycle[] = {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED};
    for (LRESULT expected : cycle) {
        Send(kThree, BM_CLICK);
        EXPECT_EQ(expected, Send(kThree, BM_GETCHECK));
    }
    Send(kPush, BM_CLICK);
    // Three clicks on the three-state box and one on the push button make four. The same count
    // after the disabled click shows that it added none.
    EXPECT_EQ(4u, recorder.With("BN_CLICKED").size());
    EXPECT_EQ(DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON, Send(kPush, WM_GETDLGCODE));

    // A disabled button ignores BM_CLICK.
    EnableWindow(GetDlgItem(dialog, kPush), FALSE);
    Send(kPush, BM_CLICK);
    EXPECT_EQ(4u, recorder.With("BN_CLICKED").size());
}

TEST_F(ControlsTest, EditSelectionFollowsEmSetSel) {
    // "hello" has 5 characters; -1 as the end means the end, a start of -1 removes the selection.
    struct Case {
        // A reversed pair is put in order, so 3,1 reads back as 1,3, and an end beyond the text is
        // cut to its length, so 2,99 gives 2,5.
        LONG start;
        LONG end;
        DWORD selStart;
        DWORD selEnd;
    } cases[] = {
        {0, -1, 0, 5}, {1, 3, 1, 3}, {3, 1, 1, 3}, {2, 99, 2, 5}, {-1, 0, 5, 5}, {4, 4, 4, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "," + std::to_string(c.end));
        Send(kEdit, EM_SETSEL, static_cast<WPARAM>(static_cast<INT_PTR>(c.start)), c.end);
        // No case expects 99, so an output that the control leaves unwritten fails the comparison.
        DWORD start = 99, end = 99;
        LRESULT packed = Send(kEdit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(c.selStart, start);
        EXPECT_EQ(c.selEnd, end);
        // The answer packs the start in the low word and the end in the high word: 1,3 gives
        // 0x00030001.
        EXPECT_EQ(MAKELONG(c.selStart, c.selEnd), packed);
    }
    Send(kEdit, EM_SETSEL, 1, 4);
    // The selection 1 to 4 covers "ell", so replacing it turns "hello" into "hippo". The single
    // EN_CHANGE also shows that the selection messages above sent none.
    SendText(kEdit, EM_REPLACESEL, FALSE, u"ipp");
    EXPECT_EQ(u"hippo", TextOf(GetDlgItem(dialog, kEdit)));
    EXPECT_EQ(1u, recorder.With("EN_CHANGE").size());
}

TEST_F(ControlsTest, DialogItemIntegersReadLikeThePlatform) {
    // Text -> (signed?, translated?, value).
    struct Case {
        // Leading blanks are skipped and reading stops at the first character after the digits, so
        // "17 Hz" gives 17. A minus sign counts only for signed reads. The last four rows sit on
        // the limits: 4294967295 is the largest unsigned value, and 2147483648 is one too many for
        // a signed read, while its negative still fits.
        const char16_t* text;
        BOOL isSigned;
        BOOL translated;
        UINT value;
    } cases[] = {
        {u"12800", FALSE, TRUE, 12800},
        {u"  42", FALSE, TRUE, 42},
        {u"17 Hz", FALSE, TRUE, 17},
        {u"-5", TRUE, TRUE, static_cast<UINT>(-5)},
        {u"-5", FALSE, FALSE, 0},
        {u"", FALSE, FALSE, 0},
        {u"abc", TRUE, FALSE, 0},
        {u"4294967295", FALSE, TRUE, 4294967295u},
        {u"4294967296", FALSE, FALSE, 0},
        {u"2147483648", TRUE, FALSE, 0},
        {u"-2147483648", TRUE, TRUE, 0x80000000u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.text));
        SetDlgItemTextW(dialog, kEdit, c.text);
        // The value 7 is neither TRUE nor FALSE, so the check below passes only if the call writes
        // its answer.
        BOOL translated = 7;
        EXPECT_EQ(c.value, GetDlgItemInt(dialog, kEdit, &translated, c.isSigned));
        EXPECT_EQ(c.translated, translated);
    }
    EXPECT_TRUE(SetDlgItemInt(dialog, kEdit, static_cast<UINT>(-12), TRUE));
    EXPECT_EQ(u"-12", TextOf(GetDlgItem(dialog, kEdit)));
    // The same bits read as unsigned are 4294967296 - 12 = 4294967284.
    EXPECT_TRUE(SetDlgItemInt(dialog, kEdit, static_cast<UINT>(-12), FALSE));
    EXPECT_EQ(u"4294967284", TextOf(GetDlgItem(dialog, kEdit)));

    // A missing item gives nothing.
    BOOL translated = TRUE;
    EXPECT_EQ(0u, GetDlgItemInt(dialog, 999, &translated, FALSE));
    EXPECT_FALSE(translated);
    WCHAR buffer[8] = u"x";
    EXPECT_EQ(0u, GetDlgItemTextW(dialog, 999, buffer, 8));
    // The buffer held "x" before, so an empty string shows that the failing call still wrote a
    // terminator.
    EXPECT_EQ(u"", std::u16string(buffer));
    EXPECT_FALSE(SetDlgItemTextW(dialog, 999, u"no"));
    EXPECT_FALSE(CheckDlgButton(dialog, 999, BST_CHECKED));
    EXPECT_EQ(0u, IsDlgButtonChecked(dialog, 999));
}

} // namespace
