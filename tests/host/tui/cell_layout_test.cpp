// Dialog units to cells, the placement of texts on a row, and the layout of a page laid out like
// the synthesizer's (built from control records, without windows).
#include "cell_layout.h"
#include "dialog_view.h"
#include "text_convert.h"

#include <gtest/gtest.h>

#include <string>

using namespace kst_tui;

namespace {

// Edges round to the nearest cell, halves up, for either sign.
TEST(CellLayout, EdgesRoundToTheNearestCell) {
    struct Case {
        int units, column, row;
    } cases[] = {
        {0, 0, 0},  {1, 0, 0},  {2, 1, 0},  {3, 1, 0},  {4, 1, 1},   {5, 1, 1},   {6, 2, 1},
        {11, 3, 1}, {12, 3, 2}, {-1, 0, 0}, {-2, 0, 0}, {-3, -1, 0}, {-4, -1, 0}, {-5, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        EXPECT_EQ(c.column, UnitsToColumn(c.units));
        EXPECT_EQ(c.row, UnitsToRow(c.units));
    }
}

// Controls cover at least one cell; sizes come from the rounded edges, not from the size alone.
TEST(CellLayout, RectanglesAndDialogSizes) {
    struct Case {
        RECT units;
        CellRect cells;
    } cases[] = {
        {{18, 15, 56, 63}, {2, 5, 6, 9}},   // a drop-down list with its open height
        {{2, 67, 220, 68}, {8, 1, 1, 54}},  // an etched line one unit high
        {{60, 78, 95, 90}, {10, 15, 1, 9}}, // an edit
        {{10, 10, 10, 10}, {1, 3, 1, 1}},   // nothing at all
        {{-6, -12, 2, 0}, {-1, -1, 1, 2}},  // partly left of and above the origin
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units.left);
        EXPECT_EQ(c.cells, UnitsToCells(c.units));
    }
    EXPECT_EQ((CellSize{57, 15}), DialogSizeToCells(227, 120));
    EXPECT_EQ((CellSize{50, 12}), DialogSizeToCells(200, 92));
    EXPECT_EQ((CellSize{1, 1}), DialogSizeToCells(0, 0));
}

// Classes: fits before the next control; at the row's end; cut at the next control when there
// is no free room; moves left into free room; keeps a blank after a control on its left; a control
// that starts at the same column or ends before the text does not stop it.
TEST(CellLayout, TextsRunToTheNextControlOrMoveLeft) {
    struct Case {
        const char* what;
        int col, length;
        std::vector<ColumnSpan> others;
        TextPlacement placed;
    } cases[] = {
        {"fits", 2, 5, {{15, 24}}, {2, 5}},
        {"moves left for a blank before the next control", 2, 13, {{15, 24}}, {1, 13}},
        {"moves left from the row's end", 40, 20, {}, {37, 20}},
        {"longer than the row", 40, 60, {}, {0, 57}},
        {"moves left into free room", 2, 15, {{15, 24}}, {0, 15}},
        {"moves only as far as needed", 5, 12, {{15, 24}}, {2, 12}},
        {"keeps a blank after a control on its left", 12, 11, {{0, 8}, {20, 30}}, {9, 11}},
        {"both blanks when there is room", 12, 10, {{0, 8}, {20, 30}}, {9, 10}},
        {"cut off when the room is too small", 10, 12, {{0, 8}, {16, 30}}, {9, 7}},
        {"a control at the same column does not stop it", 5, 8, {{5, 14}, {30, 40}}, {5, 8}},
        {"no text", 3, 0, {{4, 5}}, {3, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.placed, PlaceText(c.col, c.length, c.others, 57));
    }
}

ControlState Control(UINT kind, RECT units, const char16_t* text, DWORD style = 0) {
    ControlState c;
    c.hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x1000 + units.left * 1000 + units.top));
    c.kind = kind;
    c.style = style;
    c.units = UnitRect{units.left, units.top, units.left + units.right, units.top + units.bottom};
    c.enabled = true;
    c.text = text ? text : u"";
    return c;
}

// The synthesizer's page: its labels fit beside their fields on the same rows, with a blank where
// there is room (the threshold's label moves left to be read in full, up to its field), the radio
// buttons keep blanks between them, and every field gets the width of its rectangle.
TEST(CellLayout, PageLaidOutLikeTheSynthesizersPage) {
    DialogSnapshot snapshot;
    snapshot.dialog = reinterpret_cast<HWND>(1);
    snapshot.units = SIZE{227, 120};
    snapshot.enabled = true;
    const UINT L = PLATFORM_CONTROL_LABEL, E = PLATFORM_CONTROL_EDIT, C = PLATFORM_CONTROL_COMBOBOX;
    snapshot.controls = {
        Control(C, {18, 15, 38, 48}, u"1"),
        Control(C, {106, 15, 69, 81}, u"+- 1 V"),
        Control(PLATFORM_CONTROL_CHECKBOX, {18, 31, 39, 10}, u"Enabled"),
        Control(PLATFORM_CONTROL_RADIOBUTTON, {17, 48, 33, 10}, u"Int 16"),
        Control(PLATFORM_CONTROL_RADIOBUTTON, {63, 48, 33, 10}, u"Int 32"),
        Control(PLATFORM_CONTROL_RADIOBUTTON, {105, 48, 41, 10}, u"Float 32"),
        Control(PLATFORM_CONTROL_RADIOBUTTON, {157, 48, 40, 10}, u"Float 64"),
        Control(E, {60, 78, 35, 12}, u"12800"),
        Control(L, {18, 6, 37, 8}, u"Channel"),
        Control(L, {107, 7, 54, 8}, u"Input Range"),
        Control(PLATFORM_CONTROL_ETCHEDLINE, {2, 67, 218, 1}, nullptr, SS_ETCHEDHORZ),
        Control(L, {7, 80, 44, 8}, u"Sample &Freq.:"),
        Control(L, {99, 80, 12, 8}, u"Hz"),
        Control(E, {60, 97, 35, 12}, u"1.00000"),
        Control(L, {7, 99, 50, 10}, u"Ovr. Threshold:"),
        Control(L, {99, 99, 9, 8}, u"%"),
        Control(E, {175, 78, 30, 12}, u"1.0000"),
        Control(L, {125, 80, 45, 9}, u"Media sample:"),
        Control(L, {209, 79, 8, 9}, u"s"),
        Control(L, {125, 99, 47, 8}, u"Output Queue:"),
        Control(E, {175, 97, 30, 12}, u"1.0000"),
        Control(L, {210, 99, 8, 8}, u"s"),
    };
    DialogLayout layout = LayOutDialog(snapshot, -1, 40);
    EXPECT_EQ((CellSize{57, 15}), layout.size);

    struct Expected {
        std::size_t index;
        const char* text;
        int row, col, width;
    } expected[] = {
        {0, "1", 2, 5, 9},
        {1, "+- 1 V", 2, 27, 17},
        {2, "[ ] Enabled", 4, 5, 11},
        {3, "( ) Int 16", 6, 4, 10},
        {4, "( ) Int 32", 6, 15, 10},
        {5, "( ) Float 32", 6, 26, 12},
        {6, "( ) Float 64", 6, 39, 12},
        {7, "12800", 10, 15, 9},
        {8, "Channel", 1, 5, 7},
        {9, "Input Range", 1, 27, 11},
        {11, "Sample Freq.:", 10, 1, 13},
        {12, "Hz", 10, 25, 2},
        {13, "1.00000", 12, 15, 9},
        {14, "Ovr. Threshold:", 12, 0, 15},
        {15, "%", 12, 25, 1},
        {16, "1.0000", 10, 44, 7},
        {17, "Media sample:", 10, 30, 13},
        {18, "s", 10, 52, 1},
        {19, "Output Queue:", 12, 30, 13},
        {20, "1.0000", 12, 44, 7},
        {21, "s", 12, 53, 1},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.text);
        const PlacedControl& p = layout.controls[e.index];
        EXPECT_EQ(e.text, ToUtf8(p.text));
        EXPECT_EQ(e.row, p.cells.row);
        EXPECT_EQ(e.col, p.placement.col);
        EXPECT_EQ(e.width, p.placement.width);
    }
    EXPECT_EQ(7, layout.controls[11].mnemonic); // the F of "Sample &Freq.:"
    EXPECT_EQ(8, layout.controls[10].cells.row);
    EXPECT_EQ(54, layout.controls[10].cells.cols);
}

} // namespace
