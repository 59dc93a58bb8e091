// What a dialog shows, read from the window model without sending messages: every visible
// control with its kind, place, text and state. Snapshots compare equal when nothing visible
// changed, which is how the terminal loop notices changes made by the dialog procedure or by
// messages from other threads.
#pragma once

#include <platform/window.h>

#include <string>
#include <vector>

namespace kst_tui {

// A rectangle in dialog units.
struct UnitRect {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    RECT ToRect() const { return RECT{left, top, right, bottom}; }
    bool operator==(const UnitRect&) const = default;
};

struct ControlState {
    HWND hwnd = nullptr;
    int id = 0;
    UINT kind = PLATFORM_CONTROL_WINDOW; // PLATFORM_CONTROL_KIND
    DWORD style = 0;
    UnitRect units; // relative to the dialog's client area
    bool enabled = false;
    bool focused = false;
    UINT check = BST_UNCHECKED;
    int curSel = CB_ERR;
    int itemCount = 0;
    bool dropped = false;
    DWORD selStart = 0;
    DWORD selEnd = 0;                  // the caret
    std::u16string text;               // as displayed (a drop-down list: its selected entry)
    std::vector<std::u16string> items; // combo box entries, read only while the list is open
    bool operator==(const ControlState&) const = default;
};

struct DialogSnapshot {
    HWND dialog = nullptr;
    std::u16string caption;
    SIZE units{}; // client size in dialog units
    bool enabled = false;
    std::vector<ControlState> controls; // visible controls in tab order
    bool operator==(const DialogSnapshot& other) const {
        return dialog == other.dialog && caption == other.caption && units.cx == other.units.cx &&
               units.cy == other.units.cy && enabled == other.enabled && controls == other.controls;
    }
    // The focused control, or null.
    const ControlState* Focused() const;
    // The combo box whose list is open, or null.
    const ControlState* OpenList() const;
    const ControlState* Find(HWND hwnd) const;
};

// Reads the dialog; an invalid handle gives an empty snapshot (dialog null).
DialogSnapshot TakeSnapshot(HWND dialog);

} // namespace kst_tui
