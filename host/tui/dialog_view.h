// A dialog in character cells: where each control of a snapshot goes and how it is drawn.
// Static texts and etched lines, edits (a field with the cursor at the caret when focused),
// check boxes "[x]", radio buttons "(*)", push buttons "[ OK ]", group boxes and frames, and
// drop-down combo boxes (closed: the selected text and a "v" marker; open: a list below the
// field, or above it when the screen has no room below). Disabled controls are dimmed and the
// focused control is shown in reverse (an edit shows its selection in reverse instead). Controls
// draw on their first row, except labels at least two text lines (16 units) high, which wrap
// their words over their rows, and frames. Characters count one cell each.
#pragma once

#include "cell_layout.h"
#include "dialog_snapshot.h"
#include "screen.h"

#include <string>
#include <vector>

namespace kst_tui {

struct PlacedControl {
    const ControlState* state = nullptr; // points into the snapshot the layout was made from
    CellRect cells;                      // relative to the dialog's client origin
    std::u32string text;                 // as drawn (decorations included, mnemonic marker removed)
    int mnemonic = -1;                   // index into text of the mnemonic character, or -1
    TextPlacement placement{0, 0};       // the text's columns on the control's first row
};

// The open list of a drop-down combo box: entries first .. first + visible - 1, inside a box
// whose top (or, above the field, bottom) edge is the combo box's field.
struct OpenListLayout {
    const ControlState* combo = nullptr;
    CellRect box;      // entries plus the closing border, relative to the dialog's origin
    int entryRow = 0;  // row of the first entry shown
    int first = 0;     // index of the first entry shown
    int visible = 0;   // entries shown
    int highlight = 0; // the entry the keys move over
};

struct DialogLayout {
    CellSize size;
    std::vector<PlacedControl> controls; // in the snapshot's order
    OpenListLayout list;

    // The control under a cell (relative to the dialog's origin): controls that take input win
    // over static texts and frames; null when there is none.
    const PlacedControl* ControlAt(int row, int col) const;
    // The open list's entry under a cell, or -1.
    int ListEntryAt(int row, int col) const;
    const PlacedControl* Find(HWND hwnd) const;
};

// Lays out a snapshot (which must outlive the layout). highlight is the open list's entry the
// keys are on (-1: its selected entry); rowsBelow is how many screen rows there are from the
// dialog's origin down, so that an open list stays on the screen.
DialogLayout LayOutDialog(const DialogSnapshot& snapshot, int highlight, int rowsBelow);

// Draws the controls with the dialog's origin at (row, col), the open list last; the cursor goes
// to the caret of a focused edit, and is hidden otherwise.
void DrawDialogControls(Screen& screen, const DialogLayout& layout, int row, int col);

// A dialog as a window of its own: a box around the controls with the caption in its top edge.
CellSize DialogWindowSize(const DialogLayout& layout);
void DrawDialogWindow(Screen& screen, const DialogSnapshot& snapshot, const DialogLayout& layout, int row, int col);

} // namespace kst_tui
